// Position pad driven by the X server's real pointer, its sliders attached to the processor's
// parameters as in the editor: drags, the wheel, double-clicks, hovering and squeezed pads.
#include "gui/Head.h"
#include "gui/XyPad.h"
#include "plugin/ReverbAudioProcessor.h"
#include "support/PointerInput.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zelt::test;
using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

constexpr float pi = 3.1415927f;

/** A slider attached to one parameter, as the editor's hidden position sliders are. */
struct BoundSlider
{
    BoundSlider(juce::AudioProcessorValueTreeState& state, const char* identifier)
        : parameter(state.getParameter(identifier)), attachment(state, identifier, slider)
    {
    }

    float parameterValue() const { return parameter->convertFrom0to1(parameter->getValue()); }
    void setFromHost(float value) { parameter->setValueNotifyingHost(parameter->convertTo0to1(value)); }

    juce::Slider slider;
    juce::RangedAudioParameter* parameter;
    Attachment attachment;
};

/** The top view's listener (head, point 0) and left source (thumb, point 1) on a 230 x 230 pad:
    200 pixels of travel on each axis. */
class PadUnderPointer : public testing::Test
{
protected:
    void SetUp() override
    {
        head = dynamic_cast<Gui::Head*>(pad.addHead(juce::Colour(0xff9400d3)));
        thumb = pad.addThumb(juce::Colour(0xff0000ff));
        pad.bindSlider(&listenerX.slider, 0, 0);
        pad.bindSlider(&listenerY.slider, 0, 1);
        pad.bindSlider(&listenerO.slider, 0, 2);
        pad.bindSlider(&sourceX.slider, 1, 0);
        pad.bindSlider(&sourceY.slider, 1, 1);
        for (auto* point : {pad.getPoint(0), pad.getPoint(1)})
        {
            point->onPress = [this] { ++presses; };
            point->onRelease = [this] { ++releases; };
        }
        auto padOnMove = head->onMove;
        head->onMove = [this, padOnMove](juce::Point<double> position)
        {
            ++headMoves;
            padOnMove(position);
        };

        window = std::make_unique<TestWindow>(pad, juce::Rectangle<int>(1500, 650, 230, 230));
        ASSERT_TRUE(window->isShown());
    }

    void TearDown() override
    {
        window.reset();
        // Leave no button held for the next test, whatever failed.
        releaseButton();
    }

    bool pointerRestsOn(const juce::Component& component)
    {
        return movePointerToCentreOf(component) && pumpUntil([&] { return component.isMouseOver(); });
    }

    bool dragPointerTo(juce::Point<int> screenPosition, juce::Point<int> expectedPointPosition,
                       juce::Component& point)
    {
        return movePointerTo(screenPosition) &&
               pumpUntil([&] { return point.getPosition() == expectedPointPosition; });
    }

    ReverbAudioProcessor processor;
    BoundSlider listenerX{processor.valueTreeState, "ListenerX"};
    BoundSlider listenerY{processor.valueTreeState, "ListenerY"};
    BoundSlider listenerO{processor.valueTreeState, "ListenerO"};
    BoundSlider sourceX{processor.valueTreeState, "SourceLX"};
    BoundSlider sourceY{processor.valueTreeState, "SourceLY"};
    Gui::XyPad pad;
    Gui::Head* head = nullptr;
    Gui::DraggablePoint* thumb = nullptr;
    std::unique_ptr<TestWindow> window;
    int presses = 0;
    int releases = 0;
    int headMoves = 0;
};

// Dragged past each corner in turn, the point stops inside with its sliders at their ends
// (horizontal: minimum left, maximum right; vertical: maximum at the top).
TEST_F(PadUnderPointer, DragPastEveryEdgeStopsInsideWithSlidersAtTheirEnds)
{
    ASSERT_TRUE(pointerRestsOn(*head));
    ASSERT_TRUE(pressButton());
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));

    const auto padOnScreen = pad.getScreenBounds();
    const struct
    {
        const char* corner;
        juce::Point<int> beyond;
        juce::Point<int> position;
        bool xAtMax, yAtMax;
    } corners[] = {
        {"top left", padOnScreen.getTopLeft() - juce::Point<int>(100, 100), {0, 0}, false, true},
        {"top right", padOnScreen.getTopRight() + juce::Point<int>(100, -100), {200, 0}, true, true},
        {"bottom right", padOnScreen.getBottomRight() + juce::Point<int>(100, 100), {200, 200}, true, false},
        {"bottom left", padOnScreen.getBottomLeft() + juce::Point<int>(-100, 100), {0, 200}, false, false},
    };
    for (const auto& corner : corners)
    {
        SCOPED_TRACE(corner.corner);
        EXPECT_TRUE(dragPointerTo(corner.beyond, corner.position, *head))
            << head->getPosition().toString().toStdString();
        const auto expectedX = corner.xAtMax ? listenerX.slider.getMaximum() : listenerX.slider.getMinimum();
        const auto expectedY = corner.yAtMax ? listenerY.slider.getMaximum() : listenerY.slider.getMinimum();
        EXPECT_NEAR(listenerX.slider.getValue(), expectedX, 1e-6);
        EXPECT_NEAR(listenerY.slider.getValue(), expectedY, 1e-6);
    }

    ASSERT_TRUE(releaseButton());
    ASSERT_TRUE(pumpUntil([&] { return releases == 1; }));
    EXPECT_TRUE(
        pumpUntil([&] { return listenerX.parameterValue() == 0.01f && listenerY.parameterValue() == 0.01f; }))
        << listenerX.parameterValue() << ", " << listenerY.parameterValue();
    EXPECT_EQ(head->getPosition(), juce::Point<int>(0, 200));
}

// A drag writes the parameters through the sliders; a host change moves the point again.
TEST_F(PadUnderPointer, BindingWorksBothWays)
{
    // "SourceLX" 0.25 and "SourceLY" 0.75: (0.24 * 200 / 0.98, 200 - 0.74 * 200 / 0.98), cut.
    ASSERT_EQ(thumb->getPosition(), juce::Point<int>(48, 48));
    ASSERT_TRUE(pointerRestsOn(*thumb));
    const auto start = thumb->getScreenBounds().getCentre();
    ASSERT_TRUE(pressButton());
    EXPECT_TRUE(dragPointerTo(start + juce::Point<int>(50, -30), {98, 18}, *thumb));
    ASSERT_TRUE(releaseButton());
    ASSERT_TRUE(pumpUntil([&] { return releases == 1; }));

    // 0.98 * 98 / 200 + 0.01 and 0.98 * (18 - 200) / -200 + 0.01, on the parameters' 0.01 grid.
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            return std::abs(sourceX.parameterValue() - 0.49f) < 1e-6f &&
                   std::abs(sourceY.parameterValue() - 0.90f) < 1e-6f;
        }))
        << sourceX.parameterValue() << ", " << sourceY.parameterValue();
    EXPECT_EQ(presses, 1);

    ASSERT_TRUE(movePointerOnto(pad, {215, 215}));
    ASSERT_TRUE(pumpUntil([&] { return pad.isMouseOver() && !thumb->isMouseOver(); }));
    sourceX.setFromHost(0.99f);
    sourceY.setFromHost(0.01f);
    // The parameter's round trip through its normalised value may land a hair below the end,
    // and positions are cut toward zero.
    EXPECT_NEAR(thumb->getX(), 200, 1);
    EXPECT_EQ(thumb->getY(), 200);
}

// While the pointer rests on a point, automation of its sliders leaves it in place; when the
// pointer leaves, the point takes the values the host set meanwhile.
TEST_F(PadUnderPointer, PointTakesTheHostsValuesWhenThePointerLeaves)
{
    ASSERT_TRUE(pointerRestsOn(*thumb));
    const auto before = thumb->getPosition();

    sourceX.setFromHost(0.9f);
    sourceY.setFromHost(0.2f);
    pumpMessages(100);
    EXPECT_EQ(thumb->getPosition(), before);
    EXPECT_NEAR(sourceX.slider.getValue(), 0.9, 1e-6) << "the slider follows the parameter";

    ASSERT_TRUE(movePointerOnto(pad, {215, 15}));
    ASSERT_TRUE(pumpUntil([&] { return pad.isMouseOver() && !thumb->isMouseOver(); }));
    // 0.89 * 200 / 0.98 and 200 - 0.19 * 200 / 0.98, cut toward zero.
    EXPECT_TRUE(pumpUntil([&] { return thumb->getPosition() == juce::Point<int>(181, 161); }))
        << thumb->getPosition().toString();
    EXPECT_NEAR(sourceX.parameterValue(), 0.9f, 1e-6f) << "leaving writes nothing";
    EXPECT_NEAR(sourceY.parameterValue(), 0.2f, 1e-6f);
}

// Values the host set while the pointer rested on a point are where every edit starts: a small
// drag moves the host's position by the drag and the wheel turns from the host's angle; the wheel
// and a reset of the angle leave the position exactly as the host set it.
TEST_F(PadUnderPointer, EditsStartFromTheHostsValues)
{
    ASSERT_TRUE(pointerRestsOn(*thumb));
    sourceX.setFromHost(0.9f);
    sourceY.setFromHost(0.2f);
    pumpMessages(50);
    const auto pointer = thumb->getScreenBounds().getCentre();
    ASSERT_TRUE(pressButton());
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));
    ASSERT_TRUE(movePointerTo(pointer + juce::Point<int>(2, 0)));
    ASSERT_TRUE(pumpUntil([&] { return thumb->getX() == 183; })) << thumb->getPosition().toString();
    ASSERT_TRUE(releaseButton());
    ASSERT_TRUE(pumpUntil([&] { return releases == 1; }));
    // Two pixels of 200 across 0.98, from 181 px: 0.01 + 0.98 * 183 / 200, on the 0.01 grid.
    EXPECT_NEAR(sourceX.parameterValue(), 0.91f, 1e-6f);
    EXPECT_NEAR(sourceY.parameterValue(), 0.2f, 1e-6f) << "the vertical value is not written back";

    ASSERT_TRUE(pointerRestsOn(*head));
    listenerO.setFromHost(90.0f);
    listenerX.setFromHost(0.8f);
    pumpMessages(50);
    ASSERT_TRUE(turnWheel(true, 1));
    ASSERT_TRUE(pumpUntil([&] { return headMoves == 1; }));
    // One notch: 0.5 * 50 / 256 radians, about 5.6 degrees.
    EXPECT_TRUE(pumpUntil([&] { return std::abs(listenerO.parameterValue() - 95.6f) < 0.5f; }))
        << listenerO.parameterValue();
    EXPECT_NEAR(listenerX.parameterValue(), 0.8f, 1e-6f);

    listenerX.setFromHost(0.3f);
    ASSERT_TRUE(pointerRestsOn(*head));
    ASSERT_TRUE(doubleClick());
    EXPECT_TRUE(pumpUntil([&] { return listenerO.parameterValue() == 0.0f; })) << listenerO.parameterValue();
    EXPECT_NEAR(listenerX.parameterValue(), 0.3f, 1e-6f) << "the reset writes the angle only";
}

// The wheel turns the head by half its delta per event and stops at +-pi without wrapping;
// every event reports a move, also at the stop. A double-click faces the head up again.
TEST_F(PadUnderPointer, WheelStopsAtPiAndDoubleClickResets)
{
    ASSERT_TRUE(pointerRestsOn(*head));

    // One notch is a delta of 50/256, so 33 notches reach pi; 40 run into the stop.
    ASSERT_TRUE(turnWheel(true, 40));
    EXPECT_TRUE(pumpUntil([&] { return headMoves == 40; })) << headMoves;
    EXPECT_EQ(head->getAngle(), pi);
    EXPECT_TRUE(pumpUntil([&] { return listenerO.parameterValue() == 180.0f; }))
        << listenerO.parameterValue();

    ASSERT_TRUE(turnWheel(false, 80));
    EXPECT_TRUE(pumpUntil([&] { return headMoves == 120; })) << headMoves;
    EXPECT_EQ(head->getAngle(), -pi);
    EXPECT_TRUE(pumpUntil([&] { return listenerO.parameterValue() == -180.0f; }))
        << listenerO.parameterValue();
    EXPECT_EQ(presses, 0) << "the wheel presses nothing";

    ASSERT_TRUE(doubleClick());
    EXPECT_TRUE(pumpUntil([&] { return head->getAngle() == 0.0f && releases == 2; }));
    EXPECT_TRUE(pumpUntil([&] { return listenerO.parameterValue() == 0.0f; })) << listenerO.parameterValue();
}

// A pad no larger than its point along an axis maps no position to a value: drags and wheel
// turns leave the position sliders as they were, and never hand them a non-number.
class SqueezedPad : public testing::TestWithParam<int>
{
protected:
    ReverbAudioProcessor processor;
    BoundSlider listenerX{processor.valueTreeState, "ListenerX"};
    BoundSlider listenerY{processor.valueTreeState, "ListenerY"};
    BoundSlider listenerO{processor.valueTreeState, "ListenerO"};
    juce::Component holder;
    Gui::XyPad pad;
};

TEST_P(SqueezedPad, NeverWritesANonNumber)
{
    const auto size = GetParam();
    auto* head = pad.addHead(juce::Colour(0xff9400d3));
    int moves = 0;
    auto padOnMove = head->onMove;
    head->onMove = [&moves, padOnMove](juce::Point<double> position)
    {
        ++moves;
        padOnMove(position);
    };
    pad.bindSlider(&listenerX.slider, 0, 0);
    pad.bindSlider(&listenerY.slider, 0, 1);
    pad.bindSlider(&listenerO.slider, 0, 2);
    holder.addAndMakeVisible(pad);
    TestWindow window(holder, {1500, 650, 100, 100});
    ASSERT_TRUE(window.isShown());
    pad.setBounds(35, 35, size, size);
    const auto x = listenerX.slider.getValue();
    const auto y = listenerY.slider.getValue();

    const auto padCentre = pad.getScreenBounds().getCentre();
    ASSERT_TRUE(movePointerTo(padCentre));
    ASSERT_TRUE(pumpUntil([&] { return head->isMouseOver(); }));
    ASSERT_TRUE(pressButton());
    for (const auto offset : {juce::Point<int>(-200, -200), juce::Point<int>(200, 200),
                              juce::Point<int>(200, -200), juce::Point<int>(-200, 200)})
    {
        const auto before = moves;
        ASSERT_TRUE(movePointerTo(padCentre + offset));
        EXPECT_TRUE(pumpUntil([&] { return moves > before; }));
    }
    ASSERT_TRUE(releaseButton());
    ASSERT_TRUE(movePointerTo(padCentre));
    ASSERT_TRUE(pumpUntil([&] { return head->isMouseOver(); }));
    const auto movesBeforeWheel = moves;
    ASSERT_TRUE(turnWheel(true, 3));
    EXPECT_TRUE(pumpUntil([&] { return moves == movesBeforeWheel + 3; }));
    pumpMessages(100);

    for (const auto* slider : {&listenerX, &listenerY, &listenerO})
    {
        EXPECT_TRUE(std::isfinite(slider->slider.getValue()));
        EXPECT_TRUE(std::isfinite(slider->parameterValue()));
    }
    EXPECT_EQ(listenerX.slider.getValue(), x);
    EXPECT_EQ(listenerY.slider.getValue(), y);
    EXPECT_GT(listenerO.parameterValue(), 0.0f) << "the angle needs no room";
    releaseButton();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SqueezedPad, testing::Values(1, 29));
} // namespace
