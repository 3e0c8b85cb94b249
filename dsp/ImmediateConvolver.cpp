#include "dsp/ImmediateConvolver.h"

#include "dsp/ConvolverImpulse.h"
#include "dsp/ConvolverKernels.h"
#include "dsp/SampleBuffers.h"
#include "dsp/SplitRadixFft.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr int largestBlockLength = SlicedFft::largestSize / 2;

bool resizeExactly(GrowableBuffer& buffer, std::int64_t bytes) noexcept
{
    if (bytes < 0 || bytes > std::numeric_limits<std::int32_t>::max())
        return false;
    buffer.resize(static_cast<int>(bytes), true);
    return buffer.sizeBytes == bytes;
}

void clearBytes(GrowableBuffer& buffer) noexcept
{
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
    blockLength = 0;
    fftSize = 0;
    partitions = 0;
    impulseLength = 0;
    numChannels = -1;
    preparedStates = 0;
    filled = 0;
    currentSlot = 0;
    if (wantedBlockLength < 1 || wantedBlockLength > largestBlockLength ||
        (wantedBlockLength & (wantedBlockLength - 1)) != 0)
        return false;

    const int size = 2 * wantedBlockLength;
    if (!transform.prepare(size))
        return false;
    const int taps = std::clamp(impulse.getSampleCount(), 0, std::max(length, 0));
    const int partitionCount = std::max((taps + wantedBlockLength - 1) / wantedBlockLength, 1);
    const int impulseChannels = impulse.getChannelCount();
    distinctChannels = impulseChannels > 0 && !impulse.hasIdenticalChannels() ? impulseChannels : 1;
    const int spectrumCount = (distinctChannels + 1) / 2;

    spectra.truncate(spectrumCount);
    while (spectra.size() < spectrumCount)
        if (spectra.addNew() == nullptr)
            return false;

    const auto scale = static_cast<float>(1.0 / size);
    for (int s = 0; s < spectrumCount; ++s)
    {
        GrowableBuffer& spectrum = *spectra[s];
        if (!resizeExactly(spectrum, static_cast<std::int64_t>(partitionCount) * size * sizeof(ComplexFloat)))
            return false;
        const GrowableBuffer* realChannel = impulse.getChannel(2 * s);
        const GrowableBuffer* imaginaryChannel =
            2 * s + 1 < distinctChannels ? impulse.getChannel(2 * s + 1) : nullptr;
        const float* real = realChannel != nullptr ? realChannel->as<float>() : nullptr;
        const float* imaginary = imaginaryChannel != nullptr ? imaginaryChannel->as<float>() : nullptr;
        const int realTaps = real != nullptr ? std::min(taps, realChannel->count<float>()) : 0;
        const int imaginaryTaps = imaginary != nullptr ? std::min(taps, imaginaryChannel->count<float>()) : 0;
        for (int k = 0; k < partitionCount; ++k)
        {
            ComplexFloat* partition = spectrum.as<ComplexFloat>() + static_cast<std::size_t>(k) * size;
            std::memset(partition, 0, static_cast<std::size_t>(size) * sizeof(ComplexFloat));
            const int start = k * wantedBlockLength;
            for (int j = 0; j < wantedBlockLength; ++j)
            {
                const int tap = start + j;
                if (tap < realTaps)
                    partition[j].re = ConvolverKernels::flushTiny(real[tap] * scale);
                if (tap < imaginaryTaps)
                    partition[j].im = ConvolverKernels::flushTiny(imaginary[tap] * scale);
            }
            transform.forward(partition);
        }
    }
    if (!resizeExactly(scratch, static_cast<std::int64_t>(size) * sizeof(ComplexFloat)))
        return false;

    blockLength = wantedBlockLength;
    fftSize = size;
    partitions = partitionCount;
    impulseLength = taps;
    return true;
}

bool ImmediateConvolver::prepareChannels(int channelCount, int maxBlockSize)
{
    numChannels = -1;
    preparedStates = 0;
    filled = 0;
    currentSlot = 0;
    if (blockLength < 1)
        return false;
    bool complete = true;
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
    const std::int64_t spectrumBytes = static_cast<std::int64_t>(fftSize) * sizeof(ComplexFloat);
    const std::int64_t blockBytes = static_cast<std::int64_t>(blockLength) * sizeof(float);
    return resizeExactly(state.block, blockBytes) & resizeExactly(state.tail, blockBytes) &
           resizeExactly(state.history, partitions * spectrumBytes) &
           resizeExactly(state.older, spectrumBytes) &
           SampleBuffers::reserve(state.output, outputCapacityFor(maxBlockSize, blockLength));
}

bool ImmediateConvolver::isReady(const ChannelState& state) const noexcept
{
    const std::int64_t spectrumBytes = static_cast<std::int64_t>(fftSize) * sizeof(ComplexFloat);
    return blockLength > 0 && state.block.sizeBytes == blockLength * static_cast<int>(sizeof(float)) &&
           state.tail.sizeBytes == state.block.sizeBytes && state.older.sizeBytes == spectrumBytes &&
           state.history.sizeBytes == partitions * spectrumBytes;
}

void ImmediateConvolver::clearSpectra(ChannelState& state) noexcept
{
    clearBytes(state.tail);
    clearBytes(state.history);
    clearBytes(state.older);
    // Silent histories are the same on both channels of a pair.
    state.sameBlocks = partitions;
    state.olderShared = true;
    state.blockSame = true;
}

ComplexFloat* ImmediateConvolver::slotOf(ChannelState& state, int slot) const noexcept
{
    return state.history.as<ComplexFloat>() + static_cast<std::size_t>(slot) * fftSize;
}

void ImmediateConvolver::adoptChannels(int channelCount) noexcept
{
    const bool prepared = numChannels < 0 && channelCount <= preparedStates;
    const int previous = std::max(numChannels, 0);
    preparedStates = 0;
    while (channelStates.size() < channelCount)
        if (channelStates.addNew(std::nothrow) == nullptr)
            break;
    channelCount = std::min(channelCount, channelStates.size());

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

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, blockLength - filled);
        for (int c = 0; c < numChannels; ++c)
        {
            ChannelState& state = *channelStates[c];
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

bool ImmediateConvolver::pairsWithNext(int channel) const noexcept
{
    const int impulseChannel = channel % distinctChannels;
    return channel + 1 < numChannels &&
           (distinctChannels == 1 || (impulseChannel % 2 == 0 && impulseChannel + 1 < distinctChannels));
}

void ImmediateConvolver::computeSegment(int first, int count) noexcept
{
    for (int c = 0; c < numChannels;)
    {
        ChannelState& state = *channelStates[c];
        const int impulseChannel = c % distinctChannels;
        Lane lane;
        lane.channel = c;
        lane.olderChannel = c;
        lane.spectrum = impulseChannel / 2;
        if (!pairsWithNext(c))
        {
            // Alone: its input is real, its output the part of its impulse channel.
            (impulseChannel % 2 == 0 ? lane.realOutput : lane.imaginaryOutput) = c;
            computeLane(lane, first, count);
            ++c;
            continue;
        }
        ChannelState& partner = *channelStates[c + 1];
        lane.realOutput = c;
        lane.imaginaryOutput = c + 1;
        if (distinctChannels == 1)
        {
            // One real impulse: the pair's inputs are the real and imaginary part of one transform.
            lane.imaginaryInput = c + 1;
            computeLane(lane, first, count);
        }
        else
        {
            state.blockSame = state.blockSame && isReady(state) && isReady(partner) &&
                              ConvolverKernels::sameSamples(state.block.as<float>() + first,
                                                            partner.block.as<float>() + first, count);
            if (state.olderShared && state.blockSame)
            {
                computeLane(lane, first, count);
            }
            else
            {
                Lane second = lane;
                lane.imaginaryOutput = -1;
                second.channel = c + 1;
                second.realOutput = -1;
                if (!state.olderShared)
                    second.olderChannel = c + 1;
                computeLane(lane, first, count);
                computeLane(second, first, count);
            }
        }
        c += 2;
    }
}

void ImmediateConvolver::computeLane(const Lane& lane, int first, int count) noexcept
{
    ChannelState& state = *channelStates[lane.channel];
    const ChannelState& olderState = *channelStates[lane.olderChannel];
    const ChannelState* imaginaryState =
        lane.imaginaryInput >= 0 ? channelStates[lane.imaginaryInput] : nullptr;
    const GrowableBuffer* spectrum = spectra.get(lane.spectrum);
    if (!isReady(state) || !isReady(olderState) || (imaginaryState != nullptr && !isReady(*imaginaryState)) ||
        spectrum == nullptr || spectrum->sizeBytes != state.history.sizeBytes)
        return;

    // The block so far, zero-padded: the samples still to come cannot change the ones due now.
    const int known = first + count;
    ComplexFloat* slot = slotOf(state, currentSlot);
    if (imaginaryState != nullptr)
        ConvolverKernels::packPair(slot, state.block.as<float>(), imaginaryState->block.as<float>(), known);
    else
        ConvolverKernels::packReal(slot, state.block.as<float>(), known);
    std::memset(slot + known, 0, static_cast<std::size_t>(fftSize - known) * sizeof(ComplexFloat));
    transform.forward(slot);

    ComplexFloat* result = scratch.as<ComplexFloat>();
    std::memcpy(result, olderState.older.data, static_cast<std::size_t>(fftSize) * sizeof(ComplexFloat));
    ConvolverKernels::multiplyAccumulate(result, slot, spectrum->as<ComplexFloat>(), fftSize);
    transform.inverse(result);

    const bool complete = known == blockLength;
    for (const auto& [channel, part] : {std::pair{lane.realOutput, 0}, std::pair{lane.imaginaryOutput, 1}})
    {
        if (channel < 0)
            continue;
        ChannelState& target = *channelStates[channel];
        const float* values = &result[0].re + part;
        float* tail = target.tail.as<float>();
        if (float* out = SampleBuffers::extend(target.output, target.outputReadPosition, count))
            for (int j = 0; j < count; ++j)
                out[j] = values[2 * (first + j)] + tail[first + j];
        if (complete)
        {
            const float* later = values + 2 * static_cast<std::ptrdiff_t>(blockLength);
            for (int j = 0; j < blockLength; ++j)
                tail[j] = later[2 * j];
        }
    }
}

void ImmediateConvolver::completeBlock() noexcept
{
    filled = 0;
    const int completedSlot = currentSlot;
    currentSlot = currentSlot + 1 < partitions ? currentSlot + 1 : 0;
    for (int c = 0; c < numChannels;)
    {
        ChannelState& state = *channelStates[c];
        const int spectrum = c % distinctChannels / 2;
        if (!pairsWithNext(c) || distinctChannels == 1)
        {
            sumOlderProducts(state, spectrum);
            c += pairsWithNext(c) ? 2 : 1;
            continue;
        }
        // A pair: a block transformed once for both is copied to the partner's history, so that
        // the partner can go on alone whenever the inputs part.
        ChannelState& partner = *channelStates[c + 1];
        const bool transformedOnce = state.olderShared && state.blockSame;
        if (transformedOnce && isReady(state) && isReady(partner))
            std::memcpy(slotOf(partner, completedSlot), slotOf(state, completedSlot),
                        static_cast<std::size_t>(fftSize) * sizeof(ComplexFloat));
        state.sameBlocks = state.blockSame ? std::min(state.sameBlocks + 1, partitions) : 0;
        state.olderShared = state.sameBlocks >= partitions - 1;
        state.blockSame = true;
        sumOlderProducts(state, spectrum);
        if (!state.olderShared)
            sumOlderProducts(partner, spectrum);
        c += 2;
    }
}

void ImmediateConvolver::sumOlderProducts(ChannelState& state, int spectrumIndex) noexcept
{
    // older = sum over k = 1 .. K-1 of the block k blocks before the one in progress times
    // partition k, in partition order, two at a time.
    const GrowableBuffer* spectrum = spectra.get(spectrumIndex);
    if (!isReady(state) || spectrum == nullptr || spectrum->sizeBytes != state.history.sizeBytes)
        return;
    ComplexFloat* older = state.older.as<ComplexFloat>();
    const ComplexFloat* impulse = spectrum->as<ComplexFloat>();
    const auto slotBefore = [this](int age) { return (currentSlot - age + partitions) % partitions; };
    const auto partition = [&](int k) { return impulse + static_cast<std::size_t>(k) * fftSize; };
    bool accumulate = false;
    int k = 1;
    for (; k + 1 < partitions; k += 2)
    {
        ConvolverKernels::multiplyTwice(older, slotOf(state, slotBefore(k)), partition(k),
                                        slotOf(state, slotBefore(k + 1)), partition(k + 1), fftSize,
                                        accumulate);
        accumulate = true;
    }
    if (k < partitions)
    {
        if (accumulate)
            ConvolverKernels::multiplyAccumulate(older, slotOf(state, slotBefore(k)), partition(k), fftSize);
        else
            ConvolverKernels::multiply(older, slotOf(state, slotBefore(k)), partition(k), fftSize);
    }
    else if (!accumulate)
    {
        clearBytes(state.older);
    }
}

int ImmediateConvolver::pendingSamples(int channel) const noexcept
{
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
    for (int c = 0; c < std::max(numChannels, 0); ++c)
    {
        ChannelState& state = *channelStates[c];
        SampleBuffers::consume(state.output, state.outputReadPosition, n);
    }
}

void ImmediateConvolver::reset() noexcept
{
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
