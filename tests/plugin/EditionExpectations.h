/*
 * Describes what a host must see of an edition and checks a processor against it. A test builds
 * the expected rows with editionTable, adding its edition's pickup and choice rows, and passes
 * them to expectParameterTable, which walks the processor's parameters in host order and compares
 * each with its row. expectBusLayouts tries each given input and output pair as a one-bus layout.
 * Which row fields matter depends on the row's Kind.
 */
#pragma once

// What hosts must see of an edition: its parameter table and the bus layouts it accepts.
#include "plugin/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

namespace EditionExpectations
{
// Picks the concrete parameter class a row must match and which of its fields are checked.
enum class Kind
{
    floating,
    choice,
    boolean
};

// start, end, interval and skew are read only for floating rows; for a choice defaultValue is the
// item index, for a boolean nonzero means true; items lists a choice's names in order.
struct ParameterRow
{
    const char* id;
    Kind kind;
    float start, end, interval, skew, defaultValue;
    std::vector<const char*> items = {};
};

// Leaves items empty, as float rows list none.
inline ParameterRow floatRow(const char* id, float start, float end, float interval, float skew,
                             float defaultValue)
{
    return {id, Kind::floating, start, end, interval, skew, defaultValue};
}

/** An edition's parameter table in host order: the room, listener, sources and damping both
    editions share, the edition's own pickup rows, the two levels, the edition's choices, and the
    update switch last. */
inline std::vector<ParameterRow> editionTable(const std::vector<ParameterRow>& pickupRows,
                                              const std::vector<ParameterRow>& choiceRows)
{
    using namespace ParameterIds;
    // Listener and source positions are fractions of the room, from 0.01 to 0.99; the damping rows
    // alone use a skew other than 1.
    std::vector<ParameterRow> table{
        floatRow(roomSizeX, 1, 10, 0.01f, 1, 3),
        floatRow(roomSizeY, 1, 10, 0.01f, 1, 4.7f),
        floatRow(roomSizeZ, 1, 10, 0.01f, 1, 2.5f),
        floatRow(listenerX, 0.01f, 0.99f, 0.01f, 1, 0.5f),
        floatRow(listenerY, 0.01f, 0.99f, 0.01f, 1, 0.25f),
        floatRow(listenerZ, 0.01f, 0.99f, 0.01f, 1, 0.7f),
        floatRow(listenerO, -180, 180, 1, 1, 0),
        floatRow(sourceLX, 0.01f, 0.99f, 0.01f, 1, 0.25f),
        floatRow(sourceLY, 0.01f, 0.99f, 0.01f, 1, 0.75f),
        floatRow(sourceLZ, 0.01f, 0.99f, 0.01f, 1, 0.7f),
        floatRow(sourceRX, 0.01f, 0.99f, 0.01f, 1, 0.75f),
        floatRow(sourceRY, 0.01f, 0.99f, 0.01f, 1, 0.75f),
        floatRow(sourceRZ, 0.01f, 0.99f, 0.01f, 1, 0.7f),
        floatRow(damping, 0.02f, 0.99f, 0.001f, 0.3f, 0.1f),
        floatRow(hfDamping, 0.01f, 0.3f, 0.001f, 0.3f, 0.05f),
    };
    // Appending in this order yields host order, which the check compares index by index.
    table.insert(table.end(), pickupRows.begin(), pickupRows.end());
    table.push_back(floatRow(directLevel, -90, 6, 0.1f, 1, 0));
    table.push_back(floatRow(reflectionsLevel, -90, 6, 0.1f, 1, 0));
    table.insert(table.end(), choiceRows.begin(), choiceRows.end());
    // Range fields are unused for a boolean; 1 makes the update switch default to on.
    table.push_back({update, Kind::boolean, 0, 0, 0, 0, 1});
    return table;
}

/** Checks the processor's parameters against the table: order, identifiers, names, kinds,
    ranges, defaults and the attributes every parameter shares. */
inline void expectParameterTable(juce::AudioProcessor& processor, const std::vector<ParameterRow>& table)
{
    const auto& parameters = processor.getParameters();
    // ASSERT stops here on a count mismatch, so the loop never indexes past either list.
    ASSERT_EQ(parameters.size(), static_cast<int>(table.size()));
    for (size_t index = 0; index < table.size(); ++index)
    {
        const auto& row = table[index];
        // Every failure inside this iteration then names the host index and identifier.
        SCOPED_TRACE(std::string("host index ") + std::to_string(index) + " " + row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[static_cast<int>(index)]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->paramID, row.id);
        // The display name must equal the identifier, even when up to 100 characters are allowed.
        EXPECT_EQ(p->getName(100), row.id);
        EXPECT_EQ(p->getVersionHint(), 0);
        EXPECT_TRUE(p->getLabel().isEmpty());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_FALSE(p->isOrientationInverted());
        const auto& range = p->getNormalisableRange();
        switch (row.kind)
        {
            case Kind::floating:
                ASSERT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr);
                EXPECT_FLOAT_EQ(range.start, row.start);
                EXPECT_FLOAT_EQ(range.end, row.end);
                EXPECT_FLOAT_EQ(range.interval, row.interval);
                EXPECT_FLOAT_EQ(range.skew, row.skew);
                EXPECT_FALSE(range.symmetricSkew);
                // The default is stored normalised, so it is mapped back to the parameter's own
                // units first, and compared within a tolerance rather than exactly.
                EXPECT_NEAR(range.convertFrom0to1(p->getDefaultValue()), row.defaultValue, 1e-5f);
                break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p);
                ASSERT_NE(choice, nullptr);
                ASSERT_EQ(choice->choices.size(), static_cast<int>(row.items.size()));
                for (size_t item = 0; item < row.items.size(); ++item)
                    EXPECT_EQ(choice->choices[static_cast<int>(item)], row.items[item]);
                // The current index, which on an untouched processor is the default.
                EXPECT_EQ(choice->getIndex(), static_cast<int>(row.defaultValue));
                break;
            }
            case Kind::boolean:
            {
                auto* toggle = dynamic_cast<juce::AudioParameterBool*>(p);
                ASSERT_NE(toggle, nullptr);
                EXPECT_EQ(toggle->get(), row.defaultValue != 0.0f);
                break;
            }
        }
    }
}

// One main input set, one main output set, and whether the processor should accept the pair.
struct BusLayoutCase
{
    juce::AudioChannelSet input, output;
    bool accepted;
};

/** Checks which main-bus layouts (one input, one output bus) the processor accepts. */
inline void expectBusLayouts(const juce::AudioProcessor& processor, const std::vector<BusLayoutCase>& cases)
{
    for (const auto& c : cases)
    {
        // A fresh layout per case, so it holds exactly one input and one output bus.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}
} // namespace EditionExpectations
