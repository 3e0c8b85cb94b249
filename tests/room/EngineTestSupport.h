#pragma once

// Shared helpers of the room engine tests: room records, waiting for a hand-over, a reference
// convolution and a block-by-block driver.

#include "room/BoxRoomIR.h"
#include "tests/support/DefaultRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace EngineTest
{
// The plug-in's default room for the left source: "MS with Cardio" in the two-channel modes,
// diffusion 0.001 in the ambisonic mode.
inline RoomParameters defaultRoom(RenderMode mode = RenderMode::spatial, double sampleRate = 48000.0)
{
    if (mode != RenderMode::ambisonic)
        return DefaultRoom::withPickup(mode, ReverbType::msCardio, sampleRate);
    RoomParameters record = DefaultRoom::geometry();
    record.mode = toInt(mode);
    record.sampleRate = sampleRate;
    record.diffusion = 0.001f;
    return record;
}

// A quick room: damping 0.5 keeps the maximum order at 5.
inline RoomParameters smallRoom(RenderMode mode = RenderMode::spatial, double sampleRate = 48000.0)
{
    RoomParameters record = defaultRoom(mode, sampleRate);
    record.damping = 0.5f;
    return record;
}

inline PlaybackSpec playbackSpec(double sampleRate, int blockSize, int numChannels)
{
    PlaybackSpec spec;
    spec.sampleRate = sampleRate;
    spec.blockSize = blockSize;
    spec.numChannels = numChannels;
    return spec;
}

inline int channelsFor(const RoomParameters& record)
{
    return record.mode == toInt(RenderMode::ambisonic) ? 4 : 2;
}

// Two box calculators whatever the machine.
inline BoxRoomIR::ProcessorCounts twoCalculators()
{
    return {4, 3};
}

// Waits until every worker has ended and both transfers are done (bounded; fails the test when
// the bound is reached).
inline bool waitUntilHandedOver(const BoxRoomIR& engine,
                                std::chrono::seconds limit = std::chrono::seconds(180))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!(engine.isIdle() && engine.isReady()))
    {
        if (std::chrono::steady_clock::now() > end)
        {
            ADD_FAILURE() << "no hand-over within the time limit";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A sparse test signal: a short noise burst at the start, then single samples spread over the
// whole length (so the long FFT pieces of the response are reached), different in every channel.
inline juce::AudioBuffer<float> sparseSignal(int channels, int samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> amplitude(-1.0f, 1.0f);
    std::uniform_int_distribution<int> position(0, samples - 1);
    juce::AudioBuffer<float> signal(channels, samples);
    signal.clear();
    for (int c = 0; c < channels; ++c)
    {
        for (int n = 0; n < std::min(48, samples); ++n)
            signal.setSample(c, n, amplitude(random));
        for (int i = 0; i < 24; ++i)
            signal.setSample(c, position(random), amplitude(random));
    }
    return signal;
}

// A source as the processor hands it to an engine: the same sparse signal in every channel.
inline juce::AudioBuffer<float> sourceSignal(int channels, int samples, unsigned seed)
{
    juce::AudioBuffer<float> signal = sparseSignal(1, samples, seed);
    signal.setSize(channels, samples, true, false, true);
    for (int c = 1; c < channels; ++c)
        signal.copyFrom(c, 0, signal, 0, 0, samples);
    return signal;
}

// y[c][n] = sum over k of x[c][k] * h[c][n - k] for n < x's length, in double precision, using
// only the non-zero input samples.
inline std::vector<std::vector<double>> convolve(const juce::AudioBuffer<float>& input,
                                                 const juce::AudioBuffer<float>& response, double gain)
{
    const int samples = input.getNumSamples();
    std::vector<std::vector<double>> output(static_cast<std::size_t>(input.getNumChannels()),
                                            std::vector<double>(static_cast<std::size_t>(samples), 0.0));
    for (int c = 0; c < input.getNumChannels() && c < response.getNumChannels(); ++c)
    {
        const float* x = input.getReadPointer(c);
        const float* h = response.getReadPointer(c);
        auto& y = output[static_cast<std::size_t>(c)];
        for (int k = 0; k < samples; ++k)
        {
            if (x[k] == 0.0f)
                continue;
            const int taps = std::min(response.getNumSamples(), samples - k);
            for (int j = 0; j < taps; ++j)
                y[static_cast<std::size_t>(k + j)] +=
                    gain * static_cast<double>(x[k]) * static_cast<double>(h[j]);
        }
    }
    return output;
}

// Runs the signal through the engine in blocks of blockSize (in place on a copy) and returns the
// output.
inline juce::AudioBuffer<float> processInBlocks(BoxRoomIR& engine, const juce::AudioBuffer<float>& signal,
                                                int blockSize)
{
    juce::AudioBuffer<float> output;
    output.makeCopyOf(signal);
    juce::AudioBuffer<float> block(signal.getNumChannels(), blockSize);
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, signal.getNumSamples() - start);
        block.setSize(signal.getNumChannels(), n, false, false, true);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            block.copyFrom(c, 0, output, c, start, n);
        engine.process(block);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            output.copyFrom(c, start, block, c, 0, n);
    }
    return output;
}

inline double largestMagnitude(const std::vector<std::vector<double>>& channels)
{
    double largest = 0.0;
    for (const auto& channel : channels)
        for (const double value : channel)
            largest = std::max(largest, std::abs(value));
    return largest;
}
} // namespace EngineTest
