/*
 * Drives one block's computation as a state machine over channel groups and phases, calling the
 * Work owner for each step. start resets everything but the lifetime step count. runStep advances
 * by one step or one phase change. isBehind compares the steps done with the share that elapsed
 * input makes due.
 */
#include "dsp/BlockSteps.h"

#include <algorithm>

void BlockSteps::start(std::int64_t elapsedSamples) noexcept
{
    const std::int64_t total = counted;
    *this = BlockSteps();
    counted = total;
    active = true;
    elapsed = elapsedSamples;
}

void BlockSteps::addElapsed(int samples) noexcept
{
    if (active)
        elapsed += samples;
}

void BlockSteps::runStep(Work& work) noexcept
{
    if (channel >= work.blockChannels())
    {
        active = false;
        return;
    }
    if (phase == Phase::begin)
    {
        if (work.beginGroup(channel))
            enter(Phase::stage);
        else
            nextGroup(1, work);
        return;
    }

    const Step step = work.doStep(phase, cursor);
    if (step != Step::none)
    {
        ++cursor;
        ++stepsDone;
        ++groupSteps;
        ++counted;
    }
    if (step == Step::taken)
        return;
    // Either none or phaseDone ends the phase; after finish, the next group starts at the current
    // channel plus the group's width.
    if (phase == Phase::finish)
        nextGroup(work.groupWidth(), work);
    else
        enter(static_cast<Phase>(static_cast<int>(phase) + 1));
}

void BlockSteps::finish(Work& work) noexcept
{
    while (active)
        runStep(work);
}

bool BlockSteps::isBehind(const Work& work, int blockLength) const noexcept
{
    if (!active || blockLength < 1)
        return false;
    const int perGroup = work.stepsPerGroup();
    // Before beginGroup runs the width is not known, so 1 is assumed.
    const int width = phase != Phase::begin ? work.groupWidth() : 1;
    const int channelsAfter = std::max(work.blockChannels() - channel - width, 0);
    const std::int64_t estimated =
        stepsDone + std::max(perGroup - groupSteps, 0) + static_cast<std::int64_t>(perGroup) * channelsAfter;
    const std::int64_t passed = std::min<std::int64_t>(elapsed, blockLength);
    // Rounded up: 100 estimated steps, a blockLength of 256 and 64 samples elapsed give (6400 +
    // 255) / 256 = 25 steps due, so fewer than 25 done counts as behind.
    const std::int64_t due = (estimated * passed + blockLength - 1) / blockLength;
    return stepsDone < due;
}

void BlockSteps::enter(Phase next) noexcept
{
    phase = next;
    cursor = 0;
}

void BlockSteps::nextGroup(int width, const Work& work) noexcept
{
    channel += width;
    enter(Phase::begin);
    groupSteps = 0;
    if (channel >= work.blockChannels())
        active = false;
}
