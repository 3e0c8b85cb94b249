#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A toggle button bound to one boolean parameter, or to none when the identifier names no
    parameter (then it is a plain toggle button). Not a component itself: the owner adds `button`
    to itself and nests `layout`, a one-item row the button fills, into its own flex layout.
    Message thread only. */
class ParameterToggle
{
public:
    /** The button's text is `parameterID`; `tickColour` is the colour its look-and-feel shades. */
    ParameterToggle(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                    juce::Colour tickColour);
    ~ParameterToggle();

    juce::ToggleButton button;
    juce::FlexBox layout;
    // Declared last so that it is released before the button it binds.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterToggle)
};
