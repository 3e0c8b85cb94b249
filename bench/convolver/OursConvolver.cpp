/*
 * Adapts PartitionedConvolver to the benchmark's BlockConvolver interface. load copies both
 * impulse channels into a ConvolverImpulse, sets the block size and then hands the impulse to the
 * convolver. processBlock pushes one block, renders it, copies or zeroes the output and consumes
 * what was rendered. The factory returns null when loading fails.
 */
#include "bench/convolver/OursConvolver.h"

#include "dsp/ConvolverImpulse.h"
#include "dsp/PartitionedConvolver.h"

#include <cstring>

namespace ConvolverBench
{
namespace
{
class OursConvolver final : public BlockConvolver
{
public:
    explicit OursConvolver(const BenchCase& benchCase) : benchCase_(benchCase) {}

    bool load(const Signals& signals)
    {
        ConvolverImpulse impulse;
        impulse.sampleRate = kSampleRate;
        impulse.setChannelCount(kImpulseChannels);
        // Loading fails unless setSampleCount reports the full requested length.
        if (impulse.setSampleCount(benchCase_.impulseLength) != benchCase_.impulseLength)
            return false;
        for (int channel = 0; channel < kImpulseChannels; ++channel)
            std::memcpy(impulse.getChannel(channel)->as<float>(),
                        signals.impulse[static_cast<size_t>(channel)].data(),
                        static_cast<size_t>(benchCase_.impulseLength) * sizeof(float));
        // As an owner does: the block size first, so that the pieces are laid out for it.
        convolver_.setMaxBlockSize(benchCase_.blockSize);
        // A return value of zero counts as a successful load.
        return convolver_.loadImpulse(impulse) == 0;
    }

    void processBlock(const float* const* inputs, float* const* outputs) override
    {
        const int samples = benchCase_.blockSize;
        // For a mono source both channels read input 0, as BenchCase describes.
        const float* channels[kOutputChannels] = {inputs[0], inputs[benchCase_.numInputs == 1 ? 0 : 1]};
        convolver_.pushInput(channels, samples, kOutputChannels);
        const int rendered = convolver_.renderOutput(samples);
        const float* const* rendering = convolver_.getOutputChannels();
        for (int channel = 0; channel < kOutputChannels; ++channel)
        {
            const float* source = rendering != nullptr ? rendering[channel] : nullptr;
            // When no output channels are available or fewer samples than a block were rendered,
            // the block is written as silence, so every output channel is still written in full.
            if (source != nullptr && rendered == samples)
                std::memcpy(outputs[channel], source, static_cast<size_t>(samples) * sizeof(float));
            else
                std::memset(outputs[channel], 0, static_cast<size_t>(samples) * sizeof(float));
        }
        // Consumes exactly what was rendered, whether it was copied or replaced by silence, so the
        // next block starts after it.
        convolver_.consumeOutput(rendered);
    }

private:
    BenchCase benchCase_;
    PartitionedConvolver convolver_;
};
} // namespace

// On failure the reason goes into *failure, which the caller must supply.
std::unique_ptr<BlockConvolver> makeOursConvolver(const BenchCase& benchCase, const Signals& signals,
                                                  std::string* failure)
{
    auto convolver = std::make_unique<OursConvolver>(benchCase);
    if (!convolver->load(signals))
    {
        *failure = "the impulse could not be loaded";
        return nullptr;
    }
    return convolver;
}
} // namespace ConvolverBench
