/*
 * Drives a pad's draggable points from sliders, and writes the sliders back when a point is
 * dragged or turned. addPoint gives each owned point callbacks, keyed by its index: moves go to
 * pointMoved, requests to follow the values go to placePoint, and edit start and end go to
 * reportEdit. The value-to-pixel maps in the anonymous namespace serve both directions, so a value
 * written from a pixel maps back to that pixel. Slider changes reach the points through
 * sliderValueChanged; the pad registers as the listener in bindSlider and unregisters in the
 * destructor.
 */
#include "gui/XyPad.h"

#include "gui/Head.h"
#include "gui/Thumb.h"

#include <algorithm>

namespace Gui
{
namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr float cornerRadius = 5.0f;
constexpr float outlineThickness = 1.0f;

// The numbers match Binding::axis, which stores a plain int compared against these.
enum Axis
{
    horizontal = 0,
    vertical = 1,
    rotation = 2
};

// The maps between a slider's value and a point, in double and in the order written, so that
// a value survives the trip to pixels and back as far as the pixel grid allows.
double horizontalValue(const juce::Slider& slider, double x, double freeWidth)
{
    const auto min = slider.getMinimum();
    return (slider.getMaximum() - min) * x / freeWidth + min;
}

// The top edge (y = 0) gives the maximum and y = freeHeight gives the minimum. With range 0 to 1
// and freeHeight 200, y = 150 gives 0.25.
double verticalValue(const juce::Slider& slider, double y, double freeHeight)
{
    const auto min = slider.getMinimum();
    return (slider.getMaximum() - min) * (y - freeHeight) / (0.0 - freeHeight) + min;
}

// An angle of -pi gives the minimum and pi gives the maximum. With range -180 to 180, pi/2 gives
// 90.
double rotationValue(const juce::Slider& slider, float angle)
{
    const auto min = slider.getMinimum();
    return (static_cast<double>(angle) + pi) * (slider.getMaximum() - min) / twoPi + min;
}

int horizontalPosition(const juce::Slider& slider, double freeWidth)
{
    const auto min = slider.getMinimum();
    // The cast cuts toward zero, so a value between two pixels lands on the lower one: with
    // freeWidth 200, 0.2549 maps to 50, just as 0.25 does.
    return static_cast<int>((slider.getValue() - min) * freeWidth / (slider.getMaximum() - min));
}

int verticalPosition(const juce::Slider& slider, double freeHeight)
{
    const auto min = slider.getMinimum();
    // With range 0 to 1 and freeHeight 200, value 0.25 gives 150, which is the inverse of
    // verticalValue.
    return static_cast<int>((slider.getValue() - min) * (0.0 - freeHeight) / (slider.getMaximum() - min) +
                            freeHeight);
}

float rotationAngle(const juce::Slider& slider)
{
    const auto min = slider.getMinimum();
    return static_cast<float>((slider.getValue() - min) * twoPi / (slider.getMaximum() - min) - pi);
}
} // namespace

XyPad::XyPad() = default;

XyPad::~XyPad()
{
    // Unregisters from each bound slider, so no slider calls back into a destroyed pad.
    for (const auto& binding : bindings)
        if (binding.slider != nullptr)
            binding.slider->removeListener(this);
}

void XyPad::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xff000000));
    g.fillRoundedRectangle(area, cornerRadius);
    g.setColour(juce::Colour(0xffffffff));
    g.drawRoundedRectangle(area, cornerRadius, outlineThickness);
}

void XyPad::resized()
{
    for (int index = 0; index < points.size(); ++index)
        if (auto* point = points[index])
        {
            // The first setBounds only gives the point its square size. placePoint keeps that size
            // and replaces the position with the one from its sliders, or 0 on an unbound axis.
            const auto size = point->size;
            point->setBounds((getWidth() - size) / 2, (getHeight() - size) / 2, size, size);
            // The angle is left out because a layout does not change the rotation slider.
            placePoint(index, false);
        }
}

void XyPad::placePoint(int pointIndex, bool withAngle)
{
    auto* point = getPoint(pointIndex);
    if (point == nullptr)
        return;

    // The range the point's top-left corner can move in: a 220-pixel pad with a 20-pixel point
    // leaves 200.
    const auto freeWidth = static_cast<double>(getWidth() - point->size);
    const auto freeHeight = static_cast<double>(getHeight() - point->size);
    // Only the first binding of each axis places the point, although pointMoved writes every
    // binding.
    const auto* horizontalBinding = firstBinding(pointIndex, horizontal);
    const auto* verticalBinding = firstBinding(pointIndex, vertical);

    // An axis without a binding puts the point against the pad's top or left edge.
    const auto x =
        horizontalBinding != nullptr ? horizontalPosition(*horizontalBinding->slider, freeWidth) : 0;
    const auto y = verticalBinding != nullptr ? verticalPosition(*verticalBinding->slider, freeHeight) : 0;
    point->setBounds(x, y, point->getWidth(), point->getHeight());

    // Only a Head has an angle, so a Thumb with a rotation binding is not turned.
    if (const auto* rotationBinding = firstBinding(pointIndex, rotation);
        withAngle && rotationBinding != nullptr)
        if (auto* head = dynamic_cast<Head*>(point))
            head->setAngle(rotationAngle(*rotationBinding->slider));
}

const XyPad::Binding* XyPad::firstBinding(int pointIndex, int axis) const
{
    const auto found = std::find_if(bindings.begin(), bindings.end(),
                                    [=](const Binding& binding)
                                    { return binding.pointIndex == pointIndex && binding.axis == axis; });
    return found != bindings.end() ? &*found : nullptr;
}

void XyPad::sliderValueChanged(juce::Slider* slider)
{
    // Only the first binding of this slider is followed, so a slider bound to two points moves
    // only the first of them.
    const auto binding =
        std::find_if(bindings.begin(), bindings.end(),
                     [slider](const Binding& candidate) { return candidate.slider == slider; });
    if (binding == bindings.end())
        return;

    auto* point = getPoint(binding->pointIndex);
    if (point == nullptr)
        return;

    // While the pointer rests on or drags the point, the user holds it: changes from elsewhere,
    // and the late echoes of its own drag, leave it where it is.
    if (point->isMouseOverOrDragging())
        return;

    // Each case moves the point along its own axis only, keeping its other coordinate and its
    // size.
    switch (binding->axis)
    {
        case horizontal:
            point->setBounds(horizontalPosition(*slider, static_cast<double>(getWidth() - point->size)),
                             point->getY(), point->getWidth(), point->getHeight());
            break;
        case vertical:
            point->setBounds(point->getX(),
                             verticalPosition(*slider, static_cast<double>(getHeight() - point->size)),
                             point->getWidth(), point->getHeight());
            break;
        case rotation:
            if (auto* head = dynamic_cast<Head*>(point))
                head->setAngle(rotationAngle(*slider));
            break;
        default:
            break;
    }

    repaint();
}

DraggablePoint* XyPad::addPoint(DraggablePoint* point, juce::Colour colour)
{
    // The index is taken before the add, so it equals the point's place in points; the callbacks
    // below carry this index rather than the pointer.
    const auto index = points.size();
    points.add(point);
    point->setPointColour(colour);
    // Added after the earlier points, so it is drawn over them and gets the mouse first where they
    // overlap.
    addAndMakeVisible(point);
    point->onMove = [this, index](juce::Point<double> position) { pointMoved(index, position); };
    point->onFollowValues = [this, index] { placePoint(index, true); };
    point->onEditStart = [this, index](DraggablePoint::Edit edit)
    { reportEdit(index, edit, onSliderEditStart); };
    point->onEditEnd = [this, index](DraggablePoint::Edit edit) { reportEdit(index, edit, onSliderEditEnd); };
    // Laid out at once. With no bindings yet the point goes to the top-left corner, and it moves
    // to its place at the next layout or slider change.
    resized();
    return point;
}

DraggablePoint* XyPad::addHead(juce::Colour colour)
{
    // The new point goes straight into points, which deletes it together with the pad.
    return addPoint(new Head(), colour);
}

DraggablePoint* XyPad::addThumb(juce::Colour colour)
{
    return addPoint(new Thumb(), colour);
}

void XyPad::bindSlider(juce::Slider* slider, int pointIndex, int axis)
{
    slider->addListener(this);
    bindings.push_back({slider, pointIndex, axis});
}

int XyPad::getNumPoints() const
{
    return points.size();
}

DraggablePoint* XyPad::getPoint(int index) const
{
    // isPositiveAndBelow also rejects negative indices, so -1 returns null.
    return juce::isPositiveAndBelow(index, points.size()) ? points[index] : nullptr;
}

void XyPad::reportEdit(int pointIndex, DraggablePoint::Edit edit,
                       const std::function<void(juce::Slider&)>& report) const
{
    // An unset callback means nothing is reported.
    if (!report)
        return;
    for (const auto& binding : bindings)
    {
        const bool angle = binding.axis == rotation;
        // An angle edit reports only rotation bindings, and any other edit only position bindings.
        // A head bound to x, y and rotation reports the x and y sliders for a drag, and the
        // rotation slider for a wheel step.
        if (binding.pointIndex == pointIndex && angle == (edit == DraggablePoint::Edit::angle))
            report(*binding.slider);
    }
}

void XyPad::pointMoved(int pointIndex, juce::Point<double> position)
{
    auto* point = getPoint(pointIndex);
    if (point == nullptr)
        return;

    const auto freeWidth = static_cast<double>(getWidth() - point->size);
    // These are zero or negative when the pad is no larger than the point, and then the position
    // axes write nothing.
    const auto freeHeight = static_cast<double>(getHeight() - point->size);

    // An axis is written only when the point's place along it (or a head's angle) no longer is
    // what the slider's value maps to: a point that did not move along an axis leaves the value
    // it shows exactly as it is, instead of rounding it to the pixel grid.
    for (const auto& binding : bindings)
    {
        if (binding.pointIndex != pointIndex)
            continue;

        auto& slider = *binding.slider;
        // With sendNotificationSync, the slider's listeners, this pad among them, run before
        // setValue returns. While the pointer is on the point, sliderValueChanged leaves the point
        // where it is.
        switch (binding.axis)
        {
            case horizontal:
                // Worked example: a value of 0.2501 maps to pixel 50. A purely vertical drag keeps
                // x at 50, so the value is not rewritten to 0.25.
                if (freeWidth > 0.0 && horizontalPosition(slider, freeWidth) != static_cast<int>(position.x))
                    slider.setValue(horizontalValue(slider, position.x, freeWidth),
                                    juce::sendNotificationSync);
                break;
            case vertical:
                if (freeHeight > 0.0 && verticalPosition(slider, freeHeight) != static_cast<int>(position.y))
                    slider.setValue(verticalValue(slider, position.y, freeHeight),
                                    juce::sendNotificationSync);
                break;
            case rotation:
                // The angle is written only when the head's angle differs exactly from the one the
                // slider's value maps to. A Thumb writes no angle.
                if (auto* head = dynamic_cast<Head*>(point);
                    head != nullptr && rotationAngle(slider) != head->getAngle())
                    slider.setValue(rotationValue(slider, head->getAngle()), juce::sendNotificationSync);
                break;
            default:
                break;
        }
    }
}
} // namespace Gui
