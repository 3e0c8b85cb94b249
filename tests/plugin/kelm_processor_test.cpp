// What the binaural edition (Kelm) shows hosts and hands its engines.
#include "EditionExpectations.h"
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"

using namespace ProcessorTestSupport;
using namespace EditionExpectations;

using KelmProcessorTest = ProcessorTest;

TEST_F(KelmProcessorTest, ParameterTableInHostOrder)
{
    using namespace ParameterIds;
    const std::vector<ParameterRow> table{
        floatRow(roomSizeX, 1, 10, 0.01f, 1, 3),
        floatRow(roomSizeY, 1, 10, 0.01f, 1, 4.7f),
        floatRow(roomSizeZ, 1, 10, 0.01f, 1, 2.5f),
        floatRow(listenerX, 0.01f, 0.99f, 0.01f, 1, 0.5f),
        floatRow(listenerY, 0.01f, 0.99f, 0.01f, 1, 0.25f),
        floatRow(listenerZ, 0.01f, 0.99f, 0.01f, 1, 0.7f),
        floatRow(listenerO, -180, 180, 1, 1, 0),
        floatRow(sourceLX, 0.01f, 0.99f, 0.01f, 1, 0.25f),
        floatRow(sourceLY, 0.01f, 0.99f, 0.01f, 1, 0.75f),
        floatRow(sourceLZ, 0.01f, 0.99f, 0.01f, 1, 0.7f),
        floatRow(sourceRX, 0.01f, 0.99f, 0.01f, 1, 0.75f),
        floatRow(sourceRY, 0.01f, 0.99f, 0.01f, 1, 0.75f),
        floatRow(sourceRZ, 0.01f, 0.99f, 0.01f, 1, 0.7f),
        floatRow(damping, 0.02f, 0.99f, 0.001f, 0.3f, 0.1f),
        floatRow(hfDamping, 0.01f, 0.3f, 0.001f, 0.3f, 0.05f),
        floatRow(stereoWidth, 0, 1, 0.001f, 1, 0.5f),
        floatRow(directLevel, -90, 6, 0.1f, 1, 0),
        floatRow(reflectionsLevel, -90, 6, 0.1f, 1, 0),
        {dimension, Kind::choice, 0, 0, 0, 0, 1, {"2", "3"}},
        {reverbType, Kind::choice, 0, 0, 0, 0, 1, {"XY", "MS with Cardio", "MS with Omni", "Binaural"}},
        {update, Kind::boolean, 0, 0, 0, 0, 1},
    };
    expectParameterTable(*processor, table);
}

TEST_F(KelmProcessorTest, NameAndBuses)
{
    EXPECT_EQ(processor->getName(), "Kelm - Lunvaset");
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    testing::internal::CaptureStdout();
    processor->prepareToPlay(44100.0, 512);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Has prepared."), std::string::npos)
        << "only the ambisonic edition announces its preparation";
    EXPECT_EQ(processor->playbackSpec.sampleRate, 44100.0);
    EXPECT_EQ(processor->playbackSpec.blockSize, 512);
    EXPECT_EQ(processor->playbackSpec.numChannels, 2);
}

TEST_F(KelmProcessorTest, BusLayoutsAcceptOnlyStereoInAndOut)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    for (const auto& c :
         {Case{Set::stereo(), Set::stereo(), true}, Case{Set::mono(), Set::stereo(), false},
          Case{Set::stereo(), Set::mono(), false}, Case{Set::mono(), Set::mono(), false},
          Case{Set::stereo(), Set::quadraphonic(), false}, Case{Set::stereo(), Set::create5point1(), false},
          Case{Set::disabled(), Set::stereo(), false}, Case{Set::stereo(), Set::disabled(), false},
          Case{Set::create5point1(), Set::stereo(), false}})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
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
        EXPECT_FLOAT_EQ(record.roomX, 3.0f);
        EXPECT_FLOAT_EQ(record.roomY, 4.7f);
        EXPECT_FLOAT_EQ(record.roomZ, 2.5f);
        EXPECT_FLOAT_EQ(record.listenerX, 1.5f);
        EXPECT_FLOAT_EQ(record.listenerY, 0.25f * 4.7f);
        EXPECT_FLOAT_EQ(record.listenerZ, 0.7f * 2.5f);
        EXPECT_FLOAT_EQ(record.damping, 0.1f);
        EXPECT_FLOAT_EQ(record.hfDamping, 0.05f);
        EXPECT_EQ(record.reverbType, toInt(ReverbType::msCardio));
        EXPECT_EQ(record.mode, toInt(RenderMode::spatial));
        EXPECT_FLOAT_EQ(record.orientation, 0.0f);
        EXPECT_FLOAT_EQ(record.stereoWidth, 0.5f);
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
    const auto moved = processor->makeRoomParameters(ReverbAudioProcessor::Source::right);
    EXPECT_FLOAT_EQ(moved.sourceX, 0.4f * 5.0f);
    EXPECT_FLOAT_EQ(moved.listenerX, 0.5f * 5.0f);
    EXPECT_FLOAT_EQ(moved.orientation, -90.0f);
    EXPECT_FLOAT_EQ(moved.stereoWidth, 0.8f);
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
    for (const auto& c :
         {Case{0.0f, 2}, Case{0.3f, 2}, Case{0.49f, 2}, Case{0.51f, 3}, Case{0.77f, 3}, Case{1.0f, 3}})
    {
        dimension.setValueNotifyingHost(c.dimensionNormalised);
        EXPECT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::left).mode, c.mode)
            << "Dimension at " << c.dimensionNormalised;
    }
    for (int index = 0; index < 4; ++index)
    {
        reverbType.setValueNotifyingHost(reverbType.convertTo0to1(static_cast<float>(index)));
        EXPECT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::right).reverbType, index);
    }
    reverbType.setValueNotifyingHost(0.6f); // between "MS with Cardio" and "MS with Omni"
    EXPECT_EQ(processor->makeRoomParameters(ReverbAudioProcessor::Source::right).reverbType, 2);
}

TEST_F(KelmProcessorTest, UnchangedParametersGiveIdenticalRecords)
{
    processor->prepareToPlay(44100.0, 128);
    const auto first = processor->makeRoomParameters(ReverbAudioProcessor::Source::left);
    const auto second = processor->makeRoomParameters(ReverbAudioProcessor::Source::left);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(RoomParameters)), 0);
    EXPECT_TRUE(areEquivalent(first, second));
}
