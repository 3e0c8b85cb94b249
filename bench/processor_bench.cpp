// Cost of ReverbAudioProcessor::processBlock for the edition this binary is linked with: both
// rooms' responses computed and loaded, 48 kHz, one core, noise on every input. Each case plays
// 30 s of audio block by block and times every block on its own, because a convolution reverb is
// judged by its worst block as much as by its mean: counters give the mean, the 99.9th percentile
// and the longest block (microseconds), the longest block as a share of the block period and the
// percentile over the mean, on the wall clock and (cpu_*) in the thread's CPU time, and the
// processing time over the audio time.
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
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double measuredSeconds = 30.0;
constexpr double warmUpSeconds = 3.0;
constexpr int noiseSeconds = 1;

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

struct BlockFigures
{
    double mean = 0.0;
    double percentile999 = 0.0;
    double longest = 0.0;
};

BlockFigures summarise(const std::vector<double>& microseconds)
{
    std::vector<double> sorted(microseconds);
    std::sort(sorted.begin(), sorted.end());
    BlockFigures figures;
    figures.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    figures.percentile999 = sorted[static_cast<std::size_t>(0.999 * static_cast<double>(sorted.size() - 1))];
    figures.longest = sorted.back();
    return figures;
}

void setDamping(ReverbAudioProcessor& processor, float damping)
{
    if (auto* parameter = processor.valueTreeState.getParameter(ParameterIds::damping))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(damping));
}

void processBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const float damping = static_cast<float>(state.range(1)) / 1000.0f;
    juce::ScopedJuceInitialiser_GUI framework;
    ReverbAudioProcessor processor;
    setDamping(processor, damping);
    processor.prepareToPlay(sampleRate, blockSize);
    processor.timerCallback();
    if (!ProcessorTestSupport::waitUntilEnginesReady(processor, 120000))
    {
        state.SkipWithError("responses were not computed");
        return;
    }

    // A few seconds of noise take every convolver partition into use before timing starts.
    BlockPlayer player(processor, blockSize);
    for (int n = 0; n < static_cast<int>(warmUpSeconds * sampleRate) / blockSize; ++n)
    {
        player.prepareBlock();
        player.processBlock();
    }

    const auto blockCount = static_cast<std::size_t>(measuredSeconds * sampleRate / blockSize);
    std::vector<double> wallMicroseconds;
    std::vector<double> cpuMicroseconds;
    wallMicroseconds.reserve(blockCount);
    cpuMicroseconds.reserve(blockCount);
    for (auto _ : state)
    {
        wallMicroseconds.clear();
        cpuMicroseconds.clear();
        for (std::size_t n = 0; n < blockCount; ++n)
        {
            player.prepareBlock();
            const double cpuStart = threadCpuMicroseconds();
            const auto start = std::chrono::steady_clock::now();
            player.processBlock();
            const auto end = std::chrono::steady_clock::now();
            cpuMicroseconds.push_back(threadCpuMicroseconds() - cpuStart);
            wallMicroseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        state.SetIterationTime(std::accumulate(wallMicroseconds.begin(), wallMicroseconds.end(), 0.0) *
                               1.0e-6);
    }

    // Wall clock (what the host sees) and the thread's CPU time (the same without the time the
    // thread was preempted, which on a busy machine hides the processor's own figures).
    const BlockFigures wall = summarise(wallMicroseconds);
    const BlockFigures cpu = summarise(cpuMicroseconds);
    const double periodMicroseconds = blockSize / sampleRate * 1.0e6;
    state.counters["mean_us"] = wall.mean;
    state.counters["p999_us"] = wall.percentile999;
    state.counters["max_us"] = wall.longest;
    state.counters["max_of_period"] = wall.longest / periodMicroseconds;
    state.counters["p999_over_mean"] = wall.percentile999 / wall.mean;
    state.counters["cpu_mean_us"] = cpu.mean;
    state.counters["cpu_p999_us"] = cpu.percentile999;
    state.counters["cpu_max_us"] = cpu.longest;
    state.counters["cpu_max_of_period"] = cpu.longest / periodMicroseconds;
    state.counters["cpu_p999_over_mean"] = cpu.percentile999 / cpu.mean;
    state.counters["realtime_fraction"] = wall.mean / periodMicroseconds;
    state.SetLabel(processor.getName().toStdString() + " damping " + std::to_string(damping).substr(0, 4));
}
} // namespace

// {block size, damping in thousandths}
BENCHMARK(processBlock)
    ->ArgsProduct({{32, 64, 256}, {100, 20}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
