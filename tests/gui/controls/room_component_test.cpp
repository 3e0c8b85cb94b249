// Room view: projection, drawing and the parameter reads, painted into images.
#include "gui/RoomComponent.h"
#include "plugin/ReverbAudioProcessor.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using zelt::test::paintToImage;

// pi/2 rounded to the nearest float.
constexpr float halfPi = 1.5707964f;
const juce::Colour violet{0xff9400d3};

// Sets a parameter from its plain value through its normalised form; a failed lookup ends only
// this helper, not the test, but the failure is still recorded.
void setParameter(juce::AudioProcessorValueTreeState& state, const char* identifier, float value)
{
    auto* parameter = state.getParameter(identifier);
    ASSERT_NE(parameter, nullptr) << identifier;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Near-black: all three channels under 16, alpha ignored.
bool isBlack(juce::Colour pixel)
{
    return pixel.getRed() < 16 && pixel.getGreen() < 16 && pixel.getBlue() < 16;
}

// Each channel within the tolerance of the expected one; alpha is not checked.
bool isColour(juce::Colour pixel, juce::Colour expected, int tolerance = 8)
{
    return std::abs(pixel.getRed() - expected.getRed()) <= tolerance &&
           std::abs(pixel.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs(pixel.getBlue() - expected.getBlue()) <= tolerance;
}

// Equal channels within 2, and red at least 0x30 so that black or near-black never counts as grey.
bool isGrey(juce::Colour pixel)
{
    return pixel.getRed() >= 0x30 && std::abs(pixel.getRed() - pixel.getGreen()) <= 2 &&
           std::abs(pixel.getRed() - pixel.getBlue()) <= 2;
}

class RoomView : public testing::Test
{
protected:
    void setRoom(float x, float y, float z)
    {
        setParameter(state(), "Room Size X", x);
        setParameter(state(), "Room Size Y", y);
        setParameter(state(), "Room Size Z", z);
    }

    // Builds the identifiers from the prefix, as Listener gives ListenerX, ListenerY and
    // ListenerZ.
    void setPosition(const char* prefix, float x, float y, float z)
    {
        const juce::String name(prefix);
        setParameter(state(), (name + "X").toRawUTF8(), x);
        setParameter(state(), (name + "Y").toRawUTF8(), y);
        setParameter(state(), (name + "Z").toRawUTF8(), z);
    }

    /** A view built now reads the parameters as they are. */
    std::unique_ptr<RoomComponent> makeView(int width, int height, float pitch, float yaw)
    {
        auto view = std::make_unique<RoomComponent>(state());
        view->setSize(width, height);
        // Pitch and yaw are set after construction, replacing the 0.4 and 0.6 a new view starts
        // with.
        view->pitch = pitch;
        view->yaw = yaw;
        return view;
    }

    juce::AudioProcessorValueTreeState& state() { return processor.valueTreeState; }

    ReverbAudioProcessor processor;
};

struct ProjectionCase
{
    const char* label;
    int width, height;
    float roomX, roomY, roomZ;
    float pitch, yaw;
    // The point is given as fractions of the room's sides, 0 to 1, and lands at screenX, screenY.
    float x, y, z;
    float screenX, screenY;
};

class RoomProjection : public RoomView, public testing::WithParamInterface<ProjectionCase>
{
};

// The longest side spans 0.8 * min(w, h); at pitch 0 the view is an elevation with z up, at
// pi/2 a plan with +y up; yaw turns the room counter-clockwise seen from above.
TEST_P(RoomProjection, CornerLandsWhereWorkedOut)
{
    const auto& testCase = GetParam();
    setRoom(testCase.roomX, testCase.roomY, testCase.roomZ);
    auto view = makeView(testCase.width, testCase.height, testCase.pitch, testCase.yaw);
    paintToImage(*view);

    const auto screen = view->projectPoint(testCase.x, testCase.y, testCase.z);
    EXPECT_NEAR(screen.x, testCase.screenX, 1e-3f);
    EXPECT_NEAR(screen.y, testCase.screenY, 1e-3f);
}

// Worked: longRoomFloorFar at 200 x 100 spans 0.8 x 100 = 80 pixels for 10 m, 8 per metre; centred
// on x = 100 the room runs from 60 to 140, and its 1 m height spans 46 to 54 around y = 50. In the
// plan cases 8 m of y span 80 pixels, 10 per metre, so 4 m of x run from 30 to 70 and y from 90 up
// to 10.
INSTANTIATE_TEST_SUITE_P(
    Corners, RoomProjection,
    testing::Values(ProjectionCase{"longRoomFloorNear", 200, 100, 10, 1, 1, 0, 0, 0, 0, 0, 60, 54},
                    ProjectionCase{"longRoomFloorFar", 200, 100, 10, 1, 1, 0, 0, 1, 0, 0, 140, 54},
                    ProjectionCase{"longRoomCeiling", 200, 100, 10, 1, 1, 0, 0, 1, 1, 1, 140, 46},
                    ProjectionCase{"longRoomDepthHidden", 200, 100, 10, 1, 1, 0, 0, 0, 1, 0, 60, 54},
                    ProjectionCase{"planOrigin", 100, 100, 4, 8, 2, halfPi, 0, 0, 0, 0, 30, 90},
                    ProjectionCase{"planFarCorner", 100, 100, 4, 8, 2, halfPi, 0, 1, 1, 0, 70, 10},
                    ProjectionCase{"planHeightHidden", 100, 100, 4, 8, 2, halfPi, 0, 1, 1, 1, 70, 10},
                    ProjectionCase{"turnedYBackLeft", 100, 100, 2, 2, 2, 0, halfPi, 0, 1, 0, 10, 90},
                    ProjectionCase{"turnedXFront", 100, 100, 2, 2, 2, 0, halfPi, 1, 0, 0, 90, 90},
                    ProjectionCase{"turnedCeiling", 100, 100, 2, 2, 2, 0, halfPi, 0, 1, 1, 10, 10}),
    [](const testing::TestParamInfo<ProjectionCase>& caseInfo) { return std::string(caseInfo.param.label); });

// A 10 m x 1 m x 1 m room seen from the side at 200 x 100: a box 80 pixels long and 8 high,
// drawn in grey one-pixel lines (which straddle two pixel rows or columns).
TEST_F(RoomView, DrawsTheRoomsEdgesInGrey)
{
    setRoom(10, 1, 1);
    auto view = makeView(200, 100, 0, 0);
    const auto image = paintToImage(*view);

    const auto greyBetween = [&](int x0, int y0, int x1, int y1)
    { return isGrey(image.getPixelAt(x0, y0)) && isGrey(image.getPixelAt(x1, y1)); };
    // The floor at y = 54 is a one-pixel line on a whole coordinate, so it covers rows 53 and 54
    // half each; the other pairs straddle likewise.
    EXPECT_TRUE(greyBetween(65, 53, 65, 54)) << "floor";
    EXPECT_TRUE(greyBetween(135, 45, 135, 46)) << "ceiling";
    EXPECT_TRUE(greyBetween(59, 50, 60, 50)) << "near vertical";
    EXPECT_TRUE(greyBetween(139, 50, 140, 50)) << "far vertical";
    // Inside the box, below its floor and past its far end, nothing is drawn.
    EXPECT_TRUE(isBlack(image.getPixelAt(65, 60)));
    EXPECT_TRUE(isBlack(image.getPixelAt(150, 50)));
    // The frame: a white outline with rounded corners on the black fill.
    EXPECT_GT(image.getPixelAt(100, 0).getRed(), 100);
    EXPECT_TRUE(isBlack(image.getPixelAt(0, 0)));
}

struct HeadingCase
{
    float orientation;
    int expectedDirection; // 0 up (+y), 1 right (+x), 2 down (-y), 3 left (-x)
};

class RoomHeading : public RoomView, public testing::WithParamInterface<HeadingCase>
{
};

// Seen from above, 0 degrees faces +y (up), 90 faces +x (right), clockwise.
TEST_P(RoomHeading, PointsTheWayTheListenerFaces)
{
    // A 10 m cube with the listener at its centre places the listener in the middle of the 200 x
    // 200 plan view.
    setRoom(10, 10, 10);
    setPosition("Listener", 0.5f, 0.5f, 0.5f);
    setPosition("SourceL", 0.1f, 0.1f, 0.5f);
    setPosition("SourceR", 0.9f, 0.1f, 0.5f);
    setParameter(state(), "ListenerO", GetParam().orientation);
    auto view = makeView(200, 200, halfPi, 0);
    const auto image = paintToImage(*view);

    EXPECT_NEAR(view->listenerScreen.x, 100.0f, 1e-3f);
    EXPECT_NEAR(view->listenerScreen.y, 100.0f, 1e-3f);
    // 12 pixels out, past the dot (radius 5) and short of the heading's end (16 pixels).
    const juce::Point<int> probes[] = {{100, 88}, {112, 100}, {100, 112}, {88, 100}};
    for (int direction = 0; direction < 4; ++direction)
    {
        const auto pixel = image.getPixelAt(probes[direction].x, probes[direction].y);
        if (direction == GetParam().expectedDirection)
            EXPECT_TRUE(isColour(pixel, violet, 24)) << direction << ": " << pixel.toDisplayString(true);
        else
            EXPECT_TRUE(isBlack(pixel)) << direction << ": " << pixel.toDisplayString(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, RoomHeading,
                         testing::Values(HeadingCase{0, 0}, HeadingCase{90, 1}, HeadingCase{-90, 3},
                                         HeadingCase{180, 2}, HeadingCase{-180, 2}));

TEST_F(RoomView, SourcesAreLabelledDotsInTheirColours)
{
    setRoom(10, 10, 10);
    setPosition("SourceL", 0.1f, 0.1f, 0.5f);
    setPosition("SourceR", 0.9f, 0.1f, 0.5f);
    auto view = makeView(200, 200, halfPi, 0);
    const auto image = paintToImage(*view);

    // Plan view: x = 100 + 160 * (x - 0.5), y = 100 - 160 * (y - 0.5).
    EXPECT_NEAR(view->sourceLScreen.x, 36.0f, 1e-3f);
    EXPECT_NEAR(view->sourceLScreen.y, 164.0f, 1e-3f);
    EXPECT_NEAR(view->sourceRScreen.x, 164.0f, 1e-3f);
    // The left source's dot is blue and the right one's red.
    EXPECT_TRUE(isColour(image.getPixelAt(36, 164), juce::Colour(0xff0000ff)));
    EXPECT_TRUE(isColour(image.getPixelAt(164, 164), juce::Colour(0xffff0000)));

    // Each label sits in the 20 x 20 box above its dot, in the dot's colour.
    // Pixels of the label's glyphs: the item's own channel well lit, the others dark.
    const auto countInBox = [&](juce::Rectangle<int> box, int channel)
    {
        int count = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                const int channels[] = {pixel.getRed(), pixel.getGreen(), pixel.getBlue()};
                bool tinted = channels[channel] > 0x60;
                for (int other = 0; other < 3; ++other)
                    tinted = tinted && (other == channel || channels[other] < 0x20);
                count += tinted ? 1 : 0;
            }
        return count;
    };
    // The box spans x 26 to 46 around the dot's x of 36 and rows 144 to 164 just above its y of
    // 164; blue for the left source.
    EXPECT_GT(countInBox({26, 144, 20, 20}, 2), 5);
    EXPECT_GT(countInBox({154, 144, 20, 20}, 0), 5);
}

// At pitch 0 and yaw 0 the cross at (25, h - 25) shows X right and Z up, Y on the origin.
TEST_F(RoomView, AxisCrossFromTheFront)
{
    setRoom(10, 1, 1);
    auto view = makeView(200, 200, 0, 0);
    const auto image = paintToImage(*view);

    // For a height of 200 the cross's origin is (25, 175); these pixels lie 10 along each axis.
    EXPECT_TRUE(isColour(image.getPixelAt(35, 175), juce::Colour(0xff808080), 4)) << "X axis";
    EXPECT_TRUE(isColour(image.getPixelAt(25, 165), juce::Colour(0xff808080), 4)) << "Z axis";
    EXPECT_TRUE(isBlack(image.getPixelAt(10, 175))) << "nothing to the left";
    EXPECT_TRUE(isBlack(image.getPixelAt(25, 192))) << "nothing below";
    EXPECT_TRUE(isBlack(image.getPixelAt(40, 160))) << "nothing between the axes";

    const auto greyPixelsIn = [&](juce::Rectangle<int> box)
    {
        int count = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                count += isGrey(image.getPixelAt(x, y)) ? 1 : 0;
        return count;
    };
    // The box spans x 43 to 63 around 25 + 28 = 53 and rows 165 to 185 around the origin's 175.
    EXPECT_GT(greyPixelsIn({43, 165, 20, 20}), 5) << "label X, 28 pixels right of the origin";
    EXPECT_GT(greyPixelsIn({15, 137, 20, 20}), 5) << "label Z, 28 pixels above the origin";
}

TEST_F(RoomView, ReadsTheParametersAtOnceAndThenEveryTick)
{
    setRoom(7, 6, 5);
    setPosition("Listener", 0.2f, 0.3f, 0.4f);
    setParameter(state(), "ListenerO", 45);
    RoomComponent view(state());

    // The constructor reads every parameter at once, without any timer tick.
    EXPECT_NEAR(view.roomX, 7.0f, 1e-5f);
    EXPECT_NEAR(view.roomZ, 5.0f, 1e-5f);
    EXPECT_NEAR(view.listenerY, 0.3f, 1e-5f);
    EXPECT_NEAR(view.listenerO, 45.0f, 1e-5f);
    // Starting angles of a new view, before any drag.
    EXPECT_FLOAT_EQ(view.pitch, 0.4f);
    EXPECT_FLOAT_EQ(view.yaw, 0.6f);

    setParameter(state(), "ListenerO", -120);
    setParameter(state(), "SourceRZ", 0.9f);
    // Later changes reach the view only through its timer, so the test waits with pumping.
    EXPECT_TRUE(zelt::test::pumpUntil(
        [&] { return std::abs(view.listenerO + 120.0f) < 1e-5f && std::abs(view.sourceRZ - 0.9f) < 1e-5f; }));
}
} // namespace

namespace
{
// Same size and every pixel equal; the scan stops at the first difference.
bool sameImages(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace

// The view repaints twenty times a second, mostly showing the same: whatever changed since the
// last paint, a repaint shows the same as a view made anew with the change.
TEST_F(RoomView, RepaintShowsEveryChange)
{
    const struct
    {
        const char* what;
        // A change either moves parameters through the state or turns the view's own angles
        // directly.
        std::function<void(RoomComponent&)> change;
    } changes[] = {
        {"room size", [this](RoomComponent&) { setRoom(9.0f, 2.0f, 4.0f); }},
        {"left source", [this](RoomComponent&) { setPosition("SourceL", 0.9f, 0.1f, 0.2f); }},
        {"right source", [this](RoomComponent&) { setPosition("SourceR", 0.1f, 0.2f, 0.9f); }},
        {"listener", [this](RoomComponent&) { setPosition("Listener", 0.3f, 0.8f, 0.1f); }},
        {"orientation", [this](RoomComponent&) { setParameter(state(), "ListenerO", 120.0f); }},
        {"yaw", [](RoomComponent& view) { view.yaw += 0.5f; }},
        {"pitch", [](RoomComponent& view) { view.pitch -= 0.3f; }},
    };
    auto view = makeView(240, 166, 0.4f, 0.6f);
    paintToImage(*view);
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        const auto before = paintToImage(*view);
        change.change(*view);
        // The timer tick is called directly, so the new parameter values are read before the next
        // paint without waiting on the timer.
        view->timerCallback();
        const auto after = paintToImage(*view);
        EXPECT_FALSE(sameImages(before, after));
        // The reference view is built after the change, so it reads the new parameters, and it
        // takes the current angles explicitly since makeView does not copy them from the old view.
        EXPECT_TRUE(sameImages(after, paintToImage(*makeView(240, 166, view->pitch, view->yaw))));
    }
}
