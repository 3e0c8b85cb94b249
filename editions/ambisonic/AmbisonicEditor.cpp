// What the ambisonic edition's editor builds differently: a diffusion knob in place of the
// stereo width, no choice boxes, an orientation knob that leaves recomputation alone (the
// engines turn the sound field at playback), an "Update" toggle that takes effect on its click,
// and only the busy rule in painting.
#include "gui/ReverbAudioProcessorEditor.h"

#include "gui/FlexMargin.h"

namespace
{
const juce::Colour grey{0xff555555};
const juce::Colour cyan{0xff00ffff};
} // namespace

int ReverbAudioProcessorEditor::openingHeight()
{
    return 560;
}

zelt::ZeltKnob& ReverbAudioProcessorEditor::thirdSettingsKnob()
{
    return diffusionKnob;
}

void ReverbAudioProcessorEditor::addControlsBeforeKnobs()
{
}

void ReverbAudioProcessorEditor::wireOrientationKnob()
{
}

void ReverbAudioProcessorEditor::addControlsBeforePads()
{
}

void ReverbAudioProcessorEditor::addControlsAfterCaptions()
{
    addAndMakeVisible(updateToggle.button);
    updateToggle.button.setLookAndFeel(&lookAndFeel);
    updateToggle.button.onClick = [this] { restoreAutoUpdate(); };
}

void ReverbAudioProcessorEditor::addChoiceRow(juce::FlexBox&, juce::FlexBox&)
{
}

void ReverbAudioProcessorEditor::fillButtonColumn(juce::FlexBox& buttonColumn)
{
    buttonColumn.items.add(juce::FlexItem(logo)
                               .withFlex(1.0f)
                               .withMargin(zelt::flexMargin(5, 5, 5, 5))
                               .withAlignSelf(juce::FlexItem::AlignSelf::stretch));
    buttonColumn.items.add(
        juce::FlexItem(updateToggle.layout).withFlex(1.0f).withMargin(zelt::flexMargin(5, 5, 0, 0)));
    buttonColumn.items.add(
        juce::FlexItem(exportIrButton.layout).withFlex(1.0f).withMargin(zelt::flexMargin(5, 5, 0, 0)));
}

void ReverbAudioProcessorEditor::updateControlStates()
{
    const bool busy = enginesBusy();
    for (auto* knob : {&roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob})
        knob->slider.setEnabled(!busy);
    for (auto* knob : {&roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob})
        knob->slider.setColour(juce::Slider::thumbColourId, busy ? grey : cyan);
}
