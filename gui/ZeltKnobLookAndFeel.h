#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An alternative knob style: a dark disc with a ring, a stubby pointer and two arcs in shades of
    the slider's thumb colour, its own slider layout (the value box overlapping the knob's lower
    part) and white labels. Stateless; called on the message thread while painting. */
class ZeltKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;
};
