#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Building blocks of the parameter layouts. Both editions share the room, position, damping,
// level and "Update" parameters; each edition adds its own rendering parameters between them.
// Every parameter is identified by its display text (version hint 0), has no unit label and uses
// the framework's default value display.
namespace ParameterSet
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

/** A float parameter with an explicit interval and skew (symmetric skew off). */
std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, float start, float end, float interval,
                                                     float skew, float defaultValue);

/** A float parameter created from start and end only: the framework's interval 0.01, skew 1. */
std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, float start, float end,
                                                     float defaultValue);

/** Room sizes, listener position and orientation, both source positions (host order 1 to 13). */
void addRoomAndPositions(Layout& layout);

/** "Damping" and "HF Damping" (host order 14 and 15). */
void addDamping(Layout& layout);

/** "Direct Level" and "Reflections Level", in dB. */
void addLevels(Layout& layout);

/** The "Update" toggle, on by default. */
void addUpdate(Layout& layout);

/** Current value of a parameter in its own units, read lock-free; safe on any thread. */
float read(const juce::AudioProcessorValueTreeState& state, const char* id) noexcept;
} // namespace ParameterSet
