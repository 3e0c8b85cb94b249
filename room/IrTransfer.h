#pragma once

#include "dsp/PartitionedConvolver.h"
#include "room/ResponseSlots.h"
#include "room/SourceHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Worker thread that hands a finished impulse response to a convolver: it waits until the running
// flags of its calculators are all down, sums their output buffers, builds a ConvolverImpulse from
// the sum and loads it into the target convolver.
//
// Threading contract:
// - The setters are called by the engine only while the thread is stopped; the sources, flags,
//   target, slots, history and lock belong to the engine, which outlives the transfer.
// - run() reads the flags with acquire ordering and the sources only once every flag is down. It
//   does not poll: a calculator that drops its flag wakes it (notify()), and so does a stop request.
// - isDone() may be called from any thread: false from the moment a hand-over begins until it has
//   ended, then true (release ordering). An impulse or a set of new pieces that cannot get its
//   storage (out of memory) loads nothing: the target keeps its previous response and isDone()
//   returns to what it was before the hand-over.
// - With a fixed target (setTarget) the new pieces are prepared before the spin lock is taken and
//   the lock is held only around PartitionedConvolver::loadImpulse.
// - With response slots (an engine's path) the response goes into the path's free convolver while
//   the other one keeps sounding: the transfer claims it under the lock (constant work), loads it
//   and primes it with the source's recent input outside the lock, and publishes it under the lock
//   (constant work). While a switch uses both convolvers of the path, the transfer waits for it to
//   end (a stopped wait loads nothing).
// - An exit request is honoured while waiting for the calculators or for a free convolver, and
//   between the chunks of the priming (a stopped priming publishes nothing). Stop it with
//   stopThreadWithoutForce (room/ThreadStopping.h), never with a timed juce::Thread::stopThread: a
//   transfer killed inside its locked section would leave the lock taken for ever.
class IrTransfer : public juce::Thread
{
public:
    static constexpr int maxSources = 8;
    // Only a safety net: calculators wake the transfer when they finish.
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
    // How many running flags to wait for, from the first on (by default as many as sources): a path
    // may wait for every calculator of a computation so that both paths are primed together.
    void setWaitFlagCount(int n) noexcept;
    // With slots: primes each new response with `history`, in pushes of at most blockSize samples
    // into numChannels channels (the engine's block shape).
    void setPriming(const SourceHistory* history, int blockSize, int numChannels) noexcept;
    // With slots: primes only once `first` has published the response of the same computation (or
    // has ended without), so that the two paths of an engine are primed up to nearly the same
    // input and the audio thread has little to catch up. Set while both are stopped.
    void setPrimesAfter(IrTransfer* first) noexcept;
    void setSampleRate(double rate) noexcept;
    void setSpinLock(juce::SpinLock* lock) noexcept;

    // Frees the sources' storage once they are summed, so that a response is not kept twice (the
    // sum stays; see getSum()). Set while the thread is stopped.
    void setReleaseSourcesAfterSum(bool release) noexcept;
    // The sum of the last hand-over: what the target was loaded from. Read only while the thread
    // is stopped.
    const juce::AudioBuffer<float>& getSum() const noexcept;
    double getSampleRate() const noexcept;
    bool isDone() const noexcept;
    // True from the start of the sum until the hand-over has ended (a diagnostic for tests and
    // benchmarks; any thread).
    bool isHandingOver() const noexcept;

    void run() override;

private:
    // Sleeps until a reading finds no flag set; false when asked to exit at any point of it (the
    // calculators of a stopped computation drop their flags too, and their half-filled buffers
    // must not be handed over).
    bool waitForCalculators();
    void sumSources();
    enum class HandOverResult
    {
        loaded, // the target holds the new response (or there is no target or lock)
        skipped // out of memory, or stopped while waiting for a free slot: nothing loaded
    };
    HandOverResult loadIntoSlots(const ConvolverImpulse& impulse);
    // Feeds the claimed convolver the source's input from one response length back up to (nearly)
    // the newest; returns the position it heard up to, or -1 when asked to exit.
    std::int64_t prime(PartitionedConvolver& convolver, int responseLength);
    bool waitForPartner();
    bool hasPublished(std::uint32_t which) const noexcept;
    void announcePublished() noexcept;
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
    int waitFlagCount = -1; // -1: numSources
    bool releaseSources = false;
    juce::SpinLock* spinLock = nullptr;
    const SourceHistory* history = nullptr;
    int primingBlockSize = 0;
    int primingChannels = 0;
    std::vector<float> primingBuffer;
    IrTransfer* primesAfter = nullptr;
    IrTransfer* waiter = nullptr;
    std::atomic<std::uint32_t> publishedComputation{0};

    std::atomic<bool> handingOver{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IrTransfer)
};
