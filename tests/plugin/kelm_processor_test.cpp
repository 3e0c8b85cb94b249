// What the binaural edition (Kelm) shows hosts and hands its engines.
#include "EditionExpectations.h"
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"

using namespace ProcessorTestSupport;
using namespace EditionExpectations;

using KelmProcessorTest = ProcessorTest;

// Kelm adds stereo width as its one pickup row, then dimension (default item 1, "3") and reverb
// type (default item 1, "MS with Cardio").
TEST_F(KelmProcessorTest, ParameterTableInHostOrder)
{
    using namespace ParameterIds;
    const auto table = editionTable(
        {floatRow(stereoWidth, 0, 1, 0.001f, 1, 0.5f)},
        {{dimension, Kind::choice, 0, 0, 0, 0, 1, {"2", "3"}},
         {reverbType, Kind::choice, 0, 0, 0, 0, 1, {"XY", "MS with Cardio", "MS with Omni", "Binaural"}}});
    expectParameterTable(*processor, table);
}

TEST_F(KelmProcessorTest, NameAndBuses)
{
    EXPECT_EQ(processor->getName(), "Kelm - Lunvaset");
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    // Standard output is captured around prepareToPlay, so any announcement of the preparation
    // shows up in the search below.
    testing::internal::CaptureStdout();
    processor->prepareToPlay(44100.0, 512);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Has prepared."), std::string::npos)
        << "only the ambisonic edition announces its preparation";
    // The spec must carry the prepared rate and block size and the two output channels.
    EXPECT_EQ(processor->playbackSpec.sampleRate, 44100.0);
    EXPECT_EQ(processor->playbackSpec.blockSize, 512);
    EXPECT_EQ(processor->playbackSpec.numChannels, 2);
}

TEST_F(KelmProcessorTest, BusLayoutsAcceptOnlyStereoInAndOut)
{
    using Set = juce::AudioChannelSet;
    expectBusLayouts(*processor, {{Set::stereo(), Set::stereo(), true},
                                  {Set::mono(), Set::stereo(), false},
                                  {Set::stereo(), Set::mono(), false},
                                  {Set::mono(), Set::mono(), false},
                                  {Set::stereo(), Set::quadraphonic(), false},
                                  {Set::stereo(), Set::create5point1(), false},
                                  {Set::disabled(), Set::stereo(), false},
                                  {Set::stereo(), Set::disabled(), false},
                                  {Set::create5point1(), Set::stereo(), false}});
    // A layout with no buses at all must be rejected too.
    juce::AudioProcessor::BusesLayout missingBuses;
    EXPECT_FALSE(processor->checkBusesLayoutSupported(missingBuses));
}

TEST_F(KelmProcessorTest, RecordsCarryMetresAndTheRenderingChoices)
{
    processor->prepareToPlay(48000.0, 256);
    const auto left = processor->makeRoomParameters(ReverbAudioProcessor::Source::left);
    const auto right = processor->makeRoomParameters(ReverbAudioProcessor::Source::right);
    for (const auto& record : {left, right})
    {
        // With defaults, positions come out in the room's units: each fraction times the room size
        // on its axis, e.g. listenerY 0.25 × 4.7 = 1.175.
        EXPECT_FLOAT_EQ(record.roomX, 3.0f);
        EXPECT_FLOAT_EQ(record.roomY, 4.7f);
        EXPECT_FLOAT_EQ(record.roomZ, 2.5f);
        EXPECT_FLOAT_EQ(record.listenerX, 1.5f);
        EXPECT_FLOAT_EQ(record.listenerY, 0.25f * 4.7f);
        EXPECT_FLOAT_EQ(record.listenerZ, 0.7f * 2.5f);
        EXPECT_FLOAT_EQ(record.damping, 0.1f);
        EXPECT_FLOAT_EQ(record.hfDamping, 0.05f);
        // Reverb type's default item 1 is expected as msCardio, and dimension's default "3" as the
        // spatial mode.
        EXPECT_EQ(record.reverbType, toInt(ReverbType::msCardio));
        EXPECT_EQ(record.mode, toInt(RenderMode::spatial));
        EXPECT_FLOAT_EQ(record.orientation, 0.0f);
        EXPECT_FLOAT_EQ(record.stereoWidth, 0.5f);
        // Diffusion is no Kelm parameter, so it stays zero.
        EXPECT_EQ(record.diffusion, 0.0f);
        EXPECT_EQ(record.sampleRate, 48000.0);
    }
    EXPECT_FLOAT_EQ(left.sourceX, 0.25f * 3.0f);
    EXPECT_FLOAT_EQ(left.sourceY, 0.75f * 4.7f);
    EXPECT_FLOAT_EQ(right.sourceX, 0.75f * 3.0f);
    EXPECT_FLOAT_EQ(right.sourceZ, 0.7f * 2.5f);

    set(ParameterIds::sourceRX, 0.4f);
    set(ParameterIds::roomSizeX, 5.0f);
    set(ParameterIds::listenerO, -90.0f);
    set(ParameterIds::stereoWidth, 0.8f);
    // Only sourceRX and roomSizeX changed: the right source's X becomes 0.4 × 5 = 2, while
    // listener X, still 0.5, follows the room to 2.5.
    const auto moved = processor->makeRoomParameters(ReverbAudioProcessor::Source::right);
    EXPECT_FLOAT_EQ(moved.sourceX, 0.4f * 5.0f);
    EXPECT_FLOAT_EQ(moved.listenerX, 0.5f * 5.0f);
    EXPECT_FLOAT_EQ(moved.orientation, -90.0f);
    EXPECT_FLOAT_EQ(moved.stereoWidth, 0.8f);
    // The left source, untouched, moves with the room too: 0.25 × 5 = 1.25.
    EXPECT_FLOAT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::left).sourceX, 0.25f * 5.0f);
}

TEST_F(KelmProcessorTest, ChoicesBecomeWholeModesAndReverbTypes)
{
    auto& dimension = parameter(*processor, ParameterIds::dimension);
    auto& reverbType = parameter(*processor, ParameterIds::reverbType);
    struct Case
    {
        float dimensionNormalised;
        int mode;
    };
    // A two-item choice splits the normalised range at its middle: 0.49 gives item 0 (mode 2),
    // 0.51 item 1 (mode 3).
    for (const auto& c :
         {Case{0.0f, 2}, Case{0.3f, 2}, Case{0.49f, 2}, Case{0.51f, 3}, Case{0.77f, 3}, Case{1.0f, 3}})
    {
        dimension.setValueNotifyingHost(c.dimensionNormalised);
        EXPECT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::left).mode, c.mode)
            << "Dimension at " << c.dimensionNormalised;
    }
    for (int index = 0; index < 4; ++index)
    {
        // With four items, indices 0 to 3 map to 0, 1/3, 2/3 and 1.
        reverbType.setValueNotifyingHost(reverbType.convertTo0to1(static_cast<float>(index)));
        EXPECT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::right).reverbType, index);
    }
    // 0.6 × 3 = 1.8 rounds to index 2.
    reverbType.setValueNotifyingHost(0.6f); // between "MS with Cardio" and "MS with Omni"
    EXPECT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::right).reverbType, 2);
}

TEST_F(KelmProcessorTest, UnchangedParametersGiveIdenticalRecords)
{
    processor->prepareToPlay(44100.0, 128);
    const auto first = processor->makeRoomParameters(ReverbAudioProcessor::Source::left);
    const auto second = processor->makeRoomParameters(ReverbAudioProcessor::Source::left);
    // Both a bytewise comparison and areEquivalent must agree, so two records built from one state
    // match byte for byte.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(RoomParameters)), 0);
    EXPECT_TRUE(areEquivalent(first, second));
}
