// Image-source calculator throughput.
//
// Every benchmark runs the calculator's thread body directly on the benchmark thread, so the
// figures are per thread. "images/s" counts the images of the grid visited; "taps/s" counts the
// kernel taps filtered plus the taps added (one filter and one scaled add per channel for a pickup
// kernel shared by its channels, two filters for a binaural pair).
//
// Baseline: a literal per-image form of the same computation (one filter per image and channel,
// the attenuation power per image), kept here only to measure against.

#include "room/HrirTables.h"
#include "room/IrBoxCalculator.h"
#include "tests/support/DefaultRoom.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace
{
// The engine's numbers for the default room at 48 kHz: m = 37, reflection length 32969 samples.
constexpr int defaultMaxOrder = 37;
constexpr int defaultReflectionLength = 32969;
constexpr int taps48k = 139;
static_assert(defaultReflectionLength == 32969);

// Keeps the calculator's log lines out of the benchmark report.
struct SilencedLog
{
    SilencedLog() : previous(std::cout.rdbuf(nullptr)) {}
    ~SilencedLog() { std::cout.rdbuf(previous); }
    std::streambuf* previous;
};

struct Rig
{
    Rig(const RoomParameters& record, int maxOrder, int irLength)
    {
        calculator.setRunningFlag(&running);
        calculator.setOutput(&buffer);
        tables.prepare(48000.0);
        calculator.setHrirTables(&tables);
        calculator.setParameters(record);
        calculator.maxOrder = maxOrder;
        calculator.xStart = 1 - maxOrder;
        calculator.xEnd = maxOrder;
        calculator.irLength = irLength;
    }

    HrirTableSet tables;
    std::atomic<bool> running{false};
    juce::AudioBuffer<float> buffer;
    IrBoxCalculator calculator;
};

double imagesOfGrid(RenderMode mode, int maxOrder)
{
    const double side = 2.0 * maxOrder - 1.0;
    return mode == RenderMode::planar ? side * side : side * side * side;
}

double tapsPerImage(RenderMode mode, ReverbType type)
{
    if (mode == RenderMode::ambisonic)
        return taps48k * (1.0 + 4.0);
    if (type == ReverbType::binaural)
        return taps48k * (2.0 + 2.0);
    return taps48k * (1.0 + 2.0);
}

void runCalculator(benchmark::State& state, RenderMode mode, ReverbType type, int maxOrder, int irLength)
{
    const SilencedLog silenced;
    Rig rig(DefaultRoom::withPickup(mode, type, 48000.0), maxOrder, irLength);
    for (auto _ : state)
    {
        rig.calculator.run();
        benchmark::DoNotOptimize(rig.buffer.getReadPointer(0));
    }
    const double images = imagesOfGrid(mode, maxOrder) * static_cast<double>(state.iterations());
    state.counters["images/s"] = benchmark::Counter(images, benchmark::Counter::kIsRate);
    state.counters["taps/s"] =
        benchmark::Counter(images * tapsPerImage(mode, type), benchmark::Counter::kIsRate);
}

// The engine's reflection length for the default room at 48 kHz: (m + 1) diagonals of travel, one
// head-related table and 1 ms.
int reflectionLength(int maxOrder)
{
    const float travelSeconds = 6.1106462f * static_cast<float>(maxOrder + 1) / 340.0f;
    return static_cast<int>(std::ceil(static_cast<double>(travelSeconds) * 48000.0)) + taps48k + 48;
}

// Images per second per thread in the default room: the whole planar grid (m = 37, 73^2 images),
// a smaller spatial and ambisonic grid (m = 13, 25^3 images).
void BM_ImagesPerThread(benchmark::State& state)
{
    const auto mode = static_cast<RenderMode>(state.range(0));
    const auto type = static_cast<ReverbType>(state.range(1));
    const int maxOrder = mode == RenderMode::planar ? defaultMaxOrder : 13;
    runCalculator(state, mode, type, maxOrder, reflectionLength(maxOrder));
}
BENCHMARK(BM_ImagesPerThread)
    ->ArgNames({"mode", "type"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({2, 3})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Args({3, 3})
    ->Args({13, 0})
    ->Unit(benchmark::kMillisecond);

// The whole default room (spatial, 48 kHz, m = 37: 389017 images) on one thread.
void BM_DefaultRoomOneThread(benchmark::State& state)
{
    runCalculator(state, RenderMode::spatial, static_cast<ReverbType>(state.range(0)), defaultMaxOrder,
                  defaultReflectionLength);
}
BENCHMARK(BM_DefaultRoomOneThread)
    ->ArgName("type")
    ->Arg(toInt(ReverbType::binaural))
    ->Arg(toInt(ReverbType::msCardio))
    ->Unit(benchmark::kMillisecond);

//==============================================================================
// Baseline: the binaural default room in the literal per-image form (no jitter, no DC blocker).
void literalLowPass(const float* input, float* output, int length, float d)
{
    output[0] = (1.0f - d) * input[0];
    for (int i = 1; i < length; ++i)
        output[i] = d * output[i - 1] + (1.0f - d) * input[i];
}

float literalImage(int n, float s, float length)
{
    const double sign = (n % 2 == 0) ? 1.0 : -1.0;
    const int half = n >= 0 ? (n + 1) / 2 : -((-n) / 2);
    return static_cast<float>(sign * static_cast<double>(s) + 2.0 * half * static_cast<double>(length));
}

void BM_DefaultRoomLiteralBaseline(benchmark::State& state)
{
    const RoomParameters p = DefaultRoom::withPickup(RenderMode::spatial, ReverbType::binaural, 48000.0);
    const int m = defaultMaxOrder;
    std::vector<float> left(defaultReflectionLength), right(defaultReflectionLength);
    std::vector<float> kernel(taps48k);

    for (auto _ : state)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int x = 1 - m; x < m; ++x)
            for (int y = 1 - m; y < m; ++y)
                for (int z = 1 - m; z < m; ++z)
                {
                    const float dx = literalImage(x, p.sourceX, p.roomX) - p.listenerX;
                    const float dy = literalImage(y, p.sourceY, p.roomY) - p.listenerY;
                    const float dz = literalImage(z, p.sourceZ, p.roomZ) - p.listenerZ;
                    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
                    const int order = std::abs(x) + std::abs(y) + std::abs(z);
                    const int arrival =
                        static_cast<int>(std::round(static_cast<double>(dist * 0.0029412f) * 48000.0));
                    const float a = static_cast<float>(
                        std::pow(static_cast<double>(1.0f - p.damping), order) / static_cast<double>(dist));
                    float az = std::atan2(dy, -dx) * 57.29578f - 90.0f;
                    while (az > 180.0f)
                        az -= 360.0f;
                    while (az <= -180.0f)
                        az += 360.0f;
                    const float el = std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 57.29578f;
                    const HrirPair pair = lookupHrirPair(el, az, 48000.0f);
                    const float d = std::exp(
                        -(std::exp(-p.hfDamping * static_cast<float>(order)) * 125663.7f) / 48000.0f);
                    if (arrival + taps48k >= defaultReflectionLength)
                        continue;
                    literalLowPass(pair.left, kernel.data(), taps48k, d);
                    for (int i = 0; i < taps48k; ++i)
                        left[static_cast<size_t>(arrival + i)] +=
                            0.707107f * a * kernel[static_cast<size_t>(i)];
                    literalLowPass(pair.right, kernel.data(), taps48k, d);
                    for (int i = 0; i < taps48k; ++i)
                        right[static_cast<size_t>(arrival + i)] +=
                            0.707107f * a * kernel[static_cast<size_t>(i)];
                }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const double images = imagesOfGrid(RenderMode::spatial, m) * static_cast<double>(state.iterations());
    state.counters["images/s"] = benchmark::Counter(images, benchmark::Counter::kIsRate);
    state.counters["taps/s"] = benchmark::Counter(images * taps48k * 4.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DefaultRoomLiteralBaseline)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
