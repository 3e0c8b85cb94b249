#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** Paces the timer that hands the room settings to the engines. While parameters change, and for a
    second after the last change, it ticks every movingPeriodMs, so that the room follows a gesture
    or an automation ramp closely; once they have stood still it ticks every restingPeriodMs, where
    a tick almost always finds nothing new and the fast ticks would only keep the message thread
    awake.

    A change made on the message thread (the editor, a host's own controls) brings the moving pace
    back at once. One made on another thread (host automation while playing) cannot start a timer
    there: the next resting tick sees it. Every tick still hands the settings over whatever the
    pace, so a change is never missed, at most seen a resting period later. */
class PushPace final : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int movingPeriodMs = 5;
    static constexpr int restingPeriodMs = 20;
    static constexpr int settleMs = 1000;

    /** Listens to every parameter of the processor and starts the timer at the moving pace. */
    PushPace(juce::AudioProcessor& processor, juce::Timer& timer);
    ~PushPace() override;
    PushPace(const PushPace&) = delete;
    PushPace& operator=(const PushPace&) = delete;

    /** At the end of every tick, on the message thread: sets the pace the changes since the last
        tick ask for. */
    void afterTick();

private:
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessor& processor;
    juce::Timer& timer;
    // Set by a change on any thread, taken by the next tick; it only paces, so relaxed is enough.
    std::atomic<bool> changedSinceTick{false};
    int stillMs = 0; // message thread: how long the ticks have found no change
};
