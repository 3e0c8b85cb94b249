// The ambisonic edition (Solvane): four output channels of first-order ambisonics (W, Y, Z, X)
// with a diffusion setting; the listener's orientation is applied to the sound field at playback.
#include "plugin/Edition.h"

#include "plugin/ParameterIds.h"
#include "plugin/ParameterSet.h"

#include <iostream>

namespace Edition
{
const char* processorName()
{
    return "Lunvaset Ambisonic 2ch in/4ch out";
}

const char* pluginName()
{
    return "Solvane - Merivast";
}

juce::AudioChannelSet outputChannelSet()
{
    // Only the bus width matters: the four channels carry W, Y, Z, X, not speaker feeds.
    return juce::AudioChannelSet::quadraphonic();
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    ParameterSet::addRoomAndPositions(layout);
    ParameterSet::addDamping(layout);
    layout.add(ParameterSet::makeFloat(ParameterIds::diffusion, 0.0f, 0.01f, 0.00001f, 0.5f, 0.001f));
    ParameterSet::addLevels(layout);
    ParameterSet::addUpdate(layout);
    return layout;
}

void fillRenderingFields(RoomParameters& record, const juce::AudioProcessorValueTreeState& state)
{
    record.diffusion = ParameterSet::read(state, ParameterIds::diffusion);
    record.mode = toInt(RenderMode::ambisonic);
}

void afterPrepare()
{
    std::cout << "Has prepared." << std::endl;
}
} // namespace Edition
