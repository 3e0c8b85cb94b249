#include "gui/Head.h"

namespace Gui
{
namespace
{
constexpr float pi = 3.1415927f;
constexpr float radiansPerWheelDelta = 0.5f;
constexpr float barWidth = 5.0f;
} // namespace

Head::Head() = default;

Head::~Head() = default;

void Head::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (!isEnabled())
        return;
    followValues();
    startEdit(Edit::angle);
    setAngle(juce::jlimit(-pi, pi, angle + wheel.deltaY * radiansPerWheelDelta));
    notifyMoved();
    endEdit(Edit::angle);
}

void Head::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!isEnabled())
        return;
    followValues();
    startEdit(Edit::angle);
    setAngle(0.0f);
    notifyMoved();
    endEdit(Edit::angle);
    repaint();
}

void Head::paint(juce::Graphics& g)
{
    g.setColour(colour);
    g.fillEllipse(getMarkerArea());

    if (!showOrientation)
        return;

    // The bar is drawn pointing down from the origin and turned half a turn further, so that at
    // angle 0 it runs from the centre up to the edge, lying just left of the centre line.
    const auto halfSize = static_cast<float>(size) * 0.5f;
    juce::Path bar;
    bar.addRectangle(0.0f, 0.0f, barWidth, halfSize);
    g.fillPath(bar, juce::AffineTransform::rotation(angle + pi).translated(halfSize, halfSize));
}

void Head::setAngle(float radians)
{
    // A NaN on either side compares unequal, so it counts as a change.
    if (radians != angle)
    {
        angle = radians;
        repaint();
    }
}

void Head::setShowOrientation(bool show)
{
    showOrientation = show;
    repaint();
}
} // namespace Gui
