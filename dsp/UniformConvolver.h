#pragma once

#include "dsp/BlockFifo.h"
#include "dsp/BlockSteps.h"
#include "dsp/GrowableBuffer.h"
#include "dsp/HalfSpectra.h"
#include "dsp/PointerArray.h"
#include "dsp/SlicedFft.h"

#include <cstdint>

struct ConvolverImpulse;

// Convolves a multichannel stream with one segment of a multichannel impulse response.
//
// Time-domain mode sums the segment's taps in double precision inside pushInput(), so output
// exists as soon as input does. FFT mode cuts the segment into partitions of P = fftSize / 2
// samples, queues the input and, lazily in renderOutput(), transforms each complete block of P
// samples, multiplies it with every partition's spectrum against the matching older block and
// overlap-adds the inverse transform. Silent input blocks and silent partitions cost nothing.
//
// Spectra are kept as half spectra (HalfSpectra): a real signal's bins 0 .. P. Two channels go
// through one transform, their blocks as its real and imaginary part; the transform is taken
// apart into the two input half spectra, each is multiplied with its own impulse channel's half
// spectra, and the two sums are put together again for one inverse transform, whose real part is
// the first channel's output and whose imaginary part the second's. So a pair of channels costs
// one transform pair and the products of P + 1 bins each, whether their inputs and impulse
// channels differ or not. When the owner feeds every channel the same input (inputShared), the
// piece keeps one input queue and one half-spectrum history, channel 0's, for all channels: each
// block is staged and transformed once, and each group of two impulse channels multiplies it.
//
// Spreading: a piece whose output is delayed by at least two blocks (delay >= fftSize) has one
// block period between the moment a block of input is complete and the moment its output falls
// due. Such a piece computes each block in steps (a slice of a transform, the products of up to
// two partitions over a chunk of at most SlicedFft::sliceSize bins, or the staging, taking
// apart, putting together or overlap-adding of at most that many values), as many per render
// call as keep pace with the input pushed since the block was complete (BlockSteps keeps their
// order and pace), so no call does a large piece's work at once. Output that is due is always computed at
// once, whatever remains of the block in progress; the results are the same either way. Transforms above
// SlicedFft::sliceSize are cut into slices (SlicedFft), for the impulse spectra too.
//
// Threading: not safe for concurrent use. loadImpulse() and prepareChannels() run on a loading
// thread, everything else on the audio thread, never at the same time (the owner's lock sees to
// that). Apart from loadImpulse() and the first push after it, the calls allocate nothing in
// steady state; after prepareChannels() the first push allocates nothing either.
struct UniformConvolver
{
    struct ImpulseSpectrum
    {
        // FFT mode: K partitions, each the half spectra of impulse channels 2s and 2s + 1 of
        // spectrum s one after the other (2 * HalfSpectra::bins() complex values per partition).
        // Time-domain mode: the channel's segment as floats in reverse order, one per channel.
        GrowableBuffer spectrum;
        // FFT mode: one byte per partition: bit 1 channel 2s's half is non-zero, bit 0 channel
        // 2s + 1's is; 0 silent (never transformed or multiplied).
        GrowableBuffer partitionFlags{compactGranularity};
    };

    struct ChannelState
    {
        ChannelState() noexcept
        {
            inputQueue.blocks.granularity = compactGranularity;
            inputQueue.freeBlocks.granularity = compactGranularity;
        }

        GrowableBuffer output; // rendered float samples, unread from outputReadPosition on
        std::int32_t outputReadPosition = 0;
        GrowableBuffer history; // time-domain mode: the last taps' worth of input floats
        std::int32_t historyReadPosition = 0;
        BlockFifo inputQueue{0xFFC0, -1}; // FFT mode: queued input floats
        // FFT mode: ring of K slots of input half spectra: one per slot with shared input, else two
        // (this channel's, then its partner's when the pair shares the transform)
        GrowableBuffer spectrumHistory;
        GrowableBuffer blockFlags{compactGranularity}; // per slot: 0 silent (never read), 1 transformed
        // FFT mode: P floats, second half of the last inverse transform
        GrowableBuffer overlapTail{compactGranularity};
        std::int32_t historyPosition = 0; // slot of the newest block
    };

    UniformConvolver() noexcept;
    UniformConvolver(const UniformConvolver&) = delete;
    UniformConvolver& operator=(const UniformConvolver&) = delete;

    // Takes samples [offset, offset + maxLength) of every impulse channel (maxLength 0: to the end)
    // and prepares time-domain mode (timeDomain set) or FFT mode. A positive fftSize must be a
    // power of two from 2 to 32768; fftSize <= 0 lets the piece choose (limit -2 * fftSize when
    // fftSize <= -16, else 32768; values below -16384 are not allowed). Returns the block length P
    // in FFT mode, 0 in time-domain mode.
    int loadImpulse(const ConvolverImpulse& impulse, int fftSize, int offset, int maxLength, bool timeDomain);

    // Whether the last loadImpulse() got the storage for the whole segment; a piece without it
    // convolves with a part of the segment or none of it.
    bool hasCompleteSegment() const noexcept { return segmentComplete; }

    // Loading thread, after loadImpulse() and once delay is set: forgets all input and output and
    // builds channelCount empty channel states the way the first push with that many channels
    // would (zero-filled spectrum history, tail and block flags), and reserves the storage that
    // pushes and renders of blocks up to maxBlockSize samples grow into (outputs including the
    // delay, histories, scratch, the input queues' free blocks). A first push with channelCount
    // channels then only adopts these states and allocates nothing; its results are the same.
    // Returns false when some storage could not be had (the piece still works and grows later).
    bool prepareChannels(int channelCount, int maxBlockSize);

    // Not for the audio thread, and not while a block is processed: gives every channel state the
    // storage that pushes and renders of blocks up to maxBlockSize samples grow into, keeping
    // what it holds (input, output, history, the block in progress). Returns false when some
    // storage could not be had (the piece still works and grows later).
    bool reserveBlocks(int maxBlockSize);

    // Adds numSamples samples per channel; a null array or channel pointer adds zeros. A channel
    // added while the others still hold output starts with silence aligned to them.
    void pushInput(const float* const* channels, int numSamples, int numChannels) noexcept;

    // Computes whole blocks until every channel has at least wanted pending samples or no complete
    // block is queued; returns the smallest pending count (may exceed wanted). Returns wanted when
    // nothing has been pushed since loading; a time-domain piece returns channel 0's pending count.
    int renderOutput(int wanted) noexcept;

    // One pointer per channel at its first unread sample (null for a channel with nothing
    // pending); null when the pointer array cannot grow. Valid until the outputs change.
    const float* const* getOutputChannels() noexcept;

    // Drops n samples from the front of every channel's output.
    void consumeOutput(int n) noexcept;

    // Appends n zero samples to every channel's output.
    void appendOutputSilence(int n) noexcept;

    // Forgets all input, output and history; keeps the loaded segment.
    void reset() noexcept;

    // see ImpulseSpectrum; one for all when the channels are identical
    PointerArray<ImpulseSpectrum> spectra{compactGranularity};
    std::int32_t distinctChannels = 1; // impulse channels; 1 when they are all identical
    std::int32_t impulseLength = 0;    // samples in the segment (the longest channel's share)
    std::int32_t fftSize = 0;          // 0 in time-domain mode
    std::int32_t numChannels = 0;      // channels of the last push; -1 after a load
    PointerArray<ChannelState> channelStates{compactGranularity};
    // fftSize complex values for the transforms, then the two half spectra of the products
    GrowableBuffer scratch{compactGranularity};
    GrowableBuffer outputPointers{compactGranularity}; // handed out by getOutputChannels()
    std::int32_t delay = 0;             // silence put ahead of the output at the first push (owner's)
    std::int32_t pendingSilence = 0;    // silence fed ahead of the input at the first push (owner's)
    SlicedFft transform;                // the forward and inverse transforms of fftSize values
    std::int32_t stepsInLastRender = 0; // block-computation steps the last renderOutput() did
    // Every channel carries the same input: pushes read channel 0 only, and only channel 0's state
    // holds input (queue, time-domain history, spectrum history and block flags). The owner sets
    // it before prepareChannels() or the first push after a load.
    bool inputShared = false;

    // Whether blocks are computed in steps over the block period after their input (see above).
    bool spreadsWork() const noexcept;

private:
    // The channel group of the block in progress, as its steps (BlockSteps) go on: up to two
    // lanes, each an input half spectrum times an impulse channel's half spectra, lane 0 the real
    // and lane 1 the imaginary part of the block's result. A group is a channel alone (lane 0), a
    // channel with its partner sharing the transform (both lanes), or with shared input the
    // impulse channels 2s and 2s + 1 (their lanes). Every counted step is a bounded amount of
    // work: a slice of a transform, or at most SlicedFft::sliceSize samples or bins of the rest.
    struct GroupState
    {
        std::int32_t channel = 0;       // the group's first channel
        std::int32_t nextPartition = 0; // multiply: the next partition to consider
        std::int32_t laneChunk = 0;     // multiply: next lane and chunk of bins of the pair
        std::int32_t pairCount = 0;     // partitions being multiplied (one or two)
        std::int32_t pairSlots[2] = {};
        std::int32_t pairPartitions[2] = {};
        ChannelState* partner = nullptr;        // lane 1's channel when the pair shares the transform
        std::int32_t laneImpulse[2] = {-1, -1}; // impulse channel per lane, -1 for none
        std::int32_t laneInput[2] = {};         // first entry of the lane's input in the slot
        bool laneActive[2] = {};                // the lane multiplies (its impulse spectrum is whole)
        std::int32_t activeLanes[2] = {};       // the active lanes, in order
        std::int32_t activeCount = 0;
        bool stages = true;       // the group stages and transforms the block (not a later shared one)
        bool blockStaged = false; // shared input: the block's slot is taken (by the first group)
        bool nonZero = false;
        bool anyProduct = false;
    };

    // The steps of a block, for BlockSteps.
    class BlockWork final : public BlockSteps::Work
    {
    public:
        explicit BlockWork(UniformConvolver& owner) noexcept : piece(owner) {}
        int blockChannels() const noexcept override;
        bool beginGroup(int channel) noexcept override;
        BlockSteps::Step doStep(BlockSteps::Phase phase, int cursor) noexcept override;
        int groupWidth() const noexcept override;
        int stepsPerGroup() const noexcept override;

    private:
        UniformConvolver& piece;
    };

    bool reserveBlockStorage(int channel, int maxBlockSize) noexcept;
    void pushTimeDomain(const float* const* channels, int numSamples, int channelCount) noexcept;
    void rebuildChannelStates(int channelCount) noexcept;
    bool holdsInput(int channel) const noexcept; // the state keeps its own input (not shared)
    ChannelState& inputStateOf(int channel) const noexcept;
    bool isReady(int channel) const noexcept;
    int longestTaps() const noexcept;
    int sharedGroupCount() const noexcept; // shared input: one group per spectrum the channels use
    int partitionCount() const noexcept;
    int renderedChannelCount() const noexcept;
    int halfBins() const noexcept; // entries of a half spectrum
    int slotBins() const noexcept; // complex values per history slot
    int historyBytes(int channel) const noexcept;
    int scratchBytes() const noexcept;
    ComplexFloat* slotOf(ChannelState& state, int slot) const noexcept;
    // Impulse channel c's half spectrum of partition k, null when its spectrum is incomplete.
    const ComplexFloat* impulseHalf(int impulseChannel, int k) const noexcept;
    ComplexFloat* products() const noexcept; // the lanes' sums, in scratch after the transform values

    bool blockNeeded(int wanted) const noexcept; // some channel's due output needs a block
    bool startBlock() noexcept;                  // false when no channel has a whole block queued
    void keepPace() noexcept;
    int stepsPerGroup() const noexcept;
    // A half spectrum's bins in chunks: count chunks of length bins (the last may be shorter).
    struct Chunks
    {
        int count;
        int length;
    };
    Chunks binChunks() const noexcept;
    int sampleChunks() const noexcept; // staging and overlap-add go in chunks of at most sliceSize samples
    bool beginGroup(int channel) noexcept; // false when the channel has no block to compute
    bool beginSharedGroup(int spectrum) noexcept;
    void setLane(int lane, int impulseChannel, int inputEntry) noexcept;
    void stageChunk(int chunk) noexcept;
    void settleStagedBlock() noexcept;
    void splitChunk(int chunk) noexcept;
    bool multiplyNextPartitions() noexcept;
    void joinChunk(int chunk) noexcept;
    void finishChunk(int chunk) noexcept;

    BlockSteps steps;
    GroupState group;
    BlockWork work{*this};
    HalfSpectra halves; // the bins' places in the transform of fftSize values

    // Leading channel states whose history, tail and flags prepareChannels() left zero-filled and
    // nothing has touched since, so that their rebuild need not clear them again.
    int zeroFilledStates = 0;
    int longestSegmentTaps = 0; // time-domain mode: the longest channel's taps
    int partitionTotal = 0;     // FFT mode: partitions of the segment
    bool segmentComplete = false;
};
