/*
 * Draws knobs and labels for components that install this look-and-feel. The slider asks
 * getSliderLayout where its knob and value box go, then drawRotarySlider paints inside the knob
 * bounds. It draws a black disc inset by one ring width, a thin outline, a pointer rotated to the
 * value angle and two arcs on the outer edge, all in shades of the slider's thumb colour.
 * drawLabel sets its own white colour and font size, whatever the label's settings.
 */
#include "gui/ZeltKnobLookAndFeel.h"

void ZeltKnobLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.setColour(juce::Colour(0xffffffff));
    // The font is 70 % of the label's height: a 20-pixel label gets 14-pixel text.
    g.setFont(0.7f * static_cast<float>(label.getHeight()));
    const auto font = g.getCurrentFont();
    const int centreX = juce::roundToInt(label.getWidth() / 2.0f + font.getHorizontalScale());
    const int baselineY =
        juce::roundToInt(label.getHeight() / 2.0 + 1.4 * static_cast<double>(font.getDescent()));
    g.drawSingleLineText(label.getText(), centreX, baselineY, juce::Justification::horizontallyCentred);
}

void ZeltKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPosProportional, float rotaryStartAngle,
                                           float rotaryEndAngle, juce::Slider& slider)
{
    // A 120 x 96 area gives size 96, radius 48, ring width 8 and a disc square 80 wide.
    const auto size = static_cast<float>(juce::jmin(width, height));
    const float radius = size / 2.0f;
    const auto centreX = static_cast<float>(x + width * 0.5);
    const auto centreY = static_cast<float>(y + height * 0.5);
    const float ringWidth = size / 12.0f;
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto square = juce::Rectangle<float>(centreX - radius + ringWidth, centreY - radius + ringWidth,
                                               size - 2.0f * ringWidth, size - 2.0f * ringWidth);
    const auto thumb = slider.findColour(juce::Slider::thumbColourId);

    g.setColour(juce::Colour(0xff000000));
    g.fillEllipse(square);

    g.setColour(thumb.darker(0.4f));
    g.drawEllipse(square, ringWidth / 6.0f);

    // The pointer's geometry is whole pixels; it starts at the centre's vertical and reaches right.
    juce::Path pointer;
    pointer.addRectangle(0.0f, static_cast<float>(static_cast<int>(-radius)),
                         static_cast<float>(static_cast<int>(ringWidth)),
                         static_cast<float>(static_cast<int>(0.4f * radius)));
    g.setColour(thumb.brighter(0.5f));
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(centreX, centreY));

    juce::Path rangeArc;
    // The arcs are stroked on the circle of radius size/2, so half the ring width lies outside the
    // size square: radius 48 with ring 8 covers 44 to 52 from the centre. Drawn after the pointer,
    // they cover its outer part.
    rangeArc.addCentredArc(centreX, centreY, size / 2.0f, size / 2.0f, 0.0f, rotaryStartAngle, rotaryEndAngle,
                           true);
    g.setColour(thumb.darker(3.0f));
    g.strokePath(rangeArc, juce::PathStrokeType(ringWidth));

    juce::Path valueArc;
    valueArc.addCentredArc(centreX, centreY, size / 2.0f, size / 2.0f, 0.0f, rotaryStartAngle, angle, true);
    g.setColour(thumb);
    g.strokePath(valueArc, juce::PathStrokeType(ringWidth, juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
}

juce::Slider::SliderLayout ZeltKnobLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int width = slider.getWidth();
    const int reducedHeight = juce::jmax(0, slider.getHeight() - 10);

    // The value box overlaps the knob's lower part: it starts at 90 % of the reduced height.
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = slider.getLocalBounds().reduced(5);
    // With a 110-pixel slider the reduced height is 100, so the box runs from y 90 to 115 and is
    // as wide as the slider.
    layout.textBoxBounds = juce::Rectangle<int>(0, static_cast<int>(0.9 * reducedHeight), width,
                                                static_cast<int>(0.25 * reducedHeight));
    return layout;
}
