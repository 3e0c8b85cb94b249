// Room view turned by the X server's real pointer.
#include "gui/RoomComponent.h"
#include "plugin/ReverbAudioProcessor.h"
#include "support/PointerInput.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zelt::test;

// pi/2 less 0.01; the test compares pitch with == so the clamp must yield exactly this float.
constexpr float pitchLimit = 1.5607964f;

// 0.005 radian per pixel: right raises yaw, down raises pitch, which stops just short of
// +-pi/2 however far the pointer goes; yaw has no limit.
TEST(RoomComponentPointer, DragTurnsAndTiltsWithinLimits)
{
    ReverbAudioProcessor processor;
    RoomComponent view(processor.valueTreeState);
    TestWindow window(view, {1500, 650, 300, 300});
    ASSERT_TRUE(window.isShown());

    const auto centre = view.getScreenBounds().getCentre();
    ASSERT_TRUE(movePointerTo(centre));
    // The press must come only once the pointer is over the view, or the drag would start
    // elsewhere.
    ASSERT_TRUE(pumpUntil([&] { return view.isMouseOver(); }));
    ASSERT_TRUE(pressButton());
    ASSERT_TRUE(pumpUntil([] { return mainMouse().isDragging(); }));

    ASSERT_TRUE(movePointerTo(centre + juce::Point<int>(100, 0)));
    // Yaw starts at 0.6, and 100 pixels right add 100 x 0.005 = 0.5, giving 1.1; pitch stays at
    // its starting 0.4.
    EXPECT_TRUE(pumpUntil([&] { return std::abs(view.yaw - 1.1f) < 1e-5f; })) << view.yaw;
    EXPECT_FLOAT_EQ(view.pitch, 0.4f);

    ASSERT_TRUE(movePointerTo(centre + juce::Point<int>(100, 50)));
    // 50 pixels down add 0.25: 0.4 + 0.25 = 0.65.
    EXPECT_TRUE(pumpUntil([&] { return std::abs(view.pitch - 0.65f) < 1e-5f; })) << view.pitch;

    ASSERT_TRUE(movePointerTo(centre + juce::Point<int>(100, 5000)));
    EXPECT_TRUE(pumpUntil([&] { return view.pitch == pitchLimit; })) << view.pitch;

    ASSERT_TRUE(movePointerTo(centre + juce::Point<int>(100, -5000)));
    EXPECT_TRUE(pumpUntil([&] { return view.pitch == -pitchLimit; })) << view.pitch;
    EXPECT_NEAR(view.yaw, 1.1f, 1e-5f) << "vertical moves leave the yaw";

    ASSERT_TRUE(movePointerTo(centre + juce::Point<int>(250, -5000)));
    // 150 more pixels right add 0.75: 1.1 + 0.75 = 1.85.
    EXPECT_TRUE(pumpUntil([&] { return std::abs(view.yaw - 1.85f) < 1e-4f; })) << view.yaw;

    ASSERT_TRUE(releaseButton());
    EXPECT_TRUE(pumpUntil([] { return !mainMouse().isDragging(); }));
}
} // namespace
