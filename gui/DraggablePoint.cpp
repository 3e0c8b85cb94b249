#include "gui/DraggablePoint.h"

namespace Gui
{
namespace
{
// Equal to the default size: the framework then keeps a dragged point wholly inside its parent.
constexpr int minimumOnscreenAmount = 30;
constexpr float markerMargin = 5.0f;
} // namespace

DraggablePoint::DraggablePoint()
{
    constrainer.setMinimumOnscreenAmounts(minimumOnscreenAmount, minimumOnscreenAmount, minimumOnscreenAmount,
                                          minimumOnscreenAmount);
}

DraggablePoint::~DraggablePoint() = default;

void DraggablePoint::mouseDown(const juce::MouseEvent& event)
{
    if (!isEnabled())
        return;
    // Taken before the point moves to its values: the event's position is relative to the point.
    pointerAtPress = event.getScreenPosition();
    followValues();
    dragging = true;
    positionAtPress = getPosition();
    startEdit(Edit::position);
    if (onPress)
        onPress();
}

void DraggablePoint::mouseDrag(const juce::MouseEvent& event)
{
    // A point disabled during a drag stops writing; its release still closes the edit.
    if (!dragging || !isEnabled())
        return;
    const auto target =
        getBounds().withPosition(positionAtPress + event.getScreenPosition() - pointerAtPress);
    constrainer.setBoundsForComponent(this, target, false, false, false, false);
    notifyMoved();
}

void DraggablePoint::mouseUp(const juce::MouseEvent&)
{
    if (!dragging)
        return;
    dragging = false;
    endEdit(Edit::position);
    if (onRelease)
        onRelease();
}

void DraggablePoint::mouseExit(const juce::MouseEvent&)
{
    if (!dragging)
        followValues();
}

void DraggablePoint::setPointColour(juce::Colour newColour)
{
    colour = newColour;
    repaint();
}

juce::Rectangle<float> DraggablePoint::getMarkerArea() const
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    return {markerMargin, markerMargin, juce::jmax(0.0f, width - 2.0f * markerMargin),
            juce::jmax(0.0f, height - 2.0f * markerMargin)};
}

void DraggablePoint::notifyMoved()
{
    if (onMove)
        onMove(getPosition().toDouble());
}

void DraggablePoint::followValues()
{
    if (onFollowValues)
        onFollowValues();
}

void DraggablePoint::startEdit(Edit edit)
{
    if (onEditStart)
        onEditStart(edit);
}

void DraggablePoint::endEdit(Edit edit)
{
    if (onEditEnd)
        onEditEnd(edit);
}
} // namespace Gui
