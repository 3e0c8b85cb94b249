// The room engine alone, without a host: a paced audio thread renders noise in 128-sample blocks at
// 48 kHz while a control thread moves the source as the processor's 10 ms push timer would
// (SourceLX 0.2 -> 0.8 over 4 s), and prints, for every computation, when it started, when the
// engine was idle again (calculators and hand-over done), and when the audio thread began the
// switch to it; then the phases' spread. Tells the engine's own cadence from the host's plumbing.
//
//   engine_timeline [calculators]
#include "room/BoxRoomIR.h"
#include "room/BoxRoomMath.h"
#include "tests/support/DefaultRoom.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <streambuf>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

struct Discard : std::streambuf
{
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Cycle
{
    double started = -1.0;  // update() started the computation
    double idle = -1.0;     // the engine had no worker running any more
    double switched = -1.0; // the audio thread began the switch (catch-up, then crossfade)
    double computed = -1.0; // the calculators had finished
};

void printSpread(const char* name, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %6.1f  p90 %6.1f  max %6.1f ms  (%zu)\n", name, values[values.size() / 2],
                values[static_cast<std::size_t>(0.9 * static_cast<double>(values.size() - 1))], values.back(),
                values.size());
}
} // namespace

int main(int argc, char* argv[])
{
    Discard discard;
    std::streambuf* log = std::cout.rdbuf(&discard);

    const int calculators = argc > 1 ? std::atoi(argv[1]) : 0;
    BoxRoomIR engine;
    if (calculators > 0)
        engine.initialize({calculators + 1, calculators + 1});
    else
        engine.initialize();
    engine.prepare({sampleRate, blockSize, 2});
    RoomParameters record = DefaultRoom::withPickup(RenderMode::spatial, ReverbType::binaural, sampleRate);
    const float roomX = record.roomX;
    record.sourceX = 0.2f * roomX;
    engine.update(record);
    engine.waitForResponses(3000);
    engine.directGain = engine.reflectionsGain = 1.0f;

    constexpr double rampStartMs = 500.0, rampMs = 4000.0, totalMs = 5000.0;
    const auto start = Clock::now();
    std::atomic<bool> finished{false};
    std::vector<double> switchTimes;
    switchTimes.reserve(1000);
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(2, blockSize);
            std::mt19937 random(1);
            std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
            std::uint32_t switches = engine.getResponseSwitchCount();
            for (std::int64_t position = 0;
                 position < static_cast<std::int64_t>(totalMs * sampleRate / 1000.0); position += blockSize)
            {
                for (int n = 0; n < blockSize; ++n)
                    block.setSample(0, n, noise(random));
                block.copyFrom(1, 0, block, 0, 0, blockSize);
                engine.process(block);
                if (engine.getResponseSwitchCount() != switches)
                {
                    switches = engine.getResponseSwitchCount();
                    switchTimes.push_back(msSince(start));
                }
                std::this_thread::sleep_until(
                    start +
                    std::chrono::duration<double>(static_cast<double>(position + blockSize) / sampleRate));
            }
            finished = true;
        });

    // The processor's push timer: every 10 ms the newest record goes to update().
    std::vector<Cycle> cycles;
    std::uint32_t started = engine.getStartedComputation();
    bool wasIdle = true;
    double nextPush = 0.0;
    while (!finished)
    {
        const double now = msSince(start);
        if (now >= nextPush)
        {
            nextPush += 10.0;
            const double t = std::clamp((now - rampStartMs) / rampMs, 0.0, 1.0);
            record.sourceX = static_cast<float>(0.2 + 0.6 * t) * roomX;
            engine.update(record);
            if (engine.getStartedComputation() != started)
            {
                started = engine.getStartedComputation();
                cycles.push_back({msSince(start), -1.0, -1.0, -1.0});
                wasIdle = false;
            }
        }
        if (!wasIdle && !cycles.empty() && cycles.back().computed < 0.0 && !engine.isCalculating())
            cycles.back().computed = msSince(start);
        if (!wasIdle && engine.isIdle())
        {
            wasIdle = true;
            if (!cycles.empty())
                cycles.back().idle = msSince(start);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    audio.join();
    std::cout.rdbuf(log);

    // A computation's switch is the first one after it was handed over (idle again); a computation
    // that never went idle was stopped for a newer one.
    int stopped = 0;
    for (auto& cycle : cycles)
    {
        if (cycle.idle < 0.0)
        {
            ++stopped;
            continue;
        }
        const auto at = std::lower_bound(switchTimes.begin(), switchTimes.end(), cycle.idle - 5.0);
        if (at != switchTimes.end())
            cycle.switched = *at;
    }
    std::vector<double> compute, calculate, waitToStart, toSwitch, period, startToSwitch;
    for (std::size_t i = 0; i < cycles.size(); ++i)
    {
        const auto& cycle = cycles[i];
        if (cycle.idle < 0.0)
            std::printf("start %8.1f  stopped for a newer record\n", cycle.started);
        else
            std::printf("start %8.1f  idle %+6.1f  switch %+6.1f\n", cycle.started,
                        cycle.idle - cycle.started, cycle.switched - cycle.started);
        if (cycle.idle > 0.0)
            compute.push_back(cycle.idle - cycle.started);
        if (cycle.idle > 0.0 && cycle.computed > 0.0)
            calculate.push_back(cycle.computed - cycle.started);
        if (cycle.switched > 0.0)
        {
            toSwitch.push_back(cycle.switched - cycle.idle);
            startToSwitch.push_back(cycle.switched - cycle.started);
        }
        if (i > 0 && cycles[i - 1].idle > 0.0)
            waitToStart.push_back(cycle.started - cycles[i - 1].idle);
    }
    for (std::size_t i = 1; i < switchTimes.size(); ++i)
        period.push_back(switchTimes[i] - switchTimes[i - 1]);
    std::printf(
        "\n%d calculators, %zu computations during %.0f s (%d stopped for a newer record), %zu switches\n",
        calculators > 0 ? calculators : BoxRoomMath::workerCount(juce::SystemStats::getNumPhysicalCpus()),
        cycles.size(), totalMs / 1000.0, stopped, switchTimes.size());
    printSpread("start -> calculators done", calculate);
    printSpread("start -> idle (compute, hand over)", compute);
    printSpread("idle -> switch begins", toSwitch);
    printSpread("start -> switch begins", startToSwitch);
    printSpread("idle -> next start", waitToStart);
    printSpread("switch -> next switch", period);
    return 0;
}
