/*
 * Builds the reverb plugin's editor window and lays it out. The constructor binds knobs and
 * position sliders to the processor's parameter tree, puts the listener and both sources on a
 * top-view pad and a side-view pad that write those same sliders, and adds captions, the two
 * impulse-response progress bars, the room view and the logo. Any drag, whether of a knob, a
 * slider or a pad point, turns the processor's automatic update off while it lasts and then sets
 * it back to the Update toggle's state. padParameters maps each pad-driven slider to its
 * parameter, so that pad edits reach the host as gestures. resized rebuilds the whole flex layout
 * on each call, and paint draws a cached gradient around the room view.
 */
#include "gui/ReverbAudioProcessorEditor.h"

#include "gui/EditorColours.h"
#include "gui/FlexMargin.h"
#include "gui/UserProfileFolder.h"

#include <array>
#include <cmath>
#include <iostream>

using namespace EditorColours;

namespace
{
// Returns an empty flex box running in the given direction; resized starts every row and column it
// builds from one of these.
juce::FlexBox makeBox(juce::FlexBox::Direction direction)
{
    juce::FlexBox box;
    box.flexDirection = direction;
    return box;
}
} // namespace

ReverbAudioProcessorEditor::ReverbAudioProcessorEditor(ReverbAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), exportIrButton(p.valueTreeState, "", cyan),
      roomSizeXKnob(p.valueTreeState, "Room Size X", teal),
      roomSizeYKnob(p.valueTreeState, "Room Size Y", teal),
      roomSizeZKnob(p.valueTreeState, "Room Size Z", teal), dampingKnob(p.valueTreeState, "Damping", green),
      hfDampingKnob(p.valueTreeState, "HF Damping", green),
#if ZELT_AMBISONIC_EDITION
      diffusionKnob(p.valueTreeState, "Diffusion", green),
#else
      stereoWidthKnob(p.valueTreeState, "Stereo Width", green),
#endif
      directLevelKnob(p.valueTreeState, "Direct Level", darkOrange),
      reflectionsLevelKnob(p.valueTreeState, "Reflections Level", darkOrange),
      listenerOKnob(p.valueTreeState, "ListenerO", darkViolet), roomView(p.valueTreeState),
      updateToggle(p.valueTreeState, "Update", cyan),
      leftProgress([this] { return processor.leftRoomIR.getProgress(); }),
      rightProgress([this] { return processor.rightRoomIR.getProgress(); })
{
    // The export button reuses the toggle class. The text set here replaces the identifier text it
    // got at construction, and a click opens the save dialog instead of toggling a parameter.
    addAndMakeVisible(exportIrButton.button);
    exportIrButton.button.setLookAndFeel(&lookAndFeel);
    exportIrButton.button.setButtonText("Export IR");
    exportIrButton.button.onClick = [this] { exportButtonClicked(); };

    addControlsBeforeKnobs();

    for (auto* knob : {&roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob, &dampingKnob, &hfDampingKnob,
                       &thirdSettingsKnob(), &directLevelKnob, &reflectionsLevelKnob})
    {
        addAndMakeVisible(*knob);
        knob->slider.setLookAndFeel(&lookAndFeel);
        // A knob drag pauses the automatic update; on release the update follows the Update toggle
        // again.
        knob->slider.onDragEnd = [this] { restoreAutoUpdate(); };
        knob->slider.onDragStart = [this] { suspendAutoUpdate(); };
    }

    using Style = juce::Slider::SliderStyle;
    bindPositionSlider(listenerXSlider, listenerXAttachment, "ListenerX", Style::LinearHorizontal, darkViolet,
                       nullptr);
    bindPositionSlider(listenerYSlider, listenerYAttachment, "ListenerY", Style::LinearVertical, darkViolet,
                       nullptr);
    bindPositionSlider(listenerZSlider, listenerZAttachment, "ListenerZ", Style::LinearVertical, darkViolet,
                       &listenerZLabel);

    addAndMakeVisible(listenerOKnob);
    listenerOKnob.slider.setLookAndFeel(&lookAndFeel);
    wireOrientationKnob();
    // A full turn of the knob is the orientation's range of -180 to 180 degrees.
    listenerOKnob.slider.setRotaryParameters(-juce::MathConstants<float>::pi, juce::MathConstants<float>::pi,
                                             true);
    // Registered like the position sliders, so that angle edits made on the top pad's head through
    // this knob's slider open and close a gesture on ListenerO.
    padParameters[&listenerOKnob.slider] = processor.valueTreeState.getParameter("ListenerO");

    bindPositionSlider(sourceLXSlider, sourceLXAttachment, "SourceLX", Style::LinearHorizontal, blue,
                       nullptr);
    bindPositionSlider(sourceLYSlider, sourceLYAttachment, "SourceLY", Style::LinearVertical, blue, nullptr);
    bindPositionSlider(sourceLZSlider, sourceLZAttachment, "SourceLZ", Style::LinearVertical, blue,
                       &sourceLZLabel);
    bindPositionSlider(sourceRXSlider, sourceRXAttachment, "SourceRX", Style::LinearHorizontal, red, nullptr);
    bindPositionSlider(sourceRYSlider, sourceRYAttachment, "SourceRY", Style::LinearVertical, red, nullptr);
    bindPositionSlider(sourceRZSlider, sourceRZAttachment, "SourceRZ", Style::LinearVertical, red,
                       &sourceRZLabel);

    addControlsBeforePads();

    // Point 0 is the listener head, 1 the left source and 2 the right source, in the order addPad
    // creates them. Each binding names a slider, a point and an axis: 0 is horizontal, 1 vertical
    // and 2 the head's angle.
    addPad(xyPad,
           {{&listenerXSlider, 0, 0},
            {&listenerYSlider, 0, 1},
            {&listenerOKnob.slider, 0, 2},
            {&sourceLXSlider, 1, 0},
            {&sourceLYSlider, 1, 1},
            {&sourceRXSlider, 2, 0},
            {&sourceRYSlider, 2, 1}},
           true);
    // The side view shares the x sliders with the top view, so a point moved across in one view
    // moves in the other too; it has no rotation binding.
    addPad(xzPad,
           {{&listenerXSlider, 0, 0},
            {&listenerZSlider, 0, 1},
            {&sourceLXSlider, 1, 0},
            {&sourceLZSlider, 1, 1},
            {&sourceRXSlider, 2, 0},
            {&sourceRZSlider, 2, 1}},
           false);

    // Y sits beside the top view, Z beside the side view and X below both, as resized places them.
    const std::pair<juce::Label*, const char*> captions[] = {
        {&xCaption, "X"}, {&yCaption, "Y"}, {&zCaption, "Z"}};
    for (const auto& [caption, text] : captions)
    {
        addAndMakeVisible(*caption);
        caption->setText(text, juce::dontSendNotification);
        caption->setJustificationType(juce::Justification::centred);
    }

    addControlsAfterCaptions();

    addAndMakeVisible(leftProgress);
    addAndMakeVisible(rightProgress);
    addAndMakeVisible(roomView);
    addAndMakeVisible(logo);

    setSize(openingWidth, openingHeight());
    setResizable(true, true);
    // In the opening proportions, so that the layout only scales: at the smallest size every
    // caption, button text and choice still fits and the progress bars keep a track.
    setResizeLimits(minimumWidth, scaledHeight(minimumWidth), maximumWidth, scaledHeight(maximumWidth));
    // With a fixed aspect ratio every resize keeps the opening proportions, which is why both
    // limit pairs above are built with scaledHeight.
    getConstrainer()->setFixedAspectRatio(static_cast<double>(openingWidth) / openingHeight());
}

// Height in opening proportions, rounded. For an opening size of 1200 by 800, a width of 600 gives
// 400.
int ReverbAudioProcessorEditor::scaledHeight(int width)
{
    return juce::roundToInt(static_cast<double>(width) * openingHeight() / openingWidth);
}

ReverbAudioProcessorEditor::~ReverbAudioProcessorEditor() = default;

// The thumb colour fills the thumb and a rotary slider's arc; the track colour is used for the
// track, the background and the rotary outline. The text box below the slider is editable.
void ReverbAudioProcessorEditor::setupSlider(juce::Slider& slider, juce::Slider::SliderStyle style,
                                             juce::Colour thumbColour, juce::Colour trackColour)
{
    slider.setSliderStyle(style);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 100, 20);
    slider.setTextBoxIsEditable(true);
    slider.setColour(juce::Slider::thumbColourId, thumbColour);
    slider.setColour(juce::Slider::rotarySliderFillColourId, thumbColour);
    slider.setColour(juce::Slider::trackColourId, trackColour);
    slider.setColour(juce::Slider::backgroundColourId, trackColour);
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, trackColour);
    addAndMakeVisible(slider);
}

void ReverbAudioProcessorEditor::attachLabel(juce::Slider& slider, juce::Label& label)
{
    addAndMakeVisible(label);
    label.setJustificationType(juce::Justification::centred);
    label.attachToComponent(&slider, false);
}

// Overrides the text box from setupSlider with none. The map entry lets pad edits of this slider
// become gestures. Drag callbacks set here replace any earlier ones.
void ReverbAudioProcessorEditor::bindPositionSlider(juce::Slider& slider,
                                                    std::unique_ptr<SliderAttachment>& attachment,
                                                    const juce::String& parameterID,
                                                    juce::Slider::SliderStyle style, juce::Colour thumbColour,
                                                    juce::Label* label)
{
    setupSlider(slider, style, thumbColour, black);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    attachment = std::make_unique<SliderAttachment>(processor.valueTreeState, parameterID, slider);
    padParameters[&slider] = processor.valueTreeState.getParameter(parameterID);
    if (label != nullptr)
        attachLabel(slider, *label);
    slider.onDragStart = [this] { suspendAutoUpdate(); };
    slider.onDragEnd = [this] { restoreAutoUpdate(); };
}

void ReverbAudioProcessorEditor::addPad(Gui::XyPad& pad, std::initializer_list<PadBinding> bindings,
                                        bool showOrientation)
{
    addAndMakeVisible(pad);
    // The pad writes its sliders; their attachments carry the values to the host, which has to
    // see each edit as a gesture, as it does for the knobs.
    pad.onSliderEditStart = [this](juce::Slider& slider)
    {
        if (auto* parameter = padParameterOf(slider))
            parameter->beginChangeGesture();
    };
    pad.onSliderEditEnd = [this](juce::Slider& slider)
    {
        if (auto* parameter = padParameterOf(slider))
            parameter->endChangeGesture();
    };
    // Every pad gets a head and two thumbs, even the side view, which has no angle binding. A null
    // point is skipped below and gets no press or release callback.
    Gui::DraggablePoint* const points[] = {pad.addHead(darkViolet), pad.addThumb(blue), pad.addThumb(red)};
    for (const auto& binding : bindings)
        pad.bindSlider(binding.slider, binding.pointIndex, binding.axis);
    for (auto* point : points)
        if (point != nullptr)
            point->onRelease = [this] { restoreAutoUpdate(); };
    for (auto* point : points)
        if (point != nullptr)
            point->onPress = [this] { suspendAutoUpdate(); };
    // Only point 0 can be the head. The side view hides its bar because it has no angle to show.
    if (auto* head = dynamic_cast<Gui::Head*>(points[0]))
        head->setShowOrientation(showOrientation);
}

// Returns nullptr for a slider that was never registered, so the pad's edit brackets on such a
// slider open no gesture.
juce::RangedAudioParameter* ReverbAudioProcessorEditor::padParameterOf(const juce::Slider& slider) const
{
    const auto found = padParameters.find(&slider);
    return found != padParameters.end() ? found->second : nullptr;
}

void ReverbAudioProcessorEditor::suspendAutoUpdate()
{
    // Off for the length of a drag; restoreAutoUpdate brings it back.
    processor.autoUpdate = false;
}

void ReverbAudioProcessorEditor::restoreAutoUpdate()
{
    // Restores the toggle's state rather than the value held before the drag, so a toggle flipped
    // during the drag takes effect on release.
    processor.autoUpdate = updateToggle.button.getToggleState();
}

bool ReverbAudioProcessorEditor::enginesBusy() const
{
    // True while either the left or the right impulse response is still being calculated.
    return processor.leftRoomIR.isCalculating() || processor.rightRoomIR.isCalculating();
}

void ReverbAudioProcessorEditor::exportButtonClicked()
{
    // Held as a member because the asynchronous dialog needs its chooser to stay alive until the
    // callback runs. A second click replaces the previous chooser.
    fileChooser = std::make_unique<juce::FileChooser>("Please select the wav you want to save...",
                                                      userProfileFolder(), "*.wav");
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode,
                             [this](const juce::FileChooser& chooser) { exportFileChosen(chooser); });
}

void ReverbAudioProcessorEditor::exportFileChosen(const juce::FileChooser& chooser)
{
    std::cout << "In launchAsync..." << std::endl;
    const auto result = chooser.getResult();
    std::cout << "You choosed \xF0\x9F\x92\xBE " << result.getFullPathName() << std::endl;
    std::cout << "File name without extension: " << result.getFileNameWithoutExtension() << std::endl;
    std::cout << "File extension: " << result.getFileExtension() << std::endl;
    std::cout << "Parent directory: " << result.getParentDirectory().getFullPathName() << std::endl;

    // A dialog closed without a choice gives no folder and no name: writing "_L.wav" beside
    // whatever the empty path resolves to would put files where the user never pointed.
    if (result == juce::File())
        return;

    // Each channel's impulse response goes to its own file, named from the chosen one.
    const auto [left, right] = exportFilesFor(result);
    processor.leftRoomIR.exportIR(left);
    processor.rightRoomIR.exportIR(right);
}

// Drops the chosen extension and appends a channel suffix. For example, "/a/room.aiff" gives
// "/a/room_L.wav" and "/a/room_R.wav", and "/a/room" gives the same pair.
std::pair<juce::File, juce::File> ReverbAudioProcessorEditor::exportFilesFor(const juce::File& chosen)
{
    const auto base =
        chosen.getParentDirectory().getFullPathName() + "/" + chosen.getFileNameWithoutExtension();
    return {juce::File(base + "_L" + ".wav"), juce::File(base + "_R" + ".wav")};
}

void ReverbAudioProcessorEditor::paint(juce::Graphics& graphics)
{
    // The controls in front repaint themselves several times a second, and this runs under each
    // of them that is not opaque: the gradient is drawn once per size and copied after that, and
    // not at all under the room view, whose own picture covers every pixel of its bounds. Most
    // paints are of the room view alone, which then leaves no background to draw.
    if (!roomView.getBounds().contains(graphics.getClipBounds()))
    {
        // The saved state ends the room-view exclusion with this block, so the clip is back to
        // what it was once the block closes.
        const juce::Graphics::ScopedSaveState unclipped(graphics);
        graphics.excludeClipRegion(roomView.getBounds());
        // The size is the picture's whole state, so the gradient is rendered again only after a
        // resize or a change of pixel scale.
        background.draw(graphics, getWidth(), getHeight(),
                        {static_cast<float>(getWidth()), static_cast<float>(getHeight())},
                        [this](juce::Graphics& g) { paintGradient(g); });
    }

    // Runs on every paint, including paints that cover only the room view.
    updateControlStates();
}

void ReverbAudioProcessorEditor::paintGradient(juce::Graphics& graphics) const
{
    // A diagonal gradient: constant along the top-left to bottom-right diagonal, dark in the
    // top-right corner and the base colour in the bottom-left one.
    const auto baseColour = juce::Colour::fromFloatRGBA(0.15f, 0.15f, 0.25f, 1.0f);
    const auto darkColour = baseColour.darker().darker().darker();
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    // diagonal is the length of the top-left to bottom-right diagonal.
    const float diagonal = std::hypot(-w, -h);
    const float quarterTurn = 1.5707964f;
    // Rotating (-w, -h) a quarter turn gives (h, -w). Divided by the diagonal, it is the unit
    // vector across that diagonal, pointing towards the top-right corner.
    const juce::Point<float> across{(std::cos(quarterTurn) * -w - std::sin(quarterTurn) * -h) / diagonal,
                                    (std::sin(quarterTurn) * -w + std::cos(quarterTurn) * -h) / diagonal};
    // reach is how far the top-right corner lies from the diagonal. For w = 3 and h = 4: diagonal
    // 5, across (0.8, -0.6), reach 2.4, so darkEnd is (1.92, -1.44), the projection of the corner
    // (3, 0).
    const float reach = static_cast<float>(getWidth() * getHeight()) / diagonal;
    const auto darkEnd = across * reach;
    // The gradient runs between darkEnd and its mirror image through the top-left origin. The
    // diagonal itself gets the middle colour, and the bottom-left corner, which projects onto
    // -darkEnd, gets the base colour.
    graphics.setGradientFill(juce::ColourGradient(darkColour, darkEnd, baseColour, -darkEnd, false));
    graphics.fillAll();
}

void ReverbAudioProcessorEditor::resized()
{
    using Direction = juce::FlexBox::Direction;
    using juce::FlexItem;

    auto topViewRow = makeBox(Direction::row);
    topViewRow.items.add(FlexItem(yCaption).withFlex(0.1f));
    topViewRow.items.add(FlexItem(xyPad).withFlex(1.0f));

    auto sideViewRow = makeBox(Direction::row);
    sideViewRow.items.add(FlexItem(zCaption).withFlex(0.1f));
    sideViewRow.items.add(FlexItem(xzPad).withFlex(1.0f));

    auto leftColumn = makeBox(Direction::column);
    // flexMargin takes left, right, top and bottom in that order, so here the right and top
    // margins are 10 pixels each.
    leftColumn.items.add(FlexItem(topViewRow).withFlex(1.0f).withMargin(zelt::flexMargin(0, 10, 10, 10)));
    leftColumn.items.add(FlexItem(sideViewRow).withFlex(1.0f).withMargin(zelt::flexMargin(0, 10, 0, 0)));
    leftColumn.items.add(FlexItem(xCaption).withFlex(0.1f));
    // The negative top and bottom margins let each bar's bounds reach 5 pixels past its share on
    // both sides.
    leftColumn.items.add(FlexItem(leftProgress).withFlex(0.113f).withMargin(zelt::flexMargin(0, 0, -5, -5)));
    leftColumn.items.add(FlexItem(rightProgress).withFlex(0.11f).withMargin(zelt::flexMargin(0, 0, -5, -5)));

    auto buttonColumn = makeBox(Direction::column);
    fillButtonColumn(buttonColumn);

    auto viewRow = makeBox(Direction::row);
    viewRow.items.add(FlexItem(roomView).withFlex(1.0f).withMargin(zelt::flexMargin(10, 10, 10, 10)));
    viewRow.items.add(FlexItem(buttonColumn).withFlex(0.4f));

    auto knobRow1 = makeBox(Direction::row);
    auto knobRow2 = makeBox(Direction::row);
    auto knobRow3 = makeBox(Direction::row);
    // Three rows of three knobs. The third row begins with the listener orientation knob.
    const std::pair<juce::FlexBox*, std::array<juce::Component*, 3>> knobRows[] = {
        {&knobRow1, {&roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob}},
        {&knobRow2, {&dampingKnob, &hfDampingKnob, &thirdSettingsKnob()}},
        {&knobRow3, {&listenerOKnob, &directLevelKnob, &reflectionsLevelKnob}}};
    for (const auto& [row, knobs] : knobRows)
        for (auto* knob : knobs)
            row->items.add(FlexItem(*knob).withFlex(1.0f));

    auto rightColumn = makeBox(Direction::column);
    rightColumn.items.add(FlexItem(viewRow).withFlex(0.8f));
    auto choiceRow = makeBox(Direction::row);
    // The choice row is handed over together with the column, to be placed between the view row
    // and the knob rows.
    addChoiceRow(rightColumn, choiceRow);
    for (auto* row : {&knobRow1, &knobRow2, &knobRow3})
        rightColumn.items.add(FlexItem(*row).withFlex(0.5f).withMargin(zelt::flexMargin(0, 0, 0, 10)));

    auto main = makeBox(Direction::row);
    main.items.add(FlexItem(leftColumn).withFlex(0.8f));
    main.items.add(FlexItem(rightColumn).withFlex(1.0f));
    // Only the outermost box is laid out against the editor's bounds; the nested boxes are laid
    // out within the space it gives them.
    main.performLayout(getLocalBounds().toFloat());
}
