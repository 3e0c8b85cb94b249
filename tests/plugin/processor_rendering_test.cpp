// What the processor renders: each input through its own engine, at the host's sample rates and
// block sizes. The expected output is the engine's own reflections plus direct response; how many
// samples the rendering lags its input is found from the output itself (at most one block).
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"
#include "tests/support/ResponseAlignment.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace ProcessorTestSupport;

namespace
{
enum class Input
{
    left = 0,
    right = 1
};

const char* nameOf(Input input)
{
    return input == Input::left ? "left input" : "right input";
}

/** The engine's reflections plus direct response, channel for channel (both levels at 0 dB). */
juce::AudioBuffer<float> ownResponse(const BoxRoomIR& engine)
{
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    if (!engine.copyResponses(reflections, direct))
    {
        ADD_FAILURE() << "the engine holds no final response";
        return {};
    }
    juce::AudioBuffer<float> sum(reflections.getNumChannels(),
                                 std::max(reflections.getNumSamples(), direct.getNumSamples()));
    sum.clear();
    for (int c = 0; c < sum.getNumChannels(); ++c)
    {
        sum.addFrom(c, 0, reflections, c, 0, reflections.getNumSamples());
        if (c < direct.getNumChannels())
            sum.addFrom(c, 0, direct, c, 0, direct.getNumSamples());
    }
    return sum;
}

/** Host blocks of `blockSize` through the processor: silence long enough for anything earlier to
    have died away, then a unit impulse on one input, then `frames` more samples. Returns what
    followed the impulse, from its block on. */
juce::AudioBuffer<float> renderImpulse(ReverbAudioProcessor& processor, Input input, double sampleRate,
                                       int blockSize, int frames)
{
    const int numChannels = processor.getTotalNumOutputChannels();
    const int leadBlocks = std::max(2, static_cast<int>(std::ceil(0.1 * sampleRate / blockSize)));
    const int followingBlocks = (frames + blockSize - 1) / blockSize + 1;
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::AudioBuffer<float> output(numChannels, followingBlocks * blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < leadBlocks + followingBlocks; ++b)
    {
        block.clear();
        if (b == leadBlocks)
            block.setSample(static_cast<int>(input), 0, 1.0f);
        processor.processBlock(block, midi);
        if (b < leadBlocks)
        {
            EXPECT_LT(block.getMagnitude(0, blockSize), 1.0e-6f) << "silence in, sound out";
            continue;
        }
        for (int c = 0; c < numChannels; ++c)
            output.copyFrom(c, (b - leadBlocks) * blockSize, block, c, 0, blockSize);
    }
    return output;
}

/** The impulse on each input in turn must come back as the response of that input's engine, on
    every output channel, and as nothing else. */
void expectEachInputRendersItsOwnEngine(ReverbAudioProcessor& processor, double sampleRate, int blockSize)
{
    for (const Input input : {Input::left, Input::right})
    {
        SCOPED_TRACE(nameOf(input));
        const BoxRoomIR& engine = input == Input::left ? processor.leftRoomIR : processor.rightRoomIR;
        const juce::AudioBuffer<float> expected = ownResponse(engine);
        const int frames = expected.getNumSamples();
        ASSERT_GT(frames, 0);
        ASSERT_EQ(expected.getNumChannels(), processor.getTotalNumOutputChannels());

        const juce::AudioBuffer<float> output =
            renderImpulse(processor, input, sampleRate, blockSize, frames);
        const int lag = ResponseAlignment::findLag(expected, output);
        ASSERT_GE(lag, 0) << "the output does not carry the engine's response";
        EXPECT_LE(lag, blockSize) << "the rendering lags more than one block";

        const float peak = expected.getMagnitude(0, frames);
        ASSERT_GT(peak, 0.0f);
        const float tolerance = 2.0e-5f * peak;
        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            EXPECT_LE(output.getMagnitude(c, 0, lag), tolerance) << "channel " << c << " before the response";
            for (int n = 0; n < frames; ++n)
                ASSERT_NEAR(output.getSample(c, lag + n), expected.getSample(c, n), tolerance)
                    << "channel " << c << ", sample " << n;
            const int after = lag + frames;
            EXPECT_LE(output.getMagnitude(c, after, output.getNumSamples() - after), tolerance)
                << "channel " << c << " after the response";
        }
    }
}

class ProcessorRenderingTest : public ProcessorTest
{
protected:
    /** Prepares the processor and waits for both engines' responses. The right source sits
        elsewhere than the left one's mirror image, so their responses differ in every channel. */
    void computeResponses(double sampleRate, int blockSize)
    {
        set(ParameterIds::sourceRY, 0.4f);
        testing::internal::CaptureStdout();
        processor->prepareToPlay(sampleRate, blockSize);
        processor->timerCallback();
        const bool ready = waitUntilEnginesReady(*processor, 60000);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ready) << "no responses at " << sampleRate << " Hz";
    }
};
} // namespace

TEST_F(ProcessorRenderingTest, EachInputSoundsThroughItsOwnEngine)
{
    computeResponses(48000.0, 256);
    expectEachInputRendersItsOwnEngine(*processor, 48000.0, 256);
}

// Rates away from the built-in tables' ones, and the smallest, odd and largest host blocks. A
// damping of 0.5 keeps the responses short.
TEST_F(ProcessorRenderingTest, EveryRateAndBlockSize)
{
    set(ParameterIds::damping, 0.5f);
    for (const double sampleRate : {22050.0, 88200.0, 192000.0})
    {
        computeResponses(sampleRate, 512);
        for (const int blockSize : {1, 7, 4096, 8192})
        {
            SCOPED_TRACE(testing::Message() << sampleRate << " Hz, blocks of " << blockSize);
            testing::internal::CaptureStdout();
            processor->prepareToPlay(sampleRate, blockSize);
            processor->timerCallback();
            const bool ready = waitUntilEnginesReady(*processor, 60000);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(ready);
            expectEachInputRendersItsOwnEngine(*processor, sampleRate, blockSize);
        }
    }
}
