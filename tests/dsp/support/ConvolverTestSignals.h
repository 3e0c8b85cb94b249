#pragma once

#include "dsp/ConvolverImpulse.h"
#include "dsp/PartitionedConvolver.h"

#include <vector>

namespace ConvolverTestSignals
{
using Channels = std::vector<std::vector<float>>;

// Uniform noise in [-amplitude, amplitude), reproducible from the seed.
std::vector<float> noise(int length, unsigned seed, float amplitude = 1.0f);

// Noise under an exponential decay that falls by 60 dB over the length, like a room response.
std::vector<float> decayingNoise(int length, unsigned seed);

// Copies the channels (all of one length) into the impulse.
void fill(ConvolverImpulse& impulse, const Channels& channels);

// y[n] = sum over m of h[m] x[n - m] in double precision, x taken as 0 outside its length.
double directConvolutionAt(const std::vector<float>& x, const std::vector<float>& h, int n);

// Feeds the input block by block (the sizes repeat cyclically) through push, render, read and
// consume, and returns what was read. Fails the current test when a render delivers fewer samples
// than were pushed.
Channels runBlocks(PartitionedConvolver& convolver, const Channels& input,
                   const std::vector<int>& blockSizes);

// Largest |a[n] - reference(n)| over the given output positions, and the largest |reference(n)|
// over them.
struct Deviation
{
    double largestError = 0.0;
    double peak = 0.0;
    int worstPosition = -1;
};
Deviation compareWithDirect(const std::vector<float>& output, const std::vector<float>& x,
                            const std::vector<float>& h, const std::vector<int>& positions);
} // namespace ConvolverTestSignals
