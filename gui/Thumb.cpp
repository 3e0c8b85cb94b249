/*
 * Paints a source's pad point as a ring in the point's colour.
 */
#include "gui/Thumb.h"

namespace Gui
{
Thumb::Thumb() = default;

Thumb::~Thumb() = default;

void Thumb::paint(juce::Graphics& g)
{
    constexpr float ringThickness = 5.0f;
    g.setColour(colour);
    g.drawEllipse(getMarkerArea(), ringThickness);
}
} // namespace Gui
