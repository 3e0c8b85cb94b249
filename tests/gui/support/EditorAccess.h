/*
 * Lets editor tests reach the editor's private controls. The aggregate wraps a reference to a live
 * editor, and each accessor hands back the editor's own member, so a test drives and inspects the
 * very objects the editor lays out and paints. It keeps no state, and the editor must outlive it.
 */
#pragma once

#include "gui/ReverbAudioProcessorEditor.h"

#include <stdexcept>
#include <string>

/** The editor's controls as the editor tests see them (the editor declares this a friend). */
struct EditorAccess
{
    /* Bound by aggregate initialisation; being a reference, it makes the struct non-assignable. */
    ReverbAudioProcessorEditor& editor;

    ReverbAudioProcessor& processor() { return editor.processor; }
    ParameterToggle& exportIrButton() { return editor.exportIrButton; }
    juce::FileChooser* fileChooser() { return editor.fileChooser.get(); }
    ParameterToggle& updateToggle() { return editor.updateToggle; }
    Gui::XyPad& xyPad() { return editor.xyPad; }
    Gui::XyPad& xzPad() { return editor.xzPad; }
    RoomComponent& roomView() { return editor.roomView; }
    ZeltLogo& logo() { return editor.logo; }
    Gui::HorizontalBar& leftProgress() { return editor.leftProgress; }
    Gui::HorizontalBar& rightProgress() { return editor.rightProgress; }
    juce::Label& xCaption() { return editor.xCaption; }
    juce::Label& yCaption() { return editor.yCaption; }
    juce::Label& zCaption() { return editor.zCaption; }
    juce::Slider& listenerZSlider() { return editor.listenerZSlider; }
    zelt::ZeltKnob& roomSizeXKnob() { return editor.roomSizeXKnob; }
    zelt::ZeltKnob& roomSizeYKnob() { return editor.roomSizeYKnob; }
    zelt::ZeltKnob& roomSizeZKnob() { return editor.roomSizeZKnob; }
    zelt::ZeltKnob& listenerOKnob() { return editor.listenerOKnob; }
    /* Forwarded through the editor's own method, since this knob is reached by a call rather than
       a field. */
    zelt::ZeltKnob& thirdSettingsKnob() { return editor.thirdSettingsKnob(); }

    /** The knobs in the order of the three knob rows, left to right. */
    std::vector<zelt::ZeltKnob*> knobsByRow()
    {
        /* Three per row: room size X, Y and Z; damping, HF damping and the third settings knob;
           orientation and the two levels. */
        return {&editor.roomSizeXKnob, &editor.roomSizeYKnob,   &editor.roomSizeZKnob,
                &editor.dampingKnob,   &editor.hfDampingKnob,   &editor.thirdSettingsKnob(),
                &editor.listenerOKnob, &editor.directLevelKnob, &editor.reflectionsLevelKnob};
    }

    std::vector<juce::Slider*> positionSliders()
    {
        /* Listener, left source, then right source, each as X, Y, Z. */
        return {&editor.listenerXSlider, &editor.listenerYSlider, &editor.listenerZSlider,
                &editor.sourceLXSlider,  &editor.sourceLYSlider,  &editor.sourceLZSlider,
                &editor.sourceRXSlider,  &editor.sourceRYSlider,  &editor.sourceRZSlider};
    }

#if !ZELT_AMBISONIC_EDITION
    /* These four are compiled only while ZELT_AMBISONIC_EDITION is false, so tests using them need
       the same condition. */
    juce::ComboBox& reverbTypeBox()
    {
        return editor.reverbTypeBox;
    }
    juce::ComboBox& dimensionBox()
    {
        return editor.dimensionBox;
    }
    juce::Label& typeLabel()
    {
        return editor.typeLabel;
    }
    juce::Label& dimensionLabel()
    {
        return editor.dimensionLabel;
    }
#endif

    /** A pad's point, which every pad of the editor has (head 0, thumbs 1 and 2). */
    static Gui::DraggablePoint& point(Gui::XyPad& pad, int index)
    {
        auto* found = pad.getPoint(index);
        /* Throws instead of returning null, so a bad index fails the test at the lookup rather
           than at a dereference. */
        if (found == nullptr)
            throw std::out_of_range("no point " + std::to_string(index));
        return *found;
    }

    void paintBackground(juce::Graphics& graphics)
    {
        /* Calls paint alone, so only the editor's own drawing appears, without its children. */
        editor.paint(graphics);
    }
};
