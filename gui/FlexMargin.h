#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelt
{
/** A flex item's margin given as left, right, top, bottom (the framework's own order is top,
    right, bottom, left). */
inline juce::FlexItem::Margin flexMargin(float left, float right, float top, float bottom)
{
    return {top, right, bottom, left};
}
} // namespace zelt
