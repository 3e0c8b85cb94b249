// Cost of ReverbAudioProcessor::processBlock for the edition this binary is linked with: default
// parameters, both rooms' responses computed and loaded, 48 kHz, one core. Besides the time per
// block, "realtime_fraction" is the processing time divided by the audio time the blocks hold.
#include "plugin/ReverbAudioProcessor.h"
#include "tests/plugin/EngineReadiness.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;

void fillWithNoise(juce::AudioBuffer<float>& block, std::mt19937& random)
{
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(channel, i, sample(random));
}

void processBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    juce::ScopedJuceInitialiser_GUI framework;
    ReverbAudioProcessor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    processor.timerCallback();
    if (!ProcessorTestSupport::waitUntilEnginesReady(processor, 60000))
    {
        state.SkipWithError("responses were not computed");
        return;
    }

    // A few seconds of noise take every convolver partition into use before timing starts.
    std::mt19937 random(5);
    juce::AudioBuffer<float> noise(processor.getTotalNumOutputChannels(), blockSize);
    juce::AudioBuffer<float> block(noise);
    juce::MidiBuffer midi;
    fillWithNoise(noise, random);
    const int warmUpBlocks = static_cast<int>(3.0 * sampleRate) / blockSize;
    for (int n = 0; n < warmUpBlocks; ++n)
    {
        block.makeCopyOf(noise, true);
        processor.processBlock(block, midi);
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        block.makeCopyOf(noise, true);
        state.ResumeTiming();
        processor.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * blockSize / sampleRate;
    state.counters["realtime_fraction"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(processor.getName().toStdString());
}
} // namespace

BENCHMARK(processBlock)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
