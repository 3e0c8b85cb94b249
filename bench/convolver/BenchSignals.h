#pragma once

#include <vector>

// Test material shared by every convolver under measurement: a two-channel room-like impulse
// (independent decaying noise per channel, about 60 dB down at its end) and two channels of
// white-noise input. Everything is seeded, so every convolver and every run sees the same data.
namespace ConvolverBench
{
constexpr double kSampleRate = 48000.0;
constexpr int kImpulseChannels = 2;
constexpr int kOutputChannels = 2;

// Length of the looped input signal; a multiple of every block size, and at least as long as the
// longest block any convolver under measurement works on, so one pass covers every periodic cost.
constexpr int kInputLength = 65536;

struct Signals
{
    std::vector<std::vector<float>> impulse; // [channel][sample]
    std::vector<std::vector<float>> input;   // [channel][sample], kInputLength samples, looped
};

// Built once per impulse length and kept for the process lifetime; not thread-safe.
const Signals& signalsFor(int impulseLength);

// Output sample t of the direct convolution of the looped input channel with one impulse
// channel, formed in double precision. t counts from the first input sample.
double directConvolution(const std::vector<float>& impulse, const std::vector<float>& input, long t);
} // namespace ConvolverBench
