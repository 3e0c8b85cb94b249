#include "dsp/PartitionedConvolver.h"

#include "dsp/SampleBuffers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace
{
constexpr int headTaps = 64;
// Blocks of 64 in the first FFT piece, up to 512.
constexpr int firstPieceBlocks = 7;
constexpr int largestFftSize = 32768;

// Blocks of a piece after the first.
constexpr int blocksPerPiece = 6;

// From this prepared block size on, the start of the impulse goes to an immediate head of
// partitions as long as the block (rounded up to a power of two) instead of the time-domain head
// and the small pieces, which do several small transforms per block and a direct sum per sample
// (convolver_bench: the whole convolver costs about a fifth less at block 64 and half at 256).
// Smaller blocks keep the time-domain head, whose cost does not grow with the call count.
constexpr int smallestImmediateBlock = 64;
// Partitions of the immediate head: the piece after it then has blocks of eight times its length.
constexpr int immediateHeadBlocks = 16;
// Blocks of each piece after the immediate head: its pieces start later, so larger ones pay off.
constexpr int immediatePieceBlocks = 12;

// The immediate head's block length for blocks up to blockSize, 0 when the layout has none.
int immediateBlockLength(int blockSize)
{
    if (blockSize < smallestImmediateBlock)
        return 0;
    int length = smallestImmediateBlock;
    while (length < blockSize && length < largestFftSize / 2)
        length *= 2;
    return length;
}

// The fftSize of the piece that starts at offset (past the head). A piece may start at its own
// block length when it is computed as soon as its input is complete; that is cheap enough per
// call only for blocks up to the owner's block size (at least the head's length), which come
// whole with one push. Any larger piece starts at twice its block length, which leaves it a block
// period to spread each block's work over. The larger of the two is taken: a piece of larger
// blocks costs less per sample.
int nextPieceSize(int offset, int maxBlockSize)
{
    const int wholeLimit = std::max(maxBlockSize, headTaps);
    int spread = 2;
    while (2 * spread <= offset && spread < largestFftSize)
        spread *= 2;
    int whole = 2;
    while (whole <= offset && whole <= wholeLimit && whole < largestFftSize)
        whole *= 2;
    return std::max(spread, whole);
}

// Samples an output queue holds at most between renders of blocks up to blockSize, with room for
// its compaction (a queue moves its unread samples to the front once half of it is read).
std::int64_t queueCapacityFor(int blockSize)
{
    return 4 * static_cast<std::int64_t>(blockSize);
}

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
        queues.addNew();
    // The pointer arrays the audio thread fills get their storage here, once.
    SampleBuffers::reserveBytes(queues, 8 * static_cast<std::int64_t>(sizeof(OutputQueue*)));
    SampleBuffers::reserveBytes(outputPointers, 8 * static_cast<std::int64_t>(sizeof(float*)));
    SampleBuffers::reserveBytes(spareQueues, 8 * static_cast<std::int64_t>(sizeof(OutputQueue*)));
}

PartitionedConvolver::~PartitionedConvolver()
{
    pieces.deleteAll();
    queues.deleteAll();
}

bool PartitionedConvolver::hasImmediateHead() const noexcept
{
    return head != nullptr && head->getBlockLength() > 0;
}

int PartitionedConvolver::loadImpulse(const ConvolverImpulse& impulse)
{
    // Built first and swapped in only when complete: a load that cannot get its memory leaves the
    // loaded pieces, their input history and the queues exactly as they are.
    if (!isStagedFor(impulse) && !prepareImpulse(impulse))
        return getLatency();
    loadStagedImpulse();
    return getLatency();
}

bool PartitionedConvolver::loadStagedImpulse() noexcept
{
    if (!piecesStaged)
        return false;
    piecesStaged = false;
    stagedImpulse = nullptr;
    feedSilence = true;
    // The old pieces go to the staging slot: the next prepareImpulse() reuses or frees them. The
    // staged queues, reserved for the new channel count, become the spares the first push takes;
    // the spares they replace are reused by the next staging.
    swapStorage(pieces, stagedPieces);
    std::swap(head, stagedHead);
    swapStorage(spareQueues, stagedQueues);
    return true;
}

bool PartitionedConvolver::prepareImpulse(const ConvolverImpulse& impulse)
{
    piecesStaged = false;
    stagedImpulse = nullptr;
    const int channelCount = impulse.getChannelCount();
    const int blockSize = maxBlockSize.load(std::memory_order_relaxed);
    bool complete = true;

    // For small blocks the head takes 64 taps (all of them up to 128), time-domain; for large
    // ones the immediate head takes 16 partitions of the block length. Each FFT piece then starts
    // where the one before ends (see nextPieceSize()) and takes six blocks (the first one after the
    // time-domain head seven, up to 512; twelve after the immediate head); a piece takes the whole rest when
    // the rest is at most twice its share, and the last piece has blocks of 16384. Piece i reuses the storage
    // of the staged slot's piece i (of the same size for a response of the same length and block size).
    std::int64_t remaining = impulse.getSampleCount();
    int offset = 0;
    int size = 0;
    std::int64_t length = headTaps;
    // An empty impulse keeps the time-domain head, which passes the input through.
    const int immediateBlock = remaining > 0 ? immediateBlockLength(blockSize) : 0;
    if (immediateBlock > 0)
    {
        if (stagedHead == nullptr)
            stagedHead = std::make_unique<ImmediateConvolver>();
        const auto headLength =
            static_cast<int>(std::min<std::int64_t>(remaining, immediateHeadBlocks * immediateBlock));
        stagedHead->inputShared = inputShared;
        complete &= stagedHead->loadImpulse(impulse, immediateBlock, headLength);
        complete &= stagedHead->prepareChannels(channelCount, blockSize);
        remaining -= headLength;
        offset = headLength;
        size = nextPieceSize(offset, blockSize);
        length = static_cast<std::int64_t>(immediatePieceBlocks) * (size / 2);
    }
    else
    {
        stagedHead.reset();
    }
    int count = 0;
    while (remaining > 0 || (count == 0 && immediateBlock == 0))
    {
        UniformConvolver* piece = stagedPieces.get(count);
        if (piece == nullptr)
            piece = stagedPieces.addNew();
        if (piece == nullptr)
        {
            complete = false;
            break;
        }
        if (2 * length >= remaining)
            length = remaining;
        if (size >= largestFftSize)
        {
            length = remaining;
            size = largestFftSize;
        }
        piece->loadImpulse(impulse, size, offset, static_cast<int>(length), offset == 0);
        piece->delay = offset;
        piece->pendingSilence = 0;
        piece->inputShared = inputShared;
        complete &= piece->hasCompleteSegment();
        complete &= piece->prepareChannels(channelCount, blockSize);
        ++count;
        remaining -= length;
        offset += static_cast<int>(length);
        size = nextPieceSize(offset, blockSize);
        length = static_cast<std::int64_t>(immediateBlock > 0   ? immediatePieceBlocks
                                           : offset == headTaps ? firstPieceBlocks
                                                                : blocksPerPiece) *
                 (size / 2);
    }

    stagedPieces.truncate(count);

    while (stagedQueues.size() < channelCount)
    {
        if (stagedQueues.addNew() == nullptr)
        {
            complete = false;
            break;
        }
    }
    for (int q = 0; q < stagedQueues.size(); ++q)
        complete &= SampleBuffers::reserve(stagedQueues[q]->samples, queueCapacityFor(blockSize));

    stagedImpulse = &impulse;
    stagedChannels = channelCount;
    stagedSamples = impulse.getSampleCount();
    // Incomplete pieces are never loaded; their storage stays for the next attempt.
    piecesStaged = complete;
    return complete;
}

void PartitionedConvolver::setMaxBlockSize(int samples)
{
    const int blockSize = std::max(samples, 0);
    maxBlockSize.store(blockSize, std::memory_order_relaxed);
    // The loaded pieces and the staged ones keep their layout and get the storage for the new
    // size, so that the blocks after this call allocate nothing, whichever of them plays.
    for (int i = 0; i < pieces.size(); ++i)
        pieces[i]->reserveBlocks(blockSize);
    for (int i = 0; piecesStaged && i < stagedPieces.size(); ++i)
        stagedPieces[i]->reserveBlocks(blockSize);
    if (head != nullptr)
        head->reserveBlocks(blockSize);
    if (piecesStaged && stagedHead != nullptr)
        stagedHead->reserveBlocks(blockSize);
    for (const PointerArray<OutputQueue>* list : {&queues, &spareQueues, &stagedQueues})
        for (int q = 0; q < list->size(); ++q)
            SampleBuffers::reserve((*list)[q]->samples, queueCapacityFor(blockSize));
}

bool PartitionedConvolver::isStagedFor(const ConvolverImpulse& impulse) const noexcept
{
    return piecesStaged && stagedImpulse == &impulse && stagedChannels == impulse.getChannelCount() &&
           stagedSamples == impulse.getSampleCount();
}

PartitionedConvolver::OutputQueue* PartitionedConvolver::makeQueue() noexcept
{
    if (OutputQueue* spare = spareQueues.get(spareQueues.size() - 1))
    {
        spareQueues.removeAt(spareQueues.size() - 1);
        return spare;
    }
    return new (std::nothrow) OutputQueue();
}

void PartitionedConvolver::pushInput(const float* const* channels, int numSamples, int numChannels) noexcept
{
    numChannels = std::max(numChannels, 0);
    queues.truncate(numChannels);
    // A queue added while the others still hold unread output starts with that much silence, so
    // that every queue's first pending sample belongs to the same moment.
    int longest = 0;
    for (int q = 0; q < queues.size(); ++q)
        longest = std::max(longest, SampleBuffers::pending(queues[q]->samples, queues[q]->readPosition));
    while (queues.size() < numChannels)
    {
        auto* queue = makeQueue();
        if (queue == nullptr)
            break;
        if (queues.add(queue) == nullptr)
        {
            delete queue;
            break;
        }
        SampleBuffers::empty(queue->samples, queue->readPosition);
        SampleBuffers::append(queue->samples, queue->readPosition, nullptr, longest);
    }

    const bool first = feedSilence;
    feedSilence = false;
    if (hasImmediateHead())
        head->pushInput(channels, numSamples, numChannels);
    const bool headBefore = hasImmediateHead();
    const int pieceCount = pieces.size();
    for (int i = 0; i < pieceCount; ++i)
    {
        UniformConvolver& piece = *pieces[i];
        if (first)
        {
            // Middle pieces start fftSize / 8 samples early so that the pieces do not all complete
            // a block in the same call.
            const bool middle = (i > 0 || headBefore) && i < pieceCount - 1;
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
    if (hasImmediateHead())
        ready = std::min(ready, head->pendingSamples());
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
        if (hasImmediateHead())
        {
            const int channelCount = std::min(queues.size(), head->getChannelCount());
            for (int q = 0; q < channelCount; ++q)
            {
                OutputQueue& queue = *queues[q];
                const float* headOutput = head->outputOf(q);
                if (headOutput == nullptr || head->pendingSamples(q) < ready ||
                    SampleBuffers::pending(queue.samples, queue.readPosition) < ready)
                    continue;
                addInto(queue.samples.as<float>() + (queue.samples.count<float>() - ready), headOutput,
                        ready);
            }
            head->consumeOutput(ready);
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
                    // The piece reports one count for all its channels; each channel's own count
                    // decides whether it can give this render's samples.
                    OutputQueue& queue = *queues[q];
                    const UniformConvolver::ChannelState* state = piece.channelStates.get(q);
                    if (pieceOutputs[q] == nullptr || state == nullptr ||
                        SampleBuffers::pending(state->output, state->outputReadPosition) < ready ||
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
    if (head != nullptr)
        head->reset();
    for (int q = 0; q < queues.size(); ++q)
    {
        OutputQueue& queue = *queues[q];
        SampleBuffers::empty(queue.samples, queue.readPosition);
    }
    feedSilence = true;
}

void PartitionedConvolver::releaseSpareStorage() noexcept
{
    stagedPieces.deleteAll();
    stagedHead.reset();
    piecesStaged = false;
    stagedImpulse = nullptr;
}

void PartitionedConvolver::releaseAllStorage() noexcept
{
    releaseSpareStorage();
    pieces.deleteAll();
    head.reset();
    reset();
}

int PartitionedConvolver::getLatency() const noexcept
{
    if (hasImmediateHead())
        return 0;
    const UniformConvolver* first = pieces.get(0);
    return first != nullptr ? first->fftSize / 2 : 0;
}
