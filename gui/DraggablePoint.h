#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
/** A square marker on a position pad that the user drags with any mouse button. Its parent keeps
    it wholly inside while it is dragged (the minimum on-screen amounts equal the point's size).
    The callbacks report the drag to the owner; the point itself knows nothing of values.

    A bare point draws nothing; the whole square takes the mouse, also around what a subclass
    draws. Message thread only. */
class DraggablePoint : public juce::Component
{
public:
    DraggablePoint();
    ~DraggablePoint() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    /** Stores the colour the subclass draws in and repaints. */
    void setPointColour(juce::Colour newColour);

    /** Called with the top-left corner after every drag step (and, for a head, after every wheel
        turn or double-click). */
    std::function<void(juce::Point<double>)> onMove;
    /** Called on mouse-up. */
    std::function<void()> onRelease;
    /** Called on mouse-down, once the drag has started. */
    std::function<void()> onPress;

    /** Edge of the square in pixels; the pad gives the point this width and height. */
    int size = 30;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    juce::Colour colour{0x00000000};

protected:
    /** The point's own square less a 5-pixel margin on every side: where a ring or disc goes. */
    juce::Rectangle<float> getMarkerArea() const;

    /** Reports the current top-left corner through onMove, if it is set. */
    void notifyMoved();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DraggablePoint)
};
} // namespace Gui
