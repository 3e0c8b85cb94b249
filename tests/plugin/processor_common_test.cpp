// Behaviour both editions share: gains, block handling, pushes, timer, saved state.
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"

#include <random>

using namespace ProcessorTestSupport;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::AudioBuffer<float> makeNoiseBlock(int numChannels, int numSamples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    juce::AudioBuffer<float> block(numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            block.setSample(channel, i, sample(random));
    return block;
}

/** Sets every parameter to a value away from its default, as a host restoring a project might. */
void moveEveryParameter(ReverbAudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        const float normalised = ranged->getDefaultValue() < 0.5f ? 0.83f : 0.17f;
        ranged->setValueNotifyingHost(normalised);
    }
}

std::vector<float> currentValues(ReverbAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back(dynamic_cast<juce::RangedAudioParameter*>(p)->convertFrom0to1(p->getValue()));
    return values;
}
} // namespace

using ProcessorCommonTest = ProcessorTest;

TEST_F(ProcessorCommonTest, LevelsBecomeEngineGainsByTheDecibelRule)
{
    processor->prepareToPlay(sampleRate, blockSize);
    struct Case
    {
        float directDb, reflectionsDb, directGain, reflectionsGain;
    };
    for (const auto& c :
         {Case{0.0f, 0.0f, 1.0f, 1.0f}, Case{-90.0f, 6.0f, 3.1622776e-5f, 1.9952623f},
          Case{6.0f, -90.0f, 1.9952623f, 3.1622776e-5f}, Case{-20.0f, -6.0f, 0.1f, 0.5011872f}})
    {
        set(ParameterIds::directLevel, c.directDb);
        set(ParameterIds::reflectionsLevel, c.reflectionsDb);
        juce::AudioBuffer<float> block(processor->getTotalNumOutputChannels(), blockSize);
        block.clear();
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        for (auto* engine : {&processor->leftRoomIR, &processor->rightRoomIR})
        {
            EXPECT_FLOAT_EQ(engine->directGain, c.directGain) << c.directDb << " dB";
            EXPECT_FLOAT_EQ(engine->reflectionsGain, c.reflectionsGain) << c.reflectionsDb << " dB";
            EXPECT_GT(engine->directGain, 0.0f);
            EXPECT_GT(engine->reflectionsGain, 0.0f);
        }
    }
}

TEST_F(ProcessorCommonTest, ZeroSampleBlockStillSetsGainsAndChangesNothing)
{
    processor->prepareToPlay(sampleRate, blockSize);
    set(ParameterIds::directLevel, -6.0f);
    const int numChannels = processor->getTotalNumOutputChannels();
    juce::AudioBuffer<float> block(numChannels, 0);
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    EXPECT_EQ(block.getNumSamples(), 0);
    EXPECT_EQ(block.getNumChannels(), numChannels);
    EXPECT_FLOAT_EQ(processor->leftRoomIR.directGain, juce::Decibels::decibelsToGain(-6.0f));
    EXPECT_FLOAT_EQ(processor->rightRoomIR.directGain, juce::Decibels::decibelsToGain(-6.0f));
}

TEST_F(ProcessorCommonTest, BeforeResponsesExistEveryOutputCarriesLeftPlusRight)
{
    // The engines pass blocks unchanged until their first responses; whatever the host left in
    // the channels beyond the two inputs must not reach the output.
    processor->prepareToPlay(sampleRate, blockSize);
    const int numChannels = processor->getTotalNumOutputChannels();
    auto block = makeNoiseBlock(numChannels, blockSize, 7);
    const auto input = block;
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ(block.getSample(channel, i), input.getSample(0, i) + input.getSample(1, i))
                << "channel " << channel << " sample " << i;
}

TEST_F(ProcessorCommonTest, ClearedHostBufferStaysSilent)
{
    processor->prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> block(processor->getTotalNumOutputChannels(), blockSize);
    block.clear();
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    EXPECT_EQ(block.getMagnitude(0, blockSize), 0.0f);
}

TEST_F(ProcessorCommonTest, PushesReachOnlyInitialisedEnginesAndOnlyWhileAutoUpdateIsSet)
{
    using Source = ReverbAudioProcessor::Source;
    // Before the first prepareToPlay neither engine is initialised: ticks must not call them. An
    // engine that was never handed a record still holds the empty one.
    processor->timerCallback();
    EXPECT_FALSE(processor->leftRoomIR.initialised);
    EXPECT_FALSE(processor->leftRoomIR.isReady());
    EXPECT_EQ(processor->leftRoomIR.getProgress(), 0.0f);
    EXPECT_FALSE(processor->leftRoomIR.setParameters(RoomParameters{}))
        << "a tick reached an uninitialised engine";
    EXPECT_FALSE(processor->rightRoomIR.setParameters(RoomParameters{}))
        << "a tick reached an uninitialised engine";

    processor->prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(processor->leftRoomIR.initialised);
    ASSERT_TRUE(processor->rightRoomIR.initialised);

    processor->autoUpdate = false;
    processor->timerCallback();
    EXPECT_TRUE(processor->leftRoomIR.isIdle());
    EXPECT_TRUE(processor->rightRoomIR.isIdle());
    EXPECT_FALSE(processor->leftRoomIR.isReady()) << "a push while autoUpdate is clear started a computation";
    EXPECT_FALSE(processor->rightRoomIR.isReady());

    // "Update" belongs to the editor: switched off by the host it leaves the pushes alone.
    set(ParameterIds::update, 0.0f);
    processor->autoUpdate = true;
    processor->timerCallback();
    EXPECT_TRUE(waitUntilEnginesReady(*processor));
    EXPECT_TRUE(processor->autoUpdate);

    // Each engine was handed the record of its own source: the same record again is no change.
    const auto leftRecord = processor->makeRoomParameters(Source::left);
    const auto rightRecord = processor->makeRoomParameters(Source::right);
    ASSERT_FALSE(areEquivalent(leftRecord, rightRecord));
    EXPECT_FALSE(processor->leftRoomIR.setParameters(leftRecord));
    EXPECT_FALSE(processor->rightRoomIR.setParameters(rightRecord));

    // A changed room with autoUpdate clear stays with the processor.
    set(ParameterIds::roomSizeX, 6.0f);
    processor->autoUpdate = false;
    processor->timerCallback();
    EXPECT_TRUE(processor->leftRoomIR.setParameters(processor->makeRoomParameters(Source::left)));
    EXPECT_TRUE(processor->rightRoomIR.setParameters(processor->makeRoomParameters(Source::right)));
}

TEST_F(ProcessorCommonTest, TimerOnTheMessageLoopComputesBothResponses)
{
    processor->prepareToPlay(sampleRate, blockSize);
    const bool ready = runMessageLoopUntil(
        [this]
        {
            return processor->leftRoomIR.isReady() && processor->rightRoomIR.isReady() &&
                   processor->leftRoomIR.isIdle() && processor->rightRoomIR.isIdle();
        },
        30000);
    EXPECT_TRUE(ready);
}

TEST_F(ProcessorCommonTest, RenderedBlockIsTheRoomResponseOnEveryChannel)
{
    processor->prepareToPlay(sampleRate, blockSize);
    processor->timerCallback();
    ASSERT_TRUE(waitUntilEnginesReady(*processor));

    const int numChannels = processor->getTotalNumOutputChannels();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(numChannels, blockSize);
    float energy = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        block.clear();
        if (b == 0)
            block.setSample(0, 0, 1.0f); // an impulse on the left input
        processor->processBlock(block, midi);
        if (b == 0)
        {
            EXPECT_EQ(block.getMagnitude(0, blockSize), 0.0f) << "the rendering lags one block behind";
        }
        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE(std::isfinite(block.getSample(channel, i)));
            energy += block.getRMSLevel(channel, 0, blockSize);
        }
    }
    EXPECT_GT(energy, 0.0f);
}

TEST_F(ProcessorCommonTest, StateRoundTripReproducesEveryParameter)
{
    moveEveryParameter(*processor);
    const auto expected = currentValues(*processor);
    EXPECT_EQ(get(ParameterIds::update), 0.0f) << "Update is switched off before saving";

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);
    // Host projects hold this tree: one "PARAM" child per parameter with its identifier and its
    // value in the parameter's own units.
    const auto tree = juce::ValueTree::readFromData(saved.getData(), saved.getSize());
    EXPECT_EQ(tree.getType().toString(), "Parameters");
    ASSERT_EQ(tree.getNumChildren(), static_cast<int>(processor->getParameters().size()));
    for (int index = 0; index < tree.getNumChildren(); ++index)
    {
        const auto child = tree.getChild(index);
        const auto id = child.getProperty("id").toString();
        EXPECT_EQ(child.getType().toString(), "PARAM");
        EXPECT_NE(processor->valueTreeState.getParameter(id), nullptr) << id;
        if (processor->valueTreeState.getParameter(id) != nullptr)
        {
            EXPECT_FLOAT_EQ(static_cast<float>(child.getProperty("value")), get(id.toRawUTF8())) << id;
        }
    }

    ReverbAudioProcessor restored;
    restored.autoUpdate = false;
    restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(currentValues(restored), expected);
    EXPECT_EQ(ProcessorTestSupport::get(restored, ParameterIds::update), 0.0f);
    EXPECT_FALSE(restored.autoUpdate) << "restoring state must not touch autoUpdate";
}

TEST_F(ProcessorCommonTest, AReadableTreeOfAnotherShapeStillReplacesTheState)
{
    // State written by another version of the plug-in: values held as other kinds of value,
    // properties and children this version does not know, parameters missing. The framework
    // reconciles it: named parameters take their values, missing ones return to their defaults.
    set(ParameterIds::damping, 0.5f);
    const auto param = [](const char* id, const juce::var& value)
    {
        juce::ValueTree child("PARAM");
        child.setProperty("id", id, nullptr);
        child.setProperty("value", value, nullptr);
        return child;
    };
    juce::ValueTree tree("Parameters");
    tree.setProperty("version", 7, nullptr);
    tree.setProperty("notes", juce::Array<juce::var>{1, "two", 3.5, juce::var()}, nullptr);
    tree.setProperty("blob", juce::MemoryBlock("\0\1\2", 3), nullptr);
    tree.appendChild(param("Room Size X", "7.5"), nullptr);
    tree.appendChild(param("ListenerO", -45), nullptr);
    tree.appendChild(param("Direct Level", -12.5), nullptr);
    tree.appendChild(param("Retired", true), nullptr);
    juce::ValueTree extra("Extra");
    extra.appendChild(juce::ValueTree("Nested"), nullptr);
    tree.appendChild(extra, nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream(stream);
    processor->setStateInformation(stream.getData(), static_cast<int>(stream.getDataSize()));

    EXPECT_FLOAT_EQ(get(ParameterIds::roomSizeX), 7.5f);
    EXPECT_FLOAT_EQ(get(ParameterIds::listenerO), -45.0f);
    EXPECT_FLOAT_EQ(get(ParameterIds::directLevel), -12.5f);
    EXPECT_FLOAT_EQ(get(ParameterIds::damping), 0.1f)
        << "a parameter missing from the tree returns to its default";
}

TEST_F(ProcessorCommonTest, SavingAppendsToWhatTheHostBlockHolds)
{
    juce::MemoryBlock block("abc", 3);
    processor->getStateInformation(block);
    ASSERT_GT(block.getSize(), 3u);
    EXPECT_EQ(std::memcmp(block.getData(), "abc", 3), 0);
    const auto tree =
        juce::ValueTree::readFromData(static_cast<const char*>(block.getData()) + 3, block.getSize() - 3);
    EXPECT_TRUE(tree.isValid());
}

TEST_F(ProcessorCommonTest, UnreadableStateChangesNothing)
{
    moveEveryParameter(*processor);
    const auto before = currentValues(*processor);

    juce::MemoryBlock valid;
    processor->getStateInformation(valid);
    const auto* validBytes = static_cast<const char*>(valid.getData());

    std::vector<std::pair<std::string, std::string>> cases;
    cases.emplace_back("one zero byte", std::string(1, '\0'));
    cases.emplace_back("plain text", "not a saved state");
    cases.emplace_back("truncated state", std::string(validBytes, valid.getSize() / 2));
    cases.emplace_back("state without its last byte", std::string(validBytes, valid.getSize() - 1));
    cases.emplace_back("state without its last three bytes", std::string(validBytes, valid.getSize() - 3));
    {
        // "Parameters", no properties, then a child count of 0x7fffffff: the framework's reader
        // would try to reserve room for two billion children.
        std::string hugeCount("Parameters");
        hugeCount += std::string(1, '\0') + std::string(1, '\0') + "\x04\xff\xff\xff\x7f";
        cases.emplace_back("huge child count", hugeCount);
    }
    std::mt19937 random(11);
    for (int n = 0; n < 20; ++n)
    {
        std::string bytes(static_cast<size_t>(1 + random() % 300), '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        cases.emplace_back("random bytes " + std::to_string(n), bytes);
    }

    processor->setStateInformation(nullptr, 0);
    EXPECT_EQ(currentValues(*processor), before) << "empty block";
    processor->setStateInformation(validBytes, 0);
    EXPECT_EQ(currentValues(*processor), before) << "zero size";
    processor->setStateInformation(validBytes, -5);
    EXPECT_EQ(currentValues(*processor), before) << "negative size";
    for (const auto& [name, bytes] : cases)
    {
        processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(currentValues(*processor), before) << name;
    }
}

TEST_F(ProcessorCommonTest, OnlyTheVst3ModuleNamesItsSingleProgram)
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    struct Case
    {
        Wrapper wrapper;
        juce::String name;
    };
    for (const auto& c : {Case{Wrapper::wrapperType_VST3, JucePlugin_Name},
                          Case{Wrapper::wrapperType_VST, {}}, Case{Wrapper::wrapperType_Undefined, {}}})
    {
        // What a plug-in wrapper does before it creates its processor.
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        ReverbAudioProcessor wrapped;
        juce::AudioProcessor::setTypeOfNextNewPlugin(Wrapper::wrapperType_Undefined);
        EXPECT_EQ(wrapped.getNumPrograms(), 1);
        EXPECT_EQ(wrapped.getProgramName(0), c.name)
            << juce::AudioProcessor::getWrapperTypeDescription(c.wrapper);
        EXPECT_TRUE(wrapped.getProgramName(1).isEmpty());
    }
}

TEST_F(ProcessorCommonTest, SkewedParametersFollowTheFrameworkSkewRule)
{
    struct Case
    {
        const char* id;
        float value;
        float normalised;
    };
    for (const auto& c :
         {Case{ParameterIds::damping, 0.1f, 0.4730f}, Case{ParameterIds::damping, 0.1162f, 0.5f},
          Case{ParameterIds::hfDamping, 0.05f, 0.5519f}, Case{ParameterIds::hfDamping, 0.0388f, 0.5f}})
    {
        auto& p = parameter(*processor, c.id);
        EXPECT_NEAR(p.convertTo0to1(c.value), c.normalised, 2e-3) << c.id << " at " << c.value;
    }
    EXPECT_NEAR(parameter(*processor, ParameterIds::damping).convertFrom0to1(0.5f), 0.116f, 1e-3);
    EXPECT_NEAR(parameter(*processor, ParameterIds::hfDamping).convertFrom0to1(0.5f), 0.039f, 1e-3);
    EXPECT_NEAR(parameter(*processor, ParameterIds::damping).getValue(), 0.4730f, 1e-3);
}

TEST_F(ProcessorCommonTest, ValuesSnapToTheirIntervalFromTheStart)
{
    struct Case
    {
        const char* id;
        float requested, expected;
    };
    for (const auto& c :
         {Case{ParameterIds::listenerO, 12.4f, 12.0f}, Case{ParameterIds::listenerO, -179.6f, -180.0f},
          Case{ParameterIds::roomSizeX, 3.456f, 3.46f}, Case{ParameterIds::listenerX, 0.333f, 0.33f},
          Case{ParameterIds::directLevel, -12.34f, -12.3f}, Case{ParameterIds::reflectionsLevel, 5.96f, 6.0f},
          Case{ParameterIds::damping, 0.1234f, 0.123f}})
    {
        set(c.id, c.requested);
        EXPECT_NEAR(get(c.id), c.expected, 1e-5f) << c.id << " set to " << c.requested;
    }
}

TEST_F(ProcessorCommonTest, CreatesAnEditorBoundToItself)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(&editor->processor, processor.get());
    editor.reset(); // hosts delete the editor before the processor
}

TEST_F(ProcessorCommonTest, FixedAnswersToTheHost)
{
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    processor->setCurrentProgram(3);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_TRUE(processor->getProgramName(0).isEmpty());
    EXPECT_TRUE(processor->getProgramName(5).isEmpty());
    EXPECT_FALSE(processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor->getLatencySamples(), 0);
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(processor->isTimerRunning());
    EXPECT_EQ(processor->getTimerInterval(), 200);
    EXPECT_TRUE(processor->autoUpdate);
}
