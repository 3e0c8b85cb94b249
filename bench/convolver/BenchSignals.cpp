/*
 * Builds the seeded test signals once per impulse length and gives a double-precision reference
 * convolution to check convolvers against. makeSignals draws every impulse channel and then every
 * input channel from one generator, so the same length always gives the same data. signalsFor
 * keeps each set in a map for the whole process. directConvolution treats the input as looped,
 * with its own length as the period.
 */
#include "bench/convolver/BenchSignals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace ConvolverBench
{
namespace
{
std::vector<float> whiteNoise(std::mt19937& random, int length, float amplitude)
{
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> samples(static_cast<size_t>(length));
    for (auto& sample : samples)
        sample = distribution(random);
    return samples;
}

Signals makeSignals(int impulseLength)
{
    // The seed depends on the impulse length, so each length gets its own noise and every run of
    // that length gets the same noise.
    std::mt19937 random(0x5eed1234u + static_cast<unsigned>(impulseLength));
    Signals signals;

    // exp(-n / tau) falls by 60 dB (a factor of 1000) over the impulse length.
    const double tau = impulseLength / std::log(1000.0);
    for (int channel = 0; channel < kImpulseChannels; ++channel)
    {
        auto samples = whiteNoise(random, impulseLength, 0.5f);
        for (int n = 0; n < impulseLength; ++n)
            samples[static_cast<size_t>(n)] *= static_cast<float>(std::exp(-n / tau));
        signals.impulse.push_back(std::move(samples));
    }
    for (int channel = 0; channel < kOutputChannels; ++channel)
        signals.input.push_back(whiteNoise(random, kInputLength, 0.25f));
    return signals;
}
} // namespace

const Signals& signalsFor(int impulseLength)
{
    static std::map<int, Signals> cache;
    auto found = cache.find(impulseLength);
    // std::map does not move its elements when it inserts, so references returned earlier stay
    // valid.
    if (found == cache.end())
        found = cache.emplace(impulseLength, makeSignals(impulseLength)).first;
    return found->second;
}

double directConvolution(const std::vector<float>& impulse, const std::vector<float>& input, long t)
{
    // Taps are capped at t + 1 so the sum never reaches before the first input sample; at t = 0
    // only one tap is used.
    const long taps = std::min<long>(static_cast<long>(impulse.size()), t + 1);
    const long period = static_cast<long>(input.size());
    double sum = 0.0;
    for (long m = 0; m < taps; ++m)
        sum += static_cast<double>(impulse[static_cast<size_t>(m)]) *
               static_cast<double>(input[static_cast<size_t>((t - m) % period)]);
    return sum;
}
} // namespace ConvolverBench
