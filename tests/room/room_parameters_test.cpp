/*
 * Checks the tolerance approximatelyEqual applies to floats and doubles, and how areEquivalent
 * decides whether two RoomParameters records differ. Tables pair two values with the expected
 * verdict and are walked in loops that print each case's label on failure. The record tests start
 * from defaultRecord, change one field at a time, check both argument orders, and confirm that one
 * representable step still counts as the same while two do not. Orientation and non-finite values
 * get their own cases: the ambisonic mode ignores orientation, and a NaN never compares equal.
 */
#include "room/ApproximatelyEqual.h"
#include "room/RoomParameters.h"
#include "tests/support/DefaultRoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Moves value up by the given number of representable floats, toward infinity; zero steps return
// it unchanged. floatStepsAbove(3.0f, 1) is the float just above 3, and the tables measure the
// tolerance in these steps.
float floatStepsAbove(float value, int steps)
{
    for (int i = 0; i < steps; ++i)
        value = std::nextafter(value, std::numeric_limits<float>::infinity());
    return value;
}

// The same walk at double precision, needed because a float step near 48000 is far wider than a
// double step there.
double doubleStepsAbove(double value, int steps)
{
    for (int i = 0; i < steps; ++i)
        value = std::nextafter(value, std::numeric_limits<double>::infinity());
    return value;
}

// One table row: the label printed on failure, the two values, and whether approximatelyEqual must
// accept them.
template<typename T>
struct EqualityCase
{
    const char* label;
    T a;
    T b;
    bool equal;
};

// The record the binaural edition pushes with its default parameters.
RoomParameters defaultRecord()
{
    return DefaultRoom::withPickup(RenderMode::spatial, ReverbType::msCardio, 48000.0);
}
} // namespace

// The verdicts bound the tolerance from both sides. One float step above 3 or 1 is accepted and
// two are not, and sign and argument order make no difference. Near zero the floor is the smallest
// normal float, so 0 matches that value but not twice it. An overflowing difference, opposite
// infinities, infinity against the largest float and every NaN are all unequal; only identical
// infinities match.
TEST(ApproximatelyEqual, FloatToleranceIsRelativeWithANormalisedFloor)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float smallestNormal = std::numeric_limits<float>::min();

    const std::vector<EqualityCase<float>> cases{
        {"3 and the next float", 3.0f, floatStepsAbove(3.0f, 1), true},
        {"3 and two floats above", 3.0f, floatStepsAbove(3.0f, 2), false},
        {"1 and the next float", 1.0f, floatStepsAbove(1.0f, 1), true},
        {"1 and two floats above", 1.0f, floatStepsAbove(1.0f, 2), false},
        {"negative values use magnitudes", -3.0f, -floatStepsAbove(3.0f, 1), true},
        {"order does not matter", floatStepsAbove(3.0f, 1), 3.0f, true},
        {"zero and the smallest normal", 0.0f, smallestNormal, true},
        {"zero and twice the smallest normal", 0.0f, 2.0f * smallestNormal, false},
        {"signed zeros", 0.0f, -0.0f, true},
        {"opposite extremes overflow the difference", largest, -largest, false},
        {"infinity and itself", inf, inf, true},
        {"infinity and minus infinity", inf, -inf, false},
        {"infinity and the largest float", inf, largest, false},
        {"NaN and itself", nan, nan, false},
        {"NaN and a number", nan, 1.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zelt::approximatelyEqual(c.a, c.b), c.equal) << c.label;
}

// Doubles have their own scale: one double step above 48000 passes and two fail. The float step
// above 48000 is rejected, and 1e-38, near the float floor, is far above the double floor, so it
// does not match zero.
TEST(ApproximatelyEqual, DoubleUsesItsOwnEpsilonAndFloor)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<EqualityCase<double>> cases{
        {"48000 and the next double", 48000.0, doubleStepsAbove(48000.0, 1), true},
        {"48000 and two doubles above", 48000.0, doubleStepsAbove(48000.0, 2), false},
        {"a float's step is far too wide", 48000.0, static_cast<double>(floatStepsAbove(48000.0f, 1)), false},
        {"zero and the smallest normal", 0.0, std::numeric_limits<double>::min(), true},
        {"zero and a float-sized floor", 0.0, 1.0e-38, false},
        {"infinity and itself", inf, inf, true},
        {"NaN and itself", std::nan(""), std::nan(""), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zelt::approximatelyEqual(c.a, c.b), c.equal) << c.label;
}

// Every field checked here starts at zero, and such a record is equivalent to a value-initialised
// one.
TEST(RoomParameters, ZeroFilledByDefault)
{
    const RoomParameters record;
    EXPECT_EQ(record.roomX, 0.0f);
    EXPECT_EQ(record.diffusion, 0.0f);
    EXPECT_EQ(record.reverbType, 0);
    EXPECT_EQ(record.mode, 0);
    EXPECT_EQ(record.sampleRate, 0.0);
    EXPECT_TRUE(areEquivalent(record, RoomParameters{}));
}

// A copy must match its source both for the default spatial record and for an ambisonic one with
// other fields changed.
TEST(RoomParameters, ARecordIsEquivalentToItsCopy)
{
    const RoomParameters record = defaultRecord();
    const RoomParameters copy = record;
    EXPECT_TRUE(areEquivalent(record, copy));

    RoomParameters ambisonic = record;
    ambisonic.mode = toInt(RenderMode::ambisonic);
    ambisonic.diffusion = 0.01f;
    ambisonic.reverbType = 0;
    ambisonic.stereoWidth = 0.0f;
    EXPECT_TRUE(areEquivalent(ambisonic, RoomParameters(ambisonic)));
}

// Each change goes to a fresh copy of the default record and must be detected in both argument
// orders, so no field can drop out of the comparison.
TEST(RoomParameters, EveryFieldTakesPartInTheChangeTest)
{
    using Change = std::function<void(RoomParameters&)>;
    const std::vector<std::pair<std::string, Change>> changes{
        {"roomX", [](RoomParameters& r) { r.roomX = floatStepsAbove(r.roomX, 2); }},
        {"roomY", [](RoomParameters& r) { r.roomY += 0.01f; }},
        {"roomZ", [](RoomParameters& r) { r.roomZ += 0.01f; }},
        {"listenerX", [](RoomParameters& r) { r.listenerX += 0.01f; }},
        {"listenerY", [](RoomParameters& r) { r.listenerY += 0.01f; }},
        {"listenerZ", [](RoomParameters& r) { r.listenerZ += 0.01f; }},
        {"sourceX", [](RoomParameters& r) { r.sourceX += 0.01f; }},
        {"sourceY", [](RoomParameters& r) { r.sourceY += 0.01f; }},
        {"sourceZ", [](RoomParameters& r) { r.sourceZ += 0.01f; }},
        {"damping", [](RoomParameters& r) { r.damping += 0.001f; }},
        {"hfDamping", [](RoomParameters& r) { r.hfDamping += 0.001f; }},
        {"diffusion", [](RoomParameters& r) { r.diffusion = 0.001f; }},
        {"reverbType", [](RoomParameters& r) { r.reverbType = toInt(ReverbType::binaural); }},
        {"mode", [](RoomParameters& r) { r.mode = toInt(RenderMode::planar); }},
        {"orientation", [](RoomParameters& r) { r.orientation = 1.0f; }},
        {"stereoWidth", [](RoomParameters& r) { r.stereoWidth += 0.001f; }},
        {"sampleRate", [](RoomParameters& r) { r.sampleRate = 44100.0; }},
        {"sampleRate two doubles up",
         [](RoomParameters& r) { r.sampleRate = doubleStepsAbove(r.sampleRate, 2); }},
    };
    const RoomParameters base = defaultRecord();
    for (const auto& [label, change] : changes)
    {
        RoomParameters changed = base;
        change(changed);
        EXPECT_FALSE(areEquivalent(base, changed)) << label;
        EXPECT_FALSE(areEquivalent(changed, base)) << label << " (reversed)";
    }

    // One step on roomX and one on the sample rate together stay within the tolerance that the
    // two-step changes exceed.
    RoomParameters nearlySame = base;
    nearlySame.roomX = floatStepsAbove(base.roomX, 1);
    nearlySame.sampleRate = doubleStepsAbove(base.sampleRate, 1);
    EXPECT_TRUE(areEquivalent(base, nearlySame));
}

// Only the pair where both records are ambisonic ignores the orientation of 90. A mixed ambisonic
// and spatial pair still detects it.
TEST(RoomParameters, OrientationIsIgnoredOnlyWhenBothRecordsAreAmbisonic)
{
    struct Case
    {
        RenderMode modeA;
        RenderMode modeB;
        bool equivalent;
    };
    const Case cases[]{
        {RenderMode::planar, RenderMode::planar, false},
        {RenderMode::spatial, RenderMode::spatial, false},
        {RenderMode::ambisonic, RenderMode::ambisonic, true},
        {RenderMode::ambisonic, RenderMode::spatial, false},
    };
    for (const auto& c : cases)
    {
        RoomParameters a = defaultRecord();
        RoomParameters b = a;
        a.mode = toInt(c.modeA);
        b.mode = toInt(c.modeB);
        b.orientation = 90.0f;
        EXPECT_EQ(areEquivalent(a, b), c.equivalent) << toInt(c.modeA) << " vs " << toInt(c.modeB);
    }
}

// An infinite orientation matches itself but not the largest finite float.
TEST(RoomParameters, NonFiniteFieldsCountAsChangedUnlessExactlyEqual)
{
    RoomParameters a = defaultRecord();
    a.orientation = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(areEquivalent(a, RoomParameters(a)));

    RoomParameters b = a;
    b.orientation = std::numeric_limits<float>::max();
    EXPECT_FALSE(areEquivalent(a, b));

    // A NaN never equals itself, so such a record would be recomputed on every push.
    RoomParameters withNaN = defaultRecord();
    withNaN.damping = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(areEquivalent(withNaN, RoomParameters(withNaN)));

    // ... except where the field takes no part: the orientation in the ambisonic mode.
    RoomParameters ambisonic = defaultRecord();
    ambisonic.mode = toInt(RenderMode::ambisonic);
    ambisonic.orientation = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(areEquivalent(ambisonic, RoomParameters(ambisonic)));
}
