#pragma once

// Lining up a rendered output with the response it should carry. The tests that use it compare
// what the audio path renders with a response known from elsewhere; how many samples the
// rendering lags its input (none, or a block) is not theirs to check, so the lag is found from the
// signals themselves.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ResponseAlignment
{
/** The first frame at which any channel reaches `relativeLevel` of the buffer's peak; the
    buffer's length when it is silent. */
inline int firstAudibleFrame(const juce::AudioBuffer<float>& buffer, float relativeLevel = 1.0e-3f)
{
    const int frames = buffer.getNumSamples();
    const float threshold = buffer.getMagnitude(0, frames) * relativeLevel;
    if (threshold <= 0.0f)
        return frames;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (std::abs(buffer.getSample(c, n)) >= threshold)
                return n;
    return frames;
}

/** The lag (output frame minus reference frame) at which the output carries the reference best:
    searched a few frames around the lag of their onsets. -1 when no lag keeps the whole reference
    inside the output. */
inline int findLag(const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& output)
{
    const int channels = std::min(reference.getNumChannels(), output.getNumChannels());
    const int frames = reference.getNumSamples();
    const int guess = firstAudibleFrame(output) - firstAudibleFrame(reference);
    int best = -1;
    double bestError = std::numeric_limits<double>::infinity();
    for (int lag = guess - 4; lag <= guess + 4; ++lag)
    {
        if (lag < 0 || lag + frames > output.getNumSamples())
            continue;
        double error = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < frames; ++n)
            {
                const double difference = output.getSample(c, lag + n) - reference.getSample(c, n);
                error += difference * difference;
            }
        if (error < bestError)
        {
            bestError = error;
            best = lag;
        }
    }
    return best;
}
} // namespace ResponseAlignment
