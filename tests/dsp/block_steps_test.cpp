// The order and pace of a block's steps, with a scripted stand-in for the convolver's work.
#include "dsp/BlockSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
using Phase = BlockSteps::Phase;
using Step = BlockSteps::Step;

// Every channel has a block unless listed as empty; a group takes the given number of steps in
// each phase (multiply ends by running out, the others say which step is their last) and
// computes its partner too when its channel is listed as paired. Each step done is logged.
class ScriptedWork final : public BlockSteps::Work
{
public:
    int channels = 1;
    std::array<int, 8> phaseSteps = {0, 2, 3, 1, 4, 1, 3, 2};
    std::vector<int> empty;
    std::vector<int> paired;
    int perGroupEstimate = 15;
    std::vector<std::string> log;

    int blockChannels() const noexcept override { return channels; }
    bool beginGroup(int channel) noexcept override
    {
        for (const int c : empty)
            if (c == channel)
                return false;
        current = channel;
        return true;
    }
    Step doStep(Phase phase, int cursor) noexcept override
    {
        const int total = phaseSteps[static_cast<std::size_t>(phase)];
        if (cursor >= total)
            return Step::none;
        log.push_back(std::to_string(current) + ":" + std::to_string(static_cast<int>(phase)) + "." +
                      std::to_string(cursor));
        if (phase == Phase::multiply)
            return Step::taken;
        return cursor + 1 < total ? Step::taken : Step::phaseDone;
    }
    int groupWidth() const noexcept override
    {
        for (const int c : paired)
            if (c == current)
                return 2;
        return 1;
    }
    int stepsPerGroup() const noexcept override { return perGroupEstimate; }

private:
    int current = -1;
};

std::vector<std::string> expectedGroup(int channel, const std::array<int, 8>& phaseSteps)
{
    std::vector<std::string> steps;
    for (int phase = 1; phase < 8; ++phase)
        for (int cursor = 0; cursor < phaseSteps[static_cast<std::size_t>(phase)]; ++cursor)
            steps.push_back(std::to_string(channel) + ":" + std::to_string(phase) + "." +
                            std::to_string(cursor));
    return steps;
}

// Groups in channel order, each through every phase in order with its steps counted from 0; a
// channel without a block is passed over and a paired group covers its partner. The block ends
// with the last group's last step, not a call later.
TEST(BlockSteps, RunsTheGroupsPhaseByPhase)
{
    ScriptedWork work;
    work.channels = 5;
    work.empty = {1};
    work.paired = {2};
    BlockSteps steps;
    steps.start(0);
    std::vector<std::string> expected;
    for (const int channel : {0, 2, 4})
    {
        const std::vector<std::string> group = expectedGroup(channel, work.phaseSteps);
        expected.insert(expected.end(), group.begin(), group.end());
    }

    int calls = 0;
    while (steps.isActive() && calls < 1000)
    {
        steps.runStep(work);
        ++calls;
    }
    EXPECT_EQ(work.log, expected);
    EXPECT_EQ(steps.totalSteps(), static_cast<std::int64_t>(expected.size()));
    EXPECT_FALSE(steps.isActive());

    // Once the last finish step is done nothing is left of the block.
    ScriptedWork single;
    single.phaseSteps = {0, 1, 1, 0, 0, 0, 0, 1};
    steps.start(0);
    for (int call = 0; call < 2 + 1 + 5; ++call) // begin, stage, forward, four empty phases, finish
        steps.runStep(single);
    EXPECT_EQ(single.log.size(), 3u);
    EXPECT_FALSE(steps.isActive()) << "the block lingered after its last step";
}

// The block keeps pace with the input: after a part of the block period it has done that part
// of its estimated steps (rounded up), and nothing more is due until more input arrives.
TEST(BlockSteps, DoesTheShareOfStepsThatThePassedTimeAsksFor)
{
    ScriptedWork work;
    work.channels = 2;
    work.phaseSteps = {0, 2, 3, 0, 4, 0, 3, 3};
    work.perGroupEstimate = 15; // exact: 2 + 3 + 4 + 3 + 3
    constexpr int blockLength = 100;
    BlockSteps steps;
    const auto keepPace = [&]
    {
        while (steps.isActive() && steps.isBehind(work, blockLength))
            steps.runStep(work);
        return static_cast<int>(work.log.size());
    };

    steps.start(0);
    EXPECT_EQ(keepPace(), 0);
    steps.addElapsed(10);
    EXPECT_EQ(keepPace(), 3); // 30 steps in all, a tenth of them rounded up
    steps.addElapsed(40);
    EXPECT_EQ(keepPace(), 15);
    steps.addElapsed(49);
    EXPECT_EQ(keepPace(), 30) << "30 * 99 / 100, rounded up";
    EXPECT_FALSE(steps.isActive());

    // A block started late owes at once what the time passed since its input asks for.
    work.log.clear();
    steps.start(blockLength / 2);
    EXPECT_EQ(keepPace(), 15);
    steps.finish(work);
    EXPECT_EQ(work.log.size(), 30u);
    EXPECT_FALSE(steps.isActive());
}
} // namespace
