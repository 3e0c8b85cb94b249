// The room engine as the host sees it: how long a change takes to be heard (update to isReady),
// what a block costs on the audio thread, and how long the audio thread waits on the spin lock
// while a new response is loaded. 48 kHz, the default room, spatial binaural rendering.
//
// The engine writes its diagnostic lines to std::cout; they are discarded while benchmarks run.

#include "dsp/ConvolverImpulse.h"
#include "dsp/PartitionedConvolver.h"
#include "room/BoxRoomIR.h"
#include "room/BoxRoomMath.h"
#include "tests/support/DefaultRoom.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <streambuf>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 48000.0;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Discards everything written to std::cout while it exists.
class SilencedLog
{
public:
    SilencedLog() : previous(std::cout.rdbuf(&discard)) {}
    ~SilencedLog() { std::cout.rdbuf(previous); }

private:
    struct Discard : std::streambuf
    {
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    Discard discard;
    std::streambuf* previous;
};

// The default room, picked up binaurally in the spatial mode.
RoomParameters defaultBinauralRoom()
{
    return DefaultRoom::withPickup(RenderMode::spatial, ReverbType::binaural, sampleRate);
}

PlaybackSpec stereoSpec(int blockSize)
{
    PlaybackSpec spec;
    spec.sampleRate = sampleRate;
    spec.blockSize = blockSize;
    spec.numChannels = 2;
    return spec;
}

// Physical cores that give the wanted number of box calculators.
BoxRoomIR::ProcessorCounts countsFor(int calculators)
{
    return {calculators + 1, calculators + 1};
}

int allCalculators()
{
    return BoxRoomMath::workerCount(juce::SystemStats::getNumPhysicalCpus());
}

void waitFor(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// ---------------------------------------------------------------------------------------------
// update() to isReady() on a fresh engine (so isReady turns from false to true exactly at the
// hand-over). compute_ms: until the box calculators have finished; after_compute_ms: the rest,
// the transfers' 200 ms polling (by design) plus summing and loading.

void updateToReady(benchmark::State& state)
{
    const SilencedLog silence;
    const int calculators = state.range(0) == 0 ? allCalculators() : static_cast<int>(state.range(0));
    double compute = 0.0;
    double afterCompute = 0.0;
    for (auto _ : state)
    {
        BoxRoomIR engine;
        engine.initialize(countsFor(calculators));
        engine.prepare(stereoSpec(256));

        const Clock::time_point start = Clock::now();
        engine.update(defaultBinauralRoom());
        waitFor([&engine] { return !engine.isCalculating(); });
        const Clock::time_point computed = Clock::now();
        waitFor([&engine] { return engine.isReady(); });
        const Clock::time_point ready = Clock::now();

        state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
        compute += millisecondsBetween(start, computed);
        afterCompute += millisecondsBetween(computed, ready);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["calculators"] = calculators;
    state.counters["compute_ms"] = compute / iterations;
    state.counters["after_compute_ms"] = afterCompute / iterations;
}

// ---------------------------------------------------------------------------------------------
// One process() call per iteration, in steady state with the default room loaded.

struct LoadedEngine
{
    explicit LoadedEngine(int blockSize)
    {
        const SilencedLog silence;
        engine.initialize(countsFor(allCalculators()));
        engine.prepare(stereoSpec(blockSize));
        engine.update(defaultBinauralRoom());
        waitFor([this] { return engine.isIdle() && engine.isReady(); });
        engine.reflectionsGain = 1.0f;
        engine.directGain = 1.0f;
    }

    BoxRoomIR engine;
};

juce::AudioBuffer<float> noise(int channels, int samples)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            buffer.setSample(c, n, value(random));
    return buffer;
}

void processBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    LoadedEngine loaded(blockSize);
    const juce::AudioBuffer<float> input = noise(2, blockSize);
    juce::AudioBuffer<float> block(2, blockSize);

    const Clock::time_point start = Clock::now();
    for (auto _ : state)
    {
        block.copyFrom(0, 0, input, 0, 0, blockSize);
        block.copyFrom(1, 0, input, 1, 0, blockSize);
        loaded.engine.process(block);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    const double perCall =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["percent_of_block_time"] = 100.0 * perCall / (blockSize / sampleRate);
}

// The peer: the same two responses (reflections and direct path) in two of the framework's
// zero-latency non-uniform convolutions, summed the way the engine sums its paths. A head of
// 256 or 1024 samples; both are reported.
void processBlockFrameworkPeer(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const int headSize = static_cast<int>(state.range(1));
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    {
        LoadedEngine loaded(blockSize);
        loaded.engine.copyResponses(reflections, direct);
    }
    const int reflectionsLength = reflections.getNumSamples();
    const int directLength = direct.getNumSamples();

    using Convolution = juce::dsp::Convolution;
    Convolution reflectionsPath(Convolution::NonUniform{headSize});
    Convolution directPath(Convolution::NonUniform{headSize});
    const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32>(blockSize), 2};
    reflectionsPath.prepare(spec);
    directPath.prepare(spec);
    reflectionsPath.loadImpulseResponse(std::move(reflections), sampleRate, Convolution::Stereo::yes,
                                        Convolution::Trim::no, Convolution::Normalise::no);
    directPath.loadImpulseResponse(std::move(direct), sampleRate, Convolution::Stereo::yes,
                                   Convolution::Trim::no, Convolution::Normalise::no);

    const juce::AudioBuffer<float> input = noise(2, blockSize);
    juce::AudioBuffer<float> wet(2, blockSize);
    juce::AudioBuffer<float> dry(2, blockSize);
    const auto render = [&]
    {
        wet.makeCopyOf(input, true);
        dry.makeCopyOf(input, true);
        juce::dsp::AudioBlock<float> wetBlock(wet);
        juce::dsp::AudioBlock<float> dryBlock(dry);
        reflectionsPath.process(juce::dsp::ProcessContextReplacing<float>(wetBlock));
        directPath.process(juce::dsp::ProcessContextReplacing<float>(dryBlock));
        wet.addFrom(0, 0, dry, 0, 0, blockSize);
        wet.addFrom(1, 0, dry, 1, 0, blockSize);
    };
    // The responses are installed from a background thread during processing; then the
    // cross-fade from the empty response runs out.
    while (reflectionsPath.getCurrentIRSize() != reflectionsLength ||
           directPath.getCurrentIRSize() != directLength)
    {
        render();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 2000; ++i)
        render();

    const Clock::time_point start = Clock::now();
    for (auto _ : state)
    {
        render();
        benchmark::DoNotOptimize(wet.getReadPointer(0));
    }
    const double perCall =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["percent_of_block_time"] = 100.0 * perCall / (blockSize / sampleRate);
}

// ---------------------------------------------------------------------------------------------
// The audio thread during hand-overs. An audio thread renders blocks of 256 back to back (with
// short pauses) and times each process() call, sorted by what the engine was doing:
// - wait: calls that began while a hand-over was in progress (isReady false). Such a call passes
//   the block through, so its duration is the wait on the spin lock while a transfer loads.
// - first_render: the first call after the hand-over, the convolvers' first blocks with the new
//   pieces.
// - steady: every other call.
// Every iteration is one recomputation of the default room; its time is the longest wait.

class TimedAudioThread
{
public:
    explicit TimedAudioThread(BoxRoomIR& engineToDrive)
        : engine(engineToDrive), input(noise(2, 256)), block(2, 256)
    {
        thread = std::thread([this] { run(); });
    }
    ~TimedAudioThread()
    {
        running.store(false);
        thread.join();
    }

    struct Longest
    {
        double wait = 0.0; // seconds
        double firstRender = 0.0;
        double steady = 0.0;
    };
    // Longest calls since the last call of take().
    Longest take()
    {
        Longest longest;
        longest.wait = static_cast<double>(waitNs.exchange(0)) * 1e-9;
        longest.firstRender = static_cast<double>(firstRenderNs.exchange(0)) * 1e-9;
        longest.steady = static_cast<double>(steadyNs.exchange(0)) * 1e-9;
        return longest;
    }

private:
    static void raise(std::atomic<long long>& longest, long long value)
    {
        long long current = longest.load();
        while (value > current && !longest.compare_exchange_weak(current, value))
        {
        }
    }

    void run()
    {
        bool wasReady = true;
        while (running.load())
        {
            block.makeCopyOf(input, true);
            const bool ready = engine.isReady();
            const Clock::time_point start = Clock::now();
            engine.process(block);
            const auto took =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            raise(!ready ? waitNs : !wasReady ? firstRenderNs : steadyNs, took);
            wasReady = ready;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    BoxRoomIR& engine;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> block;
    std::atomic<bool> running{true};
    std::atomic<long long> waitNs{0};
    std::atomic<long long> firstRenderNs{0};
    std::atomic<long long> steadyNs{0};
    std::thread thread;
};

void audioThreadDuringHandOver(benchmark::State& state)
{
    LoadedEngine loaded(256);
    const SilencedLog silence;
    TimedAudioThread audio(loaded.engine);

    RoomParameters record = defaultBinauralRoom();
    TimedAudioThread::Longest worst;
    for (auto _ : state)
    {
        // A new listener height: a different response of the same length.
        record.listenerZ = record.listenerZ == 1.75f ? 1.7f : 1.75f;
        loaded.engine.update(record);
        waitFor([&loaded] { return loaded.engine.isIdle() && loaded.engine.isReady(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the first renders after it
        const TimedAudioThread::Longest longest = audio.take();
        worst.wait = std::max(worst.wait, longest.wait);
        worst.firstRender = std::max(worst.firstRender, longest.firstRender);
        worst.steady = std::max(worst.steady, longest.steady);
        state.SetIterationTime(longest.wait);
    }
    state.counters["longest_wait_us"] = worst.wait * 1e6;
    state.counters["longest_first_render_us"] = worst.firstRender * 1e6;
    state.counters["longest_steady_us"] = worst.steady * 1e6;
}

// ---------------------------------------------------------------------------------------------
// The audio thread while a large response is computed, primed and switched in: the ambisonic
// field of a 10 m room at damping 0.02 at 96 kHz (four channels of about 950,000 samples), blocks
// of 64 paced in real time. Reported: the longest process() call from the change until the switch
// has ended, beside the longest at steady state before it (same run).

void audioThreadDuringLargeHandOver(benchmark::State& state)
{
    constexpr double rate = 96000.0;
    constexpr int blockSize = 64;
    const SilencedLog silence;
    RoomParameters record = DefaultRoom::withPickup(RenderMode::ambisonic, ReverbType::xy, rate);
    record.roomX = record.roomY = record.roomZ = 10.0f;
    record.listenerX = record.listenerY = record.listenerZ = 5.0f;
    record.sourceX = 3.0f;
    record.sourceY = record.sourceZ = 5.0f;
    record.damping = 0.02f;

    BoxRoomIR engine;
    engine.initialize();
    engine.prepare(PlaybackSpec{rate, blockSize, 4});
    engine.reflectionsGain = engine.directGain = 1.0f;
    engine.update(record);
    waitFor([&engine] { return engine.isIdle(); });

    // As a host's audio thread, above the workers' normal priority when the system allows it (the
    // counter realtime_priority says whether it did).
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    const bool realtimePriority = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;

    const juce::AudioBuffer<float> input = noise(4, blockSize);
    juce::AudioBuffer<float> block(4, blockSize);
    const auto period = std::chrono::nanoseconds(static_cast<long long>(1e9 * blockSize / rate));
    double longestSteady = 0.0;
    double longestDuringHandOver = 0.0;
    double longestSteadyCpu = 0.0;
    double longestDuringHandOverCpu = 0.0;
    double handOverSeconds = 0.0;
    const auto threadCpuSeconds = []
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    };
    for (auto _ : state)
    {
        // Two seconds of steady blocks, then a moved source until its switch has ended.
        Clock::time_point next = Clock::now();
        const auto play = [&](bool duringHandOver)
        {
            block.makeCopyOf(input, true);
            const double cpuStart = threadCpuSeconds();
            const Clock::time_point start = Clock::now();
            engine.process(block);
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            const double cpu = threadCpuSeconds() - cpuStart;
            double& longest = duringHandOver ? longestDuringHandOver : longestSteady;
            double& longestCpu = duringHandOver ? longestDuringHandOverCpu : longestSteadyCpu;
            longest = std::max(longest, wall);
            longestCpu = std::max(longestCpu, cpu);
            next += period;
            std::this_thread::sleep_until(next);
        };
        for (int b = 0; b < static_cast<int>(2.0 * rate) / blockSize; ++b)
            play(false);

        record.sourceX = record.sourceX == 3.0f ? 3.5f : 3.0f;
        const std::uint32_t switches = engine.getResponseSwitchCount();
        const Clock::time_point changed = Clock::now();
        engine.update(record);
        while (engine.getResponseSwitchCount() == switches || !engine.isIdle())
            play(true);
        handOverSeconds = std::chrono::duration<double>(Clock::now() - changed).count();
        for (int b = 0; b < static_cast<int>(BoxRoomIR::crossfadeSeconds * rate) / blockSize + 2; ++b)
            play(true);
    }
    if (realtimePriority)
    {
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    const double periodSeconds = blockSize / rate;
    state.counters["longest_steady_us"] = longestSteady * 1e6;
    state.counters["longest_during_hand_over_us"] = longestDuringHandOver * 1e6;
    state.counters["hand_over_longest_over_period"] = longestDuringHandOver / periodSeconds;
    state.counters["steady_longest_over_period"] = longestSteady / periodSeconds;
    state.counters["change_to_switch_s"] = handOverSeconds;
    state.counters["realtime_priority"] = realtimePriority ? 1.0 : 0.0;
    state.counters["longest_steady_cpu_us"] = longestSteadyCpu * 1e6;
    state.counters["longest_during_hand_over_cpu_us"] = longestDuringHandOverCpu * 1e6;
}

// ---------------------------------------------------------------------------------------------
// The price of a switch to a new response: for the crossfade's length both pairs of convolvers
// run. Each iteration hands over a new response without audio (the switch starts at the next
// block), then times the blocks of the crossfade and, after it, as many seconds of steady blocks.
// Both are reported as a share of real time (the mean cost of a block over the block's duration),
// in CPU time of the calling thread, so that other load on the machine does not count.

void processBlockDuringCrossfade(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    LoadedEngine loaded(blockSize);
    const SilencedLog silence;
    const juce::AudioBuffer<float> input = noise(2, blockSize);
    juce::AudioBuffer<float> block(2, blockSize);
    const auto threadSeconds = []
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    };
    const auto timeBlocks = [&](int count)
    {
        const double start = threadSeconds();
        for (int b = 0; b < count; ++b)
        {
            block.copyFrom(0, 0, input, 0, 0, blockSize);
            block.copyFrom(1, 0, input, 1, 0, blockSize);
            loaded.engine.process(block);
            benchmark::DoNotOptimize(block.getReadPointer(0));
        }
        return threadSeconds() - start;
    };
    timeBlocks(64); // the first response sounds

    const int fadeBlocks =
        static_cast<int>(BoxRoomIR::crossfadeSeconds * sampleRate + blockSize - 1) / blockSize;
    const int steadyBlocks = static_cast<int>(2.0 * sampleRate) / blockSize; // a few large-piece periods
    RoomParameters record = defaultBinauralRoom();
    double crossfadeSeconds = 0.0;
    double steadySeconds = 0.0;
    for (auto _ : state)
    {
        record.listenerZ = record.listenerZ == 1.75f ? 1.7f : 1.75f;
        loaded.engine.update(record);
        waitFor([&loaded] { return loaded.engine.isIdle() && loaded.engine.isReady(); });
        const double fade = timeBlocks(fadeBlocks);
        state.SetIterationTime(fade);
        crossfadeSeconds += fade;
        steadySeconds += timeBlocks(steadyBlocks);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double blockSeconds = blockSize / sampleRate;
    const double crossfadeShare = crossfadeSeconds / (iterations * fadeBlocks) / blockSeconds;
    const double steadyShare = steadySeconds / (iterations * steadyBlocks) / blockSeconds;
    state.counters["steady_percent_of_realtime"] = 100.0 * steadyShare;
    state.counters["crossfade_percent_of_realtime"] = 100.0 * crossfadeShare;
    state.counters["extra_percent_of_realtime"] = 100.0 * (crossfadeShare - steadyShare);
}

// ---------------------------------------------------------------------------------------------
// What the transfer does with the default room's summed reflections response (and its direct
// response): prepareImpulse outside the lock, then loadImpulse under it, which only swaps the
// staged pieces in. The unstaged loadImpulse (building the pieces itself) is the former cost of
// the locked section. Every iteration loads into a convolver that has been rendering, as in the
// engine, so the staging reuses the pieces of the load before the last.

struct RoomImpulse
{
    explicit RoomImpulse(bool direct)
    {
        LoadedEngine loaded(256);
        juce::AudioBuffer<float> reflections;
        juce::AudioBuffer<float> directPath;
        loaded.engine.copyResponses(reflections, directPath);
        const juce::AudioBuffer<float>& response = direct ? directPath : reflections;
        impulse.setChannelCount(response.getNumChannels());
        impulse.setSampleCount(response.getNumSamples());
        for (int c = 0; c < response.getNumChannels(); ++c)
            std::memcpy(impulse.getChannel(c)->as<float>(), response.getReadPointer(c),
                        sizeof(float) * static_cast<size_t>(response.getNumSamples()));
    }

    ConvolverImpulse impulse;
};

// A few blocks in the engine's order (render, then push), so that the pieces hold state.
void renderSomeBlocks(PartitionedConvolver& convolver, const juce::AudioBuffer<float>& input, int blocks)
{
    const int blockSize = input.getNumSamples();
    for (int b = 0; b < blocks; ++b)
    {
        const int ready = convolver.renderOutput(blockSize);
        benchmark::DoNotOptimize(convolver.getOutputChannels());
        convolver.consumeOutput(ready);
        convolver.pushInput(input.getArrayOfReadPointers(), blockSize, input.getNumChannels());
    }
}

enum LoadStep
{
    unstagedLoad = 0, // loadImpulse alone: the whole build under the lock
    stagedLoad = 1,   // loadImpulse after prepareImpulse: the locked part now
    staging = 2       // prepareImpulse: the part moved out of the lock
};

void loadImpulse(benchmark::State& state)
{
    const RoomImpulse room(state.range(0) == 1);
    const auto step = static_cast<LoadStep>(state.range(1));
    const juce::AudioBuffer<float> input = noise(2, 256);
    PartitionedConvolver convolver;
    convolver.setMaxBlockSize(256);
    for (auto _ : state)
    {
        renderSomeBlocks(convolver, input, 4);
        if (step == stagedLoad)
            convolver.prepareImpulse(room.impulse);
        const Clock::time_point start = Clock::now();
        if (step == staging)
            benchmark::DoNotOptimize(convolver.prepareImpulse(room.impulse));
        benchmark::DoNotOptimize(convolver.loadImpulse(room.impulse));
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["samples"] = room.impulse.getSampleCount();
}

// ---------------------------------------------------------------------------------------------
// The convolver alone with the default room's reflections response, blocks in the engine's order:
// the first block after a staged load, the mean block and the longest single block over 20 s of
// audio (the largest piece transforms every 16384 samples, unstaggered).

void convolverBlocks(benchmark::State& state)
{
    const RoomImpulse room(false);
    const int blockSize = static_cast<int>(state.range(0));
    const juce::AudioBuffer<float> signal = noise(2, 48000);
    const int blocks = static_cast<int>(20 * sampleRate) / blockSize;
    std::vector<double> times(static_cast<std::size_t>(blocks));
    double first = 0.0;
    double longest = 0.0;
    double total = 0.0;
    double percentile = 0.0;
    for (auto _ : state)
    {
        PartitionedConvolver convolver;
        convolver.setMaxBlockSize(blockSize);
        convolver.prepareImpulse(room.impulse);
        convolver.loadImpulse(room.impulse);
        int position = 0;
        const float* channels[2] = {};
        for (int b = 0; b < blocks; ++b)
        {
            if (position + blockSize > signal.getNumSamples())
                position = 0;
            channels[0] = signal.getReadPointer(0, position);
            channels[1] = signal.getReadPointer(1, position);
            const Clock::time_point start = Clock::now();
            const int ready = convolver.renderOutput(blockSize);
            benchmark::DoNotOptimize(convolver.getOutputChannels());
            convolver.consumeOutput(ready);
            convolver.pushInput(channels, blockSize, 2);
            times[static_cast<std::size_t>(b)] = std::chrono::duration<double>(Clock::now() - start).count();
            position += blockSize;
        }
        first = std::max(first, times[0]);
        total += std::accumulate(times.begin(), times.end(), 0.0);
        std::sort(times.begin(), times.end());
        longest = std::max(longest, times.back());
        percentile = std::max(percentile, times[times.size() * 999 / 1000]);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["first_block_us"] = first * 1e6;
    state.counters["mean_block_us"] = total / (iterations * blocks) * 1e6;
    state.counters["p99.9_block_us"] = percentile * 1e6;
    state.counters["longest_block_us"] = longest * 1e6;
    state.counters["block_time_us"] = blockSize / sampleRate * 1e6;
}
} // namespace

BENCHMARK(updateToReady)
    ->ArgName("calculators")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(processBlock)->ArgName("block")->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(processBlockFrameworkPeer)
    ->ArgNames({"block", "head"})
    ->ArgsProduct({{64, 256}, {256, 1024}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(processBlockDuringCrossfade)
    ->ArgName("block")
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(audioThreadDuringHandOver)->UseManualTime()->Iterations(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(audioThreadDuringLargeHandOver)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(loadImpulse)
    ->ArgNames({"direct", "step"})
    ->ArgsProduct({{0, 1}, {unstagedLoad, stagedLoad, staging}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(convolverBlocks)->ArgName("block")->Arg(64)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
