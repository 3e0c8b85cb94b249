/*
 * Tests WorkLanes, which hands out the share indexes of one generation to concurrent claimers, and
 * IrBoxCalculator threads that compute the shares they claim. open returns a generation with a
 * share count. claim gives each index once and then -1, and after a newer open or after close,
 * claims for older generations get -1. ShareRig lays out five shares with their own buffers, flags
 * and progress and runs calculators over them, so results can be compared bit for bit across
 * thread counts.
 */
#include "room/HrirTableSet.h"
#include "room/IrBoxCalculator.h"
#include "room/WorkLanes.h"
#include "tests/support/DefaultRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// Copies each channel into plain vectors, so whole results can be compared with == and printed by
// gtest.
Channels channelsOf(const juce::AudioBuffer<float>& buffer)
{
    Channels result;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        result.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
    return result;
}

// The shares of a small computation as the engine lays them out: the direct image, then slices
// of the grid (one of them empty), each with its own buffer, flag and progress.
struct ShareRig
{
    static constexpr int shareCount = 5;
    static constexpr int maxOrder = 6;
    static constexpr int irLength = 12000;

    // Share 0 is the direct image, with x in [0, 1) at order 1. Shares 1 to 4 take x slices
    // between consecutive sliceStarts: [-5,-1), [-1,0), [0,0) and [0,6), so the third slice is
    // empty. Every flag starts true, so a later check shows that it was cleared.
    ShareRig()
    {
        tables.prepare(48000.0);
        const int sliceStarts[]{-5, -1, 0, 0, 6};
        for (int i = 0; i < shareCount; ++i)
        {
            WorkLane& lane = lanes.lane(i);
            const auto index = static_cast<std::size_t>(i);
            lane.includeDirect = i == 0;
            lane.xStart = i == 0 ? 0 : sliceStarts[i - 1];
            lane.xEnd = i == 0 ? 1 : sliceStarts[i];
            lane.maxOrder = i == 0 ? 1 : maxOrder;
            lane.irLength = irLength;
            lane.output = &buffers[index];
            lane.runningFlag = &flags[index];
            lane.progress = &progress[index];
            flags[index].store(true);
        }
    }

    // Runs `calculators` calculators on the shares of one newly opened generation, side by side.
    void computeWith(int calculators, const RoomParameters& record)
    {
        // Every calculator is bound to this one generation, so all of them claim from the same set
        // of shares.
        const std::uint32_t generation = lanes.open(shareCount);
        std::vector<std::unique_ptr<IrBoxCalculator>> workers;
        for (int i = 0; i < calculators; ++i)
        {
            auto calculator = std::make_unique<IrBoxCalculator>();
            calculator->setHrirTables(&tables);
            calculator->setParameters(record);
            calculator->setLanes(&lanes, generation);
            workers.push_back(std::move(calculator));
        }
        // The calculators' printed output is captured and thrown away, so it does not reach the
        // test log.
        testing::internal::CaptureStdout();
        for (auto& worker : workers)
            worker->startThread();
        // A timeout of -1 waits without limit, so results are read only after every calculator has
        // finished.
        for (auto& worker : workers)
            worker->waitForThreadToExit(-1);
        testing::internal::GetCapturedStdout();
    }

    std::vector<Channels> results() const
    {
        std::vector<Channels> all;
        for (const auto& buffer : buffers)
            all.push_back(channelsOf(buffer));
        return all;
    }

    HrirTableSet tables;
    WorkLanes lanes;
    std::array<juce::AudioBuffer<float>, shareCount> buffers;
    std::array<std::atomic<bool>, shareCount> flags{};
    std::array<std::atomic<float>, shareCount> progress{};
};
} // namespace

// Four threads claim until they get -1. Sorting the claims and comparing them with 0 to 11 shows
// that each share went to exactly one thread and none was skipped.
TEST(WorkLanes, EveryShareIsClaimedOnceAndOnlyForItsGeneration)
{
    WorkLanes lanes;
    constexpr int count = 12;
    const std::uint32_t generation = lanes.open(count);

    std::mutex claimedLock;
    std::vector<int> claimed;
    std::vector<std::thread> claimers;
    for (int t = 0; t < 4; ++t)
        claimers.emplace_back(
            [&]
            {
                for (int share = lanes.claim(generation); share >= 0; share = lanes.claim(generation))
                {
                    const std::lock_guard<std::mutex> lock(claimedLock);
                    claimed.push_back(share);
                }
            });
    for (auto& claimer : claimers)
        claimer.join();
    std::sort(claimed.begin(), claimed.end());
    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(claimed, expected);

    // The new generation starts again at share 0, while the superseded one claims nothing.
    const std::uint32_t next = lanes.open(2);
    EXPECT_NE(next, generation);
    EXPECT_EQ(lanes.claim(generation), -1) << "an earlier generation claims nothing";
    EXPECT_EQ(lanes.claim(next), 0);
    lanes.close();
    EXPECT_EQ(lanes.claim(next), -1) << "nothing after close()";
}

// However many calculators share the work, and whichever takes which share, every share's buffer
// holds the same samples, bit for bit (the jitter on), and every flag drops.
TEST(IrBoxCalculator, SharesHoldTheSameSamplesWhoeverComputesThem)
{
    // Each mode is computed once by one calculator and once by three, and the two sets of buffers
    // must be equal. The checks for non-empty results keep two empty sets from passing as equal.
    for (const auto mode : {RenderMode::spatial, RenderMode::ambisonic})
    {
        SCOPED_TRACE(toInt(mode));
        const RoomParameters record = DefaultRoom::withPickup(
            mode, mode == RenderMode::ambisonic ? ReverbType::xy : ReverbType::binaural, 48000.0);

        ShareRig alone;
        alone.computeWith(1, record);
        ShareRig together;
        together.computeWith(3, record);

        const auto first = alone.results();
        ASSERT_FALSE(first[1].empty());
        EXPECT_GT(first[0][0].size(), 0u) << "the direct share";
        EXPECT_EQ(together.results(), first);
        for (const auto* rig : {&alone, &together})
            for (const auto& flag : rig->flags)
                EXPECT_FALSE(flag.load());
    }
}

// A calculator started for an earlier computation that runs only after a newer one opened takes
// no share of it and touches no buffer or flag.
TEST(IrBoxCalculator, LateCalculatorOfAnEarlierComputationTakesNoShare)
{
    // The second open supersedes earlier before the calculator starts. Buffers left with zero
    // samples and flags still true show that it claimed nothing.
    ShareRig rig;
    const std::uint32_t earlier = rig.lanes.open(ShareRig::shareCount);
    rig.lanes.open(ShareRig::shareCount);

    IrBoxCalculator late;
    late.setHrirTables(&rig.tables);
    late.setParameters(DefaultRoom::withPickup(RenderMode::spatial, ReverbType::binaural, 48000.0));
    late.setLanes(&rig.lanes, earlier);
    testing::internal::CaptureStdout();
    late.startThread();
    late.waitForThreadToExit(-1);
    testing::internal::GetCapturedStdout();

    for (std::size_t i = 0; i < rig.buffers.size(); ++i)
    {
        EXPECT_EQ(rig.buffers[i].getNumSamples(), 0);
        EXPECT_TRUE(rig.flags[i].load()) << "share " << i;
    }
}
