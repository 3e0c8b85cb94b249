#include "dsp/ConvolverImpulse.h"
#include "room/ResponseSlots.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Claims, loads nothing (the tests look at the bookkeeping) and publishes a response of one path.
void publishResponse(ResponseSlots& slots, int path, std::uint32_t computation, std::int64_t primedUpTo = 0)
{
    PartitionedConvolver* free = slots.freeConvolver(path);
    ASSERT_NE(free, nullptr);
    ASSERT_TRUE(slots.claim(path, free));
    slots.publish(path, computation, primedUpTo);
}

void completeSwitch(ResponseSlots& slots, int fadeLength)
{
    slots.finishCatchingUp();
    slots.advanceFade(fadeLength);
}
} // namespace

// A switch takes the two paths of one computation, never the reflections of one and the direct
// path of another.
TEST(ResponseSlots, SwitchesOnlyToBothPathsOfTheSameComputation)
{
    ResponseSlots slots;
    slots.reset(100, true);
    EXPECT_FALSE(slots.takeOver(true)) << "nothing published";

    publishResponse(slots, ResponseSlots::reflectionsPath, 1);
    EXPECT_FALSE(slots.takeOver(true)) << "only one path";
    publishResponse(slots, ResponseSlots::directPath, 2);
    EXPECT_FALSE(slots.takeOver(true)) << "paths of different computations";

    publishResponse(slots, ResponseSlots::reflectionsPath, 2, 480);
    ASSERT_TRUE(slots.takeOver(true));
    EXPECT_TRUE(slots.isCatchingUp());
    EXPECT_EQ(slots.incomingPosition(ResponseSlots::reflectionsPath), 480);
    EXPECT_EQ(slots.incomingPosition(ResponseSlots::directPath), 0);
    EXPECT_EQ(slots.getSoundingComputation(), 0u) << "not before it is heard";
    slots.finishCatchingUp();
    EXPECT_EQ(slots.getSoundingComputation(), 2u);
    EXPECT_TRUE(slots.isFadingFromPassThrough());
}

// While a switch uses both convolvers of a path, none is free; afterwards the one that sounded
// before is, and a claim withdraws what was published in it, so it is never taken over half
// loaded.
TEST(ResponseSlots, FreeConvolverFollowsTheSwitches)
{
    ResponseSlots slots;
    slots.reset(64, true);
    PartitionedConvolver* first = slots.freeConvolver(ResponseSlots::reflectionsPath);
    publishResponse(slots, ResponseSlots::reflectionsPath, 1);
    publishResponse(slots, ResponseSlots::directPath, 1);
    ASSERT_TRUE(slots.takeOver(true));
    EXPECT_EQ(slots.freeConvolver(ResponseSlots::reflectionsPath), nullptr) << "catching up";
    EXPECT_FALSE(slots.claim(ResponseSlots::reflectionsPath, first));
    slots.finishCatchingUp();
    EXPECT_EQ(slots.freeConvolver(ResponseSlots::directPath), nullptr) << "crossfading";
    slots.advanceFade(64);
    EXPECT_EQ(&slots.sounding(ResponseSlots::reflectionsPath), first);

    PartitionedConvolver* second = slots.freeConvolver(ResponseSlots::reflectionsPath);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    publishResponse(slots, ResponseSlots::reflectionsPath, 2);
    publishResponse(slots, ResponseSlots::directPath, 2);
    ASSERT_TRUE(slots.claim(ResponseSlots::directPath, slots.freeConvolver(ResponseSlots::directPath)));
    EXPECT_FALSE(slots.takeOver(true)) << "the direct path was claimed again";
}

// The crossfade's weights are a raised cosine that sums to one, reaches the new response exactly at
// its end, and the new pair sounds from then on.
TEST(ResponseSlots, CrossfadeWeightsAreARaisedCosineSummingToOne)
{
    constexpr int fadeLength = 48;
    ResponseSlots slots;
    slots.reset(fadeLength, true);
    publishResponse(slots, ResponseSlots::reflectionsPath, 1);
    publishResponse(slots, ResponseSlots::directPath, 1);
    slots.takeOver(false);
    slots.finishCatchingUp();
    ASSERT_TRUE(slots.isSounding()) << "without a fade the first response sounds at once";
    ASSERT_FALSE(slots.isCrossfading());

    publishResponse(slots, ResponseSlots::reflectionsPath, 2);
    publishResponse(slots, ResponseSlots::directPath, 2);
    ASSERT_TRUE(slots.takeOver(true));
    slots.finishCatchingUp();
    ASSERT_TRUE(slots.isCrossfading());
    PartitionedConvolver* incoming = &slots.incoming(ResponseSlots::reflectionsPath);

    float fadeOut[fadeLength + 8];
    float fadeIn[fadeLength + 8];
    slots.fillFadeWeights(fadeOut, fadeIn, fadeLength + 8);
    for (int n = 0; n < fadeLength + 8; ++n)
    {
        const double expected =
            n >= fadeLength ? 1.0 : 0.5 - 0.5 * std::cos(3.14159265358979323846 * (n + 1) / fadeLength);
        EXPECT_NEAR(fadeIn[n], expected, 1e-6) << n;
        EXPECT_NEAR(fadeIn[n] + fadeOut[n], 1.0f, 1e-6f) << n;
    }
    slots.advanceFade(fadeLength - 1);
    EXPECT_TRUE(slots.isCrossfading());
    slots.advanceFade(1);
    EXPECT_FALSE(slots.isCrossfading());
    EXPECT_EQ(&slots.sounding(ResponseSlots::reflectionsPath), incoming);
}

// Preparation at a new sample rate drops every response; at the same rate they stay, and one
// published but not yet taken over counts as primed with the silence the history restarts from.
TEST(ResponseSlots, PreparationKeepsResponsesOnlyAtTheSameRate)
{
    for (const bool sameRate : {true, false})
    {
        SCOPED_TRACE(sameRate ? "same rate" : "new rate");
        ResponseSlots slots;
        slots.reset(16, true);
        publishResponse(slots, ResponseSlots::reflectionsPath, 1);
        publishResponse(slots, ResponseSlots::directPath, 1);
        slots.takeOver(false);
        completeSwitch(slots, 16);
        publishResponse(slots, ResponseSlots::reflectionsPath, 2, 900);
        publishResponse(slots, ResponseSlots::directPath, 2, 900);

        slots.reset(16, sameRate);
        EXPECT_EQ(slots.isSounding(), sameRate);
        EXPECT_EQ(slots.takeOver(false), sameRate);
        if (sameRate)
        {
            EXPECT_EQ(slots.incomingPosition(ResponseSlots::reflectionsPath), 0);
        }
    }
}
