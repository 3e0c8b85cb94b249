#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

// The figures a real-time benchmark gives for a run of per-block times: a convolution reverb is
// judged by its worst blocks as much as by its mean.
struct BlockFigures
{
    double mean = 0.0;
    double percentile999 = 0.0; // the 99.9th percentile
    double longest = 0.0;
};

// Figures of a non-empty run of per-block times (any one unit).
inline BlockFigures summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    BlockFigures figures;
    figures.mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    figures.percentile999 = times[static_cast<std::size_t>(0.999 * static_cast<double>(times.size() - 1))];
    figures.longest = times.back();
    return figures;
}
