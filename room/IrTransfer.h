#pragma once

#include "dsp/PartitionedConvolver.h"
#include "room/ResponseSlots.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// Worker thread that hands a finished impulse response to a convolver: it waits until the running
// flags of its calculators are all down, sums their output buffers, builds a ConvolverImpulse from
// the sum and loads it into the target convolver while holding the engine's spin lock.
//
// Threading contract:
// - The setters are called by the engine only while the thread is stopped; the sources, flags,
//   target and lock belong to the engine, which outlives the transfer.
// - run() reads the flags with acquire ordering and the sources only once every flag is down.
// - isDone() may be called from any thread: false from the moment a hand-over begins until its
//   load has ended, then true (release ordering after the load). An impulse or a set of new pieces
//   that cannot get its storage (out of memory) loads nothing: the target keeps its previous
//   response and isDone() returns to what it was before the hand-over.
// - The new pieces are prepared (PartitionedConvolver::prepareImpulse) before the spin lock is
//   taken; the lock is held only around PartitionedConvolver::loadImpulse, which then just swaps
//   them in.
// - With response slots (an engine's path) the response goes into the path's free convolver
//   while the other one keeps sounding. While a crossfade plays both, the transfer waits for it
//   to end (polling, exit requests honoured: a stopped wait loads nothing).
// - An exit request is honoured only while waiting: a hand-over that has begun always runs to its
//   end. Stop it with stopThreadWithoutForce (room/ThreadStopping.h), never with a timed
//   juce::Thread::stopThread: a transfer killed inside its locked section would leave the audio
//   thread spinning for ever.
class IrTransfer : public juce::Thread
{
public:
    static constexpr int maxSources = 8;
    static constexpr int pollIntervalMs = 200;

    IrTransfer();
    ~IrTransfer() override; // signals exit and waits for run() to return, without a time limit

    void setSources(juce::AudioBuffer<float>* first) noexcept;
    void setTarget(PartitionedConvolver* convolver) noexcept;
    // Loads into the free convolver of one path of an engine instead of a fixed target, tagged with
    // the computation it belongs to (set before every start).
    void setSlots(ResponseSlots* slots, int path) noexcept;
    void setComputation(std::uint32_t computation) noexcept;
    void setRunningFlags(std::atomic<bool>* first) noexcept;
    void setNumSources(int n) noexcept; // stores min(n, maxSources)
    void setSampleRate(double rate) noexcept;
    void setSpinLock(juce::SpinLock* lock) noexcept;

    double getSampleRate() const noexcept;
    bool isDone() const noexcept;
    // True from the start of the sum until the hand-over has ended (a diagnostic for tests and
    // benchmarks; any thread).
    bool isHandingOver() const noexcept;

    void run() override;

private:
    // Polls the flags every pollIntervalMs until a reading finds none set, then waits one more
    // interval; false when asked to exit at any point of it (the calculators of a stopped
    // computation drop their flags too, and their half-filled buffers must not be handed over).
    bool waitForCalculators();
    void sumSources();
    enum class HandOverResult
    {
        loaded, // the target holds the new response (or there is no target or lock)
        skipped // out of memory, or stopped while waiting for a free slot: nothing loaded
    };
    HandOverResult loadIntoSlots(const ConvolverImpulse& impulse);
    // Copies `sum` into a new impulse, stages the target's new pieces from it and swaps them in
    // under the lock.
    HandOverResult handOver();

    juce::AudioBuffer<float> sum;
    juce::AudioBuffer<float>* sources = nullptr;
    PartitionedConvolver* target = nullptr;
    ResponseSlots* slots = nullptr;
    int slotPath = 0;
    std::uint32_t computation = 0;
    std::atomic<bool>* runningFlags = nullptr;
    std::atomic<bool> done{false};
    double sampleRate = 0.0;
    int numSources = 0;
    juce::SpinLock* spinLock = nullptr;

    std::atomic<bool> handingOver{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IrTransfer)
};
