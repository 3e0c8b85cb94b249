#pragma once

#include "dsp/ComplexFloat.h"
#include "dsp/GrowableBuffer.h"
#include "dsp/HalfSpectra.h"
#include "dsp/PointerArray.h"
#include "dsp/SlicedFft.h"

#include <cstdint>

struct ConvolverImpulse;

// Convolves a multichannel stream with the first taps of a multichannel impulse response without
// latency, in uniform partitions of P samples sized for large owner blocks: every push's samples
// come out within the push. Each push transforms the block in progress as far as it is filled
// (zero-padded to 2P) and multiplies it with partition 0 only; the products of the complete older
// blocks with partitions 1 .. K-1 are summed once, when a block completes. Pushes of P samples on
// the block grid thus cost what a uniform convolver with a latency of P costs: one forward and one
// inverse transform of 2P values per block, plus the products. Smaller or unaligned pushes give
// the same output and cost a transform pair per block they touch.
//
// Two channels at a time share one complex transform, their inputs as its real and imaginary
// part; the two half spectra (bins 0 .. P, which a real signal's spectrum is made of) are taken
// apart once per transform and multiplied with their own impulse channel's half spectra, and the
// two products are put together again for one inverse transform. So two channels cost one
// transform pair and the products of P + 1 bins each, whether their inputs differ or not. When
// the pair's blocks are the same (one source feeding both, or a shared input), the block is
// transformed alone and its spectrum kept for both; once all the older blocks are alike, their
// spectra are read once for both channels' sums.
//
// The half spectra are kept in split form (ConvolverKernels::splitWidth real parts, then their
// imaginary parts), so that the products need no shuffling, and the older products are summed
// over all partitions in one pass with the sums held in registers: at these sizes the products
// are bound by reading the spectra from the cache, and this reads each of them once.
//
// Threading: loadImpulse(), prepareChannels() and reserveBlocks() run on a loading thread, the
// rest on the audio thread, never at the same time (the owner's lock sees to that). After
// prepareChannels() for the pushed channel count, pushes of up to the size given allocate nothing.
class ImmediateConvolver
{
public:
    ImmediateConvolver() noexcept;
    ImmediateConvolver(const ImmediateConvolver&) = delete;
    ImmediateConvolver& operator=(const ImmediateConvolver&) = delete;

    // Takes samples [0, length) of every impulse channel (fewer when the impulse is shorter) in
    // partitions of blockLength samples (a power of two from 1 to 16384). Forgets all input and
    // channel states. Returns false when some storage could not be had; the convolver then
    // renders silence until a load succeeds.
    bool loadImpulse(const ConvolverImpulse& impulse, int blockLength, int length);

    // Builds channelCount silent channel states as the first push with that many channels would,
    // with room for pushes of up to maxBlockSize samples. Returns false when some storage could
    // not be had (the states then grow on the first push).
    bool prepareChannels(int channelCount, int maxBlockSize);

    // Gives the channel states the storage for pushes of up to maxBlockSize samples, keeping
    // their contents. Not while a block is processed.
    bool reserveBlocks(int maxBlockSize);

    // Convolves numSamples samples of numChannels channels (a null array or channel pointer feeds
    // zeros) and appends the result to each channel's output. A change of the channel count
    // forgets the spectra of the complete blocks; a channel added while the others still hold
    // output starts with silence aligned to them.
    void pushInput(const float* const* channels, int numSamples, int numChannels) noexcept;

    // Channel 0's unread output samples (every channel holds as many unless one could not grow).
    int pendingSamples() const noexcept { return pendingSamples(0); }
    int pendingSamples(int channel) const noexcept;
    // The channel's first unread output sample, null when it has none.
    const float* outputOf(int channel) const noexcept;
    void consumeOutput(int n) noexcept;

    // Forgets all input and output; keeps the loaded impulse.
    void reset() noexcept;

    int getBlockLength() const noexcept { return blockLength; }
    int getLength() const noexcept { return impulseLength; }
    int getPartitionCount() const noexcept { return partitions; }
    int getChannelCount() const noexcept { return numChannels; }

    // Every channel is fed the same input (channel 0's; the others are not read): it is transformed
    // once per push, as a pair of channels with that input would be, and kept in the histories of
    // channels 0 and 1 for all even and odd channels. Set before loadImpulse().
    bool inputShared = false;

private:
    struct ChannelState
    {
        GrowableBuffer output{compactGranularity}; // float samples, unread from outputReadPosition on
        std::int32_t outputReadPosition = 0;
        GrowableBuffer block{compactGranularity}; // P floats: the input of the block in progress
        // P floats: the second half of the last complete block's result
        GrowableBuffer tail{compactGranularity};
        GrowableBuffer history; // K slots of half spectra: the complete blocks and the one in progress
        // half spectrum: the older blocks' products for the block in progress
        GrowableBuffer older{compactGranularity};
        // Even input channels: complete blocks in a row, and the block in progress so far, that the
        // next channel's input matched (its spectra then equal this channel's).
        std::int32_t alikeBlocks = 0;
        bool alikeNow = false;
    };

    using BinPlace = HalfSpectra::BinPlace;

    void adoptChannels(int channelCount) noexcept;
    bool isReady(const ChannelState& state) const noexcept;
    bool sizeState(ChannelState& state, int maxBlockSize) noexcept;
    void clearSpectra(ChannelState& state) noexcept;
    float* slotOf(ChannelState& state, int slot) const noexcept;
    const float* partitionOf(int channel, int k) const noexcept;
    void computeSegment(int first, int count) noexcept;
    int inputChannel(int channel) const noexcept; // whose block and history hold the channel's input
    // Transforms the block so far of the channel and its partner (-1: none) into their history slots.
    bool transformInput(int channel, int partner, int known) noexcept;
    // Multiplies, adds the older products and inverse-transforms the pair's new samples.
    void emitPair(int channel, int partner, int first, int count) noexcept;
    void completeBlock() noexcept;
    // The older products of the channel and its partner (-1: none).
    void sumOlderProducts(int channel, int partner) noexcept;

    // per impulse channel: K partitions' half spectra
    PointerArray<GrowableBuffer> spectra{compactGranularity};
    PointerArray<ChannelState> channelStates{compactGranularity};
    HalfSpectra halves;                         // the places of bins 0 .. P in the transform
    GrowableBuffer scratch{compactGranularity}; // 2P complex values, then two half spectra
    SlicedFft transform;
    std::int32_t blockLength = 0;   // P; 0 when nothing is loaded
    std::int32_t fftSize = 0;       // 2P
    std::int32_t partitions = 0;    // K
    std::int32_t halfBins = 0;      // P + 1 bins, padded to a multiple of splitWidth with zeros
    std::int32_t impulseLength = 0; // taps taken
    std::int32_t distinctChannels = 1;
    std::int32_t numChannels = -1;   // channels of the last push; -1 after a load
    std::int32_t filled = 0;         // samples of the block in progress
    std::int32_t currentSlot = 0;    // history slot of the block in progress
    std::int32_t preparedStates = 0; // leading states prepareChannels() left silent for the first push
};
