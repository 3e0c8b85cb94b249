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
constexpr unsigned char pairFlag = 1;   // transformed once for this channel and the next
constexpr unsigned char singleFlag = 2; // transformed for this channel alone

// Partition flags: which parts of an impulse partition are non-zero (neither: silent).
constexpr unsigned char imaginaryPartLoud = 1;
constexpr unsigned char realPartLoud = 2;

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
    const int blockLength = fftSize / 2;
    if (blockLength < 1)
        return 0;
    return static_cast<int>((static_cast<std::int64_t>(impulseLength) + blockLength - 1) / blockLength);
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
    const int partitions = partitionCount();
    const auto scale = static_cast<float>(1.0 / fftSize);
    // Without its twiddle factors the transform has no steps: the spectra are left empty, so that
    // nothing multiplies with them.
    const bool transformReady = transform.prepare(fftSize);

    for (int s = 0; s < spectra.size(); ++s)
    {
        ImpulseSpectrum& entry = *spectra[s];
        const bool spectrumReady = SampleBuffers::resizeExactly(
            entry.spectrum, bytesFor(static_cast<std::int64_t>(partitions) * fftSize, complexBytes));
        const bool flagsReady = SampleBuffers::resizeExactly(entry.partitionFlags, partitions);
        if (!transformReady)
            entry.spectrum.resize(0, true);
        if (!spectrumReady || !flagsReady || !transformReady)
        {
            segmentComplete = false;
            continue;
        }

        const int realChannel = 2 * s;
        const bool hasImaginary = realChannel + 1 < distinctChannels;
        const float* real = shareOf(impulse, realChannel, offset);
        const float* imaginary = hasImaginary ? shareOf(impulse, realChannel + 1, offset) : nullptr;
        int realLeft = impulseChannels > 0 ? shareLength(impulse, realChannel, offset, maxLength) : 0;
        int imaginaryLeft = hasImaginary ? shareLength(impulse, realChannel + 1, offset, maxLength) : 0;

        for (int k = 0; k < partitions; ++k)
        {
            ComplexFloat* partition =
                entry.spectrum.as<ComplexFloat>() + static_cast<std::size_t>(k) * fftSize;
            const int count = std::clamp(realLeft, 0, blockLength);
            const int imaginaryCount = std::clamp(std::min(imaginaryLeft, count), 0, blockLength);
            for (int j = 0; j < count; ++j)
            {
                partition[j].re = ConvolverKernels::flushTiny(real[j] * scale);
                partition[j].im =
                    j < imaginaryCount ? ConvolverKernels::flushTiny(imaginary[j] * scale) : 0.0f;
            }
            std::memset(partition + count, 0,
                        static_cast<std::size_t>(fftSize - count) * sizeof(ComplexFloat));

            const double realPeak = count > 0 ? largestMagnitude(real, count) : 0.0;
            const double imaginaryPeak =
                imaginaryCount > 0 ? largestMagnitude(imaginary, imaginaryCount) : 0.0;
            unsigned char flag = 0;
            if (realPeak > silentPartitionLevel)
                flag |= realPartLoud;
            if (imaginaryPeak > silentPartitionLevel)
                flag |= imaginaryPartLoud;
            entry.partitionFlags.data[k] = flag;
            if (flag != 0)
                transform.forward(partition);

            if (real != nullptr)
                real += count;
            if (imaginary != nullptr)
                imaginary += imaginaryCount;
            realLeft -= count;
            imaginaryLeft -= imaginaryCount;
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
           inputStateOf(channel).spectrumHistory.sizeBytes ==
               bytesFor(static_cast<std::int64_t>(partitions) * fftSize, complexBytes) &&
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
        const int historyBytes =
            holdsInput(c) ? bytesFor(static_cast<std::int64_t>(partitions) * fftSize, complexBytes) : 0;
        if (SampleBuffers::resizeExactly(state.spectrumHistory, historyBytes) && historyBytes > 0 &&
            !zeroFilled)
            std::memset(state.spectrumHistory.data, 0, static_cast<std::size_t>(historyBytes));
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

        const int historyBytes =
            holdsInput(c) ? bytesFor(static_cast<std::int64_t>(partitions) * fftSize, complexBytes) : 0;
        const int tailBytes = blockLength * floatBytes;
        const std::pair<GrowableBuffer*, int> zeroed[] = {{&state.blockFlags, holdsInput(c) ? partitions : 0},
                                                          {&state.spectrumHistory, historyBytes},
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
        complete &= SampleBuffers::resizeExactly(
            scratch, bytesFor(2 * static_cast<std::int64_t>(fftSize), complexBytes));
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

    if (SampleBuffers::resizeExactly(scratch, bytesFor(2 * static_cast<std::int64_t>(fftSize), complexBytes)))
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

int UniformConvolver::binChunks() const noexcept
{
    return std::max(fftSize / SlicedFft::sliceSize, 1);
}

int UniformConvolver::sampleChunks() const noexcept
{
    return std::max(fftSize / 2 / SlicedFft::sliceSize, 1);
}

int UniformConvolver::stepsPerGroup() const noexcept
{
    // The most a group can take: the staging, the forward steps, the copy for a partner, the
    // products of two partitions at a time in chunks of bins, the inverse steps, the overlap-add.
    return sampleChunks() + transform.forwardSteps() + binChunks() +
           (partitionCount() + 1) / 2 * binChunks() + transform.inverseSteps() + sampleChunks();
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
    return !piece.inputShared && piece.group.withPartner ? 2 : 1;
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
    ChannelState& mine = p.inputStateOf(group.channel);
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
            if (p.inputShared)
                p.settleSharedBlock();
            else
                p.settleStagedBlock();
            return Step::phaseDone;

        case Phase::forward:
            if (!group.stages || !group.nonZero || cursor >= p.transform.forwardSteps())
                return Step::none;
            p.transform.forwardStep(p.slotOf(mine, mine.historyPosition), cursor);
            return counted(cursor + 1, p.transform.forwardSteps());

        case Phase::copy:
        {
            if (!group.copyToPartner || cursor >= p.binChunks())
                return Step::none;
            const std::size_t chunkBins = static_cast<std::size_t>(p.fftSize / p.binChunks());
            const std::size_t first = static_cast<std::size_t>(cursor) * chunkBins;
            std::memcpy(p.slotOf(*group.partner, group.partner->historyPosition) + first,
                        p.slotOf(mine, mine.historyPosition) + first, chunkBins * sizeof(ComplexFloat));
            return counted(cursor + 1, p.binChunks());
        }

        case Phase::multiply:
            return p.multiplyNextPartitions() ? Step::taken : Step::none;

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
    return state.spectrumHistory.as<ComplexFloat>() + static_cast<std::size_t>(slot) * fftSize;
}

bool UniformConvolver::beginGroup(int h) noexcept
{
    ChannelState& mine = *channelStates[h];
    const int partitions = partitionCount();
    const int blockBytes = fftSize / 2 * floatBytes;
    if (!isReady(h) || spectra.size() == 0 || mine.inputQueue.available < blockBytes)
        return false;

    const int impulseChannel = h % distinctChannels;
    ChannelState* partner = (h % 2 == 0 && h + 1 < numChannels) ? channelStates.get(h + 1) : nullptr;
    const bool partnerReady = partner != nullptr && isReady(h + 1);
    const bool packed = distinctChannels == 1 && partnerReady &&
                        partner->inputQueue.available == mine.inputQueue.available &&
                        SampleBuffers::pending(partner->output, partner->outputReadPosition) ==
                            SampleBuffers::pending(mine.output, mine.outputReadPosition);
    // Sharing writes the partner's history, so it needs a partner whose buffers exist.
    // The partner's impulse channel must be the imaginary part of this channel's spectrum.
    const bool tryShare =
        !packed && partnerReady && impulseChannel % 2 == 0 && impulseChannel + 1 < distinctChannels;

    mine.historyPosition = advanceSlot(mine.historyPosition, partitions);
    if (packed)
        partner->historyPosition = advanceSlot(partner->historyPosition, partitions);

    group = GroupState{};
    group.channel = h;
    group.spectrum = impulseChannel / 2;
    group.partner = partner;
    group.packed = packed;
    group.sameInput = tryShare && partner->inputQueue.available >= blockBytes;
    group.withPartner = packed;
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
    // multiply the same slot with their spectrum.
    ChannelState& input = *channelStates[0];
    if (s == 0)
    {
        if (!isReady(0) || spectra.size() == 0 || input.inputQueue.available < fftSize / 2 * floatBytes)
            return false;
        input.historyPosition = advanceSlot(input.historyPosition, partitionCount());
        group = GroupState{};
        group.blockStaged = true;
    }
    else
    {
        if (!group.blockStaged)
            return false; // the first group found no block
        group = GroupState{};
        group.blockStaged = true;
    }
    group.channel = 0;
    group.spectrum = s;
    group.stages = s == 0;
    group.partsNeeded = 0;
    for (int c = 0; c < renderedChannelCount(); ++c)
    {
        const int impulseChannel = c % distinctChannels;
        if (impulseChannel / 2 == s)
            group.partsNeeded |= impulseChannel % 2 == 0 ? realPartLoud : imaginaryPartLoud;
    }
    return true;
}

void UniformConvolver::stageChunk(int chunk) noexcept
{
    // The input samples are staged in the scratch area before they are converted into the slot;
    // the queues are advanced once the whole block is in.
    ChannelState& mine = *channelStates[group.channel];
    const int blockLength = fftSize / 2;
    const int count = blockLength / sampleChunks();
    const int first = chunk * count;
    const int bytes = count * floatBytes;
    float* myInput = scratch.as<float>();
    float* partnerInput = myInput + count;
    ComplexFloat* block = slotOf(mine, mine.historyPosition);

    mine.inputQueue.read(myInput, bytes, first * floatBytes);
    bool loud = false;
    if (group.packed)
    {
        group.partner->inputQueue.read(partnerInput, bytes, first * floatBytes);
        loud = ConvolverKernels::packPair(block + first, myInput, partnerInput, count);
    }
    else
    {
        if (group.sameInput)
            group.sameInput =
                group.partner->inputQueue.read(partnerInput, bytes, first * floatBytes) == bytes &&
                ConvolverKernels::sameSamples(myInput, partnerInput, count);
        loud = ConvolverKernels::packReal(block + first, myInput, count);
    }
    group.nonZero = group.nonZero || loud;

    // The slot's upper half is zero padding. A silent block's slot is never read, so the padding
    // is written only from the first loud chunk on; settleStagedBlock() writes what came before.
    if (group.nonZero)
    {
        if (group.zeroedFrom < 0)
            group.zeroedFrom = chunk;
        std::memset(block + blockLength + first, 0, static_cast<std::size_t>(count) * sizeof(ComplexFloat));
    }
}

void UniformConvolver::settleSharedBlock() noexcept
{
    ChannelState& input = *channelStates[0];
    const int blockLength = fftSize / 2;
    input.inputQueue.advance(blockLength * floatBytes);
    unsigned char* flags = input.blockFlags.sizeBytes == partitionCount() ? input.blockFlags.data : nullptr;
    // A silent slot is never read again unless there are no flags to say it is silent.
    if (group.nonZero || flags == nullptr)
    {
        const int chunkLength = blockLength / sampleChunks();
        const int zeroed = group.zeroedFrom < 0 ? sampleChunks() : group.zeroedFrom;
        std::memset(slotOf(input, input.historyPosition) + blockLength, 0,
                    static_cast<std::size_t>(zeroed) * chunkLength * sizeof(ComplexFloat));
    }
    if (flags != nullptr)
        flags[input.historyPosition] = group.nonZero ? singleFlag : silentFlag;
}

void UniformConvolver::settleStagedBlock() noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    ChannelState* partner = group.partner;
    const int partitions = partitionCount();
    const int blockLength = fftSize / 2;
    const int blockBytes = blockLength * floatBytes;
    unsigned char* myFlags = mine.blockFlags.sizeBytes == partitions ? mine.blockFlags.data : nullptr;
    unsigned char* partnerFlags = partner != nullptr && partner->blockFlags.sizeBytes == partitions
                                      ? partner->blockFlags.data
                                      : nullptr;

    mine.inputQueue.advance(blockBytes);
    if (group.packed)
        partner->inputQueue.advance(blockBytes);

    // One product serves both channels only if every older block within reach of the partitions
    // was the same for both (shared, or silent in both).
    bool shared = group.sameInput;
    for (int age = 1; shared && age < partitions; ++age)
    {
        const int slot = olderSlot(mine.historyPosition, age, partitions);
        if (myFlags == nullptr || myFlags[slot] == singleFlag)
            shared = false;
        else if (myFlags[slot] == silentFlag)
            shared = partnerFlags != nullptr &&
                     partnerFlags[olderSlot(partner->historyPosition + 1, age, partitions)] == silentFlag;
    }

    // A silent slot is never read again unless there are no flags to say it is silent.
    const bool slotReadAnyway = myFlags == nullptr || (shared && partnerFlags == nullptr);
    if (group.nonZero || slotReadAnyway)
    {
        const int chunkLength = blockLength / sampleChunks();
        const int zeroed = group.zeroedFrom < 0 ? sampleChunks() : group.zeroedFrom;
        std::memset(slotOf(mine, mine.historyPosition) + blockLength, 0,
                    static_cast<std::size_t>(zeroed) * chunkLength * sizeof(ComplexFloat));
    }
    if (myFlags != nullptr)
        myFlags[mine.historyPosition] = group.nonZero ? (shared ? pairFlag : singleFlag) : silentFlag;

    if (shared)
    {
        partner->inputQueue.advance(blockBytes);
        partner->historyPosition = advanceSlot(partner->historyPosition, partitions);
        if (partnerFlags != nullptr)
            partnerFlags[partner->historyPosition] = group.nonZero ? pairFlag : silentFlag;
    }

    group.withPartner = group.packed || shared;
    group.copyToPartner = shared && (group.nonZero || partnerFlags == nullptr);
    // Packed input multiplies with the real part only; a channel alone reads its own part.
    group.part = group.packed ? 0 : (group.channel % distinctChannels) % 2;
    if (shared)
        group.partsNeeded = realPartLoud | imaginaryPartLoud;
    else
        group.partsNeeded = group.part == 0 ? realPartLoud : imaginaryPartLoud;
}

bool UniformConvolver::multiplyNextPartitions() noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    const int partitions = partitionCount();
    const ImpulseSpectrum* found = spectra.get(group.spectrum);
    if (found == nullptr)
        return false;
    const ImpulseSpectrum& impulseSpectrum = *found;
    if (impulseSpectrum.spectrum.sizeBytes != mine.spectrumHistory.sizeBytes)
        return false;
    const ComplexFloat* impulsePartitions = impulseSpectrum.spectrum.as<ComplexFloat>();

    if (group.chunk == 0)
    {
        // Up to two partitions that form a product, in partition order: the first product is
        // written, the others added. Two at a time give the same sums with half the passes over
        // the accumulator.
        const unsigned char* myFlags =
            mine.blockFlags.sizeBytes == partitions ? mine.blockFlags.data : nullptr;
        const unsigned char* partitionFlags = impulseSpectrum.partitionFlags.sizeBytes == partitions
                                                  ? impulseSpectrum.partitionFlags.data
                                                  : nullptr;
        group.pairCount = 0;
        while (group.pairCount < 2 && group.nextPartition < partitions)
        {
            const int k = group.nextPartition++;
            const int slot = olderSlot(mine.historyPosition, k, partitions);
            if (partitionFlags != nullptr && (partitionFlags[k] & group.partsNeeded) == 0)
                continue;
            if (myFlags != nullptr && myFlags[slot] == silentFlag)
                continue;
            group.pairSlots[group.pairCount] = slot;
            group.pairPartitions[group.pairCount] = k;
            ++group.pairCount;
        }
        if (group.pairCount == 0)
            return false;
    }

    // One chunk of bins of the pair's products per step: the bins are independent of each other.
    const int chunkBins = fftSize / binChunks();
    const std::size_t first = static_cast<std::size_t>(group.chunk) * chunkBins;
    ComplexFloat* accumulator = scratch.as<ComplexFloat>() + first;
    const ComplexFloat* input0 = slotOf(mine, group.pairSlots[0]) + first;
    const ComplexFloat* partition0 =
        impulsePartitions + static_cast<std::size_t>(group.pairPartitions[0]) * fftSize + first;
    if (group.pairCount == 2)
        ConvolverKernels::multiplyTwice(
            accumulator, input0, partition0, slotOf(mine, group.pairSlots[1]) + first,
            impulsePartitions + static_cast<std::size_t>(group.pairPartitions[1]) * fftSize + first,
            chunkBins, group.anyProduct);
    else if (group.anyProduct)
        ConvolverKernels::multiplyAccumulate(accumulator, input0, partition0, chunkBins);
    else
        ConvolverKernels::multiply(accumulator, input0, partition0, chunkBins);

    if (++group.chunk == binChunks())
    {
        group.chunk = 0;
        group.anyProduct = true;
    }
    return true;
}

void UniformConvolver::finishChunk(int chunk) noexcept
{
    ChannelState& mine = *channelStates[group.channel];
    const int blockLength = fftSize / 2;
    const int count = blockLength / sampleChunks();
    const int first = chunk * count;
    ComplexFloat* accumulator = scratch.as<ComplexFloat>();
    if (!group.anyProduct)
    {
        // Nothing was multiplied: the block's output is silence and the tail's next part too.
        std::memset(accumulator + first, 0, static_cast<std::size_t>(count) * sizeof(ComplexFloat));
        std::memset(accumulator + blockLength + first, 0,
                    static_cast<std::size_t>(count) * sizeof(ComplexFloat));
    }
    if (inputShared)
    {
        // Each channel of the group takes its impulse channel's part of the product.
        for (int c = 0; c < renderedChannelCount(); ++c)
        {
            const int impulseChannel = c % distinctChannels;
            if (impulseChannel / 2 != group.spectrum)
                continue;
            ChannelState& state = *channelStates[c];
            float* out = SampleBuffers::extend(state.output, state.outputReadPosition, count);
            ConvolverKernels::overlapAdd(out, state.overlapTail.as<float>() + first, accumulator + first,
                                         impulseChannel % 2, count, blockLength);
        }
        return;
    }

    float* out = SampleBuffers::extend(mine.output, mine.outputReadPosition, count);
    ConvolverKernels::overlapAdd(out, mine.overlapTail.as<float>() + first, accumulator + first, group.part,
                                 count, blockLength);
    if (group.withPartner)
    {
        ChannelState& partner = *group.partner;
        float* partnerOut = SampleBuffers::extend(partner.output, partner.outputReadPosition, count);
        ConvolverKernels::overlapAdd(partnerOut, partner.overlapTail.as<float>() + first, accumulator + first,
                                     1, count, blockLength);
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
