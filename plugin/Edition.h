#pragma once

#include "room/RoomParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

// What the two editions build differently. Each edition's shared code compiles exactly one
// implementation of these functions: plugin/BinauralEdition.cpp (Kelm) or
// editions/ambisonic/AmbisonicEdition.cpp (Solvane). Everything else in the processor is common.
namespace Edition
{
/** The name the processor reports to hosts through getName. */
const char* processorName();

/** The plug-in's name as the module announces it ("<edition> - <product>"). */
const char* pluginName();

/** Channel set of the main output bus; the input bus is stereo in both editions. */
juce::AudioChannelSet outputChannelSet();

/** The edition's parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Fills the record fields that depend on the edition (reverb type, render mode, stereo width,
    diffusion) from the current parameter values; the other fields are left as they are. Message
    thread. */
void fillRenderingFields(RoomParameters& record, const juce::AudioProcessorValueTreeState& state);

/** Called at the end of every prepareToPlay, after both engines are prepared. */
void afterPrepare();
} // namespace Edition
