/*
 * Draws toggle buttons and knobs from colours read off the component at paint time, so colours
 * changed with setColour show on the next paint. A toggle is an outlined rounded box with a
 * slightly offset fill and centred text, and its light and dark shades swap with the toggle state.
 * A knob is a disc inside a highlight ring, with a short pointer rotated to the value and a range
 * arc and a value arc sharing one rounded stroke.
 */
#include "gui/ZeltLookAndFeel.h"

namespace zelt
{
void ZeltLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                       bool /*shouldDrawButtonAsHighlighted*/,
                                       bool /*shouldDrawButtonAsDown*/)
{
    // Everything scales with the button's smaller side; hovering and pressing change nothing.
    const float unit = 0.1f * static_cast<float>(juce::jmin(button.getWidth(), button.getHeight()));
    // A 100 x 40 button gives unit 4, an 8-pixel inset, an 84 x 24 box, corners of 8 and an
    // outline 2 wide. The jmax calls keep a tiny button from getting negative sizes.
    const int inset = static_cast<int>(2.0f * unit);
    const auto bounds = juce::Rectangle<int>(inset, inset, juce::jmax(0, button.getWidth() - 2 * inset),
                                             juce::jmax(0, button.getHeight() - 2 * inset))
                            .toFloat();
    const float cornerSize = 2.0f * unit;
    const auto tick = button.findColour(juce::ToggleButton::tickColourId);
    const bool on = button.getToggleState();

    g.setColour(on ? tick.brighter(1.5f) : tick);
    g.drawRoundedRectangle(bounds, cornerSize, 0.5f * unit);

    // The fill sits a little right of and below the outline, which then shows more on the upper
    // and left edges: a raised look.
    g.setColour(on ? tick.brighter(0.7f) : tick.darker(0.7f));
    g.fillRoundedRectangle(bounds.translated(0.1f * unit, 0.1f * unit), cornerSize);

    g.setColour(on ? tick.darker(1.0f) : tick.brighter(1.0f));
    g.drawText(button.getButtonText(), bounds, juce::Justification::centred, true);
}

void ZeltLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPosProportional, float rotaryStartAngle,
                                       float rotaryEndAngle, juce::Slider& slider)
{
    // The 5 % margin left on each side is wider than half the arc stroke (diameter / 30, 3 % of
    // the smaller side), so the arcs stay inside the area. For example, 80 pixels give a 4-pixel
    // margin and a 2.4-pixel half stroke.
    const auto diameter = static_cast<float>(0.9 * juce::jmin(width, height));
    const float radius = diameter / 2.0f;
    const auto centreX = static_cast<float>(x + width * 0.5);
    const auto centreY = static_cast<float>(y + height * 0.5);
    const float lineWidth = diameter / 15.0f;
    const juce::PathStrokeType stroke(lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    const float innerLeft = centreX - radius + lineWidth;
    const float innerTop = centreY - radius + lineWidth;
    const float innerSize = diameter - 2.0f * lineWidth;

    // A thin ring lifted slightly above the disc: the disc covers most of it and leaves a
    // highlight crescent, widest at the top.
    const auto fill = slider.findColour(juce::Slider::rotarySliderFillColourId);
    g.setColour(fill.brighter(2.0f));
    g.drawEllipse(innerLeft, innerTop - 0.12f * lineWidth, innerSize, innerSize, 0.36f * lineWidth);

    g.setColour(fill);
    g.fillEllipse(innerLeft, innerTop, innerSize, innerSize);

    juce::Path pointer;
    pointer.addRectangle(0.25f * lineWidth, 2.0f * lineWidth - radius, 0.5f * lineWidth, 0.2f * radius);
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(centreX, centreY));

    juce::Path rangeArc;
    rangeArc.addCentredArc(centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(slider.findColour(juce::Slider::rotarySliderOutlineColourId));
    g.strokePath(rangeArc, stroke);

    juce::Path valueArc;
    valueArc.addCentredArc(centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.strokePath(valueArc, stroke);
}
} // namespace zelt
