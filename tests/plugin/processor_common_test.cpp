// Behaviour both editions share: gains, block handling, pushes, timer, saved state.
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>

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

TEST_F(ProcessorCommonTest, ChannelsBeyondTheInputsNeverReachTheOutput)
{
    // Whatever the host left in the channels beyond the two inputs must not reach the output.
    const int numChannels = processor->getTotalNumOutputChannels();
    const auto input = makeNoiseBlock(numChannels, blockSize, 7);
    auto withGarbage = input;
    auto withSilence = input;
    for (int channel = 2; channel < numChannels; ++channel)
        withSilence.clear(channel, 0, blockSize);

    ReverbAudioProcessor other;
    juce::MidiBuffer midi;
    processor->prepareToPlay(sampleRate, blockSize);
    other.prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(waitUntilEnginesReady(*processor) && waitUntilEnginesReady(other));
    processor->processBlock(withGarbage, midi);
    other.processBlock(withSilence, midi);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ(withGarbage.getSample(channel, i), withSilence.getSample(channel, i))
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

    // Preparation hands each engine the record of its own source at once, whatever autoUpdate says:
    // the same record again is no change.
    processor->autoUpdate = false;
    processor->prepareToPlay(sampleRate, blockSize);
    EXPECT_TRUE(waitUntilEnginesReady(*processor));
    const auto leftRecord = processor->makeRoomParameters(Source::left);
    const auto rightRecord = processor->makeRoomParameters(Source::right);
    ASSERT_FALSE(areEquivalent(leftRecord, rightRecord));
    EXPECT_FALSE(processor->leftRoomIR.setParameters(leftRecord));
    EXPECT_FALSE(processor->rightRoomIR.setParameters(rightRecord));

    // A changed room with autoUpdate clear stays with the processor.
    set(ParameterIds::roomSizeX, 6.0f);
    processor->timerCallback();
    EXPECT_TRUE(processor->leftRoomIR.isIdle());
    EXPECT_TRUE(processor->rightRoomIR.isIdle());
    EXPECT_TRUE(processor->leftRoomIR.setParameters(processor->makeRoomParameters(Source::left)));
    EXPECT_TRUE(processor->rightRoomIR.setParameters(processor->makeRoomParameters(Source::right)));

    // "Update" belongs to the editor: switched off by the host it leaves the pushes alone.
    set(ParameterIds::roomSizeX, 7.0f);
    set(ParameterIds::update, 0.0f);
    processor->autoUpdate = true;
    processor->timerCallback();
    EXPECT_TRUE(waitUntilEnginesReady(*processor));
    EXPECT_TRUE(processor->autoUpdate);
    EXPECT_FALSE(processor->leftRoomIR.setParameters(processor->makeRoomParameters(Source::left)));
    EXPECT_FALSE(processor->rightRoomIR.setParameters(processor->makeRoomParameters(Source::right)));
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

TEST_F(ProcessorCommonTest, TimerTicksFastWhileParametersMoveAndSlowlyOnceTheyStandStill)
{
    const auto interval = [this] { return processor->getTimerInterval(); };
    // Each call stands for one period of the timer at the pace it runs at.
    const auto tickFor = [&](int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += interval())
            processor->timerCallback();
    };
    EXPECT_EQ(interval(), PushPace::movingPeriodMs);
    tickFor(PushPace::settleMs - 50);
    EXPECT_EQ(interval(), PushPace::movingPeriodMs) << "slowed before a second of stillness";
    tickFor(100);
    EXPECT_EQ(interval(), PushPace::restingPeriodMs);

    // A change on the message thread (the editor, the host's controls) brings the fast pace back at
    // once, before the next tick.
    set(ParameterIds::roomSizeX, 6.0f);
    EXPECT_EQ(interval(), PushPace::movingPeriodMs);
    tickFor(PushPace::settleMs + 50);
    EXPECT_EQ(interval(), PushPace::restingPeriodMs);

    // A change from another thread (automation on the audio thread) leaves the timer alone; the next
    // resting tick hands it to the engines and brings the fast pace back.
    processor->prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(waitUntilEnginesReady(*processor));
    tickFor(PushPace::settleMs + 50);
    ASSERT_EQ(interval(), PushPace::restingPeriodMs);
    std::thread([this] { set(ParameterIds::roomSizeX, 5.0f); }).join();
    EXPECT_EQ(interval(), PushPace::restingPeriodMs);
    processor->timerCallback();
    EXPECT_EQ(interval(), PushPace::movingPeriodMs);
    using Source = ReverbAudioProcessor::Source;
    EXPECT_FALSE(processor->leftRoomIR.setParameters(processor->makeRoomParameters(Source::left)))
        << "the resting tick did not hand the change over";
    EXPECT_FALSE(processor->rightRoomIR.setParameters(processor->makeRoomParameters(Source::right)));
}

TEST_F(ProcessorCommonTest, RenderedBlockIsTheRoomResponseOnEveryChannel)
{
    processor->prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(waitUntilEnginesReady(*processor));
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(processor->leftRoomIR.copyResponses(reflections, direct));
    const auto onset = [](const float* samples, int count)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax(samples, count);
        const float threshold = 1e-3f * std::max(range.getEnd(), -range.getStart());
        for (int i = 0; i < count; ++i)
            if (std::abs(samples[i]) > threshold)
                return i;
        return count;
    };
    const int travel = onset(direct.getReadPointer(0), direct.getNumSamples());
    std::vector<float> rendered;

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
        rendered.insert(rendered.end(), block.getReadPointer(0), block.getReadPointer(0) + blockSize);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE(std::isfinite(block.getSample(channel, i)));
            energy += block.getRMSLevel(channel, 0, blockSize);
        }
    }
    EXPECT_GT(energy, 0.0f);
    // No latency: the direct sound is heard at its travel time.
    EXPECT_EQ(onset(rendered.data(), static_cast<int>(rendered.size())), travel);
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

namespace
{
// Bytes of a value tree in the framework's binary format, written by hand so that sizes can lie.
std::string compressedInt(std::uint32_t value)
{
    std::string bytes(1, '\0');
    while (value != 0)
    {
        bytes += static_cast<char>(value & 0xff);
        value >>= 8;
    }
    bytes[0] = static_cast<char>(bytes.size() - 1);
    return bytes;
}

// The root "Parameters" with one property "x" holding the value bytes (byte count, marker,
// payload), then no children.
std::string rootWithValue(const std::string& value)
{
    return std::string("Parameters", 11) + compressedInt(1) + std::string("x", 2) + value + compressedInt(0);
}

// A value: its byte count says `declared` bytes follow, whatever follows really.
std::string value(std::uint32_t declared, char marker, const std::string& payload)
{
    return compressedInt(declared) + std::string(1, marker) + payload;
}

std::string zeros(std::size_t count)
{
    return std::string(count, '\0');
}
} // namespace

TEST_F(ProcessorCommonTest, StateTheFrameworkWouldMisreadIsRefused)
{
    // Each state is a root with one property and no children, so the framework reads it as a tree
    // without parameters, which would put every parameter back to its default. Where the value's
    // byte count disagrees with what the framework reads for its kind, the framework's reading
    // drifts from the bytes (it reads a fixed payload, then takes the bytes left over, or the end of
    // the data, as the next counts): such a state must be refused. The same root with a well-formed
    // value must be accepted, which shows that the refusals come from the value alone.
    constexpr char intMarker = 1;
    constexpr char trueMarker = 2;
    constexpr char doubleMarker = 4;
    constexpr char int64Marker = 6;
    constexpr char undefinedMarker = 9;
    struct Case
    {
        const char* name;
        std::string wellFormed;
        std::string misread;
    };
    const Case cases[]{
        {"int with 4 bytes more", value(5, intMarker, zeros(4)), value(9, intMarker, zeros(8))},
        {"int with 1 byte more", value(5, intMarker, zeros(4)), value(6, intMarker, zeros(5))},
        {"int with 2 bytes fewer", value(5, intMarker, zeros(4)), value(3, intMarker, zeros(2))},
        {"double with 4 bytes more", value(9, doubleMarker, zeros(8)), value(13, doubleMarker, zeros(12))},
        {"64-bit int with 1 byte fewer", value(9, int64Marker, zeros(8)), value(8, int64Marker, zeros(7))},
        {"true with a payload", value(1, trueMarker, ""), value(2, trueMarker, zeros(1))},
        {"undefined with a payload", value(1, undefinedMarker, ""), value(3, undefinedMarker, zeros(2))},
    };

    juce::MemoryBlock valid;
    processor->getStateInformation(valid);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        moveEveryParameter(*processor);
        const auto moved = currentValues(*processor);
        const std::string misread = rootWithValue(c.misread);
        processor->setStateInformation(misread.data(), static_cast<int>(misread.size()));
        EXPECT_EQ(currentValues(*processor), moved) << "misread state accepted";

        const std::string wellFormed = rootWithValue(c.wellFormed);
        processor->setStateInformation(wellFormed.data(), static_cast<int>(wellFormed.size()));
        EXPECT_NE(currentValues(*processor), moved) << "well-formed state refused";
    }
}

TEST_F(ProcessorCommonTest, ValueReachingPastTheEndOfTheStateIsRefused)
{
    // Hosts hand over a state inside a larger block. A text value whose byte count reaches past the
    // state's size must be refused even when the block's bytes beyond the size would complete the
    // tree: the framework reads only the state's size (a cut text, then the end as a zero child
    // count) and would return a tree without parameters.
    constexpr char stringMarker = 5;
    moveEveryParameter(*processor);
    const auto moved = currentValues(*processor);

    const std::string head = std::string("Parameters", 11) + compressedInt(1) + std::string("x", 2) +
                             compressedInt(10) + stringMarker;
    const std::string block = head + "abc" + "defghi" + compressedInt(0); // the last 7 bytes lie beyond
    processor->setStateInformation(block.data(), static_cast<int>(head.size() + 3));
    EXPECT_EQ(currentValues(*processor), moved);

    // The whole block is a well-formed state.
    processor->setStateInformation(block.data(), static_cast<int>(block.size()));
    EXPECT_NE(currentValues(*processor), moved);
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
    EXPECT_EQ(processor->getTimerInterval(), PushPace::movingPeriodMs);
    EXPECT_TRUE(processor->autoUpdate);
}

// ---------------------------------------------------------------------------------------------
// What is heard at a change: a moved source, a level step, the start of an offline render.

namespace
{
/** Noise on the left input only, block by block: the right engine stays silent. */
juce::AudioBuffer<float> leftNoise(int numChannels, int numSamples, int block)
{
    juce::AudioBuffer<float> buffer =
        makeNoiseBlock(numChannels, numSamples, 1000u + static_cast<unsigned>(block));
    for (int channel = 1; channel < numChannels; ++channel)
        buffer.clear(channel, 0, numSamples);
    buffer.applyGain(0.5f);
    return buffer;
}

double largestStep(const std::vector<std::vector<float>>& channels, size_t from, size_t to)
{
    double largest = 0.0;
    for (const auto& channel : channels)
        for (size_t i = std::max<size_t>(from, 1); i < std::min(to, channel.size()); ++i)
            largest = std::max(largest, static_cast<double>(std::abs(channel[i] - channel[i - 1])));
    return largest;
}
} // namespace

TEST_F(ProcessorCommonTest, MovedSourceIsCrossfadedNeverDryAndThenSoundsAsANewProcessor)
{
    constexpr int numBlocks = 400;
    constexpr int changeBlock = 200;
    const int numChannels = processor->getTotalNumOutputChannels();
    processor->prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(waitUntilEnginesReady(*processor));

    juce::MidiBuffer midi;
    std::vector<std::vector<float>> output(static_cast<size_t>(numChannels));
    int switchBlock = -1;
    std::uint32_t switches = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        if (b == changeBlock)
        {
            switches = processor->leftRoomIR.getResponseSwitchCount();
            set(ParameterIds::sourceLX, 0.35f);
            processor->pushLeftRoomParameters();
        }
        if (b >= changeBlock && switchBlock < 0)
        {
            // About real time for a while, so that the switch lands mid-stream; on a slow machine
            // the blocks then wait for the new response.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (b >= changeBlock + 20)
            {
                ASSERT_TRUE(waitUntilEnginesReady(*processor));
            }
        }
        const auto input = leftNoise(numChannels, blockSize, b);
        auto block = input;
        processor->processBlock(block, midi);
        if (b >= changeBlock && switchBlock < 0 && processor->leftRoomIR.getResponseSwitchCount() != switches)
            switchBlock = b;

        bool dry = true;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < blockSize; ++i)
                dry = dry && block.getSample(channel, i) == input.getSample(0, i);
            output[static_cast<size_t>(channel)].insert(output[static_cast<size_t>(channel)].end(),
                                                        block.getReadPointer(channel),
                                                        block.getReadPointer(channel) + blockSize);
        }
        EXPECT_FALSE(dry) << "block " << b << " passed dry";
    }
    ASSERT_GT(switchBlock, changeBlock) << "no switch to the new response";

    const double steady = largestStep(output, (changeBlock - 40) * blockSize, changeBlock * blockSize);
    EXPECT_LE(largestStep(output, changeBlock * blockSize, numBlocks * blockSize), 2.0 * steady);

    // Once the crossfade is over, the output is that of a processor started with the new
    // position and fed the same input from the start: the new room was primed with the input
    // before the switch, so its tail is there at once.
    ReverbAudioProcessor fresh;
    ProcessorTestSupport::set(fresh, ParameterIds::sourceLX, 0.35f);
    fresh.prepareToPlay(sampleRate, blockSize);
    ASSERT_TRUE(waitUntilEnginesReady(fresh));
    const auto fadeEnd = static_cast<size_t>(processor->leftRoomIR.getLastCrossfadeStart()) +
                         static_cast<size_t>(BoxRoomIR::crossfadeSeconds * sampleRate);
    ASSERT_GE(fadeEnd, static_cast<size_t>(switchBlock * blockSize));
    double peak = 0.0;
    for (const auto& channel : output)
        for (const float sample : channel)
            peak = std::max(peak, static_cast<double>(std::abs(sample)));
    for (int b = 0; b < numBlocks; ++b)
    {
        auto block = leftNoise(numChannels, blockSize, b);
        fresh.processBlock(block, midi);
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = static_cast<size_t>(b * blockSize + i);
                if (n < fadeEnd)
                    continue;
                ASSERT_NEAR(block.getSample(channel, i), output[static_cast<size_t>(channel)][n], 1e-4 * peak)
                    << "block " << b << ", channel " << channel << ", sample " << i;
            }
    }
}

TEST_F(ProcessorCommonTest, LevelStepsAreRampedAcrossTheBlock)
{
    constexpr int numBlocks = 240;
    constexpr int stepBlock = 200;
    const int numChannels = processor->getTotalNumOutputChannels();
    struct Case
    {
        const char* id;
        float to;
    };
    for (const Case& c :
         {Case{ParameterIds::directLevel, -20.0f}, Case{ParameterIds::directLevel, 6.0f},
          Case{ParameterIds::reflectionsLevel, -20.0f}, Case{ParameterIds::reflectionsLevel, 6.0f}})
    {
        SCOPED_TRACE(std::string(c.id) + " to " + std::to_string(c.to) + " dB");
        set(ParameterIds::directLevel, 0.0f);
        set(ParameterIds::reflectionsLevel, 0.0f);
        processor->prepareToPlay(sampleRate, blockSize);
        ASSERT_TRUE(waitUntilEnginesReady(*processor));

        juce::MidiBuffer midi;
        std::vector<std::vector<float>> output(static_cast<size_t>(numChannels));
        for (int b = 0; b < numBlocks; ++b)
        {
            if (b == stepBlock)
                set(c.id, c.to);
            juce::AudioBuffer<float> block(numChannels, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                const auto value =
                    static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 *
                                                      (b * blockSize + i) / sampleRate));
                for (int channel = 0; channel < numChannels; ++channel)
                    block.setSample(channel, i, channel == 0 ? value : 0.0f);
            }
            processor->processBlock(block, midi);
            for (int channel = 0; channel < numChannels; ++channel)
                output[static_cast<size_t>(channel)].insert(output[static_cast<size_t>(channel)].end(),
                                                            block.getReadPointer(channel),
                                                            block.getReadPointer(channel) + blockSize);
        }
        // The ramp's own slope adds a little to the sine's; a step would add up to 20 times as much.
        const double before = largestStep(output, (stepBlock - 40) * blockSize, stepBlock * blockSize);
        const double after = largestStep(output, (stepBlock + 2) * blockSize, numBlocks * blockSize);
        EXPECT_LE(largestStep(output, stepBlock * blockSize - 1, (stepBlock + 2) * blockSize),
                  1.25 * std::max(before, after));
    }
}

// The first block after prepareToPlay is already rendered with the room, offline and in real time
// alike (some hosts render offline without saying so), and after a change of sample rate it is the
// room at the new rate: the direct sound arrives at its travel time.
TEST_F(ProcessorCommonTest, FirstBlockAfterPreparationCarriesTheRoom)
{
    const int numChannels = processor->getTotalNumOutputChannels();
    struct Case
    {
        bool offline;
        std::vector<double> rates;
    };
    for (const Case& testCase :
         {Case{true, {sampleRate}}, Case{false, {sampleRate}}, Case{false, {44100.0, 96000.0, 44100.0}}})
    {
        auto instance = std::make_unique<ReverbAudioProcessor>();
        instance->setNonRealtime(testCase.offline);
        ProcessorTestSupport::set(*instance, ParameterIds::reflectionsLevel, -90.0f);
        // A room short enough to be computed within the preparation's wait on any machine, the
        // slowest sanitizer build included.
        ProcessorTestSupport::set(*instance, ParameterIds::damping, 0.5f);
        for (const double rate : testCase.rates)
        {
            SCOPED_TRACE(testing::Message() << (testCase.offline ? "offline" : "real time") << ", " << rate);
            instance->prepareToPlay(rate, blockSize);
            juce::MidiBuffer midi;
            const int blocks = static_cast<int>(0.05 * rate) / blockSize + 1;
            std::vector<float> left;
            for (int b = 0; b < blocks; ++b)
            {
                juce::AudioBuffer<float> block(numChannels, blockSize);
                block.clear();
                if (b == 0)
                    block.setSample(0, 0, 1.0f);
                instance->processBlock(block, midi);
                left.insert(left.end(), block.getReadPointer(0), block.getReadPointer(0) + blockSize);
            }
            EXPECT_NE(left[0], 1.0f) << "the impulse passed dry";
            // The direct sound: the largest sample, at the source's distance from the listener.
            const RoomParameters record = instance->makeRoomParameters(ReverbAudioProcessor::Source::left);
            const double distance =
                std::hypot(record.sourceX - record.listenerX, record.sourceY - record.listenerY,
                           record.sourceZ - record.listenerZ);
            const auto peak = std::distance(
                left.begin(), std::max_element(left.begin(), left.end(),
                                               [](float a, float b) { return std::abs(a) < std::abs(b); }));
            EXPECT_NEAR(static_cast<double>(peak) / rate, distance / 340.0, 0.0015)
                << "onset in samples " << peak;
        }
    }
}

// Non-finite input is taken as silence: the output stays finite and is what silence in those
// samples gives, for NaN and both infinities in either input.
TEST_F(ProcessorCommonTest, NonFiniteInputIsTakenAsSilence)
{
    const int numChannels = processor->getTotalNumOutputChannels();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const int inputChannel : {0, 1})
        for (const float value : values)
        {
            SCOPED_TRACE(testing::Message() << "input " << inputChannel << ", " << value);
            ReverbAudioProcessor poisoned;
            ReverbAudioProcessor clean;
            poisoned.prepareToPlay(sampleRate, blockSize);
            clean.prepareToPlay(sampleRate, blockSize);
            ASSERT_TRUE(waitUntilEnginesReady(poisoned) && waitUntilEnginesReady(clean));
            juce::MidiBuffer midi;
            for (int b = 0; b < 8; ++b)
            {
                auto input = makeNoiseBlock(numChannels, blockSize, 300u + static_cast<unsigned>(b));
                auto withBadSamples = input;
                if (b == 2)
                    for (int n = 10; n < 10 + blockSize / 2; ++n)
                    {
                        withBadSamples.setSample(inputChannel, n, value);
                        input.setSample(inputChannel, n, 0.0f);
                    }
                poisoned.processBlock(withBadSamples, midi);
                clean.processBlock(input, midi);
                for (int channel = 0; channel < numChannels; ++channel)
                    for (int n = 0; n < blockSize; ++n)
                    {
                        ASSERT_TRUE(std::isfinite(withBadSamples.getSample(channel, n)))
                            << "block " << b << ", channel " << channel << ", sample " << n;
                        ASSERT_EQ(withBadSamples.getSample(channel, n), input.getSample(channel, n));
                    }
            }
        }
}

namespace
{
/** Plays blocks of silence-free noise at about real time, calling the timer every ~10 ms as the
    message thread would, and changing SourceLX before each tick through `move`; returns the
    number of blocks played. */
int playInRealTime(ReverbAudioProcessor& processor, int numBlocks, int blockLength,
                   const std::function<void(int block)>& beforeBlock)
{
    const int numChannels = processor.getTotalNumOutputChannels();
    juce::MidiBuffer midi;
    const auto period = std::chrono::microseconds(static_cast<int>(1.0e6 * blockLength / sampleRate));
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < numBlocks; ++b)
    {
        beforeBlock(b);
        auto block = makeNoiseBlock(numChannels, blockLength, static_cast<unsigned>(b));
        processor.processBlock(block, midi);
        next += period;
        std::this_thread::sleep_until(next);
    }
    return numBlocks;
}
} // namespace

// A position automated across many timer ticks is heard moving: several responses are handed
// over during the ramp, not one once it has ended.
TEST_F(ProcessorCommonTest, RampAcrossManyTicksIsHandedOverSeveralTimes)
{
    testing::internal::CaptureStdout();
    constexpr int blockLength = 128;
    const int rampBlocks = static_cast<int>(2.0 * sampleRate) / blockLength;
    set(ParameterIds::damping, 0.5f); // short computations, even in a sanitizer build
    processor->prepareToPlay(sampleRate, blockLength);
    const std::uint32_t before = processor->leftRoomIR.getResponseSwitchCount();
    playInRealTime(*processor, rampBlocks, blockLength,
                   [&](int b)
                   {
                       set(ParameterIds::sourceLX, 0.2f + 0.6f * static_cast<float>(b) / rampBlocks);
                       if (b % 4 == 0)
                           processor->timerCallback();
                   });
    const std::uint32_t during = processor->leftRoomIR.getResponseSwitchCount() - before;
    testing::internal::GetCapturedStdout();
    EXPECT_GE(during, 3u) << "the source did not move during the ramp";
}

// A finished computation is switched in at once: no poll period lies between the calculators
// finishing and the first block that hears the new room.
TEST_F(ProcessorCommonTest, FinishedComputationIsSwitchedInWithinAFewBlocks)
{
    testing::internal::CaptureStdout();
    constexpr int blockLength = 128;
    set(ParameterIds::damping, 0.5f); // a short response, primed at once
    processor->prepareToPlay(sampleRate, blockLength);
    const std::uint32_t before = processor->leftRoomIR.getResponseSwitchCount();
    set(ParameterIds::sourceLX, 0.6f);
    processor->timerCallback();
    while (processor->leftRoomIR.isCalculating())
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    int blocksUntilSwitch = -1;
    const int limit = static_cast<int>(0.1 * sampleRate) / blockLength; // 100 ms
    playInRealTime(*processor, limit, blockLength,
                   [&](int b)
                   {
                       if (blocksUntilSwitch < 0 && processor->leftRoomIR.getResponseSwitchCount() != before)
                           blocksUntilSwitch = b;
                   });
    testing::internal::GetCapturedStdout();
    EXPECT_GE(blocksUntilSwitch, 0) << "not switched within 100 ms of the calculators finishing";
}
