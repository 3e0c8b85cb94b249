// Forward plus inverse transform of one buffer, SplitRadixFft beside single-precision FFTW (in-place
// complex plans, made once with FFTW_MEASURE outside the timed loop), both with FFTW's SIMD code and
// with FFTW_NO_SIMD. Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that the peers of each size are measured interleaved, and compare the median aggregates.
// SplitRadixFftBaseline runs the transforms compiled for the baseline instruction set, which
// SplitRadixFft falls back to on processors without AVX2.
#include "dsp/SplitRadixFft.h"
#include "dsp/SplitRadixFftPaths.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace
{
// Neither library scales, so every forward+inverse pair multiplies the data by N. The data starts
// at about 2^-60 and is restored before it could leave the normal float range; the restore runs
// once every several pairs in all three benchmarks alike.
int pairsBeforeRestore(int size)
{
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;
    return std::max(1, 160 / bits - 2);
}

struct AlignedSignal
{
    explicit AlignedSignal(int size)
        : data(fftwf_alloc_complex(static_cast<size_t>(size))),
          pristine(fftwf_alloc_complex(static_cast<size_t>(size))),
          bytes(static_cast<size_t>(size) * sizeof(fftwf_complex))
    {
        std::mt19937 generator(static_cast<unsigned>(size));
        std::uniform_real_distribution<float> magnitude(0.5f, 1.0f);
        std::bernoulli_distribution negative(0.5);
        for (int i = 0; i < size; ++i)
            for (int part = 0; part < 2; ++part)
                pristine[i][part] =
                    std::ldexp(magnitude(generator), -60) * (negative(generator) ? -1.0f : 1.0f);
        restore();
    }
    ~AlignedSignal()
    {
        fftwf_free(data);
        fftwf_free(pristine);
    }
    AlignedSignal(const AlignedSignal&) = delete;
    AlignedSignal& operator=(const AlignedSignal&) = delete;

    void restore() { std::memcpy(data, pristine, bytes); }

    fftwf_complex* data;
    fftwf_complex* pristine;
    size_t bytes;
};

// One forward and one backward plan per size and SIMD choice, made on first use and kept.
struct FftwPlans
{
    FftwPlans(int size, bool simd) : buffer(size)
    {
        const unsigned flags = FFTW_MEASURE | (simd ? 0u : static_cast<unsigned>(FFTW_NO_SIMD));
        forward = fftwf_plan_dft_1d(size, buffer.data, buffer.data, FFTW_FORWARD, flags);
        backward = fftwf_plan_dft_1d(size, buffer.data, buffer.data, FFTW_BACKWARD, flags);
        buffer.restore(); // planning with FFTW_MEASURE overwrites the buffer
    }
    ~FftwPlans()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
    }
    FftwPlans(const FftwPlans&) = delete;
    FftwPlans& operator=(const FftwPlans&) = delete;

    AlignedSignal buffer;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
};

FftwPlans& plansFor(int size, bool simd)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<FftwPlans>> plans;
    std::unique_ptr<FftwPlans>& entry = plans[{size, simd}];
    if (!entry)
        entry = std::make_unique<FftwPlans>(size, simd);
    return *entry;
}

using TransformPair = std::pair<void (*)(ComplexFloat*, int), void (*)(ComplexFloat*, int)>;

void splitRadixForwardInverse(benchmark::State& state, int size, TransformPair transforms)
{
    SplitRadixFft::initTables();
    AlignedSignal buffer(size);
    auto* data = reinterpret_cast<ComplexFloat*>(buffer.data);
    const int restoreEvery = pairsBeforeRestore(size);
    int pairs = 0;
    for (auto _ : state)
    {
        transforms.first(data, size);
        transforms.second(data, size);
        benchmark::ClobberMemory();
        if (++pairs == restoreEvery)
        {
            buffer.restore();
            pairs = 0;
        }
    }
}

void fftwForwardInverse(benchmark::State& state, int size, bool simd)
{
    FftwPlans& plans = plansFor(size, simd);
    plans.buffer.restore();
    const int restoreEvery = pairsBeforeRestore(size);
    int pairs = 0;
    for (auto _ : state)
    {
        fftwf_execute(plans.forward);
        fftwf_execute(plans.backward);
        benchmark::ClobberMemory();
        if (++pairs == restoreEvery)
        {
            plans.buffer.restore();
            pairs = 0;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    for (int size = 64; size <= 32768; size *= 2)
    {
        const std::string suffix = "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("SplitRadixFft" + suffix).c_str(), splitRadixForwardInverse, size,
                                     TransformPair(SplitRadixFft::forward, SplitRadixFft::inverse));
        benchmark::RegisterBenchmark(
            ("SplitRadixFftBaseline" + suffix).c_str(), splitRadixForwardInverse, size,
            TransformPair(SplitRadixFft::detail::forwardPortable, SplitRadixFft::detail::inversePortable));
        benchmark::RegisterBenchmark(("FftwScalar" + suffix).c_str(), fftwForwardInverse, size, false);
        benchmark::RegisterBenchmark(("FftwSimd" + suffix).c_str(), fftwForwardInverse, size, true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fftwf_cleanup();
    return 0;
}
