/*
 * Builds a knob component from a slider and a caption label. The constructor styles the slider
 * from one colour and sets the caption from the parameter's name. Only then does it attach the
 * slider to the parameter. resized stacks the caption over the slider in a column whose height is
 * shared by flex ratio.
 */
#include "gui/ZeltKnob.h"

namespace zelt
{
namespace
{
constexpr int valueBoxWidth = 80;
constexpr int valueBoxHeight = 15;
constexpr int maximumNameLength = 100;
// Caption and slider share the height in the ratio 0.2 to 1.0, so a 120-pixel knob gives 20 pixels
// to the caption and 100 to the slider.
constexpr float captionGrow = 0.2f;
constexpr float sliderGrow = 1.0f;
// The range arc is drawn in the knob colour darkened to a third.
constexpr float rangeArcDarkening = 2.0f;

juce::String captionFor(const juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    // An identifier the state does not know still yields a caption: the identifier text itself.
    if (const auto* parameter = state.getParameter(parameterID))
        return parameter->getName(maximumNameLength);
    return parameterID;
}
} // namespace

ZeltKnob::ZeltKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                   juce::Colour colour)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, valueBoxWidth, valueBoxHeight);
    // This overrides the read-only flag passed just above, so a value can be typed into the box.
    slider.setTextBoxIsEditable(true);

    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    slider.setColour(juce::Slider::thumbColourId, colour);
    slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff000000));
    slider.setColour(juce::Slider::trackColourId, colour);
    slider.setColour(juce::Slider::backgroundColourId, juce::Colour(0x00000000));
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, colour.darker(rangeArcDarkening));
    addAndMakeVisible(slider);

    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setText(captionFor(state, parameterID), juce::dontSendNotification);
    addAndMakeVisible(nameLabel);

    // Made last, so the slider takes its range, value and value text from the parameter.
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, parameterID, slider);
}

ZeltKnob::~ZeltKnob() = default;

void ZeltKnob::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.flexWrap = juce::FlexBox::Wrap::noWrap;
    box.alignContent = juce::FlexBox::AlignContent::stretch;
    box.alignItems = juce::FlexBox::AlignItems::stretch;
    box.justifyContent = juce::FlexBox::JustifyContent::spaceAround;
    box.items.add(juce::FlexItem(nameLabel).withFlex(captionGrow));
    box.items.add(juce::FlexItem(slider).withFlex(sliderGrow));
    box.performLayout(getLocalBounds().toFloat());
}
} // namespace zelt
