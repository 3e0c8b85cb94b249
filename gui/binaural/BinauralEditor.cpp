// What the binaural edition's editor builds differently: the reverb-type and dimension choice
// boxes, the stereo-width knob, drag callbacks on the orientation knob, and the painting rules
// for two dimensions and the binaural reverb type.
#include "gui/ReverbAudioProcessorEditor.h"

#include "gui/EditorColours.h"
#include "gui/FlexMargin.h"

using namespace EditorColours;

namespace
{
void showAs(juce::Slider& slider, bool enabled, juce::Colour thumb)
{
    slider.setEnabled(enabled);
    slider.setColour(juce::Slider::thumbColourId, thumb);
}

/** Sets a point's colour unless it has it already: setting it always repaints the point, and
    this runs inside the editor's paint, so an unconditional call would ask for the next paint
    and keep the window repainting by itself. */
void recolour(Gui::DraggablePoint* point, juce::Colour colour)
{
    if (point != nullptr && point->colour != colour)
        point->setPointColour(colour);
}
} // namespace

int ReverbAudioProcessorEditor::openingHeight()
{
    return 600;
}

zelt::ZeltKnob& ReverbAudioProcessorEditor::thirdSettingsKnob()
{
    return stereoWidthKnob;
}

void ReverbAudioProcessorEditor::addControlsBeforeKnobs()
{
    addAndMakeVisible(updateToggle.button);
    updateToggle.button.setLookAndFeel(&lookAndFeel);
}

void ReverbAudioProcessorEditor::wireOrientationKnob()
{
    listenerOKnob.slider.onDragEnd = [this] { restoreAutoUpdate(); };
    listenerOKnob.slider.onDragStart = [this] { suspendAutoUpdate(); };
}

void ReverbAudioProcessorEditor::addControlsBeforePads()
{
    // Item identifiers start at 1 in item order, so the attachments map the choice index to the
    // item in the same place: the "Reverb type" index is the ReverbType value, "Dimension" 0
    // means two dimensions.
    reverbTypeBox.addItemList({"XY", "MS with Cardio", "MS with Omni", "Binaural"}, 1);
    reverbTypeAttachment =
        std::make_unique<ComboBoxAttachment>(processor.valueTreeState, "Reverb type", reverbTypeBox);
    typeLabel.attachToComponent(&reverbTypeBox, true);
    addAndMakeVisible(reverbTypeBox);
    addAndMakeVisible(typeLabel);

    dimensionBox.addItemList({"2", "3"}, 1);
    dimensionAttachment =
        std::make_unique<ComboBoxAttachment>(processor.valueTreeState, "Dimension", dimensionBox);
    // An attached label follows its component: it becomes the editor's child with the box.
    dimensionLabel.attachToComponent(&dimensionBox, true);
    addAndMakeVisible(dimensionBox);
}

void ReverbAudioProcessorEditor::addControlsAfterCaptions()
{
}

void ReverbAudioProcessorEditor::addChoiceRow(juce::FlexBox& rightColumn, juce::FlexBox& choiceRow)
{
    // The 40-pixel left margins leave room for the attached labels.
    choiceRow.items.add(
        juce::FlexItem(reverbTypeBox).withFlex(1.0f).withMargin(zelt::flexMargin(40, 0, 0, 0)));
    choiceRow.items.add(
        juce::FlexItem(dimensionBox).withFlex(0.5f).withMargin(zelt::flexMargin(40, 10, 0, 0)));
    rightColumn.items.add(juce::FlexItem(choiceRow).withFlex(0.1f).withMargin(zelt::flexMargin(0, 0, 0, 10)));
}

void ReverbAudioProcessorEditor::fillButtonColumn(juce::FlexBox& buttonColumn)
{
    buttonColumn.items.add(
        juce::FlexItem(updateToggle.layout).withFlex(1.0f).withMargin(zelt::flexMargin(5, 5, 0, 0)));
    buttonColumn.items.add(
        juce::FlexItem(exportIrButton.layout).withFlex(1.0f).withMargin(zelt::flexMargin(5, 5, 0, 0)));
    buttonColumn.items.add(juce::FlexItem(logo)
                               .withFlex(1.0f)
                               .withMargin(zelt::flexMargin(5, 5, 5, 5))
                               .withAlignSelf(juce::FlexItem::AlignSelf::stretch));
}

void ReverbAudioProcessorEditor::updateControlStates()
{
    const auto dimension = static_cast<int>(dimensionValue->load());
    if (dimension == 0)
    {
        showAs(listenerZSlider, false, grey);
        showAs(roomSizeZKnob.slider, false, grey);
        xzPad.setEnabled(false);
        xzPointsColoured = false;
        for (int index = 0; index < xzPad.getNumPoints(); ++index)
            recolour(xzPad.getPoint(index), grey);
    }
    else
    {
        showAs(listenerZSlider, true, darkViolet);
        xzPad.setEnabled(true);
        if (dimension == 1 && !xzPointsColoured)
        {
            const juce::Colour own[] = {darkViolet, blue, red};
            for (int index = 0; index < 3; ++index)
                if (auto* point = xzPad.getPoint(index))
                    point->setPointColour(own[index]);
            xzPointsColoured = true;
        }
    }

    if (enginesBusy())
    {
        for (auto* knob : {&roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob})
            knob->slider.setEnabled(false);
        for (auto* knob : {&roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob})
            knob->slider.setColour(juce::Slider::thumbColourId, grey);
    }
    else
    {
        showAs(roomSizeXKnob.slider, true, cyan);
        showAs(roomSizeYKnob.slider, true, cyan);
        if (dimension == 1)
        {
            roomSizeZKnob.slider.setColour(juce::Slider::thumbColourId, cyan);
            roomSizeZKnob.slider.setEnabled(true);
        }
    }

    const float reverbType = reverbTypeValue->load();
    if (reverbType == 3.0f)
        showAs(stereoWidthKnob.slider, false, grey);
    else
        showAs(stereoWidthKnob.slider, true, green);
}
