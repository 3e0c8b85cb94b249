#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelt
{
/** The editor's drawing of knobs (a black disc with a thin highlight, a pointer, a range arc and a
    value arc) and of toggle buttons (rounded boxes in shades of the button's tick colour). Colours
    come from the component being drawn. Stateless; called on the message thread while painting. */
class ZeltLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace zelt
