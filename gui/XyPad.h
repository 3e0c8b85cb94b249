#pragma once

#include "gui/DraggablePoint.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Gui
{
/** A two-dimensional position control: a black panel on which points are dragged. Each point's
    coordinates (and a head's angle) are bound to sliders in both directions: a drag writes the
    sliders at once, and a change of a slider moves its point unless the pointer rests on or drags
    that point; when the pointer leaves it, and before every edit, the point takes its sliders'
    values again. The pad knows nothing of parameters, only the sliders' values and ranges; it
    reports which sliders an edit is about to write (onSliderEditStart) and is done with
    (onSliderEditEnd), so that the owner can bracket the writes.

    Horizontal: the slider's minimum at the left edge, its maximum at the right one. Vertical: the
    maximum at the top, the minimum at the bottom. Rotation: the slider's range spans -pi to pi.

    Use: construct, add the points, bind the sliders, set the points' onPress and onRelease, lay
    out. Every bound slider must outlive the pad. Message thread only. */
class XyPad : public juce::Component, public juce::Slider::Listener
{
public:
    /** One coordinate of one point bound to a slider. */
    struct Binding
    {
        juce::Slider* slider = nullptr;
        int pointIndex = 0;
        /** 0: horizontal position, 1: vertical position, 2: rotation (a head's angle). */
        int axis = 0;
    };

    XyPad();
    ~XyPad() override;

    void paint(juce::Graphics& g) override;
    /** Gives every point its size and places it from its sliders (a head's angle is left). */
    void resized() override;
    /** Moves the point of the slider's first binding, unless the pointer is on that point. */
    void sliderValueChanged(juce::Slider* slider) override;

    /** Takes ownership of the point, colours it, puts it in front of the earlier points and makes
        its moves write its bindings. Returns the point. */
    DraggablePoint* addPoint(DraggablePoint* point, juce::Colour colour);
    DraggablePoint* addHead(juce::Colour colour);
    DraggablePoint* addThumb(juce::Colour colour);

    /** Binds one axis of a point to the slider. Nothing moves until the next layout or change of
        the slider. Arguments are not checked. */
    void bindSlider(juce::Slider* slider, int pointIndex, int axis);

    int getNumPoints() const;
    /** The point, or null for an index out of range. */
    DraggablePoint* getPoint(int index) const;

    /** Writes the point's bindings from its new position (and a head's angle). A position along an
        axis on which the point has no room to move (pad no larger than the point) writes
        nothing, since it maps to no value. */
    void pointMoved(int pointIndex, juce::Point<double> position);
    /** Puts the point where its sliders say, and a head at its angle too when asked. */
    void placePoint(int pointIndex, bool withAngle);

    /** Called for every slider of a point's edit before its first write, and after its last:
        the position sliders for a drag (press to release), the angle's for a wheel step or a
        reset. */
    std::function<void(juce::Slider&)> onSliderEditStart;
    std::function<void(juce::Slider&)> onSliderEditEnd;

    juce::OwnedArray<DraggablePoint> points;
    std::vector<Binding> bindings;

private:
    const Binding* firstBinding(int pointIndex, int axis) const;
    void reportEdit(int pointIndex, DraggablePoint::Edit edit,
                    const std::function<void(juce::Slider&)>& report) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(XyPad)
};
} // namespace Gui
