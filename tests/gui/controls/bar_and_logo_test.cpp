// The progress bar and the logo: what they draw where, the bar's polling, the logo's picture
// and its sharing through the image cache.
#include "gui/HorizontalBar.h"
#include "gui/ZeltLogo.h"
#include "support/GuiTestSupport.h"
#include "support/PeerInput.h"
#include "support/PixelChecks.h"

#include <ZeltImages.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace
{
using zelt::test::pixelIs;

const juce::Colour transparent(0x00000000);
const juce::Colour black(0xff000000);
const juce::Colour red(0xffff0000);
const juce::Colour green(0xff008000);

juce::Image paintBar(int width, int height, float value)
{
    Gui::HorizontalBar bar([value] { return value; });
    bar.setSize(width, height);
    return zelt::test::paintToImage(bar);
}

struct BarCase
{
    float value;
    int redEnd;    // red from x = 10 up to here, black beyond, up to 190
    bool complete; // the whole track green instead
};

class BarDrawing : public testing::TestWithParam<BarCase>
{
};

// 200 x 40: the track is (10, 10, 180, 20) with corners of 5; the red fill has the value's share of
// its width. Along the middle row (y = 20) the corners play no part.
TEST_P(BarDrawing, TrackAndFillAlongTheMiddleRow)
{
    const auto& c = GetParam();
    const auto image = paintBar(200, 40, c.value);

    EXPECT_TRUE(pixelIs(image, 9, 20, transparent));
    EXPECT_TRUE(pixelIs(image, 190, 20, transparent));
    EXPECT_TRUE(pixelIs(image, 100, 9, transparent));
    EXPECT_TRUE(pixelIs(image, 100, 30, transparent));
    for (int x = 10; x < 190; ++x)
    {
        const auto expected = c.complete ? green : x < c.redEnd ? red : black;
        ASSERT_TRUE(pixelIs(image, x, 20, expected)) << "value " << c.value;
    }
    for (const int y : {10, 29})
        EXPECT_TRUE(pixelIs(image, 180, y, c.complete ? green : black));
}

INSTANTIATE_TEST_SUITE_P(
    Values, BarDrawing,
    testing::Values(BarCase{0.0f, 10, false}, BarCase{0.25f, 55, false}, BarCase{0.5f, 100, false},
                    BarCase{0.9f, 172, false}, BarCase{1.0f, 0, true},
                    // one step below 1 is within the float tolerance of 1
                    BarCase{1.0f - std::numeric_limits<float>::epsilon() / 2.0f, 0, true},
                    // no number: the track without a fill
                    BarCase{std::numeric_limits<float>::quiet_NaN(), 10, false}));

TEST(HorizontalBar, TwentyPixelsOrLessAlongAnAxisShowsNothing)
{
    for (const auto& [width, height] : {std::pair{20, 40}, std::pair{200, 20}, std::pair{15, 15}})
        EXPECT_TRUE(zelt::test::inkBounds(paintBar(width, height, 0.5f)).isEmpty())
            << width << " x " << height;
}

// One bar painted again and again as its value moves shows each value as a new bar would.
TEST(HorizontalBar, RepaintShowsTheCurrentValue)
{
    float value = 0.0f;
    Gui::HorizontalBar bar([&value] { return value; });
    bar.setSize(200, 40);
    for (const float next : {0.25f, 0.5f, 1.0f, 0.75f, 0.0f})
    {
        value = next;
        const auto image = zelt::test::paintToImage(bar);
        const auto fresh = paintBar(200, 40, next);
        for (int x = 0; x < 200; x += 5)
            ASSERT_EQ(image.getPixelAt(x, 20), fresh.getPixelAt(x, 20)) << "value " << next << ", x " << x;
    }
}

TEST(HorizontalBar, RepaintsTenTimesASecondReadingTheValueOnlyWhenItPaints)
{
    std::atomic<int> reads{0};
    Gui::HorizontalBar bar(
        [&reads]
        {
            ++reads;
            return 0.5f;
        });
    EXPECT_EQ(bar.getTimerInterval(), 100);
    EXPECT_EQ(reads.load(), 0);

    zelt::test::ShownWindow window(bar, 200, 40);
    ASSERT_TRUE(window.isReady());
    zelt::test::pumpMessages(100);
    const int afterShowing = reads.load();
    EXPECT_TRUE(zelt::test::pumpUntil([&] { return reads.load() >= afterShowing + 3; }, 3000))
        << "the timer keeps the bar repainting";
}

TEST(ZeltLogo, PictureIsBuiltInAs269By227Rgba)
{
    const auto* png = reinterpret_cast<const unsigned char*>(ZeltImages::logo_png);
    ASSERT_GT(ZeltImages::logo_pngSize, 33);
    EXPECT_EQ(png[24], 8) << "bits per channel";
    EXPECT_EQ(png[25], 6) << "colour type: red, green, blue, alpha";

    ZeltLogo logo;
    ASSERT_TRUE(logo.image.isValid());
    EXPECT_EQ(logo.image.getWidth(), 269);
    EXPECT_EQ(logo.image.getHeight(), 227);
}

TEST(ZeltLogo, LogosAliveTogetherShareOneDecodedPicture)
{
    ZeltLogo first;
    ZeltLogo second;
    EXPECT_TRUE(first.image == second.image);
}

struct LogoCase
{
    int width, height;
    juce::Rectangle<float> destination;
};

class LogoPlacement : public testing::TestWithParam<LogoCase>
{
};

// The picture fills its destination: the full width of the largest centred square, s / 1.185
// high, its top 0.0925 s below the square's top. Its opaque frame makes the destination
// measurable: the painted area's bounds, and the coverage of the partly covered top and bottom
// rows.
TEST_P(LogoPlacement, DrawsIntoItsDestinationRectangle)
{
    const auto& c = GetParam();
    ZeltLogo logo;
    logo.setSize(c.width, c.height);
    const auto image = zelt::test::paintToImage(logo);

    EXPECT_EQ(zelt::test::inkBounds(image), c.destination.getSmallestIntegerContainer());

    const int middle = juce::roundToInt(c.destination.getCentreX());
    const int top = static_cast<int>(std::floor(c.destination.getY()));
    const int bottom = static_cast<int>(std::floor(c.destination.getBottom()));
    const auto coverage = [](float share) { return static_cast<int>(std::lround(share * 255.0f)); };
    EXPECT_NEAR(image.getPixelAt(middle, top).getAlpha(),
                coverage(static_cast<float>(top + 1) - c.destination.getY()), 16);
    EXPECT_NEAR(image.getPixelAt(middle, bottom).getAlpha(),
                coverage(c.destination.getBottom() - static_cast<float>(bottom)), 16);
    EXPECT_EQ(image.getPixelAt(middle, top + 1).getAlpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogoPlacement,
                         testing::Values(LogoCase{200, 100, {50.0f, 9.25f, 100.0f, 84.388f}},
                                         LogoCase{100, 200, {0.0f, 59.25f, 100.0f, 84.388f}},
                                         LogoCase{120, 120, {0.0f, 11.1f, 120.0f, 101.266f}}));
} // namespace
