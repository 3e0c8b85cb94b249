#pragma once

#include <juce_graphics/juce_graphics.h>

/** The colours the editor gives its controls, shared by both editions' editor code. */
namespace EditorColours
{
inline const juce::Colour grey{0xff555555};
inline const juce::Colour cyan{0xff00ffff};
inline const juce::Colour teal{0xff008080};
inline const juce::Colour green{0xff008000};
inline const juce::Colour darkOrange{0xffff8c00};
inline const juce::Colour darkViolet{0xff9400d3};
inline const juce::Colour blue{0xff0000ff};
inline const juce::Colour red{0xffff0000};
inline const juce::Colour black{0xff000000};
} // namespace EditorColours
