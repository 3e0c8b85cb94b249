#include "gui/ParameterToggle.h"

ParameterToggle::ParameterToggle(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                 juce::Colour tickColour)
{
    button.setColour(juce::ToggleButton::tickColourId, tickColour);
    button.setButtonText(parameterID);
    // Made even when no parameter has this identifier: it then binds nothing and the button
    // keeps its own toggle state.
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, parameterID, button);

    layout.flexDirection = juce::FlexBox::Direction::row;
    layout.items.add(juce::FlexItem(button).withFlex(1.0f));
}

ParameterToggle::~ParameterToggle() = default;
