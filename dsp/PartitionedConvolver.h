#pragma once

#include "dsp/ConvolverImpulse.h"
#include "dsp/GrowableBuffer.h"
#include "dsp/PointerArray.h"
#include "dsp/UniformConvolver.h"

#include <cstdint>

// Convolves a multichannel stream with a multichannel impulse response of any length without
// latency: after a block of n samples is pushed, n samples of the full convolution can be
// rendered. The impulse is cut into a 64-tap time-domain head followed by FFT pieces whose block
// length grows with their distance from the start; each piece's output is delayed by its offset
// in the impulse and the pieces are summed into one output queue per channel.
//
// Per block the owner calls pushInput(), renderOutput(n), reads getOutputChannels() and calls
// consumeOutput() once. Pushing before rendering gives the block's own convolution; rendering
// before pushing gives what the earlier pushes produced.
//
// Threading: not safe for concurrent use. loadImpulse() allocates and transforms on a loading
// thread; the other calls run on the audio thread and allocate nothing in steady state. The owner
// serialises them (the room engine's spin lock).
struct PartitionedConvolver
{
    struct OutputQueue
    {
        GrowableBuffer samples;        // float samples, unread from readPosition on
        std::int32_t readPosition = 0; // bytes of samples already consumed
    };

    // No pieces (renders silence), two empty queues.
    PartitionedConvolver();
    ~PartitionedConvolver();
    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    // Replaces the pieces with pieces cut from the impulse (which is not kept) and returns the
    // latency, 0. Output already queued is still delivered; the old input history is gone.
    int loadImpulse(const ConvolverImpulse& impulse);

    // Feeds numSamples samples of numChannels channels (a null array or channel pointer feeds
    // zeros); the queue count follows numChannels.
    void pushInput(const float* const* channels, int numSamples, int numChannels) noexcept;

    // Renders up to wanted samples into every queue; returns how many queue 0 holds, at most wanted.
    int renderOutput(int wanted) noexcept;

    // One pointer per queue at its first pending sample (null for an empty queue); null when the
    // pointer array cannot grow. Valid until the next render or consume.
    const float* const* getOutputChannels() noexcept;

    // Drops n samples from the front of every queue; call it once per block.
    void consumeOutput(int n) noexcept;

    // Silence: clears every piece's input, history and output and every queue; the next push
    // staggers and delays the pieces again.
    void reset() noexcept;

    // Half the first piece's fftSize: 0 (the head is time-domain), 0 without pieces.
    int getLatency() const noexcept;

    PointerArray<UniformConvolver> pieces; // in impulse order, the time-domain head first
    PointerArray<OutputQueue> queues;      // one per channel
    GrowableBuffer outputPointers;         // handed out by getOutputChannels()
    bool feedSilence = true;               // the next push staggers and delays the pieces
};
