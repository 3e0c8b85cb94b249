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
    dragger.startDraggingComponent(this, event);
    if (onPress)
        onPress();
}

void DraggablePoint::mouseDrag(const juce::MouseEvent& event)
{
    dragger.dragComponent(this, event, &constrainer);
    notifyMoved();
}

void DraggablePoint::mouseUp(const juce::MouseEvent&)
{
    if (onRelease)
        onRelease();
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
} // namespace Gui
