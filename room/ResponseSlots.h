#pragma once

#include "dsp/PartitionedConvolver.h"

#include <array>
#include <atomic>
#include <cstdint>

// The convolvers of one engine and the switch from one response to the next. Each signal path
// (reflections, direct) has two convolvers: one sounds, the other takes the next response while
// the first keeps sounding. A transfer claims the free convolver of its path, loads the new response
// into it, primes it with the source's recent input (room/SourceHistory.h) and publishes it with the
// history position it was primed up to. Once both paths hold a published response of the same
// computation, the audio thread takes them over: it feeds each the input that arrived since its
// priming (a bounded amount per block), then crossfades from the sounding pair to the new pair,
// feeding both the same input, so that two settled outputs are blended. At the end of the crossfade
// the new pair sounds and the old pair is free for the next response. Before the first response
// nothing sounds and the engine passes its input unchanged; the first response then fades in from
// that pass-through. Every channel of a convolver hears the source, so each convolver reads channel
// 0 of its input only and keeps one input history for all channels.
//
// Threading contract (the engine's spin lock is "the lock"; every locked step is constant work):
// - Transfer thread: freeConvolver() outside the lock; then claim() under the lock; then, outside
//   the lock, load and prime the claimed convolver (the audio thread does not touch it); then
//   publish() under the lock. A convolver can be claimed only while no switch is in progress;
//   freeConvolver() returns null meanwhile and the transfer waits.
// - Audio thread: takeOver() under the lock, taken with a try only (a block that cannot take it
//   goes on with what sounds and takes over at a later block); everything else without the lock:
//   the convolvers in use during a switch belong to the audio thread alone.
// - Preparation, while no block is processed and no transfer runs: reset().
class ResponseSlots
{
public:
    enum Path
    {
        reflectionsPath = 0,
        directPath = 1
    };
    static constexpr int numPaths = 2;

    // The convolvers take one mono input (the source) for all their channels.
    ResponseSlots() noexcept;

    // Transfer thread, outside the lock: the convolver the next response of `path` goes into, or
    // null while a switch is in progress.
    PartitionedConvolver* freeConvolver(int path) noexcept;

    // Under the lock: when `convolver` is still the free one of `path`, withdraws whatever was
    // published in it (it must not be taken over half-loaded) and returns true.
    bool claim(int path, PartitionedConvolver* convolver) noexcept;

    // Under the lock: the claimed convolver of `path` holds the response of `computation`, primed
    // with the source's input up to (not including) history position `primedUpTo`.
    void publish(int path, std::uint32_t computation, std::int64_t primedUpTo) noexcept;

    // Audio thread, under the lock, at the start of a block: when both paths hold a published
    // response of the same computation and no switch is in progress, starts the switch to them.
    // With `fade` false (nothing was rendered since preparation) the new pair will sound at once.
    // True when a switch started.
    bool takeOver(bool fade) noexcept;

    // Audio thread.
    bool isSounding() const noexcept;              // a response sounds (possibly fading out)
    bool isCatchingUp() const noexcept;            // the incoming pair is still being fed earlier input
    bool isCrossfading() const noexcept;           // both pairs play, the incoming one fading in
    bool isFadingFromPassThrough() const noexcept; // the first response fades in over the input
    PartitionedConvolver& sounding(int path) noexcept;
    PartitionedConvolver& incoming(int path) noexcept;
    // History position up to which the incoming convolver of `path` has heard the input.
    std::int64_t incomingPosition(int path) const noexcept;
    void setIncomingPosition(int path, std::int64_t position) noexcept;
    // Audio thread, once both incoming convolvers have heard everything before the current block:
    // the crossfade starts (or, without a fade, the new pair sounds at once).
    void finishCatchingUp() noexcept;

    // Audio thread: the weights of the sounding (fadeOut) and incoming (fadeIn) responses for the
    // next numSamples samples of a running crossfade (raised cosine, summing to 1; 0 and 1 beyond
    // its end).
    void fillFadeWeights(float* fadeOut, float* fadeIn, int numSamples) const noexcept;
    // Audio thread, once those samples are rendered: moves the crossfade on; at its end the
    // incoming response becomes the sounding one.
    void advanceFade(int numSamples) noexcept;

    // Preparation: crossfade length in samples (at least 1); a switch in progress is completed at
    // once and every convolver is reset, as the source's history is (a response published but not
    // yet taken over counts as primed with silence). With keepResponses false every response goes
    // (it was computed for another sample rate): the engine passes its input unchanged until the
    // next response.
    void reset(int fadeLengthSamples, bool keepResponses) noexcept;

    // Under the lock: no switch is in progress and no response waits to be taken over, so the audio
    // thread uses only the sounding convolvers until the next response is published.
    bool isSettled() const noexcept;
    // Message thread, while settled and no transfer runs: the free convolvers give back all their
    // storage, the sounding ones what they keep aside for reuse. The next hand-over allocates anew.
    void releaseSpareStorage() noexcept;

    // Storage for the host's largest block in every convolver. Preparation only.
    void setMaxBlockSize(int samples);

    // Number of switches started since construction (any thread; for tests and benchmarks).
    std::uint32_t getSwitchCount() const noexcept;
    // The computation whose response sounds now or fades in (0: none). Any thread; for tests.
    std::uint32_t getSoundingComputation() const noexcept;

private:
    enum class Switch
    {
        none,
        catchingUp,
        crossfading
    };
    int freeSlot() const noexcept;
    void finishFade() noexcept;

    struct Published
    {
        std::uint32_t computation = 0; // 0: nothing published
        std::int64_t primedUpTo = 0;
    };

    std::array<std::array<PartitionedConvolver, 2>, numPaths> convolvers;
    std::atomic<int> soundingSlot{-1}; // -1: no response yet
    std::atomic<Switch> switchState{Switch::none};
    bool fadeWanted = true;
    int incomingSlot = 0;
    int fadePosition = 0;
    int fadeLength = 1;
    std::array<Published, numPaths> published{};        // in the free slot; under the lock
    std::array<std::int64_t, numPaths> incomingHeard{}; // audio thread
    std::uint32_t incomingComputation = 0;              // audio thread
    std::atomic<std::uint32_t> soundingComputation{0};
    std::atomic<std::uint32_t> switchCount{0};
};
