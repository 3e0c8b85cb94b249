#include "room/SourceHistory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
float valueAt(std::int64_t position)
{
    return static_cast<float>(position % 1000) + 0.5f;
}

void writeFrom(SourceHistory& history, std::int64_t from, int count)
{
    std::vector<float> block(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n)
        block[static_cast<std::size_t>(n)] = valueAt(from + n);
    history.write(block.data(), count);
}

// Reads [from, from + count) and compares it with what was written (silence before 0).
::testing::AssertionResult holds(const SourceHistory& history, std::int64_t from, int count)
{
    std::vector<float> read(static_cast<std::size_t>(count));
    if (!history.read(from, read.data(), count))
        return ::testing::AssertionFailure() << "read refused";
    for (int n = 0; n < count; ++n)
    {
        const std::int64_t position = from + n;
        const float expected = position < 0 ? 0.0f : valueAt(position);
        if (read[static_cast<std::size_t>(n)] != expected)
            return ::testing::AssertionFailure() << "position " << position;
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(SourceHistory, HoldsTheLastRingOfInputAndRefusesTheRest)
{
    SourceHistory history;
    history.reserve(1000); // 1024
    history.clear();
    EXPECT_EQ(history.capacity(), 1024);
    writeFrom(history, 0, 700);
    EXPECT_TRUE(holds(history, -50, 100)) << "before the start is silence";
    EXPECT_TRUE(holds(history, 0, 700));
    float scratch[8];
    EXPECT_FALSE(history.read(695, scratch, 8)) << "not written yet";

    writeFrom(history, 700, 900);
    EXPECT_EQ(history.end(), 1600);
    EXPECT_EQ(history.oldest(), 1600 - 1024);
    EXPECT_TRUE(holds(history, 1600 - 1024, 1024));
    EXPECT_FALSE(history.read(1600 - 1025, scratch, 8)) << "overwritten";
}

// Rings are whole multiples of 1024 samples, not powers of two: positions wrap at the ring's own
// size, in writes and reads that cross the wrap, and a growth carries them over.
TEST(SourceHistory, RingsOfAnySizeWrapAtTheirSize)
{
    SourceHistory history;
    history.reserve(2500);
    history.clear();
    EXPECT_EQ(history.capacity(), 3072);
    for (std::int64_t position = 0; position < 10000; position += 333)
        writeFrom(history, position, 333);
    const std::int64_t end = history.end();
    EXPECT_TRUE(holds(history, end - 3072, 3072));
    float scratch[8];
    EXPECT_FALSE(history.read(end - 3073, scratch, 8)) << "overwritten";

    history.reserve(5000);
    writeFrom(history, end, 100);
    EXPECT_EQ(history.capacity(), 5120);
    EXPECT_TRUE(holds(history, end - 3072, 3072 + 100)) << "carried over into the larger ring";
}

// A longer ring is prepared while the writer goes on; at its next write the writer adopts it,
// with what it wrote in between, so nothing the old ring held is lost.
TEST(SourceHistory, GrowsWhileWritingWithoutLosingInput)
{
    SourceHistory history;
    history.reserve(1024);
    history.clear();
    writeFrom(history, 0, 3000); // the ring holds 1976 ... 2999

    history.reserve(4096);
    EXPECT_EQ(history.capacity(), 1024) << "adopted by the writer only";
    writeFrom(history, 3000, 64); // adopts, then writes
    EXPECT_EQ(history.capacity(), 4096);
    EXPECT_TRUE(holds(history, 3064 - 1024 - 64, 1024 + 64)) << "the old ring's input and the new";

    // Two preparations before the writer comes: the later, longer ring is the one adopted.
    history.reserve(8192);
    history.reserve(16384);
    history.releaseRetired();
    writeFrom(history, 3064, 100);
    EXPECT_EQ(history.capacity(), 16384);
    EXPECT_TRUE(holds(history, 3164 - 1024 - 164, 1024 + 164));

    // Preparation starts again from silence, in the longest ring.
    history.clear();
    EXPECT_EQ(history.end(), 0);
    EXPECT_TRUE(holds(history, -10, 10));
}
