#pragma once

#include "gui/DraggablePoint.h"

namespace Gui
{
/** A position-pad point drawn as a disc with an orientation bar (the listener). Besides being
    dragged it turns with the mouse wheel and faces up again on a double-click. The angle is in
    radians, 0 pointing up on screen, growing clockwise. Message thread only. */
class Head : public DraggablePoint
{
public:
    Head();
    ~Head() override;

    /** Faces up (angle 0) and reports the position through onMove, as one edit of the angle. */
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    /** Turns by half the wheel's vertical delta, stopping at +-pi (no wrap-around), then reports
        the position through onMove (also when the angle stayed), as one edit of the angle. The
        wheel goes no further. Both start from the owner's values and do nothing when disabled. */
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

    /** Stores the angle and repaints when it differs from the current one; calls no callback. */
    void setAngle(float radians);
    float getAngle() const noexcept { return angle; }
    /** Whether the orientation bar is drawn; repaints. */
    void setShowOrientation(bool show);

    float angle = 0.0f;
    bool showOrientation = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Head)
};
} // namespace Gui
