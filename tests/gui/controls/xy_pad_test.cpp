// Position pad drawing, layout and the maps between sliders and points, without a window: the
// pad and its points are painted into images and driven through their sliders.
#include "gui/Head.h"
#include "gui/Thumb.h"
#include "gui/XyPad.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using zelt::test::paintToImage;

const juce::Colour violet{0xff9400d3};
const juce::Colour blue{0xff0000ff};

bool isColour(juce::Colour pixel, juce::Colour expected, int tolerance = 8)
{
    return std::abs(pixel.getRed() - expected.getRed()) <= tolerance &&
           std::abs(pixel.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs(pixel.getBlue() - expected.getBlue()) <= tolerance &&
           std::abs(pixel.getAlpha() - expected.getAlpha()) <= tolerance;
}

bool isClear(juce::Colour pixel)
{
    return pixel.getAlpha() == 0;
}

std::unique_ptr<juce::Slider> makeSlider(double min, double max, double value)
{
    auto slider = std::make_unique<juce::Slider>();
    slider->setRange(min, max);
    slider->setValue(value, juce::dontSendNotification);
    return slider;
}

struct PixelCase
{
    const char* label;
    float angle;
    bool showOrientation;
    int x, y;
    bool coloured;
};

class HeadPixels : public testing::TestWithParam<PixelCase>
{
};

// A 30-pixel head: a disc of diameter 20 around (15, 15) and a bar 5 wide from the centre to the
// edge, lying left of the line seen along it. At angle 0 it covers x 10..15, y 0..15; at pi/2
// it points right and covers x 15..30, y 10..15.
TEST_P(HeadPixels, DiscAndBarCoverTheirAreas)
{
    const auto& testCase = GetParam();
    Gui::Head head;
    head.setBounds(0, 0, 30, 30);
    head.setPointColour(violet);
    head.setAngle(testCase.angle);
    head.setShowOrientation(testCase.showOrientation);

    const auto pixel = paintToImage(head).getPixelAt(testCase.x, testCase.y);
    if (testCase.coloured)
        EXPECT_TRUE(isColour(pixel, violet)) << pixel.toDisplayString(true);
    else
        EXPECT_TRUE(isClear(pixel)) << pixel.toDisplayString(true);
}

INSTANTIATE_TEST_SUITE_P(Angles, HeadPixels,
                         testing::Values(PixelCase{"discCentre", 0.0f, true, 15, 15, true},
                                         PixelCase{"discEdgeBelow", 0.0f, true, 15, 23, true},
                                         PixelCase{"outsideDiscBelow", 0.0f, true, 15, 27, false},
                                         PixelCase{"barUpLeftOfCentre", 0.0f, true, 12, 1, true},
                                         PixelCase{"barUpNotRightOfCentre", 0.0f, true, 17, 1, false},
                                         PixelCase{"barNotRight", 0.0f, true, 28, 12, false},
                                         PixelCase{"barRightAboveCentre", 1.5707964f, true, 28, 12, true},
                                         PixelCase{"barRightNotBelowCentre", 1.5707964f, true, 28, 17, false},
                                         PixelCase{"barNotUp", 1.5707964f, true, 12, 1, false},
                                         PixelCase{"hiddenBar", 0.0f, false, 12, 1, false},
                                         PixelCase{"hiddenBarKeepsDisc", 0.0f, false, 15, 15, true}),
                         [](const testing::TestParamInfo<PixelCase>& caseInfo)
                         { return std::string(caseInfo.param.label); });

// A 30-pixel thumb is a ring from radius 7.5 to 12.5 around (15, 15), nothing inside or outside.
TEST(Thumb, IsARingBetweenRadii7_5And12_5)
{
    Gui::Thumb thumb;
    thumb.setBounds(0, 0, 30, 30);
    thumb.setPointColour(blue);
    const auto image = paintToImage(thumb);

    const struct
    {
        int x, y;
        bool coloured;
    } cases[] = {{15, 15, false}, {15, 9, false}, {15, 5, true},  {24, 15, true},
                 {15, 24, true},  {5, 15, true},  {15, 1, false}, {28, 15, false}};
    for (const auto& testCase : cases)
    {
        const auto pixel = image.getPixelAt(testCase.x, testCase.y);
        if (testCase.coloured)
            EXPECT_TRUE(isColour(pixel, blue)) << testCase.x << ", " << testCase.y;
        else
            EXPECT_TRUE(isClear(pixel)) << testCase.x << ", " << testCase.y;
    }
}

// The pad is a black rounded panel with a white outline; its points sit where their sliders
// put them: 130 x 130 leaves 100 pixels of travel on each axis.
class PadWithPoints : public testing::Test
{
protected:
    void SetUp() override
    {
        head = dynamic_cast<Gui::Head*>(pad.addHead(violet));
        thumb = dynamic_cast<Gui::Thumb*>(pad.addThumb(blue));
        pad.bindSlider(headX.get(), 0, 0);
        pad.bindSlider(headY.get(), 0, 1);
        pad.bindSlider(headAngle.get(), 0, 2);
        pad.bindSlider(thumbX.get(), 1, 0);
        pad.bindSlider(thumbY.get(), 1, 1);
        pad.setBounds(0, 0, 130, 130);
    }

    std::unique_ptr<juce::Slider> headX = makeSlider(0.0, 1.0, 0.75);
    std::unique_ptr<juce::Slider> headY = makeSlider(0.0, 1.0, 0.75);
    std::unique_ptr<juce::Slider> headAngle = makeSlider(-180.0, 180.0, 45.0);
    std::unique_ptr<juce::Slider> thumbX = makeSlider(0.0, 1.0, 0.25);
    std::unique_ptr<juce::Slider> thumbY = makeSlider(0.0, 1.0, 0.25);
    Gui::XyPad pad;
    Gui::Head* head = nullptr;
    Gui::Thumb* thumb = nullptr;
};

TEST_F(PadWithPoints, LayoutPlacesPointsFromTheirSliders)
{
    ASSERT_NE(head, nullptr);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(head->getBounds(), juce::Rectangle<int>(75, 25, 30, 30));
    EXPECT_EQ(thumb->getBounds(), juce::Rectangle<int>(25, 75, 30, 30));
    // The layout does not read the rotation slider: only a change of it turns the head.
    EXPECT_EQ(head->getAngle(), 0.0f);
}

TEST_F(PadWithPoints, PaintsPanelOutlineAndPoints)
{
    const auto image = paintToImage(pad);

    EXPECT_TRUE(isClear(image.getPixelAt(0, 0))) << "rounded corner";
    EXPECT_TRUE(isColour(image.getPixelAt(65, 65), juce::Colours::black, 0));
    EXPECT_TRUE(isClear(image.getPixelAt(129, 129))) << "rounded corner";
    // The one-pixel outline straddles the edge: half white over the black fill.
    const auto edge = image.getPixelAt(65, 0);
    EXPECT_EQ(edge.getAlpha(), 255);
    EXPECT_GT(edge.getRed(), 100);
    EXPECT_EQ(edge.getRed(), edge.getBlue());
    EXPECT_TRUE(isColour(image.getPixelAt(90, 40), violet)) << "head's disc at its centre";
    EXPECT_TRUE(isColour(image.getPixelAt(40, 80), blue)) << "thumb's ring";
    EXPECT_TRUE(isColour(image.getPixelAt(40, 90), juce::Colours::black)) << "inside the thumb's ring";
}

struct SliderCase
{
    const char* label;
    int slider; // 0 head x, 1 head y, 2 head angle, 3 thumb x, 4 thumb y
    double value;
    juce::Point<int> headPosition;
    juce::Point<int> thumbPosition;
    float headAngle;
};

class PadSliderChange : public PadWithPoints, public testing::WithParamInterface<SliderCase>
{
};

// Horizontal: minimum left, maximum right; vertical: maximum at the top; rotation: -180..180
// over -pi..pi. Positions are cut toward zero.
TEST_P(PadSliderChange, MovesOnlyItsPoint)
{
    const auto& testCase = GetParam();
    juce::Slider* sliders[] = {headX.get(), headY.get(), headAngle.get(), thumbX.get(), thumbY.get()};
    sliders[testCase.slider]->setValue(testCase.value, juce::sendNotificationSync);

    EXPECT_EQ(head->getPosition(), testCase.headPosition);
    EXPECT_EQ(thumb->getPosition(), testCase.thumbPosition);
    EXPECT_FLOAT_EQ(head->getAngle(), testCase.headAngle);
}

INSTANTIATE_TEST_SUITE_P(Axes, PadSliderChange,
                         testing::Values(SliderCase{"headXMin", 0, 0.0, {0, 25}, {25, 75}, 0.0f},
                                         SliderCase{"headXMax", 0, 1.0, {100, 25}, {25, 75}, 0.0f},
                                         SliderCase{"headXTruncated", 0, 0.337, {33, 25}, {25, 75}, 0.0f},
                                         SliderCase{"headYMaxAtTop", 1, 1.0, {75, 0}, {25, 75}, 0.0f},
                                         SliderCase{"headYMinAtBottom", 1, 0.0, {75, 100}, {25, 75}, 0.0f},
                                         SliderCase{"angleQuarter", 2, 90.0, {75, 25}, {25, 75}, 1.5707964f},
                                         SliderCase{"angleEnd", 2, -180.0, {75, 25}, {25, 75}, -3.1415927f},
                                         SliderCase{"thumbX", 3, 0.5, {75, 25}, {50, 75}, 0.0f},
                                         SliderCase{"thumbY", 4, 0.9, {75, 25}, {25, 10}, 0.0f}),
                         [](const testing::TestParamInfo<SliderCase>& caseInfo)
                         { return std::string(caseInfo.param.label); });

TEST(XyPad, SliderBoundTwiceMovesOnlyTheFirstPoint)
{
    auto shared = makeSlider(0.0, 1.0, 0.0);
    Gui::XyPad pad;
    auto* first = pad.addThumb(blue);
    auto* second = pad.addThumb(blue);
    pad.bindSlider(shared.get(), 0, 0);
    pad.bindSlider(shared.get(), 1, 0);
    pad.setBounds(0, 0, 130, 130);
    ASSERT_EQ(second->getX(), 0);

    shared->setValue(1.0, juce::sendNotificationSync);
    EXPECT_EQ(first->getX(), 100);
    EXPECT_EQ(second->getX(), 0);
}

TEST(XyPad, PointWithoutBindingsSitsAtTheTopLeftCorner)
{
    Gui::XyPad pad;
    pad.setBounds(0, 0, 200, 100);
    auto* point = pad.addThumb(blue);
    EXPECT_EQ(point->getBounds(), juce::Rectangle<int>(0, 0, 30, 30));

    EXPECT_EQ(pad.getNumPoints(), 1);
    EXPECT_EQ(pad.getPoint(0), point);
    EXPECT_EQ(pad.getPoint(1), nullptr);
    EXPECT_EQ(pad.getPoint(-1), nullptr);
}

// The pad's handler of a point's moves writes the bound sliders from the position; on a pad no
// larger than the point along an axis there is no position to map and nothing is written.
struct SqueezeCase
{
    int width, height;
    juce::Point<double> position;
    bool writesX, writesY;
};

TEST(XyPad, MoveWritesSlidersOnlyWhereThePadLeavesRoom)
{
    const SqueezeCase cases[] = {
        {130, 130, {100.0, 0.0}, true, true}, {130, 130, {0.0, 100.0}, true, true},
        {0, 0, {-30.0, -30.0}, false, false}, {0, 0, {0.0, 0.0}, false, false},
        {1, 1, {-29.0, -29.0}, false, false}, {29, 29, {-1.0, -1.0}, false, false},
        {30, 130, {0.0, 20.0}, false, true},  {130, 30, {20.0, 0.0}, true, false},
    };
    for (const auto& testCase : cases)
    {
        auto x = makeSlider(0.01, 0.99, 0.5);
        auto y = makeSlider(0.01, 0.99, 0.5);
        auto angle = makeSlider(-180.0, 180.0, 0.0);
        Gui::XyPad pad;
        auto* head = dynamic_cast<Gui::Head*>(pad.addHead(violet));
        pad.bindSlider(x.get(), 0, 0);
        pad.bindSlider(y.get(), 0, 1);
        pad.bindSlider(angle.get(), 0, 2);
        pad.setBounds(0, 0, testCase.width, testCase.height);
        head->setAngle(1.5707964f);

        head->onMove(testCase.position);

        SCOPED_TRACE(juce::String(testCase.width) + " x " + juce::String(testCase.height));
        EXPECT_TRUE(std::isfinite(x->getValue()));
        EXPECT_TRUE(std::isfinite(y->getValue()));
        EXPECT_NEAR(angle->getValue(), 90.0, 1e-4) << "the angle needs no room";
        if (testCase.writesX)
            EXPECT_NE(x->getValue(), 0.5);
        else
            EXPECT_EQ(x->getValue(), 0.5);
        if (testCase.writesY)
            EXPECT_NE(y->getValue(), 0.5);
        else
            EXPECT_EQ(y->getValue(), 0.5);
    }
}

} // namespace
