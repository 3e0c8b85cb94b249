// The editor of one edition (ZELT_TEST_AMBISONIC) in a real window: layout, the control states
// its paint sets, the hold on recomputation during gestures, and the export dialog.
#include "support/EditorAccess.h"
#include "support/GuiTestSupport.h"
#include "support/PointerInput.h"
#include "support/RealPointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#if ZELT_TEST_AMBISONIC != ZELT_AMBISONIC_EDITION
#error "the test and the editor must be built for the same edition"
#endif

using namespace zelt::test;

namespace
{
// Drives the processor's editor, built for the edition chosen at compile time, in a real desktop
// window, and checks it through EditorAccess and a real pointer. The EditorWindow fixture opens
// the editor. Each test then sets parameters as a host would, pumps the message loop until a paint
// or an expected state arrives, and reads bounds, colours, enabled states and the processor's
// autoUpdate flag. Layout figures are recomputed here rather than read from the editor, and resize
// limits are checked by measuring every control. GestureLog records what a host would see of each
// edit. The export tests drive the framework's own save dialog under a private home folder and
// read what the editor prints to standard output.
constexpr bool ambisonic = ZELT_TEST_AMBISONIC != 0;
// The opening height depends on the edition, 560 pixels for the ambisonic one and 600 otherwise,
// while the width is 640 in both, so the aspect ratio checked later differs between editions too.
constexpr int openingHeight = ambisonic ? 560 : 600;

// Thumb colours the editor's paint gives to enabled and greyed controls; the tests compare them
// exactly, not within a tolerance.
const juce::Colour grey{0xff555555};
const juce::Colour cyan{0xff00ffff};
const juce::Colour green{0xff008000};
const juce::Colour darkViolet{0xff9400d3};
const juce::Colour blue{0xff0000ff};
const juce::Colour red{0xffff0000};

// Reads the thumb colour the slider resolves right now; the editor's paint sets it, so the value
// only means something after a paint has run.
juce::Colour thumbOf(juce::Slider& slider)
{
    return slider.findColour(juce::Slider::thumbColourId);
}

/** A transparent component that counts how often the window paints the area under it. */
struct PaintProbe : juce::Component
{
    // Counts paint calls; tests reset it to zero before a measuring period.
    int paints = 0;
    // Lets mouse events pass through, so a probe placed over a control never changes what the
    // pointer reaches.
    PaintProbe() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
};

/** A processor with its editor in a window on the desktop, as a host shows it. */
class EditorWindow : public ::testing::Test
{
protected:
    // Declared before the editor, so the editor is destroyed first if TearDown has not already
    // removed it.
    ReverbAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    void SetUp() override
    {
        // The processor creates the editor and the fixture takes ownership of it, which is why
        // TearDown tells the processor before deleting it.
        editor.reset(processor.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        // Puts the editor on the desktop as a top-level resizable window with a native peer; real
        // pointer input and real paints need that peer.
        editor->addToDesktop(juce::ComponentPeer::windowIsResizable);
        editor->setVisible(true);
        // Without a showing window and its peer, pointer moves and repaints would reach nothing.
        ASSERT_TRUE(pumpUntil([this] { return editor->isShowing() && editor->getPeer() != nullptr; }));
        // A little more pumping lets the first layout and paint settle before any test reads them.
        pumpMessages(50);
    }

    void TearDown() override
    {
        // SetUp can fail before the editor exists, so the processor is only told when there is
        // one.
        if (editor != nullptr)
            processor.editorBeingDeleted(editor.get());
        // Deleting only after editorBeingDeleted lets the processor drop its reference before the
        // object goes away.
        editor.reset();
    }

    // The reference cast throws std::bad_cast if the processor made another editor type.
    EditorAccess access() { return {dynamic_cast<ReverbAudioProcessorEditor&>(*editor)}; }

    // Sets a parameter in its own units, as a host would: the parameter's range maps the value
    // into 0..1, so Dimension 1.0 selects the second of its two choices, and listeners are
    // notified.
    void setParameter(const juce::String& id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter(id);
        // An unknown id fails the test and returns at once, with the id in the message.
        ASSERT_NE(parameter, nullptr) << id;
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    /** Waits until the window has been painted again after now (the editor paints itself
        before its children, so its paint has then brought the controls in line). */
    void waitForPaint()
    {
        // An empty editor is never painted, so waiting for the probe could only time out; messages
        // are just pumped for a fixed while instead.
        if (editor->getLocalBounds().isEmpty())
        {
            pumpMessages(100); // nothing to paint
            return;
        }
        // One pixel square in the editor's centre, added in front of the other children; once it
        // has been painted, the editor's own paint has run in that same pass.
        PaintProbe probe;
        editor->addAndMakeVisible(probe);
        probe.setBounds(editor->getLocalBounds().withSizeKeepingCentre(1, 1));
        // A full repaint makes sure the probe's area is invalidated.
        editor->repaint();
        // An expectation rather than an assertion, so the probe is still removed after a missing
        // paint and never stays in the editor.
        EXPECT_TRUE(pumpUntil([&] { return probe.paints > 0; })) << "the window was not painted";
        editor->removeChildComponent(&probe);
    }
};

// Compares all four edges with one pixel of tolerance, because the editor rounds its float layout
// to integer bounds; an expected right edge of 284.44 accepts 284 or 285.
void expectNear(juce::Rectangle<int> actual, juce::Rectangle<float> expected, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(actual.getX(), expected.getX(), 1.0f);
    EXPECT_NEAR(actual.getY(), expected.getY(), 1.0f);
    EXPECT_NEAR(actual.getRight(), expected.getRight(), 1.0f);
    EXPECT_NEAR(actual.getBottom(), expected.getBottom(), 1.0f);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Layout

TEST_F(EditorWindow, OpensAtItsSizeAndResizable)
{
    EXPECT_EQ(editor->getWidth(), 640);
    EXPECT_EQ(editor->getHeight(), openingHeight);
    EXPECT_TRUE(editor->isResizable());
    EXPECT_NE(editor->resizableCorner, nullptr) << "a resize corner is shown";
    EXPECT_FALSE(processor.autoUpdate == false) << "opening leaves autoUpdate alone";
}

/** The figures of the layout at a size: the main row splits 0.8 : 1.0, the left column shares
    its whole height (its margins add up to zero) 1 : 1 : 0.1 : 0.113 : 0.11, the right column
    shares the height less its 10-pixel bottom margins among the view row, the choice row (Kelm)
    and three knob rows. */
void expectLayout(EditorAccess editor, float w, float h)
{
    SCOPED_TRACE("window " + juce::String(w) + " x " + juce::String(h));
    // The main row splits 0.8 : 1.0, so the left column gets 0.8/1.8 of the width: 284.44 of 640
    // pixels, leaving 355.56 on the right.
    const float leftWidth = w * 0.8f / 1.8f;
    const float rightWidth = w - leftWidth;

    // Left column.
    const float unit = h / 2.323f;
    // The pad rows lose 10 pixels of width, and the caption takes 0.1 of the row's 1.1 shares:
    // 25.0 of 274.4 pixels at a width of 640.
    const float padRowWidth = leftWidth - 10.0f;
    const float captionWidth = padRowWidth * 0.1f / 1.1f;
    expectNear(editor.yCaption().getBounds(), {0, 10, captionWidth, unit}, "yCaption");
    expectNear(editor.xyPad().getBounds(), {captionWidth, 10, padRowWidth - captionWidth, unit}, "xyPad");
    // The side row starts below the 10-pixel top margin, the first pad row and another 10 pixels.
    const float sideY = 10 + unit + 10;
    expectNear(editor.zCaption().getBounds(), {0, sideY, captionWidth, unit}, "zCaption");
    expectNear(editor.xzPad().getBounds(), {captionWidth, sideY, padRowWidth - captionWidth, unit}, "xzPad");
    const float captionY = sideY + unit;
    expectNear(editor.xCaption().getBounds(), {0, captionY, leftWidth, 0.1f * unit}, "xCaption");
    // The left bar starts 5 pixels above the end of the X caption, and the right bar 10 pixels
    // above the end of the left bar, so those neighbours overlap by that much.
    const float leftBarY = captionY + 0.1f * unit - 5;
    expectNear(editor.leftProgress().getBounds(), {0, leftBarY, leftWidth, 0.113f * unit}, "leftProgress");
    const float rightBarY = leftBarY + 0.113f * unit - 10;
    expectNear(editor.rightProgress().getBounds(), {0, rightBarY, leftWidth, 0.11f * unit}, "rightProgress");

    // Right column.
    const float margins = ambisonic ? 30.0f : 40.0f;
    // The shares are 0.8 for the view row and 0.5 for each of three knob rows, 2.3 in all, plus
    // 0.1 for the choice row in the stereo edition; at 640 × 600 in that edition a share is (600 −
    // 40) / 2.4 = 233.3 pixels.
    const float share = (h - margins) / (ambisonic ? 2.3f : 2.4f);
    const float viewRowHeight = 0.8f * share;
    // The room view takes 1/1.4 of the right width less 20 pixels; the button column gets the rest
    // after a further 10-pixel margin.
    const float viewWidth = (rightWidth - 20) / 1.4f;
    expectNear(editor.roomView().getBounds(), {leftWidth + 10, 10, viewWidth, viewRowHeight - 20},
               "roomView");
    const float buttonsX = leftWidth + 20 + viewWidth;
    const float buttonWidth = w - buttonsX - 10;
    // Three button heights fill the view row less 10 pixels.
    const float buttonHeight = (viewRowHeight - 10) / 3;
    // The editions stack the column differently: the ambisonic one puts the logo first at 5
    // pixels, then Update and Export; the other puts Update and Export first and the logo third,
    // at two button heights plus 5.
    const float updateY = ambisonic ? buttonHeight + 10 : 0;
    const float exportY = updateY + buttonHeight;
    const float logoY = ambisonic ? 5 : 2 * buttonHeight + 5;
    expectNear(editor.updateToggle().button.getBounds(), {buttonsX + 5, updateY, buttonWidth, buttonHeight},
               "update toggle");
    expectNear(editor.exportIrButton().button.getBounds(), {buttonsX + 5, exportY, buttonWidth, buttonHeight},
               "export toggle");
    expectNear(editor.logo().getBounds(), {buttonsX + 5, logoY, buttonWidth, buttonHeight}, "logo");

    // Knob rows start right under the view row, or under the choice row and its 10-pixel gap in
    // the stereo edition.
    float rowY = viewRowHeight;
#if !ZELT_AMBISONIC_EDITION
    const float choiceHeight = 0.1f * share;
    // The two boxes split the right width less 90 pixels 1 : 0.5; the type box starts 40 pixels in
    // and the dimension box 40 pixels after it, which leaves room for their labels.
    const float boxWidth = (rightWidth - 90) / 1.5f;
    expectNear(editor.reverbTypeBox().getBounds(), {leftWidth + 40, rowY, boxWidth, choiceHeight},
               "reverbTypeBox");
    expectNear(editor.dimensionBox().getBounds(),
               {leftWidth + 80 + boxWidth, rowY, boxWidth / 2, choiceHeight}, "dimensionBox");
    // Each label must end before its box begins, so the two never overlap.
    EXPECT_LE(editor.typeLabel().getRight(), editor.reverbTypeBox().getX());
    EXPECT_LE(editor.dimensionLabel().getRight(), editor.dimensionBox().getX());
    EXPECT_TRUE(editor.dimensionLabel().isShowing());
    rowY += choiceHeight + 10;
#endif
    const auto knobs = editor.knobsByRow();
    // Knobs sit three to a row, each a third of the right width; index 4 lands in row 1, column 1,
    // one knob width to the right and 0.5 share + 10 pixels below the first row.
    const float knobWidth = rightWidth / 3;
    for (size_t index = 0; index < knobs.size(); ++index)
    {
        const auto row = static_cast<float>(index / 3);
        const auto column = static_cast<float>(index % 3);
        expectNear(
            knobs[index]->getBounds(),
            {leftWidth + column * knobWidth, rowY + row * (0.5f * share + 10), knobWidth, 0.5f * share},
            knobs[index]->getName().toRawUTF8());
    }

    // The sliders the pads write through never get an area of their own in the window.
    for (auto* slider : editor.positionSliders())
        EXPECT_TRUE(slider->getBounds().isEmpty()) << "position sliders are never laid out";
}

TEST_F(EditorWindow, LayoutAtTheOpeningSize)
{
    auto view = access();
    expectLayout(view, 640, openingHeight);

    // The figures a reader checks first.
    EXPECT_NEAR(view.roomSizeXKnob().getX(), 284, 1);
    EXPECT_NEAR(view.roomSizeXKnob().getWidth() * 3, 356, 3);
#if !ZELT_AMBISONIC_EDITION
    // In the stereo edition at 640 × 600, the view row is 186.7 pixels, the choice row 23.3 and a
    // knob row 116.7.
    EXPECT_NEAR(view.reverbTypeBox().getY(), 187, 1);
    EXPECT_NEAR(view.reverbTypeBox().getHeight(), 23, 1);
    EXPECT_NEAR(view.roomSizeXKnob().getHeight(), 117, 1);
#endif
}

TEST_F(EditorWindow, LayoutFollowsTheWindowSize)
{
    // The figures are recomputed for 900 × 500, well off the opening proportions, so every share
    // is checked at a new ratio.
    editor->setSize(900, 500);
    expectLayout(access(), 900, 500);
}

TEST_F(EditorWindow, ExtremeSizesKeepEveryParameterANumber)
{
    // 1 × 1 and 0 × 0 squeeze every control to nothing and 3000 × 2000 stretches them; each size
    // is followed by a pad gesture before all parameters are read.
    for (const auto size : {juce::Point<int>(1, 1), juce::Point<int>(3000, 2000), juce::Point<int>(0, 0)})
    {
        editor->setSize(size.x, size.y);
        // At 0 × 0, waitForPaint only pumps messages, since nothing can be painted.
        waitForPaint();
        // A gesture on the squeezed pads must not write a non-number either.
        RealPointer mouse;
        // Point 0 of the top view is the listener's head.
        auto& head = EditorAccess::point(access().xyPad(), 0);
        mouse.pressAndDrag(head, {7, -7});
        mouse.release(head, head.getLocalBounds().getCentre());
        pumpMessages(50);
        // Every parameter's normalised value must be finite; a NaN or infinity in any of them
        // fails with that parameter's name.
        for (auto* parameter : processor.getParameters())
            EXPECT_TRUE(std::isfinite(parameter->getValue())) << parameter->getName(100);
    }
}

namespace
{
// Puts each problem on its own line for a readable failure message; an empty list gives an empty
// string.
std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

/** A text fits a width and height in a font when one line of it, squeezed no further than the
    framework squeezes labels (to 0.7 of its width), does. */
bool fits(const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, float squeeze = 0.7f)
{
    // Width is compared after the squeeze, and height with half a pixel of slack: a 100-pixel text
    // fits 70 pixels at 0.7, and a font 14.4 pixels high fits an area 14 high but not 13.
    return font.getStringWidthFloat(text) * squeeze <= static_cast<float>(area.getWidth()) &&
           font.getHeight() <= static_cast<float>(area.getHeight()) + 0.5f;
}

bool labelFits(juce::Label& label)
{
    // Measures against the label's area less the border its look-and-feel insets, in the font that
    // look-and-feel gives it, so a change to either shows up here.
    const auto area = label.getLookAndFeel().getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    return fits(label.getText(), label.getLookAndFeel().getLabelFont(label), area);
}

/** What a user could not see or use at the editor's current size: each entry names a control. */
std::vector<std::string> unusableParts(EditorAccess editor)
{
    // Collects problems instead of failing at the first one, so one call reports every unusable
    // control at a given size.
    std::vector<std::string> problems;
    // Records the text only when the condition is false.
    const auto require = [&problems](bool usable, const juce::String& what)
    {
        if (!usable)
            problems.push_back(what.toStdString());
    };
    const auto window = editor.editor.getLocalBounds();

    // What is laid out side by side: no two of these overlap, and all lie in the window.
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> areas;
    const auto place = [&](const juce::String& name, juce::Rectangle<int> area)
    {
        // Every placed area must lie wholly inside the window's local bounds.
        require(window.contains(area), name + " lies outside the window");
        areas.emplace_back(name, area);
    };

    for (auto* bar : {&editor.leftProgress(), &editor.rightProgress()})
    {
        // The track is drawn 10 pixels inside the bar on every side.
        const auto track = bar->getBounds().reduced(10);
        // A 60 × 24 bar leaves exactly a 40 × 4 track, the least allowed.
        require(track.getHeight() >= 4 && track.getWidth() >= 40, "a progress bar");
        place("a progress bar", track);
    }
    for (auto* pad : {&editor.xyPad(), &editor.xzPad()})
    {
        // Room for a point to travel at least its own size along both axes.
        require(pad->getWidth() >= 60 && pad->getHeight() >= 60, "a position pad");
        place("a position pad", pad->getBounds());
    }
    // The room view and the logo each have their own smallest size: 60 and 20 pixels a side.
    require(editor.roomView().getWidth() >= 60 && editor.roomView().getHeight() >= 60, "the room view");
    place("the room view", editor.roomView().getBounds());
    require(editor.logo().getWidth() >= 20 && editor.logo().getHeight() >= 20, "the logo");
    place("the logo", editor.logo().getBounds());

    for (auto* caption : {&editor.xCaption(), &editor.yCaption(), &editor.zCaption()})
    {
        require(labelFits(*caption), "caption " + caption->getText());
        place("caption " + caption->getText(), caption->getBounds());
    }

    for (auto* toggle : {&editor.updateToggle().button, &editor.exportIrButton().button})
    {
        // The look-and-feel writes the text in the default font inside a fifth of the smaller
        // side's inset, without squeezing.
        const auto inset =
            static_cast<int>(0.2f * static_cast<float>(juce::jmin(toggle->getWidth(), toggle->getHeight())));
        // A squeeze of 1.0 means the text must fit at its natural width.
        require(fits(toggle->getButtonText(), juce::Font(), toggle->getLocalBounds().reduced(inset), 1.0f),
                "button " + toggle->getButtonText());
        place("button " + toggle->getButtonText(), toggle->getBounds());
    }

#if !ZELT_AMBISONIC_EDITION
    for (auto* box : {&editor.reverbTypeBox(), &editor.dimensionBox()})
    {
        // Each item is measured in the box's own font against the text area of the box's child
        // label, less its border.
        const auto font = box->getLookAndFeel().getComboBoxFont(*box);
        // The box shows its text through its first Label child; without one the area stays empty
        // and no item can fit.
        juce::Label* text = nullptr;
        for (auto* child : box->getChildren())
            if ((text = dynamic_cast<juce::Label*>(child)) != nullptr)
                break;
        const auto area =
            text != nullptr
                ? text->getLookAndFeel().getLabelBorderSize(*text).subtractedFrom(text->getBounds())
                : juce::Rectangle<int>();
        // Every item must fit, not only the selected one, since any of them may be shown.
        for (int item = 0; item < box->getNumItems(); ++item)
            require(fits(box->getItemText(item), font, area), "choice " + box->getItemText(item));
        // In the problem list, a box is named after its first item.
        place("choice box " + box->getItemText(0), box->getBounds());
    }
    for (auto* label : {&editor.typeLabel(), &editor.dimensionLabel()})
    {
        require(labelFits(*label), "label " + label->getText());
        place("label " + label->getText(), label->getBounds());
    }
#endif

    for (auto* knob : editor.knobsByRow())
    {
        const auto name = knob->nameLabel.getText();
        require(labelFits(knob->nameLabel), "caption of " + name);
        auto& slider = knob->slider;
        // Asks the knob's own look-and-feel where the dial and the value box go inside the slider.
        const auto layout = slider.getLookAndFeel().getSliderLayout(slider);
        // The dial needs at least 40 pixels in its smaller direction.
        require(juce::jmin(layout.sliderBounds.getWidth(), layout.sliderBounds.getHeight()) >= 40,
                "knob " + name);
        // The value box must be at least 12 pixels high and show the text for the slider's maximum
        // in a 12-point font, 2 pixels in from each side.
        require(layout.textBoxBounds.getHeight() >= 12 &&
                    fits(slider.getTextFromValue(slider.getMaximum()), juce::Font(12.0f),
                         layout.textBoxBounds.reduced(2, 0)),
                "value of " + name);
        place("knob " + name, knob->getBounds());
    }

    // Each pair is compared once, n(n−1)/2 checks for n areas, and an overlap is reported under
    // both names.
    for (size_t first = 0; first < areas.size(); ++first)
        for (size_t second = first + 1; second < areas.size(); ++second)
            require(!areas[first].second.intersects(areas[second].second),
                    areas[first].first + " overlaps " + areas[second].first);
    return problems;
}
} // namespace

// The window keeps its opening proportions between its smallest and largest sizes. A host's
// request is brought within them, and at every size from the smallest to the largest each
// control, caption and both progress bars can be seen and used.
TEST_F(EditorWindow, ResizeLimitsKeepEveryControlUsable)
{
    // The limits come from the editor's constrainer; the rectangles sit at the origin, so contains
    // compares sizes alone.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    const juce::Rectangle<int> smallest(constrainer->getMinimumWidth(), constrainer->getMinimumHeight());
    const juce::Rectangle<int> largest(constrainer->getMaximumWidth(), constrainer->getMaximumHeight());
    const juce::Rectangle<int> opening(640, openingHeight);
    EXPECT_TRUE(largest.contains(opening) && opening.contains(smallest)) << "the opening size is allowed";
    // The ratio must be the opening width over height: 640/600, about 1.067, or 640/560, about
    // 1.143.
    EXPECT_NEAR(constrainer->getFixedAspectRatio(), 640.0 / openingHeight, 1e-9);

    const struct
    {
        juce::Rectangle<int> requested;
        juce::Rectangle<int> expected; // empty: anything within the limits in proportion
    } requests[] = {
        {{150, 120}, smallest}, {{1, 1}, smallest}, {smallest, smallest},    {opening, opening},
        {{900, 300}, {}},       {{700, 1400}, {}},  {{5000, 5000}, largest}, {largest, largest},
    };
    // Requests below the minimum, such as 150 × 120 or 1 × 1, must come out at the smallest size,
    // and ones above the maximum at the largest; 900 × 300 and 700 × 1400 lie off the ratio and
    // only have to land within the limits in proportion.
    for (const auto& request : requests)
    {
        SCOPED_TRACE("requested " + request.requested.toString().toStdString());
        // The request passes through the constrainer, as a host's resize would.
        editor->setBoundsConstrained(request.requested);
        const auto size = editor->getLocalBounds();
        if (!request.expected.isEmpty())
        {
            EXPECT_EQ(size, request.expected);
        }
        EXPECT_TRUE(largest.contains(size) && size.contains(smallest)) << size.toString();
        // The width must equal the height times the opening ratio to within a pixel; at 640/600, a
        // height of 450 needs a width of 480 ± 1.
        EXPECT_NEAR(size.getWidth(), size.getHeight() * 640.0 / openingHeight, 1.0) << size.toString();
        // Measured at every accepted size, so any control that becomes unusable is named in the
        // failure.
        const auto problems = unusableParts(access());
        EXPECT_TRUE(problems.empty()) << size.toString() << ":\n" << joinedLines(problems);
    }
}

// ---------------------------------------------------------------------------------------------
// Wiring

namespace
{
// Knob colours used only by the wiring test.
const juce::Colour teal{0xff008080};
const juce::Colour darkOrange{0xffff8c00};
constexpr float pi = juce::MathConstants<float>::pi;

/** Sets every parameter from the host to a value of its own, so that a control bound to the
    wrong parameter shows another value than its own parameter's. */
void giveEveryParameterItsOwnValue(juce::AudioProcessor& processor)
{
    // Index 0 gets 0.13 and index 1 gets 0.13 + 0.71 × 7/23 ≈ 0.346. Since 7 and 23 share no
    // factor, any 23 consecutive indices get 23 different values, all between 0.13 and about 0.81,
    // so no value sits at either end of a range.
    for (auto* parameter : processor.getParameters())
    {
        const auto index = parameter->getParameterIndex();
        parameter->setValueNotifyingHost(0.13f + 0.71f * static_cast<float>((index * 7) % 23) / 23.0f);
    }
}

// Returns the value in the parameter's own units, or NaN for an unknown id, so a wrong id fails
// every comparison instead of matching zero.
float valueOf(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* parameter = state.getParameter(id);
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : std::nanf("");
}
} // namespace

// How the editor is built: every knob's parameter, colour, drawing and travel, every pad point's
// bindings on both pads, the choices in order, and every text.
TEST_F(EditorWindow, ConstructionMatchesTheWiringTable)
{
    auto view = access();
    // Distinct values go in first, so a control bound to another parameter shows a value other
    // than the expected one.
    giveEveryParameterItsOwnValue(processor);
    // Lets the attachments carry the host's changes to the controls.
    pumpMessages(50);
    auto& state = processor.valueTreeState;

    const struct
    {
        const char* id;
        juce::Colour colour;
        float startAngle, endAngle;
    } knobs[] = {
        // In the order of the three knob rows, left to right.
        {"Room Size X", teal, 1.2f * pi, 2.8f * pi},
        {"Room Size Y", teal, 1.2f * pi, 2.8f * pi},
        {"Room Size Z", teal, 1.2f * pi, 2.8f * pi},
        {"Damping", green, 1.2f * pi, 2.8f * pi},
        {"HF Damping", green, 1.2f * pi, 2.8f * pi},
        {ambisonic ? "Diffusion" : "Stereo Width", green, 1.2f * pi, 2.8f * pi},
        {"ListenerO", darkViolet, -pi, pi},
        {"Direct Level", darkOrange, 1.2f * pi, 2.8f * pi},
        {"Reflections Level", darkOrange, 1.2f * pi, 2.8f * pi},
    };
    // The orientation knob turns a full circle from −π to π; every other knob sweeps from 1.2π to
    // 2.8π, 1.6π of travel, with a gap at the bottom.
    const auto knobControls = view.knobsByRow();
    // Nine table rows mean exactly nine knobs; the assertion stops before either list is indexed
    // past its end.
    ASSERT_EQ(knobControls.size(), std::size(knobs));
    for (size_t index = 0; index < std::size(knobs); ++index)
    {
        const auto& expected = knobs[index];
        auto& knob = *knobControls[index];
        SCOPED_TRACE(expected.id);
        auto* parameter = state.getParameter(expected.id);
        ASSERT_NE(parameter, nullptr);
        // The caption is the parameter's name, cut at 100 characters.
        EXPECT_EQ(knob.nameLabel.getText(), parameter->getName(100));
        EXPECT_NEAR(knob.slider.getValue(), valueOf(state, expected.id), 1e-4) << "bound to its parameter";
        // The slider's range matches the parameter's at both ends.
        EXPECT_EQ(knob.slider.getMinimum(), parameter->getNormalisableRange().start);
        EXPECT_EQ(knob.slider.getMaximum(), parameter->getNormalisableRange().end);
        EXPECT_EQ(knob.slider.findColour(juce::Slider::trackColourId), expected.colour);
        // The outline is the track colour darkened by 2.0.
        EXPECT_EQ(knob.slider.findColour(juce::Slider::rotarySliderOutlineColourId),
                  expected.colour.darker(2.0f));
        EXPECT_NE(dynamic_cast<zelt::ZeltLookAndFeel*>(&knob.slider.getLookAndFeel()), nullptr);
        const auto rotary = knob.slider.getRotaryParameters();
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, expected.startAngle);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, expected.endAngle);
        // Dragging past an end stops there rather than wrapping round.
        EXPECT_TRUE(rotary.stopAtEnd);
    }

    // Point 0 is the listener, 1 the left source, 2 the right; axis 0 across, 1 up, 2 the angle.
    const struct
    {
        bool sideView;
        int point, axis;
        const char* id;
    } bindings[] = {
        {false, 0, 0, "ListenerX"}, {false, 0, 1, "ListenerY"}, {false, 0, 2, "ListenerO"},
        {false, 1, 0, "SourceLX"},  {false, 1, 1, "SourceLY"},  {false, 2, 0, "SourceRX"},
        {false, 2, 1, "SourceRY"},  {true, 0, 0, "ListenerX"},  {true, 0, 1, "ListenerZ"},
        {true, 1, 0, "SourceLX"},   {true, 1, 1, "SourceLZ"},   {true, 2, 0, "SourceRX"},
        {true, 2, 1, "SourceRZ"},
    };
    // Counts the side-view rows so each pad's binding total can be checked: 6 on the side view and
    // 7 on the top view, whose listener also binds its angle.
    size_t sideViewBindings = 0;
    for (const auto& expected : bindings)
    {
        SCOPED_TRACE(std::string(expected.sideView ? "side view " : "top view ") + expected.id);
        sideViewBindings += expected.sideView ? 1 : 0;
        auto& pad = expected.sideView ? view.xzPad() : view.xyPad();
        // Each expected binding must appear exactly once, so none is missing and none is doubled.
        int found = 0;
        for (const auto& binding : pad.bindings)
            if (binding.pointIndex == expected.point && binding.axis == expected.axis)
            {
                ++found;
                EXPECT_NEAR(binding.slider->getValue(), valueOf(state, expected.id), 1e-4)
                    << "bound to its parameter";
                // Only the lower end of the range is compared for pad bindings.
                EXPECT_EQ(binding.slider->getMinimum(),
                          state.getParameter(expected.id)->getNormalisableRange().start);
            }
        EXPECT_EQ(found, 1);
    }
    EXPECT_EQ(view.xzPad().bindings.size(), sideViewBindings);
    EXPECT_EQ(view.xyPad().bindings.size(), std::size(bindings) - sideViewBindings);
    // Three points on each pad: the listener and the two sources.
    EXPECT_EQ(view.xyPad().getNumPoints(), 3);
    EXPECT_EQ(view.xzPad().getNumPoints(), 3);

    std::vector<std::pair<juce::String, juce::String>> texts = {
        {view.updateToggle().button.getButtonText(), "Update"},
        {view.exportIrButton().button.getButtonText(), "Export IR"},
        {view.xCaption().getText(), "X"},
        {view.yCaption().getText(), "Y"},
        {view.zCaption().getText(), "Z"},
    };
#if !ZELT_AMBISONIC_EDITION
    texts.push_back({view.typeLabel().getText(), "Type"});
    texts.push_back({view.dimensionLabel().getText(), "Dim"});
    const struct
    {
        juce::ComboBox& box;
        const char* id;
        juce::StringArray items;
    } choices[] = {
        {view.reverbTypeBox(), "Reverb type", {"XY", "MS with Cardio", "MS with Omni", "Binaural"}},
        {view.dimensionBox(), "Dimension", {"2", "3"}},
    };
    for (const auto& choice : choices)
    {
        SCOPED_TRACE(choice.id);
        juce::StringArray items;
        for (int item = 0; item < choice.box.getNumItems(); ++item)
            items.add(choice.box.getItemText(item));
        EXPECT_EQ(items, choice.items);
        // The shown item is the parameter's choice, counted in item order.
        EXPECT_EQ(choice.box.getSelectedItemIndex(), juce::roundToInt(valueOf(state, choice.id)));
    }
#endif
    for (const auto& [actual, expected] : texts)
        EXPECT_EQ(actual, expected);
}

// ---------------------------------------------------------------------------------------------
// Painting

TEST_F(EditorWindow, GradientCornersOfASquareWindow)
{
    editor->setSize(400, 400);
    // Paints only the editor's background, without children, into a cleared image the size of the
    // window.
    juce::Image image(juce::Image::ARGB, 400, 400, true, juce::SoftwareImageType());
    {
        juce::Graphics graphics(image);
        access().paintBackground(graphics);
    }
    // Each colour channel may be off by one step from gradient rounding, but alpha must be fully
    // opaque.
    const auto close = [](juce::Colour actual, juce::Colour expected)
    {
        return std::abs(actual.getRed() - expected.getRed()) <= 1 &&
               std::abs(actual.getGreen() - expected.getGreen()) <= 1 &&
               std::abs(actual.getBlue() - expected.getBlue()) <= 1 && actual.getAlpha() == 255;
    };
    // The two colours sit in the top-right and bottom-left corners; the other diagonal, centre
    // included, is equally far from both and so gets one colour.
    EXPECT_TRUE(close(image.getPixelAt(399, 0), juce::Colour(0xff0d0d16)))
        << image.getPixelAt(399, 0).toDisplayString(true);
    EXPECT_TRUE(close(image.getPixelAt(0, 399), juce::Colour(0xff262640)))
        << image.getPixelAt(0, 399).toDisplayString(true);
    EXPECT_TRUE(close(image.getPixelAt(0, 0), image.getPixelAt(399, 399)));
    EXPECT_TRUE(close(image.getPixelAt(200, 200), image.getPixelAt(0, 0))) << "the diagonal has one colour";
}

/** The editor painted at a pixel scale over an image filled with `underneath`, within `area` only
    when it is given, as the window paints the controls' repaints. */
juce::Image paintEditor(juce::Component& editor, float scale, juce::Colour underneath,
                        std::optional<juce::RectangleList<int>> area = {})
{
    // The image is the editor's size times the scale, rounded: 640 × 600 at scale 2 gives 1280 ×
    // 1200.
    juce::Image image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(editor.getWidth()) * scale),
                      juce::roundToInt(static_cast<float>(editor.getHeight()) * scale), false,
                      juce::SoftwareImageType());
    // Filled with a known colour, so any pixel the editor leaves unpainted keeps it.
    image.clear(image.getBounds(), underneath);
    juce::Graphics graphics(image);
    // Scales all drawing, as on a display with that pixel density.
    graphics.addTransform(juce::AffineTransform::scale(scale));
    // The clip restricts painting to the given rectangles, like the window's paint of a repaint
    // region.
    if (area)
        graphics.reduceClipRegion(*area);
    // Paints the editor and all its children, ignoring the editor's alpha.
    editor.paintEntireComponent(graphics, true);
    return image;
}

// The timers repaint the room view and the bars alone; the window then paints only their area,
// and it has to come out as it does when the whole window is painted: every pixel painted (the
// editor leaves out its background under the room view), the kept pictures in their places.
TEST_F(EditorWindow, ARepaintOfTheTimedControlsShowsWhatTheWholeWindowShows)
{
    // A first full paint puts the controls' paint-time states in place before any image is taken.
    waitForPaint();
    auto view = access();
    const auto room = view.roomView().getBounds();
    const auto left = view.leftProgress().getBounds();
    const auto right = view.rightProgress().getBounds();
    const auto areas = [](std::initializer_list<juce::Rectangle<int>> rectangles)
    {
        juce::RectangleList<int> list;
        for (const auto& rectangle : rectangles)
            list.add(rectangle);
        return list;
    };
    // A little beyond a control too, where the editor's background shows; and the room view with
    // both bars, as one paint of the window draws them when their timers fire together.
    const std::pair<const char*, juce::RectangleList<int>> repaints[] = {
        {"room view", areas({room})},
        {"room view and beyond", areas({room.expanded(4)})},
        {"left bar and beyond", areas({left.expanded(4)})},
        {"right bar and beyond", areas({right.expanded(4)})},
        {"room view and both bars", areas({room, left, right})},
    };
    // Scale 2 checks that the clip and the pictures' positions still hold at doubled pixel
    // density.
    for (const float scale : {1.0f, 2.0f})
    {
        // The whole window is painted over green and each part over magenta, so a pixel left
        // unpainted in either image shows different colours and always counts as differing.
        const auto whole = paintEditor(*editor, scale, juce::Colours::green);
        for (const auto& [name, area] : repaints)
        {
            SCOPED_TRACE(name);
            SCOPED_TRACE(scale);
            const auto part = paintEditor(*editor, scale, juce::Colours::magenta, area);
            int differing = 0;
            int compared = 0;
            for (const auto& rectangle : area)
            {
                // The area's rectangles in image pixels, rounded outward; a rectangle at x 10 with
                // width 5 covers pixels 20 to 29 at scale 2.
                const auto pixels = (rectangle.toFloat() * scale).getSmallestIntegerContainer();
                for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                    for (int x = pixels.getX(); x < pixels.getRight(); ++x, ++compared)
                        if (part.getPixelAt(x, y) != whole.getPixelAt(x, y))
                            ++differing;
            }
            EXPECT_EQ(differing, 0) << "of " << compared << " pixels";
        }
    }
}

#if !ZELT_AMBISONIC_EDITION
// One combination of the host's settings for the paint-state test.
struct PaintCase
{
    int dimension;     // 2 or 3
    bool binauralType; // "Reverb type" Binaural or XY
};

// Runs the fixture once for each PaintCase.
class PaintStates : public EditorWindow, public ::testing::WithParamInterface<PaintCase>
{
};

TEST_P(PaintStates, ControlsFollowTheSettingsSetByTheHost)
{
    const auto [dimension, binauralType] = GetParam();
    auto view = access();
    // Start from the other dimension, so the switch itself is seen.
    setParameter("Dimension", dimension == 3 ? 0.0f : 1.0f);
    // Painting once in the starting state means the next paint has to switch every dependent
    // control.
    waitForPaint();
    setParameter("Dimension", dimension == 3 ? 1.0f : 0.0f);
    // Choice parameters are set by item index in the box's order: 3 is Binaural and 0 is XY.
    setParameter("Reverb type", binauralType ? 3.0f : 0.0f);
    waitForPaint();

    const bool three = dimension == 3;
    EXPECT_TRUE(view.roomSizeXKnob().slider.isEnabled());
    EXPECT_EQ(thumbOf(view.roomSizeXKnob().slider), cyan);
    EXPECT_EQ(thumbOf(view.roomSizeYKnob().slider), cyan);
    // The Z controls are live only in three dimensions: the Z knob, the side view and the
    // listener's Z slider are enabled then and greyed otherwise.
    EXPECT_EQ(view.roomSizeZKnob().slider.isEnabled(), three);
    EXPECT_EQ(thumbOf(view.roomSizeZKnob().slider), three ? cyan : grey);
    EXPECT_EQ(view.xzPad().isEnabled(), three);
    EXPECT_EQ(view.listenerZSlider().isEnabled(), three);
    EXPECT_EQ(thumbOf(view.listenerZSlider()), three ? darkViolet : grey);
    // The side view's points in point order: listener, left source, right source.
    const juce::Colour own[] = {darkViolet, blue, red};
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(EditorAccess::point(view.xzPad(), index).colour, three ? own[index] : grey)
            << "point " << index;
    EXPECT_TRUE(view.xyPad().isEnabled());
    // The top view stays enabled and coloured in both dimensions.
    EXPECT_EQ(EditorAccess::point(view.xyPad(), 1).colour, blue) << "the top view keeps its colours";

    // The third settings knob is greyed for the Binaural type and live for XY.
    EXPECT_EQ(view.thirdSettingsKnob().slider.isEnabled(), !binauralType) << "stereo width";
    EXPECT_EQ(thumbOf(view.thirdSettingsKnob().slider), binauralType ? grey : green);
}

// Test names follow the case, such as Dimension2XY or Dimension3Binaural.
INSTANTIATE_TEST_SUITE_P(Settings, PaintStates,
                         ::testing::Values(PaintCase{2, false}, PaintCase{2, true}, PaintCase{3, false},
                                           PaintCase{3, true}),
                         [](const ::testing::TestParamInfo<PaintCase>& paintCase)
                         {
                             return "Dimension" + std::to_string(paintCase.param.dimension) +
                                    (paintCase.param.binauralType ? "Binaural" : "XY");
                         });
#endif

TEST_F(EditorWindow, RoomSizeKnobsAreGreyWhileAnEngineComputes)
{
    auto view = access();
#if !ZELT_AMBISONIC_EDITION
    // Three dimensions, so the Z knob is live too and one check covers all three room-size knobs.
    setParameter("Dimension", 1.0f);
#endif
    // Starts the engines at 48 kHz with 512-sample blocks.
    processor.prepareToPlay(48000.0, 512);
    // True only when all three room-size knobs have the given enabled state and thumb colour.
    const auto allRoomKnobs = [&](bool enabled, juce::Colour colour)
    {
        for (auto* knob : {&view.roomSizeXKnob(), &view.roomSizeYKnob(), &view.roomSizeZKnob()})
            if (knob->slider.isEnabled() != enabled || thumbOf(knob->slider) != colour)
                return false;
        return true;
    };
    // The bigger the room, the longer the computation: long enough to be seen between paints.
    setParameter("Room Size X", 20.0f);
    setParameter("Damping", 0.02f);
    // A loaded machine may take seconds to start the workers and to paint.
    ASSERT_TRUE(
        pumpUntil([&] { return processor.leftRoomIR.isCalculating() && allRoomKnobs(false, grey); }, 30000))
        << "grey and disabled while computing";
    // Waits until neither engine is computing any more.
    ASSERT_TRUE(pumpUntil(
        [&] { return !processor.leftRoomIR.isCalculating() && !processor.rightRoomIR.isCalculating(); },
        60000));
    EXPECT_TRUE(pumpUntil([&] { return allRoomKnobs(true, cyan); }, 30000)) << "enabled and cyan afterwards";
    processor.releaseResources();
}

TEST_F(EditorWindow, AnIdleWindowDoesNotRepaintItsSideView)
{
    auto view = access();
#if !ZELT_AMBISONIC_EDITION
    setParameter("Dimension", 0.0f); // two dimensions: every paint re-applies the grey points
#endif
    waitForPaint();
    PaintProbe probe;
    editor->addAndMakeVisible(probe);
    probe.setBounds(view.xzPad().getBounds().withSizeKeepingCentre(4, 4) + juce::Point<int>(0, 0));
    // Over every point of the side view.
    juce::Rectangle<int> points;
    // Union of the points' bounds in the pad's coordinates; shifted by the pad's position, it
    // covers all of them in the editor's coordinates.
    for (int index = 0; index < view.xzPad().getNumPoints(); ++index)
        points = points.getUnion(EditorAccess::point(view.xzPad(), index).getBoundsInParent());
    probe.setBounds(points + view.xzPad().getPosition());
    // Paints already requested finish before counting starts.
    pumpMessages(200);
    probe.paints = 0;
    pumpMessages(1000);
    // At most two paints are allowed over the counting period.
    EXPECT_LE(probe.paints, 2) << "nothing moves, so the side view's points are not repainted";
}

// ---------------------------------------------------------------------------------------------
// Gestures

class Gestures : public EditorWindow, public ::testing::WithParamInterface<bool>
{
protected:
    // Sets the Update toggle synchronously, then pumps so its listeners have acted.
    void setUpdateToggle(bool on)
    {
        access().updateToggle().button.setToggleState(on, juce::sendNotificationSync);
        pumpMessages(20);
    }
};

TEST_P(Gestures, KnobDragsHoldBackRecomputation)
{
    const bool updateOn = GetParam();
    setUpdateToggle(updateOn);
    auto view = access();
    RealPointer mouse;
    int knobIndex = 0;
    for (auto* knob : view.knobsByRow())
    {
        SCOPED_TRACE("knob " + std::to_string(knobIndex++));
        // In the ambisonic edition the orientation knob's drag leaves autoUpdate as it was.
        const bool orientation = knob == &view.listenerOKnob();
        const bool leftAlone = ambisonic && orientation;
        // autoUpdate starts opposite to the toggle, so both its clearing during the drag and its
        // restoring on release can be seen.
        processor.autoUpdate = !updateOn;
        const auto before = knob->slider.getValue();
        // Grab the knob itself, not its value box.
        auto& slider = knob->slider;
        // Pressing at the dial's centre, taken from the slider layout, misses the value box.
        const auto knobCentre = slider.getLookAndFeel().getSliderLayout(slider).sliderBounds.getCentre();
        mouse.press(slider, knobCentre);
        // Four 8-pixel steps upward, 32 pixels in all.
        for (int step = 1; step <= 4; ++step)
            mouse.dragTo(slider, knobCentre - juce::Point<int>(0, 8 * step));
        EXPECT_NE(knob->slider.getValue(), before) << "the drag moved the knob";
        // During the drag, autoUpdate is false, holding back recomputation.
        EXPECT_EQ(processor.autoUpdate, leftAlone ? !updateOn : false);
        mouse.release(slider, knobCentre - juce::Point<int>(0, 32));
        // On release, autoUpdate takes the toggle's state, not the value it had before the press.
        EXPECT_EQ(processor.autoUpdate, leftAlone ? !updateOn : updateOn);
    }
}

TEST_P(Gestures, PadPointPressesHoldBackRecomputation)
{
    const bool updateOn = GetParam();
    setUpdateToggle(updateOn);
#if !ZELT_AMBISONIC_EDITION
    setParameter("Dimension", 1.0f);
#endif
    waitForPaint();
    auto view = access();
    RealPointer mouse;
    for (auto* pad : {&view.xyPad(), &view.xzPad()})
        for (int index = 0; index < pad->getNumPoints(); ++index)
        {
            SCOPED_TRACE(index);
            auto& point = EditorAccess::point(*pad, index);
            // The points may overlap: bring this one to the front, as a user would pick it.
            point.toFront(false);
            // Starting opposite to the toggle makes both the clearing on press and the restoring
            // on release visible.
            processor.autoUpdate = !updateOn;
            const auto centre = point.getLocalBounds().getCentre();
            // Hovering first makes the press land on this point, as it would for a user.
            mouse.moveTo(point, centre);
            mouse.press(point, centre);
            EXPECT_FALSE(processor.autoUpdate);
            mouse.release(point, centre);
            EXPECT_EQ(processor.autoUpdate, updateOn);
        }
}

// Test names end in UpdateOn or UpdateOff.
INSTANTIATE_TEST_SUITE_P(Update, Gestures, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& update)
                         { return update.param ? "UpdateOn" : "UpdateOff"; });

TEST_F(EditorWindow, UpdateClickTakesEffectOnlyInTheAmbisonicEdition)
{
    auto view = access();
    RealPointer mouse;
    auto& button = view.updateToggle().button;
    // The Update toggle starts on.
    ASSERT_TRUE(button.getToggleState());
    processor.autoUpdate = true;
    const auto centre = button.getLocalBounds().getCentre();
    mouse.moveTo(button, centre);
    mouse.press(button, centre);
    mouse.release(button, centre);
    pumpMessages(20);
    EXPECT_FALSE(button.getToggleState());
    // The toggle writes the Update parameter through its attachment, 0 when off.
    EXPECT_EQ(processor.valueTreeState.getRawParameterValue("Update")->load(), 0.0f);
    EXPECT_EQ(processor.autoUpdate, !ambisonic) << "the ambisonic click copies the state at once";
    // A second click turns it back on, after which autoUpdate is true in both editions.
    mouse.press(button, centre);
    mouse.release(button, centre);
    pumpMessages(20);
    EXPECT_TRUE(processor.autoUpdate);
}

TEST_F(EditorWindow, ListenerDraggedInTheTopViewMovesInTheSideView)
{
    auto view = access();
#if !ZELT_AMBISONIC_EDITION
    setParameter("Dimension", 1.0f);
#endif
    waitForPaint();
    RealPointer mouse;
    auto& head = EditorAccess::point(view.xyPad(), 0);
    auto& sideHead = EditorAccess::point(view.xzPad(), 0);
    // Brought to the front so the pointer reaches the head rather than a source lying over it.
    head.toFront(false);
    const auto before = processor.valueTreeState.getRawParameterValue("ListenerX")->load();
    const auto sideBefore = sideHead.getX();
    // 60 pixels to the left, which lowers ListenerX.
    mouse.pressAndDrag(head, {-60, 0});
    mouse.release(head, head.getLocalBounds().getCentre());
    // Move the pointer away: a point under the pointer does not follow its sliders.
    mouse.moveTo(*editor, {1, 1});
    // Waits until the side view's head has moved from where it was.
    ASSERT_TRUE(pumpUntil([&] { return sideHead.getX() != sideBefore; }));
    EXPECT_LT(processor.valueTreeState.getRawParameterValue("ListenerX")->load(), before);
    // Both pads are equally wide; the side view places its point from the value, which the
    // parameter snaps to its step.
    EXPECT_NEAR(sideHead.getX(), head.getX(), 3);
}

namespace
{
/** What a host sees of the editor's edits, as the framework passes them to a host: every
    parameter change and every gesture's begin and end. Notes a change outside an open gesture of
    its parameter, a gesture begun twice and an end without a begin. Message thread only. */
class GestureLog : public juce::AudioProcessorListener
{
public:
    // Registers with the processor for its lifetime.
    explicit GestureLog(juce::AudioProcessor& processorToWatch) : processor(processorToWatch)
    {
        processor.addListener(this);
    }
    // Unregisters on destruction, so the processor keeps no pointer to a destroyed log.
    ~GestureLog() override { processor.removeListener(this); }

    // Counts the change and notes it when no gesture of that parameter is open.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        ++changes[index];
        // A parameter not seen before reads zero, since the map creates its entry on first use.
        if (open[index] == 0)
            faults.push_back("change of " + nameOf(index) + " outside a gesture");
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++gestures[index];
        // Post-increment: the first begin sees 0 and opens the gesture; a second begin before an
        // end sees 1 and is noted.
        if (open[index]++ > 0)
            faults.push_back("gesture of " + nameOf(index) + " begun inside another");
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        // An end with nothing open is noted and leaves the count at −1, so allClosed fails from
        // then on too.
        if (open[index]-- == 0)
            faults.push_back("gesture of " + nameOf(index) + " ended without a begin");
    }

    // An unknown name fails the test and reads index −1, which counts 0.
    int gesturesOf(const juce::String& name) { return gestures[indexOf(name)]; }
    int changesOf(const juce::String& name) { return changes[indexOf(name)]; }
    bool allClosed() const
    {
        return std::all_of(open.begin(), open.end(), [](const auto& entry) { return entry.second == 0; });
    }
    int totalChanges() const
    {
        int total = 0;
        for (const auto& entry : changes)
            total += entry.second;
        return total;
    }
    int totalGestures() const
    {
        int total = 0;
        for (const auto& entry : gestures)
            total += entry.second;
        return total;
    }

    // Public, so tests can print every fault at once.
    std::vector<std::string> faults;

private:
    // Name of the parameter at an index, cut at 100 characters.
    std::string nameOf(int index) const
    {
        return processor.getParameters()[index]->getName(100).toStdString();
    }
    int indexOf(const juce::String& name) const
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName(100) == name)
                return parameter->getParameterIndex();
        ADD_FAILURE() << "no parameter " << name;
        return -1;
    }

    juce::AudioProcessor& processor;
    // Open gestures per parameter index: 1 while one is open, more when begun again, negative
    // after an extra end.
    std::map<int, int> open;
    std::map<int, int> gestures;
    std::map<int, int> changes;
};

/** Rests the real pointer on a point, in front of the points it may overlap. */
bool restOn(juce::Component& point)
{
    // Brings the point to the front so the pointer hits it, then moves the real pointer to its
    // centre and waits for the hover to register.
    point.toFront(false);
    // Fails when the move fails or the point never reports the pointer over it.
    return movePointerToCentreOf(point) && pumpUntil([&] { return point.isMouseOver(); });
}
} // namespace

// Pad drags, wheel turns and resets reach the host inside gestures: a drag is one gesture of its
// point's position parameters from press to release, each wheel step and each reset one of the
// angle; knob drags and toggles already were.
TEST_F(EditorWindow, EveryEditReachesTheHostInsideAGesture)
{
    auto view = access();
#if !ZELT_AMBISONIC_EDITION
    setParameter("Dimension", 1.0f);
#endif
    waitForPaint();
    // Created after setup, so only this test's edits are counted.
    GestureLog log(processor);
    RealPointer mouse;

    const struct
    {
        Gui::XyPad& pad;
        int point;
        const char* horizontal;
        const char* vertical;
    } drags[] = {
        {view.xyPad(), 0, "ListenerX", "ListenerY"}, {view.xyPad(), 1, "SourceLX", "SourceLY"},
        {view.xyPad(), 2, "SourceRX", "SourceRY"},   {view.xzPad(), 0, "ListenerX", "ListenerZ"},
        {view.xzPad(), 1, "SourceLX", "SourceLZ"},   {view.xzPad(), 2, "SourceRX", "SourceRZ"},
    };
    // Expected gesture counts add up across rows: ListenerX, SourceLX and SourceRX are dragged on
    // both pads, so theirs reach 2.
    std::map<juce::String, int> expectedGestures;
    for (const auto& drag : drags)
    {
        SCOPED_TRACE(drag.vertical);
        auto& point = EditorAccess::point(drag.pad, drag.point);
        ASSERT_TRUE(restOn(point));
        const auto changesBefore = log.changesOf(drag.horizontal) + log.changesOf(drag.vertical);
        // A drag of 12 right and 8 down moves both axes, so each of the two parameters gets one
        // gesture and at least one change.
        mouse.pressAndDrag(point, {12, 8});
        mouse.release(point, point.getLocalBounds().getCentre());
        for (const auto* name : {drag.horizontal, drag.vertical})
            EXPECT_EQ(log.gesturesOf(name), ++expectedGestures[name]) << name;
        EXPECT_GT(log.changesOf(drag.horizontal) + log.changesOf(drag.vertical), changesBefore);
        EXPECT_EQ(log.gesturesOf("ListenerO"), 0) << "a drag leaves the angle alone";
    }

    // The top view's head takes the wheel and the double-click next.
    auto& head = EditorAccess::point(view.xyPad(), 0);
    ASSERT_TRUE(restOn(head));
    // Gestures of every parameter but the angle, kept so the double-click's extra position
    // gestures can be counted apart.
    const auto positionGestures = log.totalGestures() - log.gesturesOf("ListenerO");
    // Three wheel steps give three gestures and three changes of the angle.
    ASSERT_TRUE(turnWheel(true, 3));
    EXPECT_TRUE(pumpUntil([&] { return log.gesturesOf("ListenerO") == 3; })) << log.gesturesOf("ListenerO");
    EXPECT_EQ(log.changesOf("ListenerO"), 3);
    // The double-click resets the angle to 0 in one gesture; each of its two presses also opens
    // and closes the head's two position gestures, 4 more.
    ASSERT_TRUE(doubleClick());
    EXPECT_TRUE(pumpUntil(
        [&] { return processor.valueTreeState.getRawParameterValue("ListenerO")->load() == 0.0f; }));
    EXPECT_EQ(log.gesturesOf("ListenerO"), 4) << "one gesture for the reset";
    EXPECT_EQ(log.totalGestures() - log.gesturesOf("ListenerO"), positionGestures + 4)
        << "the double-click's two presses, each of the head's two position parameters";

    // The knobs and toggles, through the framework's own attachments.
    auto& knob = view.roomSizeYKnob().slider;
    // The dial's centre, so the press misses the value box.
    const auto knobCentre = knob.getLookAndFeel().getSliderLayout(knob).sliderBounds.getCentre();
    mouse.press(knob, knobCentre);
    mouse.dragTo(knob, knobCentre - juce::Point<int>(0, 20));
    mouse.release(knob, knobCentre - juce::Point<int>(0, 20));
    // One gesture from press to release, through the framework's slider attachment.
    EXPECT_EQ(log.gesturesOf("Room Size Y"), 1);
    mouse.click(view.updateToggle().button);
    EXPECT_TRUE(pumpUntil([&] { return log.gesturesOf("Update") == 1; }));

    // Late callbacks arrive before the log is judged.
    pumpMessages(50);
    EXPECT_TRUE(log.faults.empty()) << joinedLines(log.faults);
    EXPECT_TRUE(log.allClosed());
}

#if !ZELT_AMBISONIC_EDITION
// In two dimensions the side view is greyed, and neither it nor its points take the mouse: a
// press, a drag, the wheel and a double-click change nothing and hold nothing back.
TEST_F(EditorWindow, GreyedSideViewIgnoresTheMouse)
{
    auto view = access();
    // 0 selects two dimensions, which greys the side view.
    setParameter("Dimension", 0.0f);
    waitForPaint();
    ASSERT_FALSE(view.xzPad().isEnabled());
    // Normalised values of all parameters in index order, compared at the end.
    std::vector<float> before;
    for (auto* parameter : processor.getParameters())
        before.push_back(parameter->getValue());
    GestureLog log(processor);
    RealPointer mouse;
    // Set true, so a press that cleared it would show.
    processor.autoUpdate = true;

    for (int index = 0; index < view.xzPad().getNumPoints(); ++index)
    {
        SCOPED_TRACE(index);
        auto& point = EditorAccess::point(view.xzPad(), index);
        const auto place = point.getPosition();
        ASSERT_TRUE(restOn(point));
        mouse.pressAndDrag(point, {25, -15});
        EXPECT_TRUE(processor.autoUpdate) << "a press holds nothing back";
        // The drag does not move the point.
        EXPECT_EQ(point.getPosition(), place);
        mouse.release(point, point.getLocalBounds().getCentre());
        ASSERT_TRUE(point.isMouseOver()) << "the wheel and the double-click go to the point";
        // Two wheel steps, then a double-click, both on the greyed point.
        ASSERT_TRUE(turnWheel(true, 2));
        ASSERT_TRUE(doubleClick());
        pumpMessages(100);
        EXPECT_EQ(point.getPosition(), place);
    }
    // A drag across the greyed pad itself.
    mouse.pressAndDrag(view.xzPad(), {40, 20});
    mouse.release(view.xzPad(), view.xzPad().getLocalBounds().getCentre());
    pumpMessages(100);

    // Nothing reached the host: no change and no gesture.
    EXPECT_EQ(log.totalChanges(), 0);
    EXPECT_EQ(log.totalGestures(), 0);
    EXPECT_TRUE(processor.autoUpdate);
    for (auto* parameter : processor.getParameters())
        EXPECT_EQ(parameter->getValue(), before[static_cast<size_t>(parameter->getParameterIndex())])
            << parameter->getName(100);
}
#endif

// ---------------------------------------------------------------------------------------------
// Export

TEST(ExportFiles, NamedAfterTheChosenFileWithoutItsExtension)
{
    // The stem keeps every dot but the one before the last extension, and both files are .wav even
    // for an .aiff or extension-less choice.
    const struct
    {
        const char* chosen;
        const char* left;
        const char* right;
    } cases[] = {
        {"/tmp/ir/room.wav", "/tmp/ir/room_L.wav", "/tmp/ir/room_R.wav"},
        {"/tmp/ir/room", "/tmp/ir/room_L.wav", "/tmp/ir/room_R.wav"},
        {"/tmp/ir/my.room.wav", "/tmp/ir/my.room_L.wav", "/tmp/ir/my.room_R.wav"},
        {"/tmp/ir/hall.aiff", "/tmp/ir/hall_L.wav", "/tmp/ir/hall_R.wav"},
    };
    for (const auto& c : cases)
    {
        const auto [left, right] = ReverbAudioProcessorEditor::exportFilesFor(juce::File(c.chosen));
        EXPECT_EQ(left.getFullPathName(), c.left);
        EXPECT_EQ(right.getFullPathName(), c.right);
    }
}

namespace
{
/** The framework's own save dialog (no desktop dialog program is installed on the test
    machines), found among the windows on the desktop. */
juce::FileChooserDialogBox* openDialog()
{
    // Returns the first showing FileChooserDialogBox among the desktop's top-level windows, or
    // null when none is showing.
    auto& desktop = juce::Desktop::getInstance();
    for (int index = 0; index < desktop.getNumComponents(); ++index)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(index)))
            if (dialog->isShowing())
                return dialog;
    return nullptr;
}

// Depth-first search: each child is tested before its own children, and those before its later
// siblings; an empty predicate accepts the first child of the type.
template<typename Type>
Type* findChild(juce::Component& parent, std::function<bool(Type&)> matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*>(child))
            if (!matches || matches(*typed))
                return typed;
        if (auto* found = findChild<Type>(*child, matches))
            return found;
    }
    return nullptr;
}

bool desktopDialogProgramInstalled()
{
    // Checks two fixed paths only.
    return juce::File("/usr/bin/zenity").exists() || juce::File("/usr/bin/kdialog").exists();
}

/** Collects what the process writes to the standard output stream. */
class CapturedOutput
{
public:
    // Swaps std::cout's buffer for the string stream's and keeps the old one; captured is declared
    // first, so it is built before its buffer is taken. Only output through std::cout is caught.
    CapturedOutput() : previous(std::cout.rdbuf(captured.rdbuf())) {}
    // Puts the previous buffer back, so later output goes where it went before.
    ~CapturedOutput() { std::cout.rdbuf(previous); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};
} // namespace

class ExportDialog : public EditorWindow
{
protected:
    // A temporary path used as a directory and removed in TearDown.
    juce::TemporaryFile home{"home"};
    juce::String previousHome;

    void SetUp() override
    {
        // Skips before anything is created, so TearDown has nothing of this test's to undo.
        if (desktopDialogProgramInstalled())
            GTEST_SKIP() << "a desktop dialog program would answer instead of the framework's dialog";
        // The dialog starts in the home folder; a private one shows what an export writes there.
        ASSERT_TRUE(home.getFile().createDirectory());
        previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
        // HOME is set before the editor exists, so the dialog opened later starts in the private
        // folder.
        setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        EditorWindow::SetUp();
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: the editor first, then HOME and the folder.
        EditorWindow::TearDown();
        if (previousHome.isNotEmpty())
            setenv("HOME", previousHome.toRawUTF8(), 1);
        home.getFile().deleteRecursively();
    }

    // Clicks Export IR with the real pointer and waits for the dialog; returns null when none
    // appears in time.
    juce::FileChooserDialogBox* clickExport()
    {
        RealPointer mouse;
        auto& button = access().exportIrButton().button;
        mouse.click(button);
        juce::FileChooserDialogBox* dialog = nullptr;
        pumpUntil([&] { return (dialog = openDialog()) != nullptr; });
        return dialog;
    }
};

TEST_F(ExportDialog, ChosenFileGetsBothEnginesResponses)
{
    processor.prepareToPlay(48000.0, 512);
    // Waits until both engines have a finished response.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return processor.leftRoomIR.isReady() && processor.rightRoomIR.isReady() &&
                   !processor.leftRoomIR.isCalculating() && !processor.rightRoomIR.isCalculating();
        },
        60000));
    auto* dialog = clickExport();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Please select the wav you want to save...");
    auto* browser = findChild<juce::FileBrowserComponent>(*dialog);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getRoot(), home.getFile()) << "the dialog starts in the home folder";
    EXPECT_TRUE(browser->isSaveMode());

    const auto folder = home.getFile().getChildFile("ir");
    ASSERT_TRUE(folder.createDirectory());
    // A subfolder keeps the written files apart from anything else in the home folder.
    browser->setRoot(folder);
    // A name with two dots checks that only the last extension is dropped.
    browser->setFileName("my.room.wav");
    auto* save =
        findChild<juce::TextButton>(*dialog, [](juce::TextButton& b) { return b.getButtonText() == "Save"; });
    ASSERT_NE(save, nullptr);
    // Captures from just before the click, so the printed lines start at index 0.
    CapturedOutput output;
    save->triggerClick();
    // Waits for the right file, then checks the left.
    ASSERT_TRUE(pumpUntil([&] { return folder.getChildFile("my.room_R.wav").existsAsFile(); }));
    EXPECT_TRUE(folder.getChildFile("my.room_L.wav").existsAsFile());
    // Larger than 44 bytes, so more than a canonical WAV header alone.
    EXPECT_GT(folder.getChildFile("my.room_L.wav").getSize(), 44);
    const auto lines = juce::StringArray::fromLines(output.text());
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "In launchAsync...");
    // The escaped bytes are matched as they stand, followed by the chosen path.
    EXPECT_EQ(lines[1], juce::String::fromUTF8("You choosed \xF0\x9F\x92\xBE ") +
                            folder.getChildFile("my.room.wav").getFullPathName());
    EXPECT_EQ(lines[2], "File name without extension: my.room");
    EXPECT_EQ(lines[3], "File extension: .wav");
    EXPECT_EQ(lines[4], "Parent directory: " + folder.getFullPathName());
    processor.releaseResources();
}

TEST_F(ExportDialog, ClosedWithoutAChoiceWritesNothing)
{
    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(pumpUntil(
        [&] { return processor.leftRoomIR.isReady() && !processor.leftRoomIR.isCalculating(); }, 60000));
    auto* dialog = clickExport();
    ASSERT_NE(dialog, nullptr);
    // Kept to compare with the chooser a second click makes.
    auto* firstChooser = access().fileChooser();
    CapturedOutput output;
    auto* cancel = findChild<juce::TextButton>(*dialog, [](juce::TextButton& b)
                                               { return b.getButtonText() == "Cancel"; });
    ASSERT_NE(cancel, nullptr);
    cancel->triggerClick();
    // Waits until the last of the five lines has been printed.
    ASSERT_TRUE(pumpUntil([&] { return output.text().find("Parent directory") != std::string::npos; }));
    pumpMessages(100);
    // Cancelling still runs the callback, which prints every line with empty values.
    EXPECT_EQ(output.text(),
              "In launchAsync...\nYou choosed \xF0\x9F\x92\xBE \nFile name without extension: \n"
              "File extension: \nParent directory: \n");
    // Files named from an empty stem would be _L.wav and _R.wav; none may exist in the home
    // folder, the working folder or the root.
    for (const auto& folder : {home.getFile(), juce::File::getCurrentWorkingDirectory(), juce::File("/")})
    {
        EXPECT_FALSE(folder.getChildFile("_L.wav").exists()) << folder.getFullPathName();
        EXPECT_FALSE(folder.getChildFile("_R.wav").exists()) << folder.getFullPathName();
    }
    // (Other programs may leave caches in the home folder, but no sound file.)
    EXPECT_TRUE(home.getFile().findChildFiles(juce::File::findFiles, true, "*.wav").isEmpty());

    // A second click makes a new chooser; the first goes with it.
    ASSERT_NE(clickExport(), nullptr);
    EXPECT_NE(access().fileChooser(), nullptr);
    EXPECT_NE(access().fileChooser(), firstChooser);
    // Closes the second dialog before TearDown, so no modal window outlives the editor.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages(50);
    processor.releaseResources();
}
