// Drawing of the two look-and-feels, checked pixel by pixel against geometry and colours worked
// out by hand for the sizes the editor uses.
#include "gui/ParameterToggle.h"
#include "gui/ZeltKnob.h"
#include "gui/ZeltKnobLookAndFeel.h"
#include "gui/ZeltLookAndFeel.h"
#include "plugin/ReverbAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/PixelChecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using zelt::test::pixelIs;
using zelt::test::pixelNearest;

const juce::Colour teal(0xff008080);
const juce::Colour black(0xff000000);

juce::Image blankImage(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** A point at a drawing angle (0 up, clockwise) and radius around a centre. */
juce::Point<float> onCircle(juce::Point<float> centre, float radius, float angle)
{
    return {centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle)};
}

bool isTransparent(const juce::Image& image)
{
    return zelt::test::inkBounds(image).isEmpty() && image.getPixelAt(0, 0).getAlpha() == 0;
}

class LookAndFeelDrawing : public testing::Test
{
protected:
    ReverbAudioProcessor processor;
    // The editor's knob colours for the room size: thumb and track teal, disc black, range arc
    // teal darkened to a third.
    zelt::ZeltKnob knob{processor.valueTreeState, "Room Size X", teal};
    juce::Slider& slider = knob.slider;
    const float startAngle = slider.getRotaryParameters().startAngleRadians;
    const float endAngle = slider.getRotaryParameters().endAngleRadians;

    juce::Image drawKnob(juce::LookAndFeel& lookAndFeel, int width, int height, float position)
    {
        auto image = blankImage(100, 100);
        juce::Graphics g(image);
        lookAndFeel.drawRotarySlider(g, 0, 0, width, height, position, startAngle, endAngle, slider);
        return image;
    }
};

struct KnobCase
{
    float position;
};

class ZeltKnobDrawing : public LookAndFeelDrawing, public testing::WithParamInterface<KnobCase>
{
};

// 100 x 100: diameter 90, radius 45, line width 6, centre (50, 50); highlight ring (11, 10.28, 78,
// 78) 2.16 thick under the disc (11, 11, 78, 78); pointer (1.5, -33, 3, 9) around the centre; arcs
// of radius 45 stroked 6 wide.
TEST_P(ZeltKnobDrawing, DiscCrescentPointerAndArcs)
{
    zelt::ZeltLookAndFeel lookAndFeel;
    const float position = GetParam().position;
    const auto image = drawKnob(lookAndFeel, 100, 100, position);
    const juce::Point<float> centre(50.0f, 50.0f);
    const juce::Colour crescent(0xffaaaaaa);

    EXPECT_TRUE(pixelIs(image, 50, 50, black));
    EXPECT_TRUE(pixelIs(image, 30, 60, black));
    EXPECT_TRUE(pixelIs(image, 2, 2, juce::Colour(0x00000000)));

    // The ring shows 1.8 pixels above the disc (rows 9.2 to 11: row 10 full, row 9 at 80 %),
    // about 1 pixel at the sides and 0.36 pixels below it (row 89 at 36 %).
    EXPECT_TRUE(pixelIs(image, 50, 10, crescent));
    EXPECT_TRUE(pixelIs(image, 50, 9, crescent.withAlpha(static_cast<juce::uint8>(204)), 3, 12));
    EXPECT_TRUE(pixelIs(image, 10, 50, crescent, 2, 25));
    EXPECT_TRUE(pixelIs(image, 50, 89, crescent.withAlpha(static_cast<juce::uint8>(92)), 4, 12));
    EXPECT_TRUE(pixelIs(image, 50, 12, black));

    // Pointer: 4 to 5.5 line widths out, its middle 0.5 line widths right of the radius.
    const float angle = startAngle + position * (endAngle - startAngle);
    const auto pointerMiddle = centre + juce::Point<float>(3.0f, -28.5f).rotatedAboutOrigin(angle);
    const auto pointerPixel = pixelNearest(pointerMiddle);
    EXPECT_TRUE(pixelIs(image, pointerPixel.x, pointerPixel.y, teal)) << "pointer";
    const auto pointerOpposite =
        pixelNearest(centre + juce::Point<float>(-3.0f, -28.5f).rotatedAboutOrigin(angle));
    EXPECT_TRUE(pixelIs(image, pointerOpposite.x, pointerOpposite.y, black))
        << "pointer is right of the radius";

    // Along the arcs: the value arc in teal up to the current angle, the range arc beyond it.
    for (const float fraction : {0.25f, 0.75f})
    {
        const auto pixel =
            pixelNearest(onCircle(centre, 45.0f, startAngle + fraction * (endAngle - startAngle)));
        const auto expected = fraction < position ? teal : juce::Colour(0, 42, 42);
        EXPECT_TRUE(pixelIs(image, pixel.x, pixel.y, expected)) << "arc at " << fraction;
    }
    // Outside the rotary range (straight down) there is no arc.
    EXPECT_TRUE(pixelIs(image, 50, 95, juce::Colour(0x00000000)));
}

INSTANTIATE_TEST_SUITE_P(Positions, ZeltKnobDrawing,
                         testing::Values(KnobCase{0.0f}, KnobCase{0.5f}, KnobCase{1.0f}));

TEST_F(LookAndFeelDrawing, ZeroSizedControlsDrawNothing)
{
    zelt::ZeltLookAndFeel zeltLookAndFeel;
    ZeltKnobLookAndFeel knobLookAndFeel;
    EXPECT_TRUE(isTransparent(drawKnob(zeltLookAndFeel, 0, 100, 0.5f)));
    EXPECT_TRUE(isTransparent(drawKnob(zeltLookAndFeel, 100, 0, 0.5f)));
    EXPECT_TRUE(isTransparent(drawKnob(knobLookAndFeel, 0, 100, 0.5f)));

    juce::ToggleButton button("Update");
    button.setSize(0, 30);
    auto image = blankImage(100, 30);
    juce::Graphics g(image);
    zeltLookAndFeel.drawToggleButton(g, button, false, false);
    EXPECT_TRUE(isTransparent(image));
}

struct ToggleCase
{
    bool on;
    juce::Colour outline, fill, text;
};

class ToggleDrawing : public LookAndFeelDrawing, public testing::WithParamInterface<ToggleCase>
{
};

// 100 x 30 in cyan: unit 3, inset 6, bounds (6, 6, 88, 18), corners 6, outline 1.5 thick (5.25 to
// 6.75 along the top), fill moved right and down by 0.3, text centred in the bounds.
TEST_P(ToggleDrawing, OutlineFillAndTextInShadesOfTheTickColour)
{
    zelt::ZeltLookAndFeel lookAndFeel;
    ParameterToggle toggle(processor.valueTreeState, "Update", juce::Colour(0xff00ffff));
    toggle.button.setLookAndFeel(&lookAndFeel);
    toggle.button.setBounds(0, 0, 100, 30);
    toggle.button.setToggleState(GetParam().on, juce::dontSendNotification);
    const auto image = zelt::test::paintToImage(toggle.button);
    toggle.button.setLookAndFeel(nullptr);

    const auto& expected = GetParam();
    // Row 5 holds three quarters of the outline's width and nothing else.
    EXPECT_TRUE(pixelIs(image, 50, 5, expected.outline.withAlpha(static_cast<juce::uint8>(191)), 3, 8));
    EXPECT_TRUE(pixelIs(image, 3, 15, juce::Colour(0x00000000)));
    EXPECT_TRUE(pixelIs(image, 9, 15, expected.fill));
    EXPECT_TRUE(pixelIs(image, 90, 20, expected.fill));

    // The text: the pixel that differs most from the fill lies on the blend from fill to text
    // colour, close to the text colour (glyph edges are anti-aliased).
    juce::Point<int> farthest;
    int largestDistance = -1;
    for (int y = 7; y < 24; ++y)
        for (int x = 7; x < 93; ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            const int distance = std::abs(pixel.getRed() - expected.fill.getRed()) +
                                 std::abs(pixel.getGreen() - expected.fill.getGreen()) +
                                 std::abs(pixel.getBlue() - expected.fill.getBlue());
            if (distance > largestDistance)
            {
                largestDistance = distance;
                farthest = {x, y};
            }
        }
    const auto ink = image.getPixelAt(farthest.x, farthest.y);
    const float towardText = static_cast<float>(expected.text.getGreen() - expected.fill.getGreen());
    const float share = static_cast<float>(ink.getGreen() - expected.fill.getGreen()) / towardText;
    EXPECT_GT(share, 0.75f) << zelt::test::describe(ink);
    EXPECT_TRUE(
        pixelIs(image, farthest.x, farthest.y, expected.fill.interpolatedWith(expected.text, share), 4))
        << "ink on the blend from fill to text colour";
    EXPECT_GT(farthest.x, 25);
    EXPECT_LT(farthest.x, 75);
}

INSTANTIATE_TEST_SUITE_P(States, ToggleDrawing,
                         testing::Values(ToggleCase{false, juce::Colour(0, 255, 255),
                                                    juce::Colour(0, 149, 149), juce::Colour(127, 255, 255)},
                                         ToggleCase{true, juce::Colour(153, 255, 255),
                                                    juce::Colour(105, 255, 255), juce::Colour(0, 127, 127)}));

// The alternative style at 100 x 100: ring width 8.333, disc (8.333, 8.333, 83.333, 83.333) with a
// ring 1.389 thick, pointer (0, -50, 8, 20), arcs of radius 50 stroked 8.333 wide.
TEST_F(LookAndFeelDrawing, AlternativeKnobStyle)
{
    ZeltKnobLookAndFeel lookAndFeel;
    const auto image = drawKnob(lookAndFeel, 100, 100, 0.5f); // angle 2 pi: pointer straight up
    const juce::Point<float> centre(50.0f, 50.0f);

    EXPECT_TRUE(pixelIs(image, 50, 50, black));
    EXPECT_TRUE(pixelIs(image, 8, 50, juce::Colour(0, 91, 91))) << "ring, thumb darker by 0.4";
    EXPECT_TRUE(pixelIs(image, 54, 12, juce::Colour(85, 170, 170))) << "pointer, thumb brighter by 0.5";
    EXPECT_TRUE(pixelIs(image, 46, 12, black)) << "pointer lies right of the centre's vertical";
    for (const float fraction : {0.25f, 0.75f})
    {
        const auto pixel =
            pixelNearest(onCircle(centre, 48.0f, startAngle + fraction * (endAngle - startAngle)));
        const auto expected = fraction < 0.5f ? teal : juce::Colour(0, 32, 32);
        EXPECT_TRUE(pixelIs(image, pixel.x, pixel.y, expected)) << "arc at " << fraction;
    }
}

TEST(AlternativeKnobLayout, ValueBoxOverlapsTheKnob)
{
    ZeltKnobLookAndFeel lookAndFeel;
    juce::Slider slider;

    slider.setSize(100, 120);
    auto layout = lookAndFeel.getSliderLayout(slider);
    EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(5, 5, 90, 110));
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(0, 99, 100, 27));

    for (const int height : {10, 4})
    {
        slider.setSize(100, height);
        layout = lookAndFeel.getSliderLayout(slider);
        EXPECT_EQ(layout.sliderBounds.getHeight(), 0) << height;
        EXPECT_EQ(layout.textBoxBounds.getHeight(), 0) << height;
    }
}

TEST(AlternativeLabelStyle, WhiteTextCentredOnItsOwnBaseline)
{
    ZeltKnobLookAndFeel lookAndFeel;
    juce::Label label({}, "HIXE");
    // The label's own colours and font play no part.
    label.setColour(juce::Label::textColourId, juce::Colour(0xffff0000));
    label.setColour(juce::Label::backgroundColourId, juce::Colour(0xff0000ff));
    label.setFont(juce::Font(30.0f));
    label.setSize(100, 20);

    auto image = blankImage(100, 20);
    {
        juce::Graphics g(image);
        lookAndFeel.drawLabel(g, label);
    }

    const auto ink = zelt::test::inkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(pixelIs(image, 0, 0, juce::Colour(0x00000000))) << "no background";

    int brightest = 0;
    for (int y = ink.getY(); y < ink.getBottom(); ++y)
        for (int x = ink.getX(); x < ink.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            EXPECT_EQ(pixel.getRed(), pixel.getBlue()) << "white ink only";
            brightest = juce::jmax(brightest, static_cast<int>(pixel.getAlpha()));
        }
    EXPECT_GE(brightest, 250);

    // Font 14 pixels high (0.7 x 20); text centred on x = 50 + 1 (the font's horizontal scale);
    // baseline at 10 + 1.4 x descent. Capitals sit on the baseline.
    const juce::Font font(14.0f);
    const int baseline = juce::roundToInt(10.0 + 1.4 * static_cast<double>(font.getDescent()));
    EXPECT_NEAR((ink.getX() + ink.getRight()) / 2.0, 51.0, 1.5);
    EXPECT_NEAR(ink.getBottom(), baseline, 1);
    EXPECT_NEAR(ink.getHeight(), font.getAscent() * 0.75f, 3.0f) << "cap height of a 14-pixel font";
}
} // namespace
