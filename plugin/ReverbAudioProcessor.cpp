#include "plugin/ReverbAudioProcessor.h"

#include "gui/ReverbAudioProcessorEditor.h"

#include "plugin/Edition.h"
#include "plugin/ParameterIds.h"
#include "plugin/ParameterSet.h"
#include "plugin/StateFormat.h"

#include <cmath>

namespace
{
// How long prepareToPlay waits for the responses of the prepared rate, so that the first block is
// rendered in the room; past it, blocks pass unchanged until the responses arrive and fade in.
constexpr int responseWaitMs = 3000;

// Non-finite input would poison the convolvers' state for a whole response length: it is taken as
// silence. Finite input of any size is left alone.
void silenceNonFinite(float* samples, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
        samples[n] = std::isfinite(samples[n]) ? samples[n] : 0.0f;
}
} // namespace

ReverbAudioProcessor::ReverbAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", Edition::outputChannelSet(), true)),
      valueTreeState(*this, nullptr, "Parameters", createParameterLayout())
{
}

ReverbAudioProcessor::~ReverbAudioProcessor() = default;

const juce::String ReverbAudioProcessor::getName() const
{
    return Edition::processorName();
}

void ReverbAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const std::lock_guard<std::mutex> lock(engineSetupLock);
    playbackSpec = PlaybackSpec{sampleRate, samplesPerBlock, getTotalNumOutputChannels()};
    // Sized here so that no block allocates; longer blocks are rendered in pieces of this size.
    rightInputBuffer.setSize(playbackSpec.numChannels, juce::jmax(1, samplesPerBlock), false, false, true);
    leftRoomIR.initialize();
    rightRoomIR.initialize();
    leftRoomIR.prepare(playbackSpec);
    rightRoomIR.prepare(playbackSpec);
    Edition::afterPrepare();

    // The engines compute now and the host waits (a bounded time) for their responses, so that the
    // first block is in the room, whether or not the host says that it renders offline.
    updateEngine(leftRoomIR, Source::left);
    updateEngine(rightRoomIR, Source::right);
    const double deadline = juce::Time::getMillisecondCounterHiRes() + responseWaitMs;
    for (BoxRoomIR* engine : {&leftRoomIR, &rightRoomIR})
        engine->waitForResponses(
            juce::jmax(0, juce::roundToInt(deadline - juce::Time::getMillisecondCounterHiRes())));
}

void ReverbAudioProcessor::releaseResources()
{
}

void ReverbAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels =
        juce::jmin(buffer.getNumChannels(), getTotalNumOutputChannels(), rightInputBuffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    const int capacity = rightInputBuffer.getNumSamples();
    if (numChannels < 2 || capacity <= 0)
        return; // a layout refused by isBusesLayoutSupported, or not prepared: never rendered

    for (int channel = 0; channel < 2; ++channel)
        silenceNonFinite(buffer.getWritePointer(channel), numSamples);

    const auto gain = [this](const char* id)
    { return juce::Decibels::decibelsToGain(ParameterSet::read(valueTreeState, id)); };
    leftRoomIR.directGain = gain(ParameterIds::directLevel);
    leftRoomIR.reflectionsGain = gain(ParameterIds::reflectionsLevel);
    rightRoomIR.directGain = gain(ParameterIds::directLevel);
    rightRoomIR.reflectionsGain = gain(ParameterIds::reflectionsLevel);

    // Offline, a block is rendered with the responses of the current settings: a computation in
    // progress is waited for. In real time the blocks go on with the responses in place.
    if (isNonRealtime())
    {
        leftRoomIR.waitForComputation();
        rightRoomIR.waitForComputation();
    }

    // Every output channel carries one source before rendering: the host buffer the left input,
    // rightInputBuffer the right input. The engines render each into all channels, then the right
    // rendering is added onto the left one. A block longer than prepared goes in pieces, the gains
    // still ramping across the whole block.
    float* const* hostChannels = buffer.getArrayOfWritePointers();
    float* const* rightChannels = rightInputBuffer.getArrayOfWritePointers();
    for (int start = 0; start < numSamples; start += capacity)
    {
        const int length = juce::jmin(capacity, numSamples - start);
        juce::AudioBuffer<float> left(hostChannels, numChannels, start, length);
        juce::AudioBuffer<float> right(rightChannels, numChannels, 0, length);
        for (int channel = 0; channel < numChannels; ++channel)
            right.copyFrom(channel, 0, left, 1, 0, length);
        for (int channel = 1; channel < numChannels; ++channel)
            left.copyFrom(channel, 0, left, 0, 0, length);

        leftRoomIR.process(left, start, numSamples);
        rightRoomIR.process(right, start, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            left.addFrom(channel, 0, right, channel, 0, length);
    }
}

double ReverbAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool ReverbAudioProcessor::acceptsMidi() const
{
    return false;
}

bool ReverbAudioProcessor::producesMidi() const
{
    return false;
}

bool ReverbAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* ReverbAudioProcessor::createEditor()
{
    return new ReverbAudioProcessorEditor(*this);
}

bool ReverbAudioProcessor::hasEditor() const
{
    return true;
}

int ReverbAudioProcessor::getNumPrograms()
{
    return 1;
}

int ReverbAudioProcessor::getCurrentProgram()
{
    return 0;
}

void ReverbAudioProcessor::setCurrentProgram(int)
{
}

const juce::String ReverbAudioProcessor::getProgramName(int index)
{
    // The VST3 wrapper lists the single program as a program list, and VST3 hosts and validators
    // require every listed program to have a name; VST2 hosts keep the empty one.
    if (wrapperType == wrapperType_VST3 && index == 0)
        return Edition::pluginName();
    return {};
}

void ReverbAudioProcessor::changeProgramName(int, const juce::String&)
{
}

void ReverbAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();
    juce::MemoryOutputStream stream(destData, true);
    state.writeToStream(stream);
}

void ReverbAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || !StateFormat::isWellFormedValueTree(data, static_cast<std::size_t>(sizeInBytes)))
        return;
    juce::MemoryInputStream stream(data, static_cast<std::size_t>(sizeInBytes), false);
    const auto tree = juce::ValueTree::readFromStream(stream);
    if (tree.isValid())
        valueTreeState.replaceState(tree);
}

bool ReverbAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == Edition::outputChannelSet() &&
           layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo();
}

void ReverbAudioProcessor::timerCallback()
{
    if (autoUpdate)
    {
        pushLeftRoomParameters();
        pushRightRoomParameters();
    }
    pushPace.afterTick();
}

juce::AudioProcessorValueTreeState::ParameterLayout ReverbAudioProcessor::createParameterLayout()
{
    return Edition::createParameterLayout();
}

void ReverbAudioProcessor::pushLeftRoomParameters()
{
    pushRoomParameters(leftRoomIR, Source::left);
}

void ReverbAudioProcessor::pushRightRoomParameters()
{
    pushRoomParameters(rightRoomIR, Source::right);
}

void ReverbAudioProcessor::pushRoomParameters(BoxRoomIR& engine, Source source)
{
    // The record carries the sample rate of the last prepareToPlay, so it is built under the lock
    // that prepareToPlay holds while it changes playbackSpec.
    const std::lock_guard<std::mutex> lock(engineSetupLock);
    updateEngine(engine, source);
}

void ReverbAudioProcessor::updateEngine(BoxRoomIR& engine, Source source)
{
    const auto record = makeRoomParameters(source);
    if (engine.initialised)
        engine.update(record);
}

RoomParameters ReverbAudioProcessor::makeRoomParameters(Source source) const
{
    using namespace ParameterIds;
    const auto read = [this](const char* id) { return ParameterSet::read(valueTreeState, id); };
    const bool left = source == Source::left;

    RoomParameters record{};
    record.roomX = read(roomSizeX);
    record.roomY = read(roomSizeY);
    record.roomZ = read(roomSizeZ);
    record.listenerX = read(listenerX) * record.roomX;
    record.listenerY = read(listenerY) * record.roomY;
    record.listenerZ = read(listenerZ) * record.roomZ;
    record.sourceX = read(left ? sourceLX : sourceRX) * record.roomX;
    record.sourceY = read(left ? sourceLY : sourceRY) * record.roomY;
    record.sourceZ = read(left ? sourceLZ : sourceRZ) * record.roomZ;
    record.damping = read(damping);
    record.hfDamping = read(hfDamping);
    record.orientation = read(listenerO);
    record.sampleRate = playbackSpec.sampleRate;
    Edition::fillRenderingFields(record, valueTreeState);
    return record;
}
