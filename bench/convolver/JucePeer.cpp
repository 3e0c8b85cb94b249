#include "bench/convolver/JucePeer.h"

#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <dlfcn.h>
#include <thread>

namespace ConvolverBench
{
namespace
{
class JuceConvolver final : public BlockConvolver
{
public:
    JuceConvolver(const BenchCase& benchCase, int headSize)
        : benchCase_(benchCase), convolution_(headSize > 0 ? std::make_unique<juce::dsp::Convolution>(
                                                                 juce::dsp::Convolution::NonUniform{headSize})
                                                           : std::make_unique<juce::dsp::Convolution>())
    {
    }

    // Loads before prepare(): prepare() runs the queued load on this thread and installs the
    // engine at once, without the cross-fade that a load during playback would start.
    bool load(const Signals& signals)
    {
        const int length = benchCase_.impulseLength;
        juce::AudioBuffer<float> impulse(kImpulseChannels, length);
        for (int channel = 0; channel < kImpulseChannels; ++channel)
            impulse.copyFrom(channel, 0, signals.impulse[static_cast<size_t>(channel)].data(), length);
        convolution_->loadImpulseResponse(
            std::move(impulse), kSampleRate, juce::dsp::Convolution::Stereo::yes,
            juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolution_->prepare({kSampleRate, static_cast<juce::uint32>(benchCase_.blockSize),
                               static_cast<juce::uint32>(kOutputChannels)});

        // Should the engine still be on its way from the loader thread, process silence until it is
        // installed; the harness's warm-up then outlasts any cross-fade and checks the output.
        std::vector<float> silence(static_cast<size_t>(benchCase_.blockSize));
        std::vector<float> sink(static_cast<size_t>(kOutputChannels * benchCase_.blockSize));
        const float* inputs[kOutputChannels] = {silence.data(), silence.data()};
        float* outputs[kOutputChannels] = {sink.data(), sink.data() + benchCase_.blockSize};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (convolution_->getCurrentIRSize() != length)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            process(inputs, outputs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void processBlock(const float* const* inputs, float* const* outputs) override
    {
        // JUCE convolves channel c with impulse channel c only, so a mono source enters as the
        // same samples on both channels (what a host hands a stereo effect on a mono track).
        const float* channels[kOutputChannels] = {inputs[0], inputs[benchCase_.numInputs == 1 ? 0 : 1]};
        process(channels, outputs);
    }

private:
    void process(const float* const* inputs, float* const* outputs)
    {
        const auto samples = static_cast<size_t>(benchCase_.blockSize);
        juce::dsp::AudioBlock<const float> input(inputs, kOutputChannels, samples);
        juce::dsp::AudioBlock<float> output(outputs, kOutputChannels, samples);
        convolution_->process(juce::dsp::ProcessContextNonReplacing<float>(input, output));
    }

    BenchCase benchCase_;
    std::unique_ptr<juce::dsp::Convolution> convolution_;
};
} // namespace

std::unique_ptr<BlockConvolver> makeJuceConvolver(const BenchCase& benchCase, const Signals& signals,
                                                  int headSize, std::string* failure)
{
    auto convolver = std::make_unique<JuceConvolver>(benchCase, headSize);
    if (!convolver->load(signals))
    {
        *failure = "JUCE did not install the impulse response";
        return nullptr;
    }
    return convolver;
}

bool fftwIsLoaded()
{
    void* handle = dlopen("libfftw3f.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        handle = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle); // drops only the reference RTLD_NOLOAD added
    return true;
}
} // namespace ConvolverBench
