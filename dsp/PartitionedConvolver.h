#pragma once

#include "dsp/ConvolverImpulse.h"
#include "dsp/GrowableBuffer.h"
#include "dsp/ImmediateConvolver.h"
#include "dsp/PointerArray.h"
#include "dsp/UniformConvolver.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Convolves a multichannel stream with a multichannel impulse response of any length without
// latency: after a block of n samples is pushed, n samples of the full convolution can be
// rendered. The impulse is cut into a head followed by FFT pieces whose block length grows with
// their distance from the start; each piece's output is delayed by its offset in the impulse and
// the pieces are summed into one output queue per channel. For blocks below 64 the head is a
// 64-tap time-domain piece; from 64 on it is an ImmediateConvolver of partitions as long as the
// block, which costs one transform pair per block where small pieces would need several. A
// piece whose blocks are no longer than the owner's blocks (64 at least) may start at its block
// length and computes each block as soon as its input is complete; any larger piece starts at
// twice its block length, so it computes each block in steps spread over the block period before
// the block's output falls due (UniformConvolver): no audio block does a large piece's whole
// transform. The layout is chosen when the pieces are built, for the maximum block size set then;
// pieces already loaded or staged keep theirs when that size changes (they stay exact for any
// block size, only less even per block).
//
// Per block the owner calls pushInput(), renderOutput(n), reads getOutputChannels() and calls
// consumeOutput() once. Pushing before rendering gives the block's own convolution; rendering
// before pushing gives what the earlier pushes produced.
//
// Threading: not safe for concurrent use, with one exception. The owner serialises the loads,
// reset(), setMaxBlockSize() and the audio-thread calls (the room engine's spin lock).
// prepareImpulse() may run on the loading thread at the same time as the audio-thread calls: it
// touches only the staged pieces, which nothing else uses until a load takes them. It must not
// overlap a load, setMaxBlockSize() or another prepareImpulse().
//
// A load in two steps keeps the owner's lock short: prepareImpulse(impulse) builds and transforms
// the new pieces and sizes their per-channel state outside the lock; loadStagedImpulse() under the
// lock then swaps them in with a constant amount of work. The replaced pieces are kept aside and
// reused or freed by the next prepareImpulse(), so neither step frees memory under the lock. The
// push, render and consume calls allocate nothing in steady state, and nothing at all after a
// staged load as long as the pushed channel count is the impulse's and the blocks stay within
// setMaxBlockSize().
struct PartitionedConvolver
{
    struct OutputQueue
    {
        GrowableBuffer samples{compactGranularity}; // float samples, unread from readPosition on
        std::int32_t readPosition = 0;              // bytes of samples already consumed
    };

    // No pieces (renders silence), two empty queues.
    PartitionedConvolver();
    ~PartitionedConvolver();
    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    // Replaces the pieces with pieces cut from the impulse (which is not kept) and returns the
    // latency, 0. Output already queued is still delivered; the old input history is gone. When the
    // last prepareImpulse() staged this same impulse object with its current channel and sample
    // counts, its pieces are taken as they are (the samples are trusted not to have changed in
    // between, they are not compared) and nothing is allocated or freed; otherwise the pieces are
    // built here. A load whose pieces cannot get all their storage changes nothing: the old pieces
    // keep playing as if it had not happened.
    int loadImpulse(const ConvolverImpulse& impulse);

    // Swaps in the pieces staged by the last successful prepareImpulse(), in constant time, without
    // allocating or freeing; the same as loadImpulse() of the staged impulse. Returns false, and
    // changes nothing, when nothing is staged (no staging since the last load, or the last staging
    // could not get all its storage).
    bool loadStagedImpulse() noexcept;

    // Loading thread, outside the owner's lock: builds the pieces for the impulse into the staging
    // slot, with channel states for the impulse's channel count and storage for blocks up to the
    // maximum block size, ready for loadStagedImpulse(). Returns false when some storage could not
    // be had; nothing is staged then, and a later loadImpulse(impulse) builds the pieces again and
    // keeps the old ones if that fails too. Object allocation failure throws std::bad_alloc and
    // leaves the loaded pieces untouched.
    bool prepareImpulse(const ConvolverImpulse& impulse);

    // The largest block the owner pushes or renders: gives the loaded pieces, the staged ones and
    // the output queues the storage for it (the pieces keep their layout), and makes
    // prepareImpulse() size the pieces it builds for it. The blocks after it allocate nothing as
    // long as they stay within this size (storage that memory could not give is grown later, on
    // the audio thread). Not for the audio thread; under the owner's lock while blocks may be
    // processed.
    void setMaxBlockSize(int samples);

    // Feeds numSamples samples of numChannels channels (a null array or channel pointer feeds
    // zeros); the queue count follows numChannels. A channel added while the others still hold
    // output starts with silence aligned to them.
    void pushInput(const float* const* channels, int numSamples, int numChannels) noexcept;

    // Renders up to wanted samples into every queue; returns how many queue 0 holds, at most wanted.
    // A piece channel that holds fewer than the rendered count adds nothing to this render.
    int renderOutput(int wanted) noexcept;

    // One pointer per queue at its first pending sample (null for an empty queue); null when the
    // pointer array cannot grow. Valid until the next render or consume.
    const float* const* getOutputChannels() noexcept;

    // Drops n samples from the front of every queue; call it once per block.
    void consumeOutput(int n) noexcept;

    // Silence: clears every piece's input, history and output and every queue; the next push
    // staggers and delays the pieces again.
    void reset() noexcept;

    // Frees the pieces kept aside for reuse (those a load replaced, or staged ones not loaded).
    // Loading-thread side: not while a prepareImpulse() or a load runs; the audio-thread calls may
    // go on.
    void releaseSpareStorage() noexcept;
    // Frees every piece, the loaded ones too: the convolver renders silence until the next load.
    // Only while no other thread uses the convolver.
    void releaseAllStorage() noexcept;

    // Every channel is fed the same input (channel 0's; the others are not read): the pieces built
    // from then on keep one input queue and one input spectrum history for all channels, which
    // gives the same output at a fraction of the memory and work. Not for the audio thread; pieces
    // already built keep their way until the next load.
    void setInputShared(bool shared) noexcept { inputShared = shared; }

    // 0: the head is time-domain or immediate (0 without pieces too).
    int getLatency() const noexcept;

    // Whether the layout starts with the immediate head (large blocks) rather than a time-domain piece.
    bool hasImmediateHead() const noexcept;

    std::unique_ptr<ImmediateConvolver> head; // large blocks: the impulse's start, null otherwise
    // in impulse order; for small blocks the time-domain head first
    PointerArray<UniformConvolver> pieces{compactGranularity};
    PointerArray<OutputQueue> queues{compactGranularity}; // one per channel
    GrowableBuffer outputPointers{compactGranularity};    // handed out by getOutputChannels()
    bool feedSilence = true;                              // the next push staggers and delays the pieces

private:
    // Whether the staged pieces were built from this impulse object, as far as its shape tells.
    bool isStagedFor(const ConvolverImpulse& impulse) const noexcept;
    OutputQueue* makeQueue() noexcept;

    // Staging slot, used by prepareImpulse() and loadImpulse() only: the pieces built for the next
    // load or, after a load, the pieces it replaced (reused by the next prepareImpulse()).
    PointerArray<UniformConvolver> stagedPieces{compactGranularity};
    std::unique_ptr<ImmediateConvolver> stagedHead;
    bool piecesStaged = false;                       // stagedPieces hold complete pieces for the next load
    const ConvolverImpulse* stagedImpulse = nullptr; // what they were built from, and its shape
    int stagedChannels = 0;
    int stagedSamples = 0;
    // with storage reserved; they become the spares at a load
    PointerArray<OutputQueue> stagedQueues{compactGranularity};

    // Empty queues with storage reserved, taken by a push that adds channels (audio-thread side).
    PointerArray<OutputQueue> spareQueues{compactGranularity};
    std::atomic<int> maxBlockSize{0};
    bool inputShared = false;
};
