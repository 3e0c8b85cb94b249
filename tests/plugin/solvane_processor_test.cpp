// What the ambisonic edition (Solvane) shows hosts and hands its engines.
#include "EditionExpectations.h"
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"

#include <random>

using namespace ProcessorTestSupport;
using namespace EditionExpectations;

using SolvaneProcessorTest = ProcessorTest;

TEST_F(SolvaneProcessorTest, ParameterTableInHostOrder)
{
    using namespace ParameterIds;
    // Builds the expected table from one float row for diffusion and an empty second list, then
    // compares the processor's parameters against it in host order.
    const auto table = editionTable({floatRow(diffusion, 0, 0.01f, 0.00001f, 0.5f, 0.001f)}, {});
    expectParameterTable(*processor, table);
    // The parameters of the stereo editions must not exist here: getParameter gives nullptr for an
    // unknown id, and the id is streamed so that a failure names it.
    for (const char* absent : {stereoWidth, dimension, reverbType})
        EXPECT_EQ(processor->valueTreeState.getParameter(absent), nullptr) << absent;
}

TEST_F(SolvaneProcessorTest, DiffusionScaleAndSnapping)
{
    auto& diffusion = parameter(*processor, ParameterIds::diffusion);
    // 0.3162 is sqrt(0.1). A skew of 0.5 on a 0 to 0.01 range puts a plain value of 0.001 at
    // (0.001 / 0.01)^0.5 in the normalised range.
    EXPECT_NEAR(diffusion.getValue(), 0.3162f, 1e-4f);
    set(ParameterIds::diffusion, 0.0012345f);
    // Snapping to the 0.00001 step: 0.0012345 is 123.45 steps, which rounds to 123, giving
    // 0.00123. The 1e-7 tolerance is far below one step, so an unsnapped value fails.
    EXPECT_NEAR(get(ParameterIds::diffusion), 0.00123f, 1e-7f);
}

TEST_F(SolvaneProcessorTest, NameAndFourOutputChannels)
{
    // The host-facing name, and a quadraphonic main output bus that supplies the four output
    // channels.
    EXPECT_EQ(processor->getName(), "Lunvaset Ambisonic 2ch in/4ch out");
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 4);
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::quadraphonic());
    // prepareToPlay prints progress lines; capturing stdout and discarding the text keeps the test
    // log quiet.
    testing::internal::CaptureStdout();
    processor->prepareToPlay(96000.0, 64);
    testing::internal::GetCapturedStdout();
    // prepareToPlay records the output channel count and the host's rate and block size in
    // playbackSpec.
    EXPECT_EQ(processor->playbackSpec.numChannels, 4);
    EXPECT_EQ(processor->playbackSpec.sampleRate, 96000.0);
    EXPECT_EQ(processor->playbackSpec.blockSize, 64);
}

TEST_F(SolvaneProcessorTest, BusLayoutsAcceptOnlyStereoInAndFourOut)
{
    using Set = juce::AudioChannelSet;
    // Each row gives the input layout, the output layout and whether the processor must accept the
    // pair. Only stereo in with quadraphonic out is true; other four-channel sets such as
    // first-order ambisonic and LCRS are refused.
    expectBusLayouts(*processor, {{Set::stereo(), Set::quadraphonic(), true},
                                  {Set::stereo(), Set::stereo(), false},
                                  {Set::stereo(), Set::create5point0(), false},
                                  {Set::stereo(), Set::ambisonic(1), false},
                                  {Set::stereo(), Set::createLCRS(), false},
                                  {Set::mono(), Set::quadraphonic(), false},
                                  {Set::quadraphonic(), Set::quadraphonic(), false},
                                  {Set::disabled(), Set::quadraphonic(), false},
                                  {Set::stereo(), Set::disabled(), false}});
}

TEST_F(SolvaneProcessorTest, RecordsAreAmbisonicWhateverTheParameters)
{
    testing::internal::CaptureStdout();
    // Prepared at 48000 Hz so that the records carry that rate.
    processor->prepareToPlay(48000.0, 256);
    testing::internal::GetCapturedStdout();
    set(ParameterIds::diffusion, 0.004f);
    set(ParameterIds::listenerO, 45.0f);
    // Both sources get the ambisonic mode, reverb type 0 and width 0 whatever the parameters are,
    // while diffusion and listenerO pass through unchanged.
    for (auto source : {ReverbAudioProcessor::Source::left, ReverbAudioProcessor::Source::right})
    {
        const auto record = processor->makeRoomParameters(source);
        EXPECT_EQ(record.mode, toInt(RenderMode::ambisonic));
        EXPECT_EQ(record.reverbType, 0);
        EXPECT_EQ(record.stereoWidth, 0.0f);
        EXPECT_FLOAT_EQ(record.diffusion, 0.004f);
        EXPECT_FLOAT_EQ(record.orientation, 45.0f);
        // The listener position and the sample rate are the same for both sources; only the source
        // coordinates checked below differ.
        EXPECT_FLOAT_EQ(record.listenerX, 1.5f);
        EXPECT_EQ(record.sampleRate, 48000.0);
    }
    // The left source's Y and the right source's X are each three quarters of the factor written
    // beside them, 4.7 and 3.0.
    EXPECT_FLOAT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::left).sourceY, 0.75f * 4.7f);
    EXPECT_FLOAT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::right).sourceX, 0.75f * 3.0f);
}

TEST_F(SolvaneProcessorTest, EveryPrepareAnnouncesItselfOnceAfterTheEngines)
{
    for (double rate : {44100.0, 48000.0})
    {
        testing::internal::CaptureStdout();
        processor->prepareToPlay(rate, 128);
        const std::string output = testing::internal::GetCapturedStdout();
        const std::string line = "Has prepared.\n";
        // Finds the announcement, then searches again past it to prove it appears only once per
        // prepare.
        const auto first = output.find(line);
        ASSERT_NE(first, std::string::npos) << output;
        EXPECT_EQ(output.find(line, first + 1), std::string::npos) << output;
        const std::string prepared = "BoxRoomIR::prepare has finished.\n";
        // Finds the second engine's message by searching again after the first. If the message is
        // missing altogether, npos + 1 wraps to 0, the second search still returns npos, and the
        // assertion fails.
        const auto second = output.find(prepared, output.find(prepared) + 1);
        ASSERT_NE(second, std::string::npos) << output;
        // A larger offset means later in the output, so the announcement must follow the second
        // engine's message.
        EXPECT_GT(first, second) << "the line comes after both engines are prepared";
    }
}

TEST_F(SolvaneProcessorTest, NoiseInTheExtraHostChannelsNeverReachesTheOutput)
{
    // Two identical processors with computed responses; one gets noise in channels 2 and 3 of
    // its host buffer, the other silence. Only the two inputs may decide the output.
    ReverbAudioProcessor quiet;
    // Both processors are set up the same way, with stdout captured across the whole loop.
    testing::internal::CaptureStdout();
    for (auto* p : {processor.get(), &quiet})
    {
        ProcessorTestSupport::set(*p, ParameterIds::diffusion, 0.0f); // no random arrival offsets
        p->prepareToPlay(48000.0, 256);
        // Calls the timer callback directly instead of waiting for a tick; waitUntilEnginesReady
        // below then polls until both processors can render.
        p->timerCallback();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(waitUntilEnginesReady(*processor));
    ASSERT_TRUE(waitUntilEnginesReady(quiet));

    // The fixed seed 3 makes the noise, and so any failure, reproducible.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    juce::MidiBuffer midi;
    float energy = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> noisy(4, 256);
        noisy.clear();
        for (int i = 0; i < 256; ++i)
        {
            // The real input is a unit impulse at sample 0 on channel 0 and -0.5 at sample 10 on
            // channel 1, both in block 0 only; later blocks carry only the tail.
            noisy.setSample(0, i, block == 0 && i == 0 ? 1.0f : 0.0f);
            noisy.setSample(1, i, block == 0 && i == 10 ? -0.5f : 0.0f);
            // Channels 2 and 3 exist only in the host buffer and get full-scale noise.
            noisy.setSample(2, i, noise(random));
            noisy.setSample(3, i, noise(random));
        }
        // The clean copy has the same two inputs but silence in channels 2 and 3.
        juce::AudioBuffer<float> clean(noisy);
        clean.clear(2, 0, 256);
        clean.clear(3, 0, 256);
        processor->processBlock(noisy, midi);
        quiet.processBlock(clean, midi);
        // All four output channels must match bit for bit, since the processors are set up alike
        // and diffusion 0 removes the random arrival offsets.
        for (int channel = 0; channel < 4; ++channel)
        {
            // The summed RMS of the clean output proves that sound came out, so matching outputs
            // are not just two silences.
            energy += clean.getRMSLevel(channel, 0, 256);
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(noisy.getSample(channel, i), clean.getSample(channel, i))
                    << "block " << block << " channel " << channel << " sample " << i;
        }
    }
    EXPECT_GT(energy, 0.0f);
}
