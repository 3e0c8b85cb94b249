#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// The shares of one computation (the direct image, the slices of the image grid), each with the
// buffer it fills and the flag and progress it reports through. Calculators take the next
// unclaimed share whenever they are free, so a calculator that the system starts late leaves its
// share to the others instead of holding the computation up. Every share is filled by exactly one
// calculator, in its own fixed order, into its own buffer: the result does not depend on who
// filled it.
//
// Threading: the engine writes the shares and opens a generation while no calculator holds a
// claim; calculators claim with the generation they were started for, so one that wakes after a
// newer generation opened claims nothing (and touches nothing). A claimed share is read only by
// its claimer until it drops the share's flag (release).
struct WorkLane
{
    int xStart = 0;   // first x index of the grid's slice
    int xEnd = 0;     // one past the last
    int maxOrder = 0; // y and z run over 1 - maxOrder ... maxOrder - 1
    int irLength = 0; // output length in samples
    bool includeDirect = false;
    juce::AudioBuffer<float>* output = nullptr;
    std::atomic<bool>* runningFlag = nullptr;
    std::atomic<float>* progress = nullptr;
};

class WorkLanes
{
public:
    static constexpr int maxLanes = 16;

    // Engine: the share i of the next generation (i < maxLanes).
    WorkLane& lane(int i) noexcept { return lanes[static_cast<std::size_t>(i)]; }
    const WorkLane& lane(int i) const noexcept { return lanes[static_cast<std::size_t>(i)]; }

    // Engine, after writing the first `count` shares: opens them for claims under a new generation,
    // which it returns. Earlier generations can claim nothing from now on.
    std::uint32_t open(int count) noexcept;
    // Engine: no further claims until the next open().
    void close() noexcept;

    // Calculator: the index of the next unclaimed share of `generation`; -1 when none remains or a
    // newer generation has opened.
    int claim(std::uint32_t generation) noexcept;

private:
    std::array<WorkLane, maxLanes> lanes{};
    // generation << 32 | share count << 16 | next share
    std::atomic<std::uint64_t> state{0};
};
