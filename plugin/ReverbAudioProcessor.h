#pragma once

#include "plugin/PushPace.h"
#include "room/BoxRoomIR.h"
#include "room/RoomParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

/** The plug-in processor of both editions: renders the left input channel as one source through
    `leftRoomIR` and the right input channel through `rightRoomIR`, and sums both renderings into
    every output channel (two in the binaural edition, four in the ambisonic one).

    Threads: construction, destruction, the timer and both parameter pushes run on the message
    thread, which alone touches `autoUpdate`. processBlock runs on the audio thread, reads
    parameters lock-free and allocates nothing (`rightInputBuffer` is sized by prepareToPlay, and
    longer blocks go in pieces); offline (isNonRealtime) it waits for a computation in progress
    before it renders. prepareToPlay waits a bounded time for the responses of the prepared rate,
    so that the first block is rendered in the room. State save and restore go through the parameter state's
   own lock. prepareToPlay may come from a host thread other than the framework's message thread (as the VST3
   wrapper has it on Linux), so it and the timer's pushes exclude each other through `engineSetupLock`; the
   audio thread never takes it. */
class ReverbAudioProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    enum class Source
    {
        left,
        right
    };

    ReverbAudioProcessor();
    ~ReverbAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void timerCallback() override;

    /** The edition's parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Hand the current room settings of one source to its engine, if that engine is initialised. */
    void pushLeftRoomParameters();
    void pushRightRoomParameters();

    /** The record a push builds for one source from the current parameter values and the sample
        rate in `playbackSpec`. Message thread. */
    RoomParameters makeRoomParameters(Source source) const;

    /** While set, the timer hands changed settings to the engines; the editor clears it during
        drags. Message thread only. */
    bool autoUpdate = true;
    BoxRoomIR leftRoomIR;
    BoxRoomIR rightRoomIR;
    PlaybackSpec playbackSpec{};
    juce::AudioBuffer<float> rightInputBuffer;
    juce::AudioProcessorValueTreeState valueTreeState;

private:
    std::mutex engineSetupLock;
    // Starts and paces the timer; after valueTreeState, whose parameters it listens to.
    PushPace pushPace{*this, *this};

    void pushRoomParameters(BoxRoomIR& engine, Source source);
    // The push itself; the caller holds engineSetupLock.
    void updateEngine(BoxRoomIR& engine, Source source);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReverbAudioProcessor)
};
