#include "bench/convolver/ConvolverHarness.h"

#include "bench/BlockFigures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

namespace ConvolverBench
{
namespace
{
// Warm-up: longer than the longest impulse plus the longest block of any convolver measured,
// so every history is filled with non-silent input before timing starts.
constexpr long kWarmUpSamples = kInputLength + kInputLength / 2;

// Output windows compared with the direct convolution: the start (the zero-latency head) and a
// stretch deep in the tail, reached only through the long partitions.
constexpr long kCheckWindows[][2] = {{0, 2048}, {40960, 41472}};
constexpr int kMaxLatencyBlocks = 4;
constexpr double kTolerance = 1.0e-3;
// Input periods timed block by block after the CPU total.
constexpr int kTimedPeriods = 5;

int64_t clockNs(clockid_t clock)
{
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Direct convolution in the check windows, per output channel; computed once per case.
const std::vector<std::vector<double>>& referenceFor(const BenchCase& benchCase, const Signals& signals)
{
    static std::map<std::pair<int, int>, std::vector<std::vector<double>>> cache;
    const auto key = std::make_pair(benchCase.impulseLength, benchCase.numInputs);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;

    std::vector<std::vector<double>> reference(kOutputChannels);
    for (int channel = 0; channel < kOutputChannels; ++channel)
    {
        const auto& input = signals.input[static_cast<size_t>(benchCase.numInputs == 1 ? 0 : channel)];
        for (const auto& window : kCheckWindows)
            for (long t = window[0]; t < window[1]; ++t)
                reference[static_cast<size_t>(channel)].push_back(
                    directConvolution(signals.impulse[static_cast<size_t>(channel)], input, t));
    }
    return cache.emplace(key, std::move(reference)).first->second;
}

// Feeds the looped input block by block and keeps the output of the latest block.
class BlockRunner
{
public:
    BlockRunner(const BenchCase& benchCase, const Signals& signals, BlockConvolver& convolver)
        : benchCase_(benchCase), signals_(signals), convolver_(convolver),
          outputStorage_(kOutputChannels, std::vector<float>(static_cast<size_t>(benchCase.blockSize)))
    {
        for (auto& channel : outputStorage_)
            outputs_.push_back(channel.data());
    }

    // Processes one block and returns its first sample's index in the stream.
    long processBlock()
    {
        const long start = position_;
        const long offset = start % kInputLength;
        const float* inputs[kOutputChannels];
        for (int channel = 0; channel < benchCase_.numInputs; ++channel)
            inputs[channel] = signals_.input[static_cast<size_t>(channel)].data() + offset;
        convolver_.processBlock(inputs, outputs_.data());
        position_ += benchCase_.blockSize;
        return start;
    }

    float output(int channel, int index) const
    {
        return outputStorage_[static_cast<size_t>(channel)][static_cast<size_t>(index)];
    }

    int blockSize() const { return benchCase_.blockSize; }

private:
    const BenchCase& benchCase_;
    const Signals& signals_;
    BlockConvolver& convolver_;
    std::vector<std::vector<float>> outputStorage_;
    std::vector<float*> outputs_;
    long position_ = 0;
};

struct CheckResult
{
    int latency = 0;
    double relativeError = 1.0;
};

// Runs the warm-up from the first input sample, recording the whole output, then finds the
// whole-block output delay that matches the direct convolution best.
CheckResult warmUpAndCheck(BlockRunner& runner, const BenchCase& benchCase, const Signals& signals)
{
    std::vector<std::vector<float>> recorded(kOutputChannels,
                                             std::vector<float>(static_cast<size_t>(kWarmUpSamples)));
    for (long done = 0; done < kWarmUpSamples; done += runner.blockSize())
    {
        const long start = runner.processBlock();
        for (int channel = 0; channel < kOutputChannels; ++channel)
            for (int i = 0; i < runner.blockSize(); ++i)
                recorded[static_cast<size_t>(channel)][static_cast<size_t>(start + i)] =
                    runner.output(channel, i);
    }

    const auto& reference = referenceFor(benchCase, signals);
    CheckResult best;
    for (int blocks = 0; blocks <= kMaxLatencyBlocks; ++blocks)
    {
        const long latency = static_cast<long>(blocks) * benchCase.blockSize;
        double peak = 0.0;
        double error = 0.0;
        for (int channel = 0; channel < kOutputChannels; ++channel)
        {
            size_t index = 0;
            for (const auto& window : kCheckWindows)
                for (long t = window[0]; t < window[1]; ++t, ++index)
                {
                    const double expected = reference[static_cast<size_t>(channel)][index];
                    const double actual =
                        recorded[static_cast<size_t>(channel)][static_cast<size_t>(t + latency)];
                    peak = std::max(peak, std::abs(expected));
                    error = std::max(error, std::abs(actual - expected));
                }
        }
        const double relative = peak > 0.0 ? error / peak : error;
        if (!(relative >= best.relativeError)) // NaN output never wins
        {
            best.relativeError = relative;
            best.latency = static_cast<int>(latency);
        }
    }
    return best;
}
} // namespace

void runConvolverBenchmark(benchmark::State& state, const BenchCase& benchCase,
                           const ConvolverFactory& factory)
{
    const Signals& signals = signalsFor(benchCase.impulseLength);
    std::string failure = "could not be set up";
    // A repetition that fails still goes through its fixed iterations (doing nothing): the
    // library's statistics over the repetitions stop the whole program when their iteration
    // counts differ, and a peer's threads can fall behind on a loaded machine in one repetition.
    const auto skip = [&state](const char* message)
    {
        for (auto _ : state)
            benchmark::ClobberMemory();
        state.SkipWithError(message);
    };
    auto convolver = factory(benchCase, signals, &failure);
    if (!convolver)
    {
        skip(failure.c_str());
        return;
    }

    BlockRunner runner(benchCase, signals, *convolver);
    const CheckResult check = warmUpAndCheck(runner, benchCase, signals);
    if (!(check.relativeError <= kTolerance))
    {
        skip("output differs from the direct convolution");
        return;
    }

    const long blocksPerIteration = kInputLength / benchCase.blockSize;
    const int64_t cpuStart = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state)
        for (long block = 0; block < blocksPerIteration; ++block)
            runner.processBlock();
    const int64_t cpuNs = clockNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;

    // Every block's wall time over a few more periods, for the mean, the 99.9th percentile and the
    // longest block. The input repeats with the period and the period is a multiple of every
    // block length a convolver here works on, so block n of each period does the same work: each
    // block's smallest time over the periods (profile_*) is the convolver's own cost, without what
    // the machine adds at random.
    std::vector<double> wallMicroseconds;
    std::vector<double> blockMinima(static_cast<size_t>(blocksPerIteration),
                                    std::numeric_limits<double>::max());
    wallMicroseconds.reserve(static_cast<size_t>(kTimedPeriods * blocksPerIteration));
    int64_t longestCpuNs = 0;
    for (int period = 0; period < kTimedPeriods; ++period)
        for (long block = 0; block < blocksPerIteration; ++block)
        {
            const auto wallStart = std::chrono::steady_clock::now();
            const int64_t threadStart = clockNs(CLOCK_THREAD_CPUTIME_ID);
            runner.processBlock();
            const int64_t threadNs = clockNs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
            const auto wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - wallStart)
                                    .count();
            const double microseconds = static_cast<double>(wallNs) * 1.0e-3;
            wallMicroseconds.push_back(microseconds);
            blockMinima[static_cast<size_t>(block)] =
                std::min(blockMinima[static_cast<size_t>(block)], microseconds);
            longestCpuNs = std::max(longestCpuNs, threadNs);
        }
    const BlockFigures raw = summarise(wallMicroseconds);
    const BlockFigures profile = summarise(blockMinima);

    const double outputSamples =
        static_cast<double>(state.iterations()) * kInputLength * static_cast<double>(kOutputChannels);
    state.counters["ns_per_sample_ch"] = static_cast<double>(cpuNs) / outputSamples;
    state.counters["mean_block_us"] = raw.mean;
    state.counters["p999_block_us"] = raw.percentile999;
    state.counters["max_block_us"] = raw.longest;
    state.counters["profile_mean_us"] = profile.mean;
    state.counters["profile_p999_us"] = profile.percentile999;
    state.counters["profile_max_us"] = profile.longest;
    state.counters["max_block_cpu_us"] = static_cast<double>(longestCpuNs) * 1.0e-3;
    state.counters["latency"] = check.latency;
    state.counters["rel_error"] = check.relativeError;
}
} // namespace ConvolverBench
