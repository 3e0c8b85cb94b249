#include "dsp/PartitionedConvolver.h"

#include "dsp/SampleBuffers.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace
{
constexpr int headTaps = 64;
constexpr int largestFftSize = 32768;

// queue[j] += piece[j] for j < count, in single precision.
void addInto(float* __restrict queue, const float* __restrict piece, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        queue[j] += piece[j];
}
} // namespace

PartitionedConvolver::PartitionedConvolver()
{
    for (int q = 0; q < 2; ++q)
    {
        auto* queue = new OutputQueue();
        if (queues.add(queue) == nullptr)
            delete queue;
    }
}

PartitionedConvolver::~PartitionedConvolver()
{
    pieces.deleteAll();
    queues.deleteAll();
}

int PartitionedConvolver::loadImpulse(const ConvolverImpulse& impulse)
{
    feedSilence = true;
    pieces.deleteAll();

    // The head takes 64 taps (all of them up to 128); every later piece starts at an offset equal
    // to its block length and takes up to three times that offset, the last one the whole rest.
    std::int64_t remaining = impulse.getSampleCount();
    int offset = 0;
    int size = headTaps;
    std::int64_t length = headTaps;
    do
    {
        auto* piece = new UniformConvolver();
        if ((offset == 0 ? 2 : 3) * length >= remaining)
            length = remaining;
        if (size >= largestFftSize)
        {
            length = remaining;
            size = largestFftSize;
        }
        piece->loadImpulse(impulse, size, offset, static_cast<int>(length), offset == 0);
        piece->delay = offset;
        piece->pendingSilence = 0;
        if (pieces.add(piece) == nullptr)
        {
            delete piece;
            break;
        }
        remaining -= length;
        offset += static_cast<int>(length);
        length = 3 * static_cast<std::int64_t>(offset);
        size = 2 * offset;
    } while (remaining > 0);

    return getLatency();
}

void PartitionedConvolver::pushInput(const float* const* channels, int numSamples, int numChannels) noexcept
{
    numChannels = std::max(numChannels, 0);
    while (queues.size() > numChannels)
    {
        delete queues.get(queues.size() - 1);
        queues.removeAt(queues.size() - 1);
    }
    while (queues.size() < numChannels)
    {
        auto* queue = new (std::nothrow) OutputQueue();
        if (queue == nullptr)
            break;
        if (queues.add(queue) == nullptr)
        {
            delete queue;
            break;
        }
    }

    const bool first = feedSilence;
    feedSilence = false;
    const int pieceCount = pieces.size();
    for (int i = 0; i < pieceCount; ++i)
    {
        UniformConvolver& piece = *pieces[i];
        if (first)
        {
            // Middle pieces start fftSize / 8 samples early so that the pieces do not all complete
            // a block in the same call.
            const bool middle = i > 0 && i < pieceCount - 1;
            piece.pendingSilence = middle ? piece.fftSize / 8 : 0;
            if (piece.pendingSilence > 0)
                piece.pushInput(nullptr, piece.pendingSilence, numChannels);
            piece.pushInput(channels, numSamples, numChannels);
            piece.appendOutputSilence(piece.delay);
        }
        else
        {
            piece.pushInput(channels, numSamples, numChannels);
        }
    }
}

int PartitionedConvolver::renderOutput(int wanted) noexcept
{
    int ready = wanted;
    for (int i = 0; i < pieces.size(); ++i)
    {
        UniformConvolver& piece = *pieces[i];
        ready = std::min(ready, piece.renderOutput(wanted + piece.pendingSilence) - piece.pendingSilence);
    }

    if (ready > 0)
    {
        for (int q = 0; q < queues.size(); ++q)
        {
            OutputQueue& queue = *queues[q];
            SampleBuffers::append(queue.samples, queue.readPosition, nullptr, ready);
        }
        for (int i = 0; i < pieces.size(); ++i)
        {
            UniformConvolver& piece = *pieces[i];
            if (piece.pendingSilence > 0)
            {
                piece.consumeOutput(piece.pendingSilence);
                piece.pendingSilence = 0;
            }
            if (const float* const* pieceOutputs = piece.getOutputChannels())
            {
                const int channelCount = std::min(queues.size(), piece.numChannels);
                for (int q = 0; q < channelCount; ++q)
                {
                    OutputQueue& queue = *queues[q];
                    if (pieceOutputs[q] == nullptr ||
                        SampleBuffers::pending(queue.samples, queue.readPosition) < ready)
                        continue;
                    float* tail = queue.samples.as<float>() + (queue.samples.count<float>() - ready);
                    addInto(tail, pieceOutputs[q], ready);
                }
            }
            piece.consumeOutput(ready);
        }
    }

    const OutputQueue* first = queues.get(0);
    if (first == nullptr)
        return 0;
    return std::min(wanted, SampleBuffers::pending(first->samples, first->readPosition));
}

const float* const* PartitionedConvolver::getOutputChannels() noexcept
{
    const int count = queues.size();
    const int bytes = count * static_cast<int>(sizeof(float*));
    outputPointers.resize(bytes, false);
    if (outputPointers.sizeBytes != bytes)
        return nullptr;
    const float** pointers = outputPointers.as<const float*>();
    for (int q = 0; q < count; ++q)
    {
        const OutputQueue& queue = *queues[q];
        pointers[q] = SampleBuffers::firstUnread(queue.samples, queue.readPosition);
    }
    return pointers;
}

void PartitionedConvolver::consumeOutput(int n) noexcept
{
    for (int q = 0; q < queues.size(); ++q)
    {
        OutputQueue& queue = *queues[q];
        SampleBuffers::consume(queue.samples, queue.readPosition, n);
    }
}

void PartitionedConvolver::reset() noexcept
{
    for (int i = 0; i < pieces.size(); ++i)
        pieces[i]->reset();
    for (int q = 0; q < queues.size(); ++q)
    {
        OutputQueue& queue = *queues[q];
        SampleBuffers::empty(queue.samples, queue.readPosition);
    }
    feedSilence = true;
}

int PartitionedConvolver::getLatency() const noexcept
{
    const UniformConvolver* head = pieces.get(0);
    return head != nullptr ? head->fftSize / 2 : 0;
}
