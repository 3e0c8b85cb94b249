#include "dsp/UniformConvolver.h"

#include "dsp/ComplexFloat.h"
#include "dsp/ConvolverImpulse.h"
#include "dsp/ConvolverKernels.h"
#include "dsp/SampleBuffers.h"
#include "dsp/SplitRadixFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace
{
constexpr int floatBytes = static_cast<int>(sizeof(float));
constexpr int complexBytes = static_cast<int>(sizeof(ComplexFloat));

constexpr unsigned char silentFlag = 0;
constexpr unsigned char loudFlag = 1;

// Partition flags: which halves of an impulse partition are non-zero (neither: silent).
constexpr unsigned char oddChannelLoud = 1;
constexpr unsigned char evenChannelLoud = 2;

unsigned char loudFlagOf(int impulseChannel)
{
    return impulseChannel % 2 == 0 ? evenChannelLoud : oddChannelLoud;
}

// Smallest block of an input queue: a push of 4096 samples fits in one.
constexpr std::int64_t minimumQueueBlockBytes = 4096 * sizeof(float);

// Impulse partitions at or below this magnitude are treated as silent.
constexpr double silentPartitionLevel = 1e-15;

// Byte count for a buffer, or -1 when it does not fit the buffer's 32-bit size (the resize then
// leaves the buffer short, which every user checks).
int bytesFor(std::int64_t count, int elementBytes)
{
    const std::int64_t bytes = count * elementBytes;
    return bytes <= std::numeric_limits<std::int32_t>::max() ? static_cast<int>(bytes) : -1;
}

// Channel c's samples [offset, offset + share) of the impulse, or null when it has none.
const float* shareOf(const ConvolverImpulse& impulse, int c, int offset)
{
    const GrowableBuffer* channel = impulse.getChannel(c);
    return channel != nullptr && channel->data != nullptr ? channel->as<float>() + offset : nullptr;
}

int shareLength(const ConvolverImpulse& impulse, int c, int offset, int maxLength)
{
    const GrowableBuffer* channel = impulse.getChannel(c);
    if (channel == nullptr)
        return 0;
    int share = channel->count<float>() - offset;
    if (maxLength != 0)
        share = std::min(share, maxLength);
    return std::max(share, 0);
}

double largestMagnitude(const float* samples, int count)
{
    double largest = 0.0;
    for (int j = 0; j < count; ++j)
        largest = std::max(largest, std::fabs(static_cast<double>(samples[j])));
    return largest;
}

int advanceSlot(int slot, int slotCount)
{
    return slot + 1 < slotCount ? slot + 1 : 0;
}

int olderSlot(int slot, int age, int slotCount)
{
    const int older = (slot - age) % slotCount;
    return older < 0 ? older + slotCount : older;
}

// Empties the channel's input queue, history and output; the spectrum history, overlap tail and
// block flags are left to the caller.
void forgetSamples(UniformConvolver::ChannelState& state) noexcept
{
    state.inputQueue.clear();
    SampleBuffers::empty(state.history, state.historyReadPosition);
    SampleBuffers::empty(state.output, state.outputReadPosition);
    state.historyPosition = 0;
}
} // namespace

UniformConvolver::UniformConvolver() noexcept
{
    SplitRadixFft::initTables();
    spectra.addNew(std::nothrow);
}

int UniformConvolver::partitionCount() const noexcept
{
    return partitionTotal;
}

int UniformConvolver::halfBins() const noexcept
{
    return HalfSpectra::binsFor(fftSize / 2);
}

int UniformConvolver::slotBins() const noexcept
{
    const int bins = halfBins();
    return inputShared ? bins : 2 * bins;
}

int UniformConvolver::historyBytes(int channel) const noexcept
{
    if (!holdsInput(channel) || fftSize < 2)
        return 0;
    return bytesFor(static_cast<std::int64_t>(partitionCount()) * slotBins(), complexBytes);
}

int UniformConvolver::scratchBytes() const noexcept
{
    // The transform's values, then two half spectra of products; the staged input samples use the
    // products' room before the products do.
    return bytesFor(fftSize + 2 * static_cast<std::int64_t>(halfBins()), complexBytes);
}

int UniformConvolver::loadImpulse(const ConvolverImpulse& impulse, int fftSizeWanted, int offset,
                                  int maxLength, bool timeDomain)
{
    const int impulseChannels = impulse.getChannelCount();
    offset = std::max(offset, 0);
    zeroFilledStates = 0;
    steps.stop();
    group = GroupState{};

    impulseLength = 0;
    for (int c = 0; c < impulseChannels; ++c)
        impulseLength = std::max(impulseLength, shareLength(impulse, c, offset, maxLength));

    distinctChannels = impulseChannels > 0 && !impulse.hasIdenticalChannels() ? impulseChannels : 1;
    // FFT mode keeps two impulse channels per spectrum, as its real and imaginary part.
    const int spectrumCount = timeDomain ? distinctChannels : (distinctChannels + 1) / 2;
    numChannels = -1;

    spectra.truncate(spectrumCount);
    while (spectra.size() < spectrumCount)
        if (spectra.addNew() == nullptr)
            break;
    segmentComplete = spectra.size() == spectrumCount;

    partitionTotal = 0;
    if (timeDomain)
    {
        fftSize = 0;
        for (int s = 0; s < spectra.size(); ++s)
        {
            ImpulseSpectrum& entry = *spectra[s];
            const int share = impulseChannels > 0 ? shareLength(impulse, s, offset, maxLength) : 0;
            entry.partitionFlags.resize(0, true);
            if (!SampleBuffers::resizeExactly(entry.spectrum, bytesFor(share, floatBytes)))
            {
                segmentComplete = false;
                continue;
            }
            const float* source = shareOf(impulse, s, offset);
            float* reversed = entry.spectrum.as<float>();
            for (int j = 0; j < share; ++j)
                reversed[j] = source[share - 1 - j];
        }
        longestSegmentTaps = longestTaps();
        for (int c = 0; c < channelStates.size(); ++c)
        {
            ChannelState& state = *channelStates[c];
            state.inputQueue.clear();
            SampleBuffers::empty(state.history, state.historyReadPosition);
            SampleBuffers::empty(state.output, state.outputReadPosition);
        }
        return 0;
    }

    longestSegmentTaps = 0;
    int size = fftSizeWanted;
    if (size <= 0)
    {
        const int limit = size <= -16 ? -2 * size : 32768;
        size = 32;
        while (size < 2 * static_cast<std::int64_t>(impulseLength) && size < limit)
            size *= 2;
    }
    fftSize = size;
    const int blockLength = fftSize / 2;
    partitionTotal =
        static_cast<std::int32_t>((static_cast<std::int64_t>(impulseLength) + blockLength - 1) / blockLength);
    const int partitions = partitionCount();
    const auto scale = static_cast<float>(1.0 / fftSize);
    // Without its twiddle factors or the bins' places the transform has no steps: the spectra are
    // left empty, so that nothing multiplies with them.
    const bool transformReady = transform.prepare(fftSize) &&
                                SampleBuffers::resizeExactly(scratch, scratchBytes()) &&
                                halves.prepare(transform, scratch.as<ComplexFloat>());
    const int bins = halfBins();
    const int stride = 2 * bins;

    for (int s = 0; s < spectra.size(); ++s)
    {
        ImpulseSpectrum& entry = *spectra[s];
        const bool spectrumReady = SampleBuffers::resizeExactly(
            entry.spectrum, bytesFor(static_cast<std::int64_t>(partitions) * stride, complexBytes));
        const bool flagsReady = SampleBuffers::resizeExactly(entry.partitionFlags, partitions);
        if (!transformReady)
            entry.spectrum.resize(0, true);
        if (!spectrumReady || !flagsReady || !transformReady)
        {
            segmentComplete = false;
            continue;
        }

        const int evenChannel = 2 * s;
        const bool hasOdd = evenChannel + 1 < distinctChannels;
        const float* even = shareOf(impulse, evenChannel, offset);
        const float* odd = hasOdd ? shareOf(impulse, evenChannel + 1, offset) : nullptr;
        int evenLeft = impulseChannels > 0 ? shareLength(impulse, evenChannel, offset, maxLength) : 0;
        int oddLeft = hasOdd ? shareLength(impulse, evenChannel + 1, offset, maxLength) : 0;
        ComplexFloat* values = scratch.as<ComplexFloat>();

        for (int k = 0; k < partitions; ++k)
        {
            ComplexFloat* partition =
                entry.spectrum.as<ComplexFloat>() + static_cast<std::size_t>(k) * stride;
            std::memset(partition, 0, static_cast<std::size_t>(stride) * sizeof(ComplexFloat));
            const int evenCount = std::clamp(evenLeft, 0, blockLength);
            const int oddCount = std::clamp(oddLeft, 0, blockLength);
            const double evenPeak = evenCount > 0 ? largestMagnitude(even, evenCount) : 0.0;
            const double oddPeak = oddCount > 0 ? largestMagnitude(odd, oddCount) : 0.0;
            unsigned char flag = 0;
            if (evenPeak > silentPartitionLevel)
                flag |= evenChannelLoud;
            if (oddPeak > silentPartitionLevel)
                flag |= oddChannelLoud;
            entry.partitionFlags.data[k] = flag;

            if (flag != 0)
            {
                // Both channels through one transform, then taken apart into their half spectra.
                std::memset(values, 0, static_cast<std::size_t>(fftSize) * sizeof(ComplexFloat));
                for (int j = 0; j < evenCount; ++j)
                    values[j].re = ConvolverKernels::flushTiny(even[j] * scale);
                for (int j = 0; j < oddCount; ++j)
                    values[j].im = ConvolverKernels::flushTiny(odd[j] * scale);
                transform.forward(values);
                halves.split(values, partition, hasOdd ? partition + bins : nullptr, 0, bins);
            }

            if (even != nullptr)
                even += evenCount;
            if (odd != nullptr)
                odd += oddCount;
            evenLeft -= evenCount;
            oddLeft -= oddCount;
        }
    }
    return blockLength;
}

void UniformConvolver::pushInput(const float* const* channels, int numSamples, int channelCount) noexcept
{
    channelCount = std::max(channelCount, 0);
    // The block in progress belongs to the channels as they are: it is finished before they change.
    if (channelCount != numChannels)
        steps.finish(work);
    channelStates.truncate(channelCount);
    while (channelStates.size() < channelCount)
        if (channelStates.addNew(std::nothrow) == nullptr)
            break;

    if (fftSize < 1)
    {
        pushTimeDomain(channels, numSamples, channelCount);
        return;
    }

    if (channelCount != numChannels)
        rebuildChannelStates(channelCount);
    if (numSamples < 1)
        return;

    const bool hasImpulse = impulseLength >= 1 && partitionCount() > 0;
    const int bytes = bytesFor(numSamples, floatBytes);
    steps.addElapsed(numSamples);
    for (int c = 0; c < channelStates.size(); ++c)
    {
        ChannelState& state = *channelStates[c];
        const float* source = channels != nullptr ? channels[inputShared ? 0 : c] : nullptr;
        if (hasImpulse)
        {
            if (holdsInput(c) && isReady(c))
                state.inputQueue.push(source, bytes);
        }
        else
        {
            SampleBuffers::append(state.output, state.outputReadPosition, source, numSamples);
        }
    }
}

bool UniformConvolver::holdsInput(int channel) const noexcept
{
    return !inputShared || channel == 0;
}

UniformConvolver::ChannelState& UniformConvolver::inputStateOf(int channel) const noexcept
{
    return *channelStates[inputShared ? 0 : channel];
}

bool UniformConvolver::isReady(int channel) const noexcept
{
    const int partitions = partitionCount();
    return partitions > 0 &&
           inputStateOf(channel).spectrumHistory.sizeBytes == historyBytes(inputShared ? 0 : channel) &&
           channelStates[channel]->overlapTail.sizeBytes == bytesFor(fftSize / 2, floatBytes);
}

int UniformConvolver::longestTaps() const noexcept
{
    int longest = 0;
    for (int s = 0; s < spectra.size(); ++s)
        longest = std::max(longest, spectra[s]->spectrum.count<float>());
    return longest;
}

void UniformConvolver::pushTimeDomain(const float* const* channels, int numSamples, int channelCount) noexcept
{
    if (channelCount != numChannels)
    {
        // A channel added while the others still hold unread output starts with that much
        // silence, so that every channel's output stays aligned with the same input sample.
        int longest = 0;
        for (int c = 0; c < channelStates.size(); ++c)
        {
            const ChannelState& state = *channelStates[c];
            longest = std::max(longest, SampleBuffers::pending(state.output, state.outputReadPosition));
        }
        for (int c = 0; c < channelStates.size(); ++c)
        {
            ChannelState& state = *channelStates[c];
            const int pending = SampleBuffers::pending(state.output, state.outputReadPosition);
            if (pending < longest)
                SampleBuffers::append(state.output, state.outputReadPosition, nullptr, longest - pending);
        }
    }
    numChannels = channelCount;
    if (numSamples < 1 || channelStates.size() == 0)
        return;

    // A shared history holds the longest channel's taps; each channel reads its own taps' worth.
    const auto feedHistory = [numSamples](ChannelState& state, const float* source, int taps)
    {
        const int unread = SampleBuffers::pending(state.history, state.historyReadPosition);
        if (unread < taps)
            SampleBuffers::append(state.history, state.historyReadPosition, nullptr, taps - unread);
        SampleBuffers::append(state.history, state.historyReadPosition, source, numSamples);
    };
    const int sharedTaps = inputShared ? longestSegmentTaps : 0;
    if (sharedTaps > 0)
        feedHistory(*channelStates[0], channels != nullptr ? channels[0] : nullptr, sharedTaps);

    for (int c = 0; c < channelStates.size(); ++c)
    {
        ChannelState& state = *channelStates[c];
        const float* source = channels != nullptr ? channels[inputShared ? 0 : c] : nullptr;
        const ImpulseSpectrum* entry = spectra.size() > 0 ? spectra.get(c % spectra.size()) : nullptr;
        const int taps = entry != nullptr ? entry->spectrum.count<float>() : 0;

        if (taps == 0)
        {
            SampleBuffers::append(state.output, state.outputReadPosition, source, numSamples);
            continue;
        }

        ChannelState& input = inputStateOf(c);
        if (!inputShared)
            feedHistory(input, source, taps);

        // The newest taps + numSamples history samples: taps of the past, then the new block.
        const int held = SampleBuffers::pending(input.history, input.historyReadPosition);
        if (held >= taps + numSamples)
        {
            const float* past =
                input.history.as<float>() + (input.history.count<float>() - taps - numSamples);
            if (float* out = SampleBuffers::extend(state.output, state.outputReadPosition, numSamples))
                ConvolverKernels::convolveDirect(entry->spectrum.as<float>(), taps, past + 1, out,
                                                 numSamples);
        }
        if (!inputShared)
            SampleBuffers::consume(input.history, input.historyReadPosition, numSamples);
    }
    if (sharedTaps > 0)
        SampleBuffers::consume(channelStates[0]->history, channelStates[0]->historyReadPosition, numSamples);
}

void UniformConvolver::rebuildChannelStates(int channelCount) noexcept
{
    numChannels = channelCount;
    const int partitions = partitionCount();
    const int blockLength = fftSize / 2;
    const bool hasImpulse = impulseLength >= 1 && partitions > 0;

    std::int64_t longest = 0;
    for (int c = 0; c < channelStates.size(); ++c)
    {
        ChannelState& state = *channelStates[c];
        ChannelState& input = inputStateOf(c);
        state.historyPosition = 0;
        const std::int64_t queued =
            input.inputQueue.available +
            static_cast<std::int64_t>(state.output.sizeBytes - state.outputReadPosition);
        longest = std::max(longest, queued);

        if (!hasImpulse && input.inputQueue.available > 0)
        {
            const int count = input.inputQueue.available / floatBytes;
            if (float* out = SampleBuffers::extend(state.output, state.outputReadPosition, count))
                input.inputQueue.read(out, count * floatBytes);
            if (!inputShared)
                state.inputQueue.clear();
        }
        if (queued < longest)
            SampleBuffers::append(state.output, state.outputReadPosition, nullptr,
                                  static_cast<int>((longest - queued) / floatBytes));

        // States prepared aside already have these buffers at their sizes and zero-filled.
        const bool zeroFilled = c < zeroFilledStates;
        const int flagBytes = holdsInput(c) ? partitions : 0;
        if (SampleBuffers::resizeExactly(state.blockFlags, flagBytes) && flagBytes > 0 && !zeroFilled)
            std::memset(state.blockFlags.data, 0, static_cast<std::size_t>(flagBytes));
        const int bytes = historyBytes(c);
        if (SampleBuffers::resizeExactly(state.spectrumHistory, bytes) && bytes > 0 && !zeroFilled)
            std::memset(state.spectrumHistory.data, 0, static_cast<std::size_t>(bytes));
        const int tailBytes = blockLength * floatBytes;
        if (SampleBuffers::resizeExactly(state.overlapTail, tailBytes) && tailBytes > 0 && !zeroFilled)
            std::memset(state.overlapTail.data, 0, static_cast<std::size_t>(tailBytes));
    }
    // Every channel has taken the shared queue's input into its output.
    if (inputShared && !hasImpulse && channelStates.size() > 0)
        channelStates[0]->inputQueue.clear();
    zeroFilledStates = 0;
}

bool UniformConvolver::prepareChannels(int channelCount, int maxBlockSize)
{
    steps.stop();
    group = GroupState{};
    channelCount = std::max(channelCount, 0);
    numChannels = -1;
    zeroFilledStates = 0;

    channelStates.truncate(channelCount);
    bool complete = true;
    while (channelStates.size() < channelCount)
    {
        if (channelStates.addNew() == nullptr)
        {
            complete = false;
            break;
        }
    }

    const int partitions = partitionCount();
    const int blockLength = fftSize / 2;
    for (int c = 0; c < channelStates.size(); ++c)
    {
        ChannelState& state = *channelStates[c];
        forgetSamples(state);

        if (!holdsInput(c))
        {
            // The input lives in channel 0's state: this one keeps none.
            state.inputQueue.freeBlocks.deleteAll();
            state.history.resize(0, true);
        }
        if (fftSize < 1)
        {
            for (GrowableBuffer* unused : {&state.blockFlags, &state.spectrumHistory, &state.overlapTail})
                unused->resize(0, true);
            complete &= reserveBlockStorage(c, maxBlockSize);
            continue;
        }

        const int tailBytes = blockLength * floatBytes;
        const std::pair<GrowableBuffer*, int> zeroed[] = {{&state.blockFlags, holdsInput(c) ? partitions : 0},
                                                          {&state.spectrumHistory, historyBytes(c)},
                                                          {&state.overlapTail, tailBytes}};
        for (const auto& [buffer, bytes] : zeroed)
        {
            if (!SampleBuffers::resizeExactly(*buffer, bytes))
                complete = false;
            else if (bytes > 0)
                std::memset(buffer->data, 0, static_cast<std::size_t>(bytes));
        }
        complete &= reserveBlockStorage(c, maxBlockSize);
    }

    if (fftSize >= 1)
        complete &= SampleBuffers::resizeExactly(scratch, scratchBytes());
    complete &=
        SampleBuffers::reserveBytes(outputPointers, channelCount * static_cast<std::int64_t>(sizeof(float*)));
    zeroFilledStates = fftSize >= 1 && complete ? channelStates.size() : 0;
    return complete;
}

bool UniformConvolver::reserveBlocks(int maxBlockSize)
{
    bool complete = true;
    for (int c = 0; c < channelStates.size(); ++c)
        complete &= reserveBlockStorage(c, maxBlockSize);
    return complete;
}

bool UniformConvolver::reserveBlockStorage(int channel, int maxBlockSize) noexcept
{
    ChannelState& state = *channelStates[channel];
    const std::int64_t block = std::max(maxBlockSize, 0);
    if (fftSize < 1)
    {
        const int taps = longestTaps();
        // The history holds the taps plus a block and is compacted once half of it is read; the
        // output holds at most a few blocks between renders.
        const bool historyReady =
            !holdsInput(channel) || SampleBuffers::reserve(state.history, 2 * (taps + block) + block);
        return historyReady & SampleBuffers::reserve(state.output, 4 * block + 4 * taps);
    }

    // The output runs ahead by the delay and by up to one block of P beyond what is asked for; the
    // queue holds up to a block of P plus the staggering and the blocks pushed meanwhile.
    const std::int64_t blockLength = fftSize / 2;
    bool complete = SampleBuffers::reserve(state.output, 4 * (blockLength + block) + delay);
    if (!holdsInput(channel))
        return complete;
    const std::int64_t queueBytes = floatBytes * (2 * (blockLength + block) + fftSize / 8);
    // The queue writes its blocks through in turn, so blocks far larger than what it holds are
    // memory touched for nothing: a quarter of the most it holds, but room for a push of the
    // owner's blocks and for the few thousand samples a loading thread feeds at once.
    const std::int64_t capacity = std::max({minimumQueueBlockBytes, 8 * floatBytes * block, queueBytes / 4});
    if (capacity > std::numeric_limits<std::int32_t>::max())
        return false;
    state.inputQueue.minBlockSize = static_cast<std::int32_t>(capacity);
    // A block is closed only when the next push (at most a block of input) does not fit, so every
    // closed block holds more than capacity minus one push.
    const std::int64_t blocksNeeded = queueBytes / (capacity - floatBytes * block) + 2;
    complete &= state.inputQueue.reserve(static_cast<int>(blocksNeeded), static_cast<int>(capacity));
    return complete;
}

int UniformConvolver::renderOutput(int wanted) noexcept
{
    stepsInLastRender = 0;
    const std::int64_t stepsBefore = steps.totalSteps();
    if (fftSize < 1)
    {
        const ChannelState* first = channelStates.get(0);
        return first != nullptr ? SampleBuffers::pending(first->output, first->outputReadPosition) : 0;
    }
    if (numChannels <= 0)
        return wanted;

    if (SampleBuffers::resizeExactly(scratch, scratchBytes()))
    {
        // Output due now is computed whole, finishing the block in progress first.
        while (blockNeeded(wanted))
        {
            if (!steps.isActive() && !startBlock())
                break;
            steps.finish(work);
        }
        if (spreadsWork())
            keepPace();
        stepsInLastRender = static_cast<std::int32_t>(steps.totalSteps() - stepsBefore);
    }

    int smallest = std::numeric_limits<int>::max();
    bool any = false;
    for (int c = 0; c < numChannels; ++c)
    {
        if (const ChannelState* state = channelStates.get(c))
        {
            smallest = std::min(smallest, SampleBuffers::pending(state->output, state->outputReadPosition));
            any = true;
        }
    }
    return any ? smallest : 0;
}

bool UniformConvolver::spreadsWork() const noexcept
{
    return fftSize >= 2 && delay >= fftSize;
}

int UniformConvolver::renderedChannelCount() const noexcept
{
    return std::min(numChannels, channelStates.size());
}

bool UniformConvolver::blockNeeded(int wanted) const noexcept
{
    const int blockBytes = fftSize / 2 * floatBytes;
    for (int c = 0; c < renderedChannelCount(); ++c)
    {
        const ChannelState& state = *channelStates[c];
        if (isReady(c) && SampleBuffers::pending(state.output, state.outputReadPosition) < wanted &&
            (steps.isActive() || inputStateOf(c).inputQueue.available >= blockBytes))
            return true;
    }
    return false;
}

bool UniformConvolver::startBlock() noexcept
{
    const int blockBytes = fftSize / 2 * floatBytes;
    int mostQueued = -1;
    for (int c = 0; c < renderedChannelCount(); ++c)
    {
        if (isReady(c))
            mostQueued = std::max(mostQueued, inputStateOf(c).inputQueue.available);
    }
    if (mostQueued < blockBytes || spectra.size() == 0)
        return false;
    group = GroupState{};
    steps.start((mostQueued - blockBytes) / floatBytes);
    return true;
}

UniformConvolver::Chunks UniformConvolver::binChunks() const noexcept
{
    // Chunks of at most sliceSize bins, all of about the same length (a multiple of four bins).
    const int bins = halfBins();
    const int count = std::max((bins + SlicedFft::sliceSize - 1) / SlicedFft::sliceSize, 1);
    return Chunks{count, ((bins + count - 1) / count + 3) / 4 * 4};
}

int UniformConvolver::sampleChunks() const noexcept
{
    return std::max(fftSize / 2 / SlicedFft::sliceSize, 1);
}

int UniformConvolver::stepsPerGroup() const noexcept
{
    // The most a group can take: the staging, the forward steps, taking the transform apart, the
    // products of two partitions at a time for two lanes in chunks of bins, putting the sums
    // together, the inverse steps, the overlap-add.
    return sampleChunks() + transform.forwardSteps() + binChunks().count +
           (partitionCount() + 1) / 2 * 2 * binChunks().count + binChunks().count + transform.inverseSteps() +
           sampleChunks();
}

void UniformConvolver::keepPace() noexcept
{
    while ((steps.isActive() || startBlock()) && steps.isBehind(work, fftSize / 2))
        steps.runStep(work);
}

int UniformConvolver::BlockWork::blockChannels() const noexcept
{
    return piece.inputShared ? piece.sharedGroupCount() : piece.renderedChannelCount();
}

bool UniformConvolver::BlockWork::beginGroup(int channel) noexcept
{
    return piece.inputShared ? piece.beginSharedGroup(channel) : piece.beginGroup(channel);
}

int UniformConvolver::BlockWork::groupWidth() const noexcept
{
    return !piece.inputShared && piece.group.partner != nullptr ? 2 : 1;
}

int UniformConvolver::BlockWork::stepsPerGroup() const noexcept
{
    return piece.stepsPerGroup();
}

BlockSteps::Step UniformConvolver::BlockWork::doStep(BlockSteps::Phase phase, int cursor) noexcept
{
    using Phase = BlockSteps::Phase;
    using Step = BlockSteps::Step;
    UniformConvolver& p = piece;
    GroupState& group = p.group;
    // The last step of a phase of known length says so, so that the block ends with its last step.
    const auto counted = [](int done, int total) { return done < total ? Step::taken : Step::phaseDone; };
    switch (phase)
    {
        case Phase::begin:
            return Step::none;

        case Phase::stage:
            if (!group.stages)
                return Step::none;
            p.stageChunk(cursor);
            if (cursor + 1 < p.sampleChunks())
                return Step::taken;
            p.settleStagedBlock();
            return Step::phaseDone;

        case Phase::forward:
            if (!group.stages || !group.nonZero || cursor >= p.transform.forwardSteps())
                return Step::none;
            p.transform.forwardStep(p.scratch.as<ComplexFloat>(), cursor);
            return counted(cursor + 1, p.transform.forwardSteps());

        case Phase::split:
            if (!group.stages || !group.nonZero || cursor >= p.binChunks().count)
                return Step::none;
            p.splitChunk(cursor);
            return counted(cursor + 1, p.binChunks().count);

        case Phase::multiply:
            return p.multiplyNextPartitions() ? Step::taken : Step::none;

        case Phase::join:
            if (!group.anyProduct || cursor >= p.binChunks().count)
                return Step::none;
            p.joinChunk(cursor);
            return counted(cursor + 1, p.binChunks().count);

        case Phase::inverse:
            if (!group.anyProduct || cursor >= p.transform.inverseSteps())
                return Step::none;
            p.transform.inverseStep(p.scratch.as<ComplexFloat>(), cursor);
            return counted(cursor + 1, p.transform.inverseSteps());

        case Phase::finish:
            p.finishChunk(cursor);
            return counted(cursor + 1, p.sampleChunks());
    }
    return Step::none;
}

ComplexFloat* UniformConvolver::slotOf(ChannelState& state, int slot) const noexcept
{
    return state.spectrumHistory.as<ComplexFloat>() + static_cast<std::size_t>(slot) * slotBins();
}

const ComplexFloat* UniformConvolver::impulseHalf(int impulseChannel, int k) const noexcept
{
    const ImpulseSpectrum* entry = spectra.get(impulseChannel / 2);
    const int bins = halfBins();
    if (entry == nullptr ||
        entry->spectrum.sizeBytes !=
            bytesFor(static_cast<std::int64_t>(partitionCount()) * 2 * bins, complexBytes))
        return nullptr;
    return entry->spectrum.as<ComplexFloat>() + (static_cast<std::size_t>(k) * 2 + impulseChannel % 2) * bins;
}

ComplexFloat* UniformConvolver::products() const noexcept
{
    return scratch.as<ComplexFloat>() + fftSize;
}

void UniformConvolver::setLane(int lane, int impulseChannel, int inputEntry) noexcept
{
    group.laneImpulse[lane] = impulseChannel;
    group.laneInput[lane] = inputEntry;
    // A lane whose impulse spectrum is incomplete multiplies nothing: its part stays silent.
    group.laneActive[lane] = impulseHalf(impulseChannel, 0) != nullptr;
    if (group.laneActive[lane])
        group.activeLanes[group.activeCount++] = lane;
}

bool UniformConvolver::beginGroup(int h) noexcept
{
    ChannelState& mine = *channelStates[h];
    const int blockBytes = fftSize / 2 * floatBytes;
    if (!isReady(h) || spectra.size() == 0 || mine.inputQueue.available < blockBytes)
        return false;

    // A channel and the next share the transform when their input and output are in step (they
    // are from the first push on, unless one was added later or could not get its storage).
    ChannelState* partner = (h % 2 == 0 && h + 1 < numChannels) ? channelStates.get(h + 1) : nullptr;
    if (partner != nullptr &&
        !(isReady(h + 1) && partner->inputQueue.available == mine.inputQueue.available &&
          SampleBuffers::pending(partner->output, partner->outputReadPosition) ==
              SampleBuffers::pending(mine.output, mine.outputReadPosition)))
        partner = nullptr;

    mine.historyPosition = advanceSlot(mine.historyPosition, partitionCount());
    group = GroupState{};
    group.channel = h;
    group.partner = partner;
    setLane(0, h % distinctChannels, 0);
    if (partner != nullptr)
        setLane(1, (h + 1) % distinctChannels, halfBins());
    return true;
}

int UniformConvolver::sharedGroupCount() const noexcept
{
    // Channel c uses impulse channel c % distinctChannels, the spectrum of its pair.
    const int used = std::min(renderedChannelCount(), static_cast<int>(distinctChannels));
    return std::min(spectra.size(), (used + 1) / 2);
}

bool UniformConvolver::beginSharedGroup(int s) noexcept
{
    // The first group stages and transforms the block into channel 0's history; the others
    // multiply the same slot with their impulse channels.
    ChannelState& input = *channelStates[0];
    if (s == 0)
    {
        if (!isReady(0) || spectra.size() == 0 || input.inputQueue.available < fftSize / 2 * floatBytes)
            return false;
        input.historyPosition = advanceSlot(input.historyPosition, partitionCount());
    }
    else if (!group.blockStaged)
    {
        return false; // the first group found no block
    }
    group = GroupState{};
    group.blockStaged = true;
    group.channel = 0;
    group.stages = s == 0;
    // The impulse channels 2s and 2s + 1, as far as some channel uses them.
    const int used = std::min(renderedChannelCount(), static_cast<int>(distinctChannels));
    for (int lane = 0; lane < 2 && 2 * s + lane < used; ++lane)
        setLane(lane, 2 * s + lane, 0);
    return true;
}

void UniformConvolver::stageChunk(int chunk) noexcept
{
    // The input samples are read into the products' room, then converted into the transform's
    // values (a partner's as the imaginary part); the queues are advanced once the whole block is in.
    ChannelState& mine = *channelStates[group.channel];
    const int blockLength = fftSize / 2;
    const int count = blockLength / sampleChunks();
    const int first = chunk * count;
    const int bytes = count * floatBytes;
    float* myInput = &products()->re;
    float* partnerInput = myInput + count;
    ComplexFloat* values = scratch.as<ComplexFloat>();

    mine.inputQueue.read(myInput, bytes, first * floatBytes);
    bool loud = false;
    if (group.partner != nullptr)
    {
        group.partner->inputQueue.read(partnerInput, bytes, first * floatBytes);
        loud = ConvolverKernels::packPair(values + first, myInput, partnerInput, count);
    }
    else
    {
        loud = ConvolverKernels::packReal(values + first, myInput, count);
    }
    group.nonZero = group.nonZero || loud;
    // The upper half is the zero padding.
    std::memset(values + blockLength + first, 0, static_cast<std::size_t>(count) * sizeof(ComplexFloat));
}

void UniformConvolver::settleStagedBlock() noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    const int blockBytes = fftSize / 2 * floatBytes;
    mine.inputQueue.advance(blockBytes);
    if (group.partner != nullptr)
    {
        group.partner->inputQueue.advance(blockBytes);
        group.partner->historyPosition = mine.historyPosition;
    }
    unsigned char* flags = mine.blockFlags.sizeBytes == partitionCount() ? mine.blockFlags.data : nullptr;
    if (flags != nullptr)
        flags[mine.historyPosition] = group.nonZero ? loudFlag : silentFlag;
    else if (!group.nonZero)
        // Without flags to say it is silent the slot is read: it must hold zeros.
        std::memset(slotOf(mine, mine.historyPosition), 0,
                    static_cast<std::size_t>(slotBins()) * sizeof(ComplexFloat));
}

void UniformConvolver::splitChunk(int chunk) noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    const int bins = halfBins();
    const Chunks chunks = binChunks();
    const int first = chunk * chunks.length;
    const int count = std::min(chunks.length, bins - first);
    ComplexFloat* slot = slotOf(mine, mine.historyPosition);
    halves.split(scratch.as<ComplexFloat>(), slot, group.partner != nullptr ? slot + bins : nullptr, first,
                 count);
    // A lone channel's slot keeps its partner's half silent, should a partner join the transform.
    if (!inputShared && group.partner == nullptr)
        std::memset(slot + bins + first, 0, static_cast<std::size_t>(count) * sizeof(ComplexFloat));
}

bool UniformConvolver::multiplyNextPartitions() noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    const int partitions = partitionCount();
    if (group.activeCount == 0)
        return false;

    if (group.laneChunk == 0)
    {
        // Up to two partitions that form a product, in partition order: the first product is
        // written, the others added. Two at a time give the same sums with half the passes over
        // the sums.
        const unsigned char* myFlags =
            mine.blockFlags.sizeBytes == partitions ? mine.blockFlags.data : nullptr;
        group.pairCount = 0;
        while (group.pairCount < 2 && group.nextPartition < partitions)
        {
            const int k = group.nextPartition++;
            const int slot = olderSlot(mine.historyPosition, k, partitions);
            if (myFlags != nullptr && myFlags[slot] == silentFlag)
                continue;
            bool needed = false;
            for (int a = 0; a < group.activeCount; ++a)
            {
                const int impulseChannel = group.laneImpulse[group.activeLanes[a]];
                const ImpulseSpectrum& entry = *spectra[impulseChannel / 2];
                needed = needed || entry.partitionFlags.sizeBytes != partitions ||
                         (entry.partitionFlags.data[k] & loudFlagOf(impulseChannel)) != 0;
            }
            if (!needed)
                continue;
            group.pairSlots[group.pairCount] = slot;
            group.pairPartitions[group.pairCount] = k;
            ++group.pairCount;
        }
        if (group.pairCount == 0)
            return false;
    }

    // One lane's chunk of bins of the pair's products per step: the bins are independent.
    const int bins = halfBins();
    const Chunks chunks = binChunks();
    const int lane = group.activeLanes[group.laneChunk / chunks.count];
    const int first = group.laneChunk % chunks.count * chunks.length;
    const int count = std::min(chunks.length, bins - first);
    const int impulseChannel = group.laneImpulse[lane];
    {
        ComplexFloat* sums = products() + static_cast<std::size_t>(lane) * bins + first;
        const int inputEntry = group.laneInput[lane] + first;
        const ComplexFloat* input0 = slotOf(mine, group.pairSlots[0]) + inputEntry;
        const ComplexFloat* partition0 = impulseHalf(impulseChannel, group.pairPartitions[0]) + first;
        if (group.pairCount == 2)
            ConvolverKernels::multiplyTwice(
                sums, input0, partition0, slotOf(mine, group.pairSlots[1]) + inputEntry,
                impulseHalf(impulseChannel, group.pairPartitions[1]) + first, count, group.anyProduct);
        else if (group.anyProduct)
            ConvolverKernels::multiplyAccumulate(sums, input0, partition0, count);
        else
            ConvolverKernels::multiply(sums, input0, partition0, count);
    }

    if (++group.laneChunk == group.activeCount * chunks.count)
    {
        group.laneChunk = 0;
        group.anyProduct = true;
    }
    return true;
}

void UniformConvolver::joinChunk(int chunk) noexcept
{
    const int bins = halfBins();
    const ComplexFloat* sums = products();
    const ComplexFloat* first = group.laneActive[0] ? sums : nullptr;
    const ComplexFloat* second = group.laneActive[1] ? sums + bins : nullptr;
    const Chunks chunks = binChunks();
    halves.join(first, second, scratch.as<ComplexFloat>(), chunk * chunks.length, chunks.length);
}

void UniformConvolver::finishChunk(int chunk) noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    const int blockLength = fftSize / 2;
    const int count = blockLength / sampleChunks();
    const int first = chunk * count;
    ComplexFloat* values = scratch.as<ComplexFloat>();
    if (!group.anyProduct)
    {
        // Nothing was multiplied: the block's output is silence and the tail's next part too.
        std::memset(values + first, 0, static_cast<std::size_t>(count) * sizeof(ComplexFloat));
        std::memset(values + blockLength + first, 0, static_cast<std::size_t>(count) * sizeof(ComplexFloat));
    }
    if (inputShared)
    {
        // Each channel takes the part of its impulse channel's lane.
        for (int c = 0; c < renderedChannelCount(); ++c)
        {
            const int impulseChannel = c % distinctChannels;
            const int part = impulseChannel == group.laneImpulse[0]   ? 0
                             : impulseChannel == group.laneImpulse[1] ? 1
                                                                      : -1;
            if (part < 0)
                continue;
            ChannelState& state = *channelStates[c];
            float* out = SampleBuffers::extend(state.output, state.outputReadPosition, count);
            ConvolverKernels::overlapAdd(out, state.overlapTail.as<float>() + first, values + first, part,
                                         count, blockLength);
        }
        return;
    }

    float* out = SampleBuffers::extend(mine.output, mine.outputReadPosition, count);
    ConvolverKernels::overlapAdd(out, mine.overlapTail.as<float>() + first, values + first, 0, count,
                                 blockLength);
    if (group.partner != nullptr)
    {
        ChannelState& partner = *group.partner;
        float* partnerOut = SampleBuffers::extend(partner.output, partner.outputReadPosition, count);
        ConvolverKernels::overlapAdd(partnerOut, partner.overlapTail.as<float>() + first, values + first, 1,
                                     count, blockLength);
    }
}

const float* const* UniformConvolver::getOutputChannels() noexcept
{
    const int count = std::max(numChannels, 0);
    const int bytes = count * static_cast<int>(sizeof(float*));
    outputPointers.resize(bytes, false);
    if (outputPointers.sizeBytes != bytes)
        return nullptr;
    const float** pointers = outputPointers.as<const float*>();
    for (int c = 0; c < count; ++c)
    {
        const ChannelState* state = channelStates.get(c);
        pointers[c] =
            state != nullptr ? SampleBuffers::firstUnread(state->output, state->outputReadPosition) : nullptr;
    }
    return pointers;
}

void UniformConvolver::consumeOutput(int n) noexcept
{
    const int count = std::min(std::max(numChannels, 0), channelStates.size());
    for (int c = 0; c < count; ++c)
    {
        ChannelState& state = *channelStates[c];
        SampleBuffers::consume(state.output, state.outputReadPosition, n);
    }
}

void UniformConvolver::appendOutputSilence(int n) noexcept
{
    const int count = std::min(std::max(numChannels, 0), channelStates.size());
    for (int c = 0; c < count; ++c)
    {
        ChannelState& state = *channelStates[c];
        SampleBuffers::append(state.output, state.outputReadPosition, nullptr, n);
    }
}

void UniformConvolver::reset() noexcept
{
    steps.stop();
    group = GroupState{};
    for (int c = 0; c < channelStates.size(); ++c)
    {
        ChannelState& state = *channelStates[c];
        forgetSamples(state);
        for (GrowableBuffer* buffer : {&state.blockFlags, &state.spectrumHistory, &state.overlapTail})
            if (buffer->sizeBytes > 0)
                std::memset(buffer->data, 0, static_cast<std::size_t>(buffer->sizeBytes));
    }
}
