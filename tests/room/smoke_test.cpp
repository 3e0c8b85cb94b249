/*
 * Checks that the tests link against JUCE by joining two juce::String values.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST(RoomSmoke, JuceLinks)
{
    EXPECT_EQ(juce::String("a") + "b", juce::String("ab"));
}
