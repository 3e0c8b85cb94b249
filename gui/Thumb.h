#pragma once

#include "gui/DraggablePoint.h"

namespace Gui
{
/** A position-pad point drawn as a ring (a source). Message thread only. */
class Thumb : public DraggablePoint
{
public:
    Thumb();
    ~Thumb() override;

    /** The ring: a 5-pixel outline of the ellipse 5 pixels inside the point's square. */
    void paint(juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Thumb)
};
} // namespace Gui
