#include "plugin/ReverbAudioProcessor.h"

#include "gui/ReverbAudioProcessorEditor.h"

#include "plugin/Edition.h"
#include "plugin/ParameterIds.h"
#include "plugin/ParameterSet.h"
#include "plugin/StateFormat.h"

namespace
{
constexpr int pushPeriodMs = 200; // how often changed room settings reach the engines
} // namespace

ReverbAudioProcessor::ReverbAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", Edition::outputChannelSet(), true)),
      valueTreeState(*this, nullptr, "Parameters", createParameterLayout())
{
    startTimer(pushPeriodMs);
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
    leftRoomIR.initialize();
    rightRoomIR.initialize();
    leftRoomIR.prepare(playbackSpec);
    rightRoomIR.prepare(playbackSpec);
    Edition::afterPrepare();

    // The engines start computing now rather than at the next timer tick, so that a render that
    // follows at once (offline, faster than real time) can wait for its responses.
    updateEngine(leftRoomIR, Source::left);
    updateEngine(rightRoomIR, Source::right);
}

void ReverbAudioProcessor::releaseResources()
{
}

void ReverbAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Every output channel carries one source before rendering: the host buffer the left input,
    // rightInputBuffer the right input. The engines render each into all channels, then the
    // right rendering is added onto the left one.
    const int numChannels = juce::jmin(buffer.getNumChannels(), getTotalNumOutputChannels());
    if (numChannels < 2)
        return; // refused by isBusesLayoutSupported; never rendered

    rightInputBuffer.makeCopyOf(buffer, true);
    const int numSamples = buffer.getNumSamples();
    for (int channel = 0; channel < numChannels; ++channel)
        if (channel != 1)
            rightInputBuffer.copyFrom(channel, 0, rightInputBuffer, 1, 0, numSamples);
    for (int channel = 1; channel < numChannels; ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);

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

    leftRoomIR.process(buffer);
    rightRoomIR.process(rightInputBuffer);

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.addFrom(channel, 0, rightInputBuffer, channel, 0, numSamples);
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
    if (!autoUpdate)
        return;
    pushLeftRoomParameters();
    pushRightRoomParameters();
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
