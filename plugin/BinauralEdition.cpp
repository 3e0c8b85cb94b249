// The binaural edition (Kelm): stereo out, microphone-pair or binaural rendering in a planar or
// spatial image grid.
#include "plugin/Edition.h"

#include "plugin/ParameterIds.h"
#include "plugin/ParameterSet.h"

namespace Edition
{
const char* processorName()
{
    return "Kelm - Lunvaset";
}

const char* pluginName()
{
    return "Kelm - Lunvaset";
}

juce::AudioChannelSet outputChannelSet()
{
    return juce::AudioChannelSet::stereo();
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    ParameterSet::addRoomAndPositions(layout);
    ParameterSet::addDamping(layout);
    // Stereo width runs 0 to 1 in steps of 0.001, unskewed, starting at the middle.
    layout.add(ParameterSet::makeFloat(stereoWidth, 0.0f, 1.0f, 0.001f, 1.0f, 0.5f));
    ParameterSet::addLevels(layout);
    // Choice index 1 is the default for both choices, so a new instance starts with three
    // dimensions and "MS with Cardio".
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{dimension, 0}, dimension,
                                                            juce::StringArray{"2", "3"}, 1));
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{reverbType, 0}, reverbType,
        juce::StringArray{"XY", "MS with Cardio", "MS with Omni", "Binaural"}, 1));
    ParameterSet::addUpdate(layout);
    return layout;
}

void fillRenderingFields(RoomParameters& record, const juce::AudioProcessorValueTreeState& state)
{
    // Choice values are item indices held as floats; truncation gives the index.
    record.reverbType = static_cast<int>(ParameterSet::read(state, ParameterIds::reverbType));
    // Adding 2 turns the dimension index into the dimension count: index 0 gives mode 2, index 1
    // gives mode 3.
    record.mode = static_cast<int>(ParameterSet::read(state, ParameterIds::dimension) + 2.0f);
    record.stereoWidth = ParameterSet::read(state, ParameterIds::stereoWidth);
}

// This edition needs nothing after the engines are prepared.
void afterPrepare()
{
}
} // namespace Edition
