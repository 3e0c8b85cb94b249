// Zero-latency partitioned convolution beside its peers, measured in one run with the
// repetitions interleaved (--benchmark_enable_random_interleaving). Built twice: once with JUCE's
// own FFT, beside zita-convolver, and once with JUCE using FFTW
// (CONVOLVER_BENCH_JUCE_FFTW); both builds measure our convolver, so each peer has a ratio to
// figures taken in the same run. bench/convolver/report.sh combines the two into one table.

#include "bench/convolver/ConvolverHarness.h"
#include "bench/convolver/JucePeer.h"
#include "bench/convolver/OursConvolver.h"
#if !CONVOLVER_BENCH_JUCE_FFTW
#include "bench/convolver/ZitaPeer.h"
#endif

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace ConvolverBench;

constexpr int kImpulseLengths[] = {33000, 48000};
constexpr int kInputCounts[] = {1, 2};
constexpr int kBlockSizes[] = {64, 256, 512};
// Head sizes for JUCE's non-uniform mode; the report keeps the best one per case.
constexpr int kJuceHeadSizes[] = {512, 1024, 2048, 4096, 8192};
// Whole input periods per repetition: about 11 s of audio at 48 kHz.
constexpr int kIterations = 8;

#if CONVOLVER_BENCH_JUCE_FFTW
const std::string kJuceName = "juce-fftw";
#else
const std::string kJuceName = "juce";
#endif

std::string caseName(const BenchCase& benchCase)
{
    return "ir" + std::to_string(benchCase.impulseLength) + "/" + std::to_string(benchCase.numInputs) +
           "in/block" + std::to_string(benchCase.blockSize);
}

void registerBenchmark(const std::string& implementation, const BenchCase& benchCase,
                       ConvolverFactory factory)
{
    const std::string name = "convolver/" + implementation + "/" + caseName(benchCase);
    benchmark::RegisterBenchmark(name.c_str(), [benchCase, factory](benchmark::State& state)
                                 { runConvolverBenchmark(state, benchCase, factory); })
        ->Iterations(kIterations)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
}

std::unique_ptr<BlockConvolver> makeJuce(const BenchCase& benchCase, const Signals& signals, int headSize,
                                         std::string* failure)
{
    auto convolver = makeJuceConvolver(benchCase, signals, headSize, failure);
#if CONVOLVER_BENCH_JUCE_FFTW
    if (convolver != nullptr && !fftwIsLoaded())
    {
        *failure = "JUCE did not load FFTW (libfftw3f.so)";
        return nullptr;
    }
#endif
    return convolver;
}

void registerAll()
{
    for (const int impulseLength : kImpulseLengths)
        for (const int numInputs : kInputCounts)
            for (const int blockSize : kBlockSizes)
            {
                const BenchCase benchCase{impulseLength, numInputs, blockSize};
                registerBenchmark("ours", benchCase, makeOursConvolver);
                registerBenchmark(kJuceName, benchCase,
                                  [](const BenchCase& c, const Signals& s, std::string* failure)
                                  { return makeJuce(c, s, 0, failure); });
                for (const int headSize : kJuceHeadSizes)
                    if (headSize > blockSize)
                        registerBenchmark(
                            kJuceName + "-head" + std::to_string(headSize), benchCase,
                            [headSize](const BenchCase& c, const Signals& s, std::string* failure)
                            { return makeJuce(c, s, headSize, failure); });
#if !CONVOLVER_BENCH_JUCE_FFTW
                for (const bool vectorMode : {false, true})
                    registerBenchmark(vectorMode ? "zita-vector" : "zita", benchCase,
                                      [vectorMode](const BenchCase& c, const Signals& s, std::string* failure)
                                      { return makeZitaConvolver(c, s, vectorMode, failure); });
#endif
            }
}
} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
