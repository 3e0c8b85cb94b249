#pragma once

#include <cstdint>

// The order and the pace in which one block of a convolver piece is computed in bounded steps.
//
// A block is computed channel group by channel group (a channel alone, or with its partner), each
// group through the phases below; a phase takes as many steps as its owner's work needs. Run to its
// end at once, or a few steps per render call: the machine counts the steps and, from how much
// input has been pushed since the block's input was complete, says whether the block is behind
// its share of the block period. What a step does is the owner's business (Work).
//
// Not safe for concurrent use.
class BlockSteps
{
public:
    enum class Phase
    {
        begin,    // decide the group's channels, take the history slot (not a counted step)
        stage,    // read the input into the transform's values
        forward,  // forward transform
        split,    // the transform taken apart into the slot's half spectra
        multiply, // products with the partitions
        join,     // the products' sums put together into one spectrum
        inverse,  // inverse transform
        finish    // overlap-add into the outputs
    };

    enum class Step
    {
        none,     // the phase has no step left
        taken,    // a step was done
        phaseDone // a step was done, and it was the phase's last one
    };

    // The owner's side: the work of each step.
    class Work
    {
    public:
        // Channels the block covers.
        virtual int blockChannels() const noexcept = 0;
        // Starts the group at channel; false when the channel has nothing to compute.
        virtual bool beginGroup(int channel) noexcept = 0;
        // Does step `cursor` (counted from 0) of the phase for the group in progress.
        virtual Step doStep(Phase phase, int cursor) noexcept = 0;
        // Channels of the group in progress: 2 when it computes its partner's output too, else 1.
        virtual int groupWidth() const noexcept = 0;
        // The most steps one group can take.
        virtual int stepsPerGroup() const noexcept = 0;

    protected:
        ~Work() = default;
    };

    // Starts a block whose input was complete elapsedSamples samples ago.
    void start(std::int64_t elapsedSamples) noexcept;

    // Drops the block in progress.
    void stop() noexcept { *this = BlockSteps(); }

    bool isActive() const noexcept { return active; }

    // Input pushed while a block is in progress: it moves the block's due steps on.
    void addElapsed(int samples) noexcept;

    // One step, or a phase change; the block ends after its last group.
    void runStep(Work& work) noexcept;

    // Runs the block in progress to its end.
    void finish(Work& work) noexcept;

    // Whether the block has done fewer steps than the share of its estimated steps that the part of
    // the block period passed since its input was complete asks for.
    bool isBehind(const Work& work, int blockLength) const noexcept;

    // Steps counted since construction or the last stop().
    std::int64_t totalSteps() const noexcept { return counted; }

private:
    void enter(Phase next) noexcept;
    void nextGroup(int width, const Work& work) noexcept;

    bool active = false;
    Phase phase = Phase::begin;
    std::int32_t channel = 0;   // first channel of the group in progress
    std::int32_t cursor = 0;    // next step of the phase
    std::int64_t elapsed = 0;   // input samples pushed since the block's input was complete
    std::int32_t stepsDone = 0; // in this block
    std::int32_t groupSteps = 0;
    std::int64_t counted = 0;
};
