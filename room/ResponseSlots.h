#pragma once

#include "dsp/PartitionedConvolver.h"

#include <array>
#include <atomic>
#include <cstdint>

// The convolvers of one engine and the switch from one response to the next. Each signal path
// (reflections, direct) has two convolvers: one sounds, the other takes the next response while
// the first keeps sounding. Once both paths hold the new response of the same computation, the
// audio thread crossfades from the sounding pair to the new pair, feeding both the same input; at
// the end of the crossfade the new pair sounds and the old pair is free for the next response.
// Before the first response nothing sounds and the engine passes its input unchanged; the first
// response then fades in from that pass-through.
//
// Threading contract (the engine's spin lock is "the lock"):
// - Transfer thread: freeConvolver() outside the lock (the convolver to stage a response in),
//   then, under the lock, loadIfStillFree() loads it and marks the path. A response can be loaded
//   only while no crossfade runs; freeConvolver() returns null meanwhile and the transfer waits.
// - Audio thread, under the lock: beginBlock(), then the sounding/incoming convolvers and fade
//   weights, then advanceFade(). Nothing here allocates or waits.
// - Preparation, under the lock while no block is processed: reset().
class ResponseSlots
{
public:
    enum Path
    {
        reflectionsPath = 0,
        directPath = 1
    };
    static constexpr int numPaths = 2;

    // Transfer thread, outside the lock: the convolver the next response of `path` goes into, or
    // null while a crossfade plays both. Staging into it (PartitionedConvolver::prepareImpulse) is
    // safe even if a crossfade starts meanwhile; loadIfStillFree() then refuses and the caller
    // tries again.
    PartitionedConvolver* freeConvolver(int path) noexcept;

    // Under the lock: when `convolver` is still the free one of `path`, loads the impulse into it,
    // records which computation it belongs to and returns true; otherwise loads nothing.
    bool loadIfStillFree(int path, PartitionedConvolver* convolver, const ConvolverImpulse& impulse,
                         std::uint32_t computation);

    // Audio thread, under the lock, at the start of every block: starts the switch to a new
    // response when both paths hold one of the same computation and no crossfade runs. With
    // `fade` false (nothing was rendered since preparation) the new response sounds at once.
    void beginBlock(bool fade) noexcept;

    // Audio thread, under the lock.
    bool isSounding() const noexcept; // a response sounds (possibly fading out)
    bool isCrossfading() const noexcept;
    bool isFadingFromPassThrough() const noexcept; // the first response fades in over the input
    PartitionedConvolver& sounding(int path) noexcept;
    PartitionedConvolver& incoming(int path) noexcept;

    // Audio thread, under the lock: the weights of the sounding (fadeOut) and incoming (fadeIn)
    // responses for the next numSamples samples of a running crossfade (raised cosine, summing to
    // 1; 0 and 1 beyond its end).
    void fillFadeWeights(float* fadeOut, float* fadeIn, int numSamples) const noexcept;
    // Audio thread, under the lock, once those samples are rendered: moves the crossfade on; at its
    // end the incoming response becomes the sounding one.
    void advanceFade(int numSamples) noexcept;

    // Preparation, under the lock: crossfade length in samples (at least 1); a running crossfade
    // is completed at once and every convolver is reset (their responses stay).
    void reset(int fadeLengthSamples) noexcept;

    // Storage for the host's largest block in every convolver. Under the lock.
    void setMaxBlockSize(int samples);

    // Number of switches started since construction (any thread; for tests and benchmarks).
    std::uint32_t getSwitchCount() const noexcept;

private:
    int freeSlot() const noexcept;
    void finishFade() noexcept;

    std::array<std::array<PartitionedConvolver, 2>, numPaths> convolvers;
    std::atomic<int> soundingSlot{-1}; // -1: no response yet
    std::atomic<bool> crossfading{false};
    int incomingSlot = 0;
    int fadePosition = 0;
    int fadeLength = 1;
    std::array<std::uint32_t, numPaths> loadedComputation{}; // in the free slot; 0: none
    std::atomic<std::uint32_t> switchCount{0};
};
