#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zelt
{
/** A rotary knob with a caption naming its parameter, bound to one float parameter of the
    processor's parameter state. The editor reaches `slider` directly to install its look-and-feel
    and drag callbacks. Message thread only. */
class ZeltKnob : public juce::Component
{
public:
    /** `colour` is the knob's thumb and value-arc colour; the range arc gets a darker shade of it. */
    ZeltKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Colour colour);
    ~ZeltKnob() override;

    /** Caption on top, slider below, both across the full width. */
    void resized() override;

    juce::Slider slider;
    juce::Label nameLabel;
    // Declared last so that it is released before the slider it binds.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZeltKnob)
};
} // namespace zelt
