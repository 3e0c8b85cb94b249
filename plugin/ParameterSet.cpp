/*
 * Builds the parameters both editions share and reads live values. The group functions add
 * parameters to the layout in call order, so an edition's layout function fixes the host order by
 * the order it calls them. read looks up the atomic value the state keeps for an identifier.
 */
#include "plugin/ParameterSet.h"

#include "plugin/ParameterIds.h"

namespace ParameterSet
{
std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, float start, float end, float interval,
                                                     float skew, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 0}, id, juce::NormalisableRange<float>{start, end, interval, skew, false},
        defaultValue);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, float start, float end,
                                                     float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 0}, id, start, end,
                                                       defaultValue);
}

void addRoomAndPositions(Layout& layout)
{
    using namespace ParameterIds;
    layout.add(makeFloat(roomSizeX, 1.0f, 10.0f, 3.0f), makeFloat(roomSizeY, 1.0f, 10.0f, 4.7f),
               makeFloat(roomSizeZ, 1.0f, 10.0f, 2.5f));
    // Listener and source coordinates stay between 0.01 and 0.99, never reaching 0 or 1.
    layout.add(makeFloat(listenerX, 0.01f, 0.99f, 0.5f), makeFloat(listenerY, 0.01f, 0.99f, 0.25f),
               makeFloat(listenerZ, 0.01f, 0.99f, 0.7f));
    // Orientation moves in whole steps of 1 from -180 to 180 and starts at 0.
    layout.add(makeFloat(listenerO, -180.0f, 180.0f, 1.0f, 1.0f, 0.0f));
    layout.add(makeFloat(sourceLX, 0.01f, 0.99f, 0.25f), makeFloat(sourceLY, 0.01f, 0.99f, 0.75f),
               makeFloat(sourceLZ, 0.01f, 0.99f, 0.7f));
    layout.add(makeFloat(sourceRX, 0.01f, 0.99f, 0.75f), makeFloat(sourceRY, 0.01f, 0.99f, 0.75f),
               makeFloat(sourceRZ, 0.01f, 0.99f, 0.7f));
}

void addDamping(Layout& layout)
{
    // Skew 0.3 gives the low end more knob travel: half travel on damping maps to about 0.02 +
    // 0.97 × 0.5^(1/0.3) ≈ 0.12.
    layout.add(makeFloat(ParameterIds::damping, 0.02f, 0.99f, 0.001f, 0.3f, 0.1f),
               makeFloat(ParameterIds::hfDamping, 0.01f, 0.3f, 0.001f, 0.3f, 0.05f));
}

void addLevels(Layout& layout)
{
    layout.add(makeFloat(ParameterIds::directLevel, -90.0f, 6.0f, 0.1f, 1.0f, 0.0f),
               makeFloat(ParameterIds::reflectionsLevel, -90.0f, 6.0f, 0.1f, 1.0f, 0.0f));
}

void addUpdate(Layout& layout)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{ParameterIds::update, 0},
                                                          ParameterIds::update, true));
}

float read(const juce::AudioProcessorValueTreeState& state, const char* id) noexcept
{
    const auto* value = state.getRawParameterValue(id);
    jassert(value != nullptr); // every identifier the code reads belongs to the edition's set
    // Without assertions, an unknown identifier reads as 0 rather than dereferencing null.
    return value != nullptr ? value->load() : 0.0f;
}
} // namespace ParameterSet
