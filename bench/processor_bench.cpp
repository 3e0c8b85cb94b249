// Cost of ReverbAudioProcessor::processBlock for the edition this binary is linked with: both
// rooms' responses computed and loaded, 48 kHz, one core, noise on every input. Each case plays
// 30 s of audio block by block and times every block on its own, because a convolution reverb is
// judged by its worst block as much as by its mean: counters give the mean, the 99.9th percentile
// and the longest block (microseconds), the longest block as a share of the block period and the
// percentile over the mean, on the wall clock and (cpu_*) in the thread's CPU time, and the
// processing time over the audio time.
//
// The same 30 s are played three times, each by a fresh processor: the processing is
// deterministic, so block n does the same work every time. The cpu_* and wall figures are the
// median over the plays; the profile_* figures are taken from each block's smallest CPU time over
// the plays, which keeps the processor's own block-to-block variation and drops what the machine
// adds at random (interrupts, a virtual machine's host). constantWork measures a loop of fixed
// work with the same clocks, to show what the machine adds to a block that always costs the same.
#include "bench/BlockFigures.h"
#include "plugin/ParameterIds.h"
#include "plugin/ReverbAudioProcessor.h"
#include "tests/plugin/EngineReadiness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double measuredSeconds = 30.0;
constexpr double warmUpSeconds = 3.0;
constexpr int noiseSeconds = 1;
constexpr int plays = 3;

void fillWithNoise(juce::AudioBuffer<float>& buffer, std::mt19937& random)
{
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(channel, i, sample(random));
}

// Plays the looped noise through the processor one block at a time.
class BlockPlayer
{
public:
    BlockPlayer(ReverbAudioProcessor& processor, int blockSize)
        : processor_(processor), blockSize_(blockSize),
          noise_(processor.getTotalNumOutputChannels(), noiseSeconds * static_cast<int>(sampleRate)),
          block_(processor.getTotalNumOutputChannels(), blockSize)
    {
        std::mt19937 random(5);
        fillWithNoise(noise_, random);
    }

    // Copies the next stretch of noise into the block (not part of the processing).
    void prepareBlock()
    {
        for (int channel = 0; channel < block_.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize_; ++i)
                block_.setSample(channel, i,
                                 noise_.getSample(channel, (position_ + i) % noise_.getNumSamples()));
        position_ = (position_ + blockSize_) % noise_.getNumSamples();
    }

    void processBlock()
    {
        processor_.processBlock(block_, midi_);
        benchmark::DoNotOptimize(block_.getReadPointer(0));
    }

private:
    ReverbAudioProcessor& processor_;
    int blockSize_;
    juce::AudioBuffer<float> noise_;
    juce::AudioBuffer<float> block_;
    juce::MidiBuffer midi_;
    int position_ = 0;
};

double threadCpuMicroseconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1.0e6 + static_cast<double>(time.tv_nsec) * 1.0e-3;
}

void setDamping(ReverbAudioProcessor& processor, float damping)
{
    if (auto* parameter = processor.valueTreeState.getParameter(ParameterIds::damping))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(damping));
}

struct PlayTimes
{
    std::vector<double> wallMicroseconds;
    std::vector<double> cpuMicroseconds;
};

// One play: a fresh processor, its responses loaded, a few seconds of warm-up, then every block of
// the measured stretch timed. Returns false when the responses were not computed.
bool play(int blockSize, float damping, PlayTimes& times, std::string& name)
{
    ReverbAudioProcessor processor;
    setDamping(processor, damping);
    processor.prepareToPlay(sampleRate, blockSize);
    processor.timerCallback();
    if (!ProcessorTestSupport::waitUntilEnginesReady(processor, 120000))
        return false;
    name = processor.getName().toStdString();

    // A few seconds of noise take every convolver partition into use before timing starts.
    BlockPlayer player(processor, blockSize);
    for (int n = 0; n < static_cast<int>(warmUpSeconds * sampleRate) / blockSize; ++n)
    {
        player.prepareBlock();
        player.processBlock();
    }

    const auto blockCount = static_cast<std::size_t>(measuredSeconds * sampleRate / blockSize);
    times.wallMicroseconds.clear();
    times.cpuMicroseconds.clear();
    times.wallMicroseconds.reserve(blockCount);
    times.cpuMicroseconds.reserve(blockCount);
    for (std::size_t n = 0; n < blockCount; ++n)
    {
        player.prepareBlock();
        const double cpuStart = threadCpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        player.processBlock();
        const auto end = std::chrono::steady_clock::now();
        times.cpuMicroseconds.push_back(threadCpuMicroseconds() - cpuStart);
        times.wallMicroseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return true;
}

BlockFigures medianOf(std::vector<BlockFigures> figures)
{
    const auto middle = [&figures](double BlockFigures::*field)
    {
        std::vector<double> values;
        for (const BlockFigures& f : figures)
            values.push_back(f.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return BlockFigures{middle(&BlockFigures::mean), middle(&BlockFigures::percentile999),
                        middle(&BlockFigures::longest)};
}

// Each block's smallest time over the plays.
std::vector<double> blockMinima(const std::vector<PlayTimes>& allPlays)
{
    std::vector<double> minima = allPlays.front().cpuMicroseconds;
    for (const PlayTimes& times : allPlays)
        for (std::size_t n = 0; n < minima.size() && n < times.cpuMicroseconds.size(); ++n)
            minima[n] = std::min(minima[n], times.cpuMicroseconds[n]);
    return minima;
}

void setFigures(benchmark::State& state, const std::string& prefix, const BlockFigures& figures,
                double periodMicroseconds)
{
    state.counters[prefix + "mean_us"] = figures.mean;
    state.counters[prefix + "p999_us"] = figures.percentile999;
    state.counters[prefix + "max_us"] = figures.longest;
    state.counters[prefix + "max_of_period"] = figures.longest / periodMicroseconds;
    state.counters[prefix + "p999_over_mean"] = figures.percentile999 / figures.mean;
}

void reportPlays(benchmark::State& state, const std::vector<PlayTimes>& allPlays, int blockSize)
{
    std::vector<BlockFigures> wall;
    std::vector<BlockFigures> cpu;
    double wallTotal = 0.0;
    for (const PlayTimes& times : allPlays)
    {
        wall.push_back(summarise(times.wallMicroseconds));
        cpu.push_back(summarise(times.cpuMicroseconds));
        wallTotal += std::accumulate(times.wallMicroseconds.begin(), times.wallMicroseconds.end(), 0.0);
    }
    const double periodMicroseconds = blockSize / sampleRate * 1.0e6;
    const BlockFigures medianWall = medianOf(wall);
    setFigures(state, "", medianWall, periodMicroseconds);
    setFigures(state, "cpu_", medianOf(cpu), periodMicroseconds);
    setFigures(state, "profile_", summarise(blockMinima(allPlays)), periodMicroseconds);
    state.counters["realtime_fraction"] = medianWall.mean / periodMicroseconds;
    state.SetIterationTime(wallTotal * 1.0e-6 / static_cast<double>(allPlays.size()));
}

void processBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const float damping = static_cast<float>(state.range(1)) / 1000.0f;
    juce::ScopedJuceInitialiser_GUI framework;
    std::vector<PlayTimes> allPlays(plays);
    std::string name;
    for (auto _ : state)
        for (PlayTimes& times : allPlays)
            if (!play(blockSize, damping, times, name))
            {
                state.SkipWithError("responses were not computed");
                return;
            }
    reportPlays(state, allPlays, blockSize);
    state.SetLabel(name + " damping " + std::to_string(damping).substr(0, 4));
}

// A block of fixed work (a few passes over a small buffer) timed like a processor block.
class ConstantWork
{
public:
    explicit ConstantWork(int passes) : passes_(passes), buffer_(1024, 1.0f) {}

    void run()
    {
        float sum = 0.0f;
        for (int pass = 0; pass < passes_; ++pass)
            for (float& value : buffer_)
            {
                value = value * 0.999f + 1.0e-3f;
                sum += value;
            }
        benchmark::DoNotOptimize(sum);
    }

private:
    int passes_;
    std::vector<float> buffer_;
};

int passesForMicroseconds(double microseconds)
{
    ConstantWork probe(100);
    const double start = threadCpuMicroseconds();
    for (int n = 0; n < 100; ++n)
        probe.run();
    const double perPass = (threadCpuMicroseconds() - start) / (100.0 * 100.0);
    return std::max(1, static_cast<int>(microseconds / perPass));
}

// The machine's share of the figures: blocks that all do the same work, timed for as many blocks
// as the processor's 30 s at block 32, with a mean near the processor's (argument: microseconds).
void constantWork(benchmark::State& state)
{
    ConstantWork work(passesForMicroseconds(static_cast<double>(state.range(0))));
    const auto blockCount = static_cast<std::size_t>(measuredSeconds * sampleRate / 32);
    std::vector<PlayTimes> allPlays(plays);
    for (auto _ : state)
        for (PlayTimes& times : allPlays)
        {
            times.cpuMicroseconds.reserve(blockCount);
            times.wallMicroseconds.reserve(blockCount);
            for (std::size_t n = 0; n < blockCount; ++n)
            {
                const double cpuStart = threadCpuMicroseconds();
                const auto start = std::chrono::steady_clock::now();
                work.run();
                const auto end = std::chrono::steady_clock::now();
                times.cpuMicroseconds.push_back(threadCpuMicroseconds() - cpuStart);
                times.wallMicroseconds.push_back(
                    std::chrono::duration<double, std::micro>(end - start).count());
            }
        }
    reportPlays(state, allPlays, 32);
}
} // namespace

// {block size, damping in thousandths}
BENCHMARK(processBlock)
    ->ArgsProduct({{32, 64, 256}, {100, 20}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// {microseconds of work per block}
BENCHMARK(constantWork)
    ->Arg(10)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
