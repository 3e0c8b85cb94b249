#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
/** A square marker on a position pad that the user drags with any mouse button. Its parent keeps
    it wholly inside while it is dragged (the minimum on-screen amounts equal the point's size).
    The callbacks report the drag to the owner; the point itself knows nothing of values.

    A disabled point (or one on a disabled pad) ignores the mouse. A drag moves the point by the
    pointer's travel from where the point stood when pressed, so it starts from the owner's values
    even when the point was not under the pointer's exact spot.

    A bare point draws nothing; the whole square takes the mouse, also around what a subclass
    draws. Message thread only. */
class DraggablePoint : public juce::Component
{
public:
    /** What an edit of the point changes: its place (a drag, press to release) or a head's angle
        (one wheel step or reset). */
    enum class Edit
    {
        position,
        angle
    };

    DraggablePoint();
    ~DraggablePoint() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    /** Stores the colour the subclass draws in and repaints. */
    void setPointColour(juce::Colour newColour);

    /** Called with the top-left corner after every drag step (and, for a head, after every wheel
        turn or double-click). */
    std::function<void(juce::Point<double>)> onMove;
    /** Called on mouse-up after a press this point took. */
    std::function<void()> onRelease;
    /** Called on mouse-down, once the drag has started. */
    std::function<void()> onPress;
    /** Asks the owner to put the point where its values say: before every edit, and when the
        pointer leaves the point (while it rests there the point ignores its values). */
    std::function<void()> onFollowValues;
    /** Bracket every write of an edit; never nested for the same kind of edit. */
    std::function<void(Edit)> onEditStart;
    std::function<void(Edit)> onEditEnd;

    /** Edge of the square in pixels; the pad gives the point this width and height. */
    int size = 30;
    juce::ComponentBoundsConstrainer constrainer;
    juce::Colour colour{0x00000000};

protected:
    /** The point's own square less a 5-pixel margin on every side: where a ring or disc goes. */
    juce::Rectangle<float> getMarkerArea() const;

    /** Reports the current top-left corner through onMove, if it is set. */
    void notifyMoved();
    void followValues();
    void startEdit(Edit edit);
    void endEdit(Edit edit);

private:
    bool dragging = false;
    juce::Point<int> positionAtPress;
    juce::Point<int> pointerAtPress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DraggablePoint)
};
} // namespace Gui
