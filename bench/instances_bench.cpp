// Cost of N processors of the edition this binary is linked with, played side by side on one
// thread as a host plays the instances of a mix: each round processes one block in every instance,
// each with its own noise. Responses loaded, 48 kHz; the room is the default one, or the largest
// room at the lowest damping (10 x 10 x 5 m, damping 0.02), whose responses are the longest.
//
// Every case plays instance 0 alone and all N together, in alternating windows of the same length,
// so that the ratio of the two is taken in the same run: together_over_sum is the mean round over
// N times the mean block alone (1 when instances cost no more than their sum). Means are in the
// thread's CPU time (cpu_*) and on the wall clock, in microseconds per round.
// resident_mb_per_instance is the growth of the process's resident memory from before the
// processors were made to after their responses were loaded and the room stood still for a second
// (when the engines hand the heap's free pages back), over N; resident_playing_mb_per_instance
// the same after all the rounds, once playing has touched every buffer the instances write through.
// The host's noise is made before either reading: it is not the instances' memory.
// As in a host, each processor's timer ticks every 200 ms of played audio (outside the timing).
#include "bench/BlockFigures.h"
#include "plugin/Edition.h"
#include "plugin/ParameterIds.h"
#include "plugin/ReverbAudioProcessor.h"
#include "tests/plugin/EngineReadiness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double measuredSeconds = 10.0; // alone, and as much together
constexpr int windows = 5;
constexpr double warmUpSeconds = 2.0;
constexpr double refillSeconds = 0.1;
constexpr double timerSeconds = 0.2; // the processor's timer period

enum class Room
{
    standard, // the parameters' defaults
    large     // 10 x 10 x 5 m at damping 0.02
};

// Keeps the engines' log lines out of the benchmark report.
struct SilencedLog
{
    SilencedLog() : previous(std::cout.rdbuf(nullptr)) {}
    ~SilencedLog() { std::cout.rdbuf(previous); }
    SilencedLog(const SilencedLog&) = delete;
    SilencedLog& operator=(const SilencedLog&) = delete;
    std::streambuf* previous;
};

double threadCpuMicroseconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1.0e6 + static_cast<double>(time.tv_nsec) * 1.0e-3;
}

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    double totalPages = 0.0;
    double residentPages = 0.0;
    statm >> totalPages >> residentPages;
    return residentPages * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One instance in a host: its processor and its block, fed with its own looped noise.
class Instance
{
public:
    // `signal` is the host's noise for this instance; it must outlive the instance.
    Instance(int blockSize, const juce::AudioBuffer<float>& signal, Room room)
        : block(processor.getTotalNumOutputChannels(), blockSize), noise(signal)
    {
        if (room == Room::large)
            for (const auto& [id, value] :
                 {std::pair{ParameterIds::roomSizeX, 10.0f}, std::pair{ParameterIds::roomSizeY, 10.0f},
                  std::pair{ParameterIds::roomSizeZ, 5.0f}, std::pair{ParameterIds::damping, 0.02f}})
            {
                auto* parameter = processor.valueTreeState.getParameter(id);
                parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
            }
        processor.prepareToPlay(sampleRate, blockSize);
        processor.timerCallback(); // hands the parameters to the engines, which start computing
    }

    bool waitUntilReady() { return ProcessorTestSupport::waitUntilEnginesReady(processor, 300000); }

    // Copies the next stretch of noise into the block (not part of the processing).
    void fillBlock()
    {
        const int blockSize = block.getNumSamples();
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(channel, i, noise.getSample(channel, (position + i) % noise.getNumSamples()));
        position = (position + blockSize) % noise.getNumSamples();
    }

    // The processor's timer, which a host's message thread runs while the instance plays.
    void tick() { processor.timerCallback(); }

    void process()
    {
        processor.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }

    std::string name() const { return processor.getName().toStdString(); }

private:
    ReverbAudioProcessor processor;
    juce::AudioBuffer<float> block;
    const juce::AudioBuffer<float>& noise;
    juce::MidiBuffer midi;
    int position = 0;
};

// A second of looped noise for one instance's channels, different for every seed.
juce::AudioBuffer<float> makeNoise(int channels, unsigned seed)
{
    juce::AudioBuffer<float> noise(channels, static_cast<int>(sampleRate));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(channel, i, sample(random));
    return noise;
}

struct RoundTimes
{
    std::vector<double> cpu;
    std::vector<double> wall;
};

// Plays `rounds` rounds over the first `count` instances; times each round when asked.
void playRounds(std::vector<std::unique_ptr<Instance>>& instances, std::size_t count, std::size_t rounds,
                std::size_t timerRounds, RoundTimes* times)
{
    for (std::size_t round = 0; round < rounds; ++round)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            if (round % timerRounds == 0)
                instances[i]->tick();
            instances[i]->fillBlock();
        }
        const double cpuStart = threadCpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i)
            instances[i]->process();
        const auto end = std::chrono::steady_clock::now();
        if (times != nullptr)
        {
            times->cpu.push_back(threadCpuMicroseconds() - cpuStart);
            times->wall.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
}

// Plays instance 0 alone and all `count` instances together in alternating windows, so that a
// machine whose load drifts weighs on both alike; the first part of each window, which refills
// the caches after the change, is not timed.
void measure(std::vector<std::unique_ptr<Instance>>& instances, std::size_t count, int blockSize,
             RoundTimes& alone, RoundTimes& together)
{
    const auto rounds = [blockSize](double seconds)
    { return static_cast<std::size_t>(seconds * sampleRate / blockSize); };
    const std::size_t timerRounds = rounds(timerSeconds);
    playRounds(instances, count, rounds(warmUpSeconds), timerRounds, nullptr);
    for (int window = 0; window < windows; ++window)
        for (RoundTimes* times : {&alone, &together})
        {
            const std::size_t played = times == &alone ? 1 : count;
            playRounds(instances, played, rounds(refillSeconds), timerRounds, nullptr);
            playRounds(instances, played, rounds(measuredSeconds / windows), timerRounds, times);
        }
}

void instancesSideBySide(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const auto room = static_cast<Room>(state.range(2));
    juce::ScopedJuceInitialiser_GUI framework;

    for (auto _ : state)
    {
        const SilencedLog silenced;
        // The host's signals are made first: their memory is not the instances'.
        std::vector<juce::AudioBuffer<float>> noises;
        for (std::size_t i = 0; i < count; ++i)
            noises.push_back(makeNoise(Edition::outputChannelSet().size(), static_cast<unsigned>(5 + i)));
        // Memory the earlier cases freed goes back to the system first, or the new instances would
        // reuse it unseen.
        malloc_trim(0);
        const double residentBefore = residentMegabytes();
        std::vector<std::unique_ptr<Instance>> instances;
        for (std::size_t i = 0; i < count; ++i)
            instances.push_back(std::make_unique<Instance>(blockSize, noises[i], room));
        for (auto& instance : instances)
            if (!instance->waitUntilReady())
            {
                state.SkipWithError("responses were not computed");
                return;
            }
        // As a host's timer would: the engines release what the hand-over no longer needs, and hand
        // the heap's free pages back once the room has stood still for a while.
        for (auto& instance : instances)
            instance->tick();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int>(BoxRoomIR::heapReturnQuietMs) + 100));
        for (auto& instance : instances)
            instance->tick();
        const double residentLoaded = residentMegabytes();

        RoundTimes alone;
        RoundTimes together;
        measure(instances, count, blockSize, alone, together);
        const double residentPlaying = residentMegabytes();

        const BlockFigures cpuAlone = summarise(alone.cpu);
        const BlockFigures cpuTogether = summarise(together.cpu);
        const BlockFigures wallAlone = summarise(alone.wall);
        const BlockFigures wallTogether = summarise(together.wall);
        const double n = static_cast<double>(count);
        state.counters["cpu_mean_us"] = cpuTogether.mean;
        state.counters["cpu_alone_mean_us"] = cpuAlone.mean;
        state.counters["cpu_together_over_sum"] = cpuTogether.mean / (n * cpuAlone.mean);
        state.counters["cpu_p999_us"] = cpuTogether.percentile999;
        state.counters["mean_us"] = wallTogether.mean;
        state.counters["together_over_sum"] = wallTogether.mean / (n * wallAlone.mean);
        state.counters["max_of_period"] = wallTogether.longest / (blockSize / sampleRate * 1.0e6);
        state.counters["resident_mb_per_instance"] = (residentLoaded - residentBefore) / n;
        state.counters["resident_playing_mb_per_instance"] = (residentPlaying - residentBefore) / n;
        state.SetIterationTime(measuredSeconds);
        state.SetLabel(instances.front()->name());
    }
}
} // namespace

// {block size, instances, room (0 default, 1 large)}
BENCHMARK(instancesSideBySide)
    ->ArgsProduct({{64, 256}, {1, 2, 4, 8, 16}, {static_cast<int>(Room::standard)}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(instancesSideBySide)
    ->ArgsProduct({{64}, {1, 4}, {static_cast<int>(Room::large)}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
