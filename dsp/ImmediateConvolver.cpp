/*
 * Convolves each channel with an impulse cut into partitions of one block length B, producing
 * output for every pushed segment rather than a block later. loadImpulse turns each partition into
 * a half spectrum, prepareChannels or adoptChannels size the per-channel states, and pushInput
 * copies samples into each block, transforms the block so far zero-padded to 2B, multiplies it
 * with partition 0, adds the precomputed sum of older blocks times later partitions and inverts.
 * Channels go through in pairs, two real signals sharing each forward and inverse transform. When
 * a block fills, the history slot advances and the older sum is rebuilt.
 */
#include "dsp/ImmediateConvolver.h"

#include "dsp/ConvolverImpulse.h"
#include "dsp/ConvolverKernels.h"
#include "dsp/SampleBuffers.h"
#include "dsp/SplitRadixFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int largestBlockLength = SlicedFft::largestSize / 2;
constexpr int splitWidth = ConvolverKernels::splitWidth;

// Bin i of a half spectrum in split form: its real part; the imaginary part is splitWidth on.
float* splitBin(float* spectrum, int i) noexcept
{
    // Bins lie in groups of splitWidth real parts followed by their splitWidth imaginary parts.
    // E.g. with a width of 4, bin 5 is group 1, offset 1: its real part at 2 * 4 + 1 = 9, its
    // imaginary part at 13.
    return spectrum + 2 * (i - i % splitWidth) + i % splitWidth;
}

void clearBytes(GrowableBuffer& buffer) noexcept
{
    // Clears only the bytes in use; a size of 0 touches nothing.
    if (buffer.sizeBytes > 0)
        std::memset(buffer.data, 0, static_cast<std::size_t>(buffer.sizeBytes));
}

// The output holds one push between renders, and the unread samples of a push whose render
// delivered fewer (compaction needs twice that).
std::int64_t outputCapacityFor(int maxBlockSize, int blockLength)
{
    return 4 * static_cast<std::int64_t>(std::max(maxBlockSize, blockLength));
}
} // namespace

ImmediateConvolver::ImmediateConvolver() noexcept
{
    SplitRadixFft::initTables();
}

bool ImmediateConvolver::loadImpulse(const ConvolverImpulse& impulse, int wantedBlockLength, int length)
{
    // Everything is zeroed before validation, so a failed load leaves blockLength 0, which makes
    // pushInput and prepareChannels refuse, and numChannels -1, so the next push adopts its
    // channel count afresh.
    blockLength = 0;
    fftSize = 0;
    partitions = 0;
    halfBins = 0;
    impulseLength = 0;
    numChannels = -1;
    preparedStates = 0;
    filled = 0;
    currentSlot = 0;
    // Accepts powers of two only: 96 & 95 is 64, so 96 is refused, while 128 & 127 is 0.
    if (wantedBlockLength < 1 || wantedBlockLength > largestBlockLength ||
        (wantedBlockLength & (wantedBlockLength - 1)) != 0)
        return false;

    const int size = 2 * wantedBlockLength;
    if (!transform.prepare(size))
        return false;
    fftSize = size;
    // B + 1 bins rounded up to a multiple of splitWidth; e.g. B = 128 with a width of 4 gives 132.
    halfBins = (wantedBlockLength + splitWidth) / splitWidth * splitWidth;
    // The scratch holds N transform values followed by two products of halfBins complex values
    // each, used by emitPair; the bin table is built in its first N values.
    if (!SampleBuffers::resizeExactly(scratch, (static_cast<std::int64_t>(size) + 2 * halfBins) *
                                                   sizeof(ComplexFloat)) ||
        !halves.prepare(transform, scratch.as<ComplexFloat>()))
        return false;

    // A negative length or sample count gives 0 taps, yet one partition is always kept, so a
    // silent impulse still has a zero spectrum. E.g. 300 taps in blocks of 128 make 3 partitions.
    const int taps = std::clamp(impulse.getSampleCount(), 0, std::max(length, 0));
    const int partitionCount = std::max((taps + wantedBlockLength - 1) / wantedBlockLength, 1);
    const int impulseChannels = impulse.getChannelCount();
    // Identical or absent channels keep a single spectrum, which partitionOf shares among all
    // channels.
    distinctChannels = impulseChannels > 0 && !impulse.hasIdenticalChannels() ? impulseChannels : 1;

    spectra.truncate(distinctChannels);
    while (spectra.size() < distinctChannels)
        if (spectra.addNew() == nullptr)
            return false;

    // Each tap is scaled by 1/N, e.g. 1/256 for blocks of 128, before its partition is
    // transformed.
    const auto scale = static_cast<float>(1.0 / size);
    ComplexFloat* values = scratch.as<ComplexFloat>();
    const BinPlace* places = halves.places();
    for (int c = 0; c < distinctChannels; ++c)
    {
        GrowableBuffer& spectrum = *spectra[c];
        if (!SampleBuffers::resizeExactly(spectrum, static_cast<std::int64_t>(partitionCount) * halfBins *
                                                        sizeof(ComplexFloat)))
            return false;
        clearBytes(spectrum);
        const GrowableBuffer* channel = impulse.getChannel(c);
        const float* samples = channel != nullptr ? channel->as<float>() : nullptr;
        // A channel shorter than the taps, or one without samples, is padded with zeros.
        const int channelTaps = samples != nullptr ? std::min(taps, channel->count<float>()) : 0;
        for (int k = 0; k < partitionCount; ++k)
        {
            std::memset(values, 0, static_cast<std::size_t>(size) * sizeof(ComplexFloat));
            const int start = k * wantedBlockLength;
            // Partition k holds taps kB .. kB + B - 1 in the first half of N values; the second
            // half stays zero, so the product with a block is a linear, not circular, convolution.
            for (int j = 0; j < wantedBlockLength && start + j < channelTaps; ++j)
                values[j].re = ConvolverKernels::flushTiny(samples[start + j] * scale);
            transform.forward(values);
            float* half = spectrum.as<float>() + 2 * static_cast<std::size_t>(k) * halfBins;
            // The impulse is real, so its bins are read as they stand; entry i is the table's i-th
            // bin in order of position, the order the input histories use too, so entries multiply
            // one by one.
            for (int i = 0; i <= wantedBlockLength; ++i)
            {
                float* bin = splitBin(half, i);
                bin[0] = values[places[i].position].re;
                bin[splitWidth] = values[places[i].position].im;
            }
        }
    }

    blockLength = wantedBlockLength;
    partitions = partitionCount;
    impulseLength = taps;
    return true;
}

bool ImmediateConvolver::prepareChannels(int channelCount, int maxBlockSize)
{
    // numChannels -1 marks the states as freshly prepared, so the first pushInput adopts them
    // without resizing or clearing again.
    numChannels = -1;
    preparedStates = 0;
    filled = 0;
    currentSlot = 0;
    if (blockLength < 1)
        return false;
    bool complete = true;
    // A failed addNew stops growth; the states that exist are still sized, but complete turns
    // false.
    while (channelStates.size() < channelCount)
    {
        if (channelStates.addNew(std::nothrow) == nullptr)
        {
            complete = false;
            break;
        }
    }
    const int count = std::min(channelCount, channelStates.size());
    for (int c = 0; c < count; ++c)
    {
        ChannelState& state = *channelStates[c];
        complete &= sizeState(state, maxBlockSize);
        clearSpectra(state);
        clearBytes(state.block);
        SampleBuffers::empty(state.output, state.outputReadPosition);
    }
    // All or nothing: after any failure no state counts as prepared, and adoptChannels sizes and
    // clears them itself.
    preparedStates = complete ? count : 0;
    return complete;
}

bool ImmediateConvolver::reserveBlocks(int maxBlockSize)
{
    bool complete = true;
    for (int c = 0; c < channelStates.size(); ++c)
        complete &=
            SampleBuffers::reserve(channelStates[c]->output, outputCapacityFor(maxBlockSize, blockLength));
    return complete;
}

bool ImmediateConvolver::sizeState(ChannelState& state, int maxBlockSize) noexcept
{
    const std::int64_t spectrumBytes = static_cast<std::int64_t>(halfBins) * sizeof(ComplexFloat);
    const std::int64_t blockBytes = static_cast<std::int64_t>(blockLength) * sizeof(float);
    // The small buffers first, so that they lie side by side rather than on both ends of the history.
    bool complete = SampleBuffers::resizeExactly(state.block, blockBytes);
    complete &= SampleBuffers::resizeExactly(state.tail, blockBytes);
    complete &= SampleBuffers::resizeExactly(state.older, spectrumBytes);
    complete &= SampleBuffers::reserve(state.output, outputCapacityFor(maxBlockSize, blockLength));
    complete &= SampleBuffers::resizeExactly(state.history, partitions * spectrumBytes);
    return complete;
}

bool ImmediateConvolver::isReady(const ChannelState& state) const noexcept
{
    const std::int64_t spectrumBytes = static_cast<std::int64_t>(halfBins) * sizeof(ComplexFloat);
    // Exact sizes are demanded, so a state whose resize failed, or that was sized for another
    // block or partition count, is skipped rather than read past its end.
    return blockLength > 0 && state.block.sizeBytes == blockLength * static_cast<int>(sizeof(float)) &&
           state.tail.sizeBytes == state.block.sizeBytes && state.older.sizeBytes == spectrumBytes &&
           state.history.sizeBytes == partitions * spectrumBytes;
}

void ImmediateConvolver::clearSpectra(ChannelState& state) noexcept
{
    clearBytes(state.tail);
    clearBytes(state.history);
    clearBytes(state.older);
    // Forgets the alike run too, so the paired path in sumOlderProducts waits for K - 1 fresh
    // alike blocks.
    state.alikeBlocks = 0;
    state.alikeNow = false;
}

float* ImmediateConvolver::slotOf(ChannelState& state, int slot) const noexcept
{
    // Slot s starts 2 * s * halfBins floats in: each slot is one half spectrum in split form.
    return state.history.as<float>() + 2 * static_cast<std::size_t>(slot) * halfBins;
}

const float* ImmediateConvolver::partitionOf(int channel, int k) const noexcept
{
    // channel % distinctChannels shares spectra: with one distinct channel every channel uses
    // spectrum 0; with two, channel 3 uses spectrum 1. A spectrum not of full size, as after a
    // failed load, gives null and callers skip the channel.
    const GrowableBuffer* spectrum = spectra.get(channel % distinctChannels);
    if (spectrum == nullptr ||
        spectrum->sizeBytes != partitions * halfBins * static_cast<int>(sizeof(ComplexFloat)))
        return nullptr;
    return spectrum->as<float>() + 2 * static_cast<std::size_t>(k) * halfBins;
}

void ImmediateConvolver::adoptChannels(int channelCount) noexcept
{
    // Right after prepareChannels (numChannels < 0) with enough prepared states, the states are
    // used as they are; otherwise each is resized and cleared here.
    const bool prepared = numChannels < 0 && channelCount <= preparedStates;
    const int previous = std::max(numChannels, 0);
    preparedStates = 0;
    while (channelStates.size() < channelCount)
        if (channelStates.addNew(std::nothrow) == nullptr)
            break;
    channelCount = std::min(channelCount, channelStates.size());

    // The longest unread output among the channels that stay; new channels are padded to it so all
    // channels can be read by the same count.
    int longest = 0;
    for (int c = 0; c < std::min(previous, channelCount); ++c)
        longest = std::max(longest, pendingSamples(c));
    for (int c = 0; c < channelCount && !prepared; ++c)
    {
        // The blocks already transformed belong to the channels as they were: all are forgotten,
        // as the FFT pieces do; a new channel's block so far is silence.
        ChannelState& state = *channelStates[c];
        sizeState(state, 0);
        clearSpectra(state);
        if (c >= previous)
        {
            clearBytes(state.block);
            SampleBuffers::empty(state.output, state.outputReadPosition);
            // A null source with the longest pending count pads the new channel's unread output to
            // the length of the others'.
            SampleBuffers::append(state.output, state.outputReadPosition, nullptr, longest);
        }
    }
    numChannels = channelCount;
}

void ImmediateConvolver::pushInput(const float* const* channels, int numSamples, int channelCount) noexcept
{
    channelCount = std::max(channelCount, 0);
    if (channelCount != numChannels)
        adoptChannels(channelCount);
    if (blockLength < 1)
        return;

    // Each pass takes as many samples as fit into the block in progress; e.g. B = 128, filled 100
    // and 64 samples pushed gives passes of 28 and 36.
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, blockLength - filled);
        // With a shared input only channel 0's block is written; every other channel reads spectra
        // made from it.
        for (int c = 0; c < (inputShared ? std::min(numChannels, 1) : numChannels); ++c)
        {
            ChannelState& state = *channelStates[c];
            // A state lacking its exact sizes is not written.
            if (!isReady(state))
                continue;
            const float* source =
                channels != nullptr && channels[c] != nullptr ? channels[c] + done : nullptr;
            float* destination = state.block.as<float>() + filled;
            if (source != nullptr)
                std::memcpy(destination, source, static_cast<std::size_t>(count) * sizeof(float));
            else
                std::memset(destination, 0, static_cast<std::size_t>(count) * sizeof(float));
        }
        computeSegment(filled, count);
        filled += count;
        done += count;
        if (filled == blockLength)
            completeBlock();
    }
}

void ImmediateConvolver::computeSegment(int first, int count) noexcept
{
    // A shared input is transformed once for every pair, into the histories of channels 0 and 1,
    // as the first pair's own inputs would be: every pair gets the same values.
    if (inputShared && numChannels > 0 && !transformInput(0, numChannels > 1 ? 1 : -1, first + count))
        return;
    for (int c = 0; c < numChannels; c += 2)
    {
        const int partner = c + 1 < numChannels ? c + 1 : -1;
        if (inputShared || transformInput(c, partner, first + count))
            emitPair(c, partner, first, count);
    }
}

int ImmediateConvolver::inputChannel(int channel) const noexcept
{
    // With a shared input even channels read channel 0's history and odd ones channel 1's copy of
    // it.
    return inputShared ? channel % 2 : channel;
}

bool ImmediateConvolver::transformInput(int channel, int partner, int known) noexcept
{
    ChannelState& mine = *channelStates[channel];
    ChannelState* other = partner >= 0 ? channelStates[partner] : nullptr;
    if (!isReady(mine) || (other != nullptr && !isReady(*other)))
        return false;

    // A partner whose block so far is the same (a shared input is) needs no transform of its own:
    // the block is transformed as a real signal and its spectrum kept in both histories.
    const auto knownBytes = static_cast<std::size_t>(known) * sizeof(float);
    // Only the known samples are compared; later samples of the two blocks may still differ.
    const bool alike =
        other != nullptr && (inputShared || std::memcmp(mine.block.data, other->block.data, knownBytes) == 0);
    mine.alikeNow = alike;

    // The block so far, zero-padded: the samples still to come cannot change the ones due now.
    ComplexFloat* values = scratch.as<ComplexFloat>();
    // Different blocks go in together as z = x + iy; a lone or alike block goes in as a real
    // signal.
    if (other != nullptr && !alike)
        ConvolverKernels::packPair(values, mine.block.as<float>(), other->block.as<float>(), known);
    else
        ConvolverKernels::packReal(values, mine.block.as<float>(), known);
    // Each segment transforms the whole block so far again, so after the last segment the slot
    // holds the complete block's spectrum, which then serves as history.
    std::memset(values + known, 0, static_cast<std::size_t>(fftSize - known) * sizeof(ComplexFloat));
    transform.forward(values);

    const BinPlace* places = halves.places();
    float* mySlot = slotOf(mine, currentSlot);
    float* otherSlot = other != nullptr ? slotOf(*other, currentSlot) : nullptr;
    if (other == nullptr || alike)
    {
        // Entries past B are never written here and keep the zeros clearSpectra left.
        for (int block = 0; block <= blockLength; block += splitWidth)
        {
            float* x = mySlot + 2 * block;
            const BinPlace* blockPlaces = places + block;
            const int bins = std::min(splitWidth, blockLength + 1 - block);
            for (int j = 0; j < bins; ++j)
            {
                const ComplexFloat z = values[blockPlaces[j].position];
                x[j] = z.re;
                x[j + splitWidth] = z.im;
            }
        }
        // The partner's slot gets a copy, so later blocks can be read from either history.
        if (otherSlot != nullptr)
            std::memcpy(otherSlot, mySlot, 2 * static_cast<std::size_t>(halfBins) * sizeof(float));
        return true;
    }

    // Z = X + iY for real x and y (see HalfSpectra).
    for (int block = 0; block <= blockLength; block += splitWidth)
    {
        float* x = mySlot + 2 * block;
        float* y = otherSlot + 2 * block;
        const BinPlace* blockPlaces = places + block;
        const int bins = std::min(splitWidth, blockLength + 1 - block);
        for (int j = 0; j < bins; ++j)
        {
            ComplexFloat xBin;
            ComplexFloat yBin;
            HalfSpectra::splitBin(values, blockPlaces[j], xBin, yBin);
            x[j] = xBin.re;
            x[j + splitWidth] = xBin.im;
            y[j] = yBin.re;
            y[j + splitWidth] = yBin.im;
        }
    }
    return true;
}

void ImmediateConvolver::emitPair(int channel, int partner, int first, int count) noexcept
{
    ChannelState& mine = *channelStates[channel];
    ChannelState* other = partner >= 0 ? channelStates[partner] : nullptr;
    ChannelState& myInput = *channelStates[inputChannel(channel)];
    ChannelState* otherInput = other != nullptr ? channelStates[inputChannel(partner)] : nullptr;
    const float* myPartition = partitionOf(channel, 0);
    const float* otherPartition = other != nullptr ? partitionOf(partner, 0) : nullptr;
    if (!isReady(mine) || !isReady(myInput) || myPartition == nullptr ||
        (other != nullptr && (!isReady(*other) || !isReady(*otherInput) || otherPartition == nullptr)))
        return;
    const int known = first + count;
    ComplexFloat* values = scratch.as<ComplexFloat>();
    const BinPlace* places = halves.places();
    const float* mySlot = slotOf(myInput, currentSlot);
    const float* otherSlot = otherInput != nullptr ? slotOf(*otherInput, currentSlot) : nullptr;

    // The two products use the scratch after the N transform values, leaving those free for the
    // joined spectrum.
    auto* myProduct = reinterpret_cast<float*>(values + fftSize);
    float* otherProduct = myProduct + 2 * halfBins;
    const auto spectrumBytes = 2 * static_cast<std::size_t>(halfBins) * sizeof(float);
    // Each product starts from older, the sum over the previous K - 1 blocks, and adds the current
    // block times partition 0.
    std::memcpy(myProduct, mine.older.data, spectrumBytes);
    ConvolverKernels::sumSplitProducts(myProduct, &mySlot, &myPartition, 1, halfBins, true);
    if (other != nullptr)
    {
        std::memcpy(otherProduct, other->older.data, spectrumBytes);
        ConvolverKernels::sumSplitProducts(otherProduct, &otherSlot, &otherPartition, 1, halfBins, true);
    }
    else
    {
        std::memset(otherProduct, 0, spectrumBytes);
    }

    // Back into one spectrum, A + iB.
    for (int block = 0; block <= blockLength; block += splitWidth)
    {
        const float* a = myProduct + 2 * block;
        const float* b = otherProduct + 2 * block;
        const BinPlace* blockPlaces = places + block;
        const int bins = std::min(splitWidth, blockLength + 1 - block);
        for (int j = 0; j < bins; ++j)
            HalfSpectra::joinBin(ComplexFloat{a[j], a[j + splitWidth]}, ComplexFloat{b[j], b[j + splitWidth]},
                                 values, blockPlaces[j]);
    }
    // Real parts now hold this channel's 2B result samples, imaginary parts the partner's.
    transform.inverse(values);

    const bool complete = known == blockLength;
    for (const auto& [state, part] : {std::pair{&mine, 0}, std::pair{other, 1}})
    {
        if (state == nullptr)
            continue;
        // Results are read at a stride of 2 floats: part 0 takes the real components, part 1 the
        // imaginary ones.
        const float* results = &values[0].re + part;
        float* tail = state->tail.as<float>();
        // The first half of this block's sum plus the previous block's tail gives samples first ..
        // first + count - 1; if extend gives no room, nothing is written.
        if (float* out = SampleBuffers::extend(state->output, state->outputReadPosition, count))
            for (int j = 0; j < count; ++j)
                out[j] = results[2 * (first + j)] + tail[first + j];
        // Only on the last segment: samples B .. 2B - 1 become the tail the next block adds,
        // overwritten only after the loop above has read it.
        if (complete)
        {
            const float* later = results + 2 * static_cast<std::ptrdiff_t>(blockLength);
            for (int j = 0; j < blockLength; ++j)
                tail[j] = later[2 * j];
        }
    }
}

void ImmediateConvolver::completeBlock() noexcept
{
    filled = 0;
    // The slots form a ring: the block about to start takes the slot after the one just filled,
    // wrapping to 0 after K - 1.
    currentSlot = currentSlot + 1 < partitions ? currentSlot + 1 : 0;
    for (int c = 0; c < numChannels; c += 2)
    {
        ChannelState& state = *channelStates[c];
        // alikeNow is set on the first channel of each pair, so the run is counted there, and only
        // for channels that own their input (with a shared input, channel 0 alone).
        if (c == inputChannel(c))
            state.alikeBlocks = state.alikeNow ? state.alikeBlocks + 1 : 0;
        // Runs after the slot advanced, so k = 1 in sumOlderProducts is the block just completed.
        sumOlderProducts(c, c + 1 < numChannels ? c + 1 : -1);
    }
}

void ImmediateConvolver::sumOlderProducts(int channel, int partner) noexcept
{
    // older = sum over k = 1 .. K-1 of the block k blocks before the one in progress times
    // partition k, in partition order, a batch of partitions per pass over older.
    ChannelState& mine = *channelStates[channel];
    ChannelState& myInput = *channelStates[inputChannel(channel)];
    ChannelState* other = partner >= 0 ? channelStates[partner] : nullptr;
    ChannelState* otherInput = other != nullptr ? channelStates[inputChannel(partner)] : nullptr;
    const bool mineReady = isReady(mine) && isReady(myInput) && partitionOf(channel, 0) != nullptr;
    const bool otherReady =
        other != nullptr && isReady(*other) && isReady(*otherInput) && partitionOf(partner, 0) != nullptr;
    // When the partner's input matched over all the older blocks, their spectra are read once for both.
    const bool alike = mineReady && otherReady && myInput.alikeBlocks >= partitions - 1;
    constexpr int batch = 16;
    const float* blocks[batch];
    const float* otherBlocks[batch];
    const float* mySpectra[batch];
    const float* otherSpectra[batch];
    // With one partition there are no older blocks: older is zero and emitPair uses partition 0
    // alone.
    if (partitions < 2)
    {
        clearBytes(mine.older);
        if (other != nullptr)
            clearBytes(other->older);
        return;
    }
    for (int first = 1; first < partitions; first += batch)
    {
        // E.g. K = 40: batches cover partitions 1 .. 16, 17 .. 32 and 33 .. 39.
        const int terms = std::min(batch, partitions - first);
        for (int t = 0; t < terms; ++t)
        {
            const int k = first + t;
            // The block k back in the ring: currentSlot 1, K = 4, k = 2 gives slot 3.
            const int slot = (currentSlot - k + partitions) % partitions;
            blocks[t] = slotOf(myInput, slot);
            otherBlocks[t] = otherInput != nullptr ? slotOf(*otherInput, slot) : nullptr;
            mySpectra[t] = partitionOf(channel, k);
            otherSpectra[t] = other != nullptr ? partitionOf(partner, k) : nullptr;
        }
        // The first batch overwrites older, later ones add to it.
        const bool accumulate = first > 1;
        if (alike)
        {
            ConvolverKernels::sumSplitProductsPair(mine.older.as<float>(), other->older.as<float>(), blocks,
                                                   mySpectra, otherSpectra, terms, halfBins, accumulate);
            continue;
        }
        if (mineReady)
            ConvolverKernels::sumSplitProducts(mine.older.as<float>(), blocks, mySpectra, terms, halfBins,
                                               accumulate);
        if (otherReady)
            ConvolverKernels::sumSplitProducts(other->older.as<float>(), otherBlocks, otherSpectra, terms,
                                               halfBins, accumulate);
    }
}

int ImmediateConvolver::pendingSamples(int channel) const noexcept
{
    // Channels past the count in use read as empty.
    const ChannelState* state = channel < std::max(numChannels, 0) ? channelStates.get(channel) : nullptr;
    return state != nullptr ? SampleBuffers::pending(state->output, state->outputReadPosition) : 0;
}

const float* ImmediateConvolver::outputOf(int channel) const noexcept
{
    const ChannelState* state = channel < std::max(numChannels, 0) ? channelStates.get(channel) : nullptr;
    return state != nullptr ? SampleBuffers::firstUnread(state->output, state->outputReadPosition) : nullptr;
}

void ImmediateConvolver::consumeOutput(int n) noexcept
{
    // The same n samples are dropped from every channel in use.
    for (int c = 0; c < std::max(numChannels, 0); ++c)
    {
        ChannelState& state = *channelStates[c];
        SampleBuffers::consume(state.output, state.outputReadPosition, n);
    }
}

void ImmediateConvolver::reset() noexcept
{
    // Clears every state, in use or not, keeping the sizes and the channel count, so the next push
    // continues without adopting.
    filled = 0;
    currentSlot = 0;
    for (int c = 0; c < channelStates.size(); ++c)
    {
        ChannelState& state = *channelStates[c];
        clearSpectra(state);
        clearBytes(state.block);
        SampleBuffers::empty(state.output, state.outputReadPosition);
    }
}
