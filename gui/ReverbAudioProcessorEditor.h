#pragma once

#include "gui/CachedPicture.h"
#include "gui/Head.h"
#include "gui/HorizontalBar.h"
#include "gui/ParameterToggle.h"
#include "gui/RoomComponent.h"
#include "gui/XyPad.h"
#include "gui/ZeltKnob.h"
#include "gui/ZeltKnobLookAndFeel.h"
#include "gui/ZeltLogo.h"
#include "gui/ZeltLookAndFeel.h"
#include "plugin/ReverbAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <map>
#include <memory>

// The edition is chosen when the edition's sources are compiled (plugin/CMakeLists.txt), as the
// processor's is; the two editions' editors differ in a few members.
#ifndef ZELT_AMBISONIC_EDITION
#error "ZELT_AMBISONIC_EDITION must be 0 (binaural) or 1 (ambisonic)"
#endif

/** The plug-in's window: knobs, the top-view and side-view position pads, the room view, the
    progress bars of both engines, the "Update" and "Export IR" toggles and the logo.

    Every gesture (a knob drag, a press on a pad point) clears the processor's `autoUpdate` and
    its end sets it to the "Update" toggle's state, so the engines recompute once after a gesture
    instead of continually during it. `paint` brings the controls' enabled states and colours in
    line with the settings and the engines' busy state; the room view and the progress bars
    repaint themselves several times a second, which keeps those states current.

    Members are declared in the order they must be built: every attachment, attached label and
    pad comes after the slider or box it refers to, and the look-and-feel before every component
    it is installed on. Message thread only. */
class ReverbAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit ReverbAudioProcessorEditor(ReverbAudioProcessor& processor);
    ~ReverbAudioProcessorEditor() override;

    void paint(juce::Graphics& graphics) override;
    void resized() override;

    /** The two files an export writes for a chosen file: its name without the extension, with
        "_L" and "_R" before ".wav", in the chosen folder. */
    static std::pair<juce::File, juce::File> exportFilesFor(const juce::File& chosen);

    static constexpr int openingWidth = 640;
    static int openingHeight();
    /** The window's width ranges from this to three times the opening width, its height in the
        opening proportion. */
    static constexpr int minimumWidth = 590;
    static constexpr int maximumWidth = 3 * openingWidth;
    /** The height in the opening proportion for a width. */
    static int scaledHeight(int width);

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // Tests reach the controls through this (tests/gui/support/EditorAccess.h).
    friend struct EditorAccess;

    ReverbAudioProcessor& processor;
    zelt::ZeltLookAndFeel lookAndFeel;
    ParameterToggle exportIrButton;
    std::unique_ptr<juce::FileChooser> fileChooser;

    zelt::ZeltKnob roomSizeXKnob;
    zelt::ZeltKnob roomSizeYKnob;
    zelt::ZeltKnob roomSizeZKnob;
    zelt::ZeltKnob dampingKnob;
    zelt::ZeltKnob hfDampingKnob;
#if ZELT_AMBISONIC_EDITION
    zelt::ZeltKnob diffusionKnob;
#else
    zelt::ZeltKnob stereoWidthKnob;
#endif
    zelt::ZeltKnob directLevelKnob;
    zelt::ZeltKnob reflectionsLevelKnob;
    zelt::ZeltKnob listenerOKnob;

    // Position sliders: never laid out (0 x 0 pixels); the pads write them and their attachments
    // carry the values to and from the parameters.
    juce::Slider listenerXSlider;
    std::unique_ptr<SliderAttachment> listenerXAttachment;
    juce::Slider listenerYSlider;
    std::unique_ptr<SliderAttachment> listenerYAttachment;
    juce::Slider listenerZSlider;
    std::unique_ptr<SliderAttachment> listenerZAttachment;
    juce::Label listenerZLabel{"listenerZLabel", "Z"};
    juce::Slider sourceLXSlider;
    std::unique_ptr<SliderAttachment> sourceLXAttachment;
    juce::Slider sourceLYSlider;
    std::unique_ptr<SliderAttachment> sourceLYAttachment;
    juce::Slider sourceLZSlider;
    std::unique_ptr<SliderAttachment> sourceLZAttachment;
    juce::Label sourceLZLabel{"sourceLZLabel", "Z"};
    juce::Slider sourceRXSlider;
    std::unique_ptr<SliderAttachment> sourceRXAttachment;
    juce::Slider sourceRYSlider;
    std::unique_ptr<SliderAttachment> sourceRYAttachment;
    juce::Slider sourceRZSlider;
    std::unique_ptr<SliderAttachment> sourceRZAttachment;
    juce::Label sourceRZLabel{"sourceRZLabel", "Z"};

#if !ZELT_AMBISONIC_EDITION
    juce::ComboBox dimensionBox;
    std::unique_ptr<ComboBoxAttachment> dimensionAttachment;
    juce::Label dimensionLabel{"dimensionLabel", "Dim"};
    juce::ComboBox reverbTypeBox;
    std::unique_ptr<ComboBoxAttachment> reverbTypeAttachment;
    juce::Label typeLabel{"typeLabel", "Type"};
    // Read on every paint.
    const std::atomic<float>* dimensionValue = processor.valueTreeState.getRawParameterValue("Dimension");
    const std::atomic<float>* reverbTypeValue = processor.valueTreeState.getRawParameterValue("Reverb type");
#endif

    Gui::XyPad xyPad;
    Gui::XyPad xzPad;
    juce::Label xCaption;
    juce::Label yCaption;
    juce::Label zCaption;
    RoomComponent roomView;
    ParameterToggle updateToggle;
    ZeltLogo logo;
    ZeltKnobLookAndFeel knobLookAndFeel;
    Gui::HorizontalBar leftProgress;
    Gui::HorizontalBar rightProgress;
#if !ZELT_AMBISONIC_EDITION
    bool xzPointsColoured = true;
#endif
    Gui::CachedPicture background;
    // The parameter behind each slider the pads write, for the gestures around their edits.
    std::map<const juce::Slider*, juce::RangedAudioParameter*> padParameters;

    void setupSlider(juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour thumbColour,
                     juce::Colour trackColour);
    void attachLabel(juce::Slider& slider, juce::Label& label);
    void bindPositionSlider(juce::Slider& slider, std::unique_ptr<SliderAttachment>& attachment,
                            const juce::String& parameterID, juce::Slider::SliderStyle style,
                            juce::Colour thumbColour, juce::Label* label);
    struct PadBinding
    {
        juce::Slider* slider;
        int pointIndex;
        int axis;
    };
    void addPad(Gui::XyPad& pad, std::initializer_list<PadBinding> bindings, bool showOrientation);
    juce::RangedAudioParameter* padParameterOf(const juce::Slider& slider) const;

    void paintGradient(juce::Graphics& graphics) const;
    void exportButtonClicked();
    void exportFileChosen(const juce::FileChooser& chooser);

    void suspendAutoUpdate();
    void restoreAutoUpdate();
    bool enginesBusy() const;

    // What the edition builds differently (gui/binaural/, editions/ambisonic/).
    zelt::ZeltKnob& thirdSettingsKnob();
    void addControlsBeforeKnobs();
    void wireOrientationKnob();
    void addControlsBeforePads();
    void addControlsAfterCaptions();
    void addChoiceRow(juce::FlexBox& rightColumn, juce::FlexBox& choiceRow);
    void fillButtonColumn(juce::FlexBox& buttonColumn);
    void updateControlStates();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReverbAudioProcessorEditor)
};
