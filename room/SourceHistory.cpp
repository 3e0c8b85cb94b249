#include "room/SourceHistory.h"

#include <algorithm>
#include <thread>

namespace
{
// At most this many samples written between reserve() and the adoption are copied by the writer;
// a writer that had run further (a stalled managing thread) loses the older ones to silence.
constexpr std::int64_t maxAdoptionCopy = 16384;
} // namespace

SourceHistory::Ring::Ring(std::int64_t wanted)
{
    size = std::max<std::int64_t>(1, (wanted + ringGranule - 1) / ringGranule) * ringGranule;
    samples = std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i)
        samples[i].store(0.0f, std::memory_order_relaxed);
}

SourceHistory::SourceHistory() = default;
SourceHistory::~SourceHistory() = default;

void SourceHistory::reserve(std::int64_t wanted)
{
    // A ring handed over before is taken back if the writer has not claimed it yet; if it has, its
    // adoption (a bounded copy) is waited for, so that the ring in use is the newest one below.
    Ring* waiting = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (waiting == nullptr && lastHandedOver != nullptr)
        while (current.load(std::memory_order_acquire) != lastHandedOver)
            std::this_thread::yield();

    Ring* inUse = current.load(std::memory_order_acquire);
    const Ring* next = waiting != nullptr ? waiting : inUse;
    if (next != nullptr && next->size >= wanted)
    {
        if (waiting != nullptr)
            pending.store(waiting, std::memory_order_release); // still the one to adopt
        return;
    }

    auto grown = std::make_unique<Ring>(wanted);
    if (inUse != nullptr)
    {
        // Copy what the ring in use holds; the writer may overwrite its oldest samples meanwhile,
        // and those are found afterwards and taken as lost.
        const std::int64_t upTo = end();
        const std::int64_t from = std::max<std::int64_t>(0, upTo - inUse->size);
        copyPositions(*inUse, *grown, from, upTo);
        const std::int64_t stillHeld = std::max<std::int64_t>(0, end() - inUse->size);
        silencePositions(*grown, from, std::min(stillHeld, upTo));
        grown->filledUpTo = upTo;
    }
    lastHandedOver = grown.get();
    rings.push_back(std::move(grown));
    if (inUse == nullptr)
        current.store(lastHandedOver, std::memory_order_release);
    else
        pending.store(lastHandedOver, std::memory_order_release);
    releaseRetired();
}

void SourceHistory::releaseRetired()
{
    // The writer uses the ring in use and, while it adopts, the last one handed over; any other
    // ring it has left for good (or never had).
    const Ring* inUse = current.load(std::memory_order_acquire);
    rings.erase(std::remove_if(rings.begin(), rings.end(),
                               [&](const std::unique_ptr<Ring>& ring)
                               { return ring.get() != inUse && ring.get() != lastHandedOver; }),
                rings.end());
}

void SourceHistory::clear() noexcept
{
    adoptPending();
    if (Ring* ring = current.load(std::memory_order_relaxed))
        for (std::int64_t i = 0; i < ring->size; ++i)
            ring->samples[i].store(0.0f, std::memory_order_relaxed);
    writePosition.store(0, std::memory_order_release);
}

void SourceHistory::copyPositions(const Ring& source, Ring& destination, std::int64_t from,
                                  std::int64_t upTo) noexcept
{
    if (from >= upTo)
        return;
    std::int64_t sourceSlot = source.slotOf(from);
    std::int64_t destinationSlot = destination.slotOf(from);
    for (std::int64_t position = from; position < upTo; ++position)
    {
        destination.samples[destinationSlot].store(source.samples[sourceSlot].load(std::memory_order_relaxed),
                                                   std::memory_order_relaxed);
        sourceSlot = source.nextSlot(sourceSlot);
        destinationSlot = destination.nextSlot(destinationSlot);
    }
}

void SourceHistory::silencePositions(Ring& ring, std::int64_t from, std::int64_t upTo) noexcept
{
    if (from >= upTo)
        return;
    std::int64_t slot = ring.slotOf(from);
    for (std::int64_t position = from; position < upTo; ++position)
    {
        ring.samples[slot].store(0.0f, std::memory_order_relaxed);
        slot = ring.nextSlot(slot);
    }
}

void SourceHistory::adoptPending() noexcept
{
    Ring* grown = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (grown == nullptr)
        return;
    // The samples written since reserve() copied the ring in use.
    Ring* inUse = current.load(std::memory_order_relaxed);
    const std::int64_t upTo = writePosition.load(std::memory_order_relaxed);
    const std::int64_t from = std::max(grown->filledUpTo, upTo - maxAdoptionCopy);
    if (inUse != nullptr)
        copyPositions(*inUse, *grown, from, upTo);
    current.store(grown, std::memory_order_release);
}

void SourceHistory::write(const float* input, int numSamples) noexcept
{
    adoptPending();
    Ring* ring = current.load(std::memory_order_relaxed);
    if (ring == nullptr || numSamples <= 0)
        return;
    const std::int64_t start = writePosition.load(std::memory_order_relaxed);
    std::int64_t slot = ring->slotOf(start);
    for (int n = 0; n < numSamples; ++n)
    {
        ring->samples[slot].store(input != nullptr ? input[n] : 0.0f, std::memory_order_relaxed);
        slot = ring->nextSlot(slot);
    }
    writePosition.store(start + numSamples, std::memory_order_release);
}

std::int64_t SourceHistory::capacity() const noexcept
{
    const Ring* ring = current.load(std::memory_order_acquire);
    return ring != nullptr ? ring->size : 0;
}

std::int64_t SourceHistory::oldest() const noexcept
{
    return std::max<std::int64_t>(0, end() - capacity());
}

bool SourceHistory::read(std::int64_t from, float* dest, int numSamples) const noexcept
{
    if (numSamples <= 0)
        return true;
    // The end first, then the ring: a ring adopted after the end was read holds everything
    // before it too.
    const std::int64_t written = end();
    const Ring* ring = current.load(std::memory_order_acquire);
    const std::int64_t firstPlayed = std::max<std::int64_t>(from, 0);
    if (ring == nullptr || from + numSamples > written || firstPlayed < written - ring->size)
        return false;

    // Before position 0 nothing was played.
    const int silent = static_cast<int>(std::clamp<std::int64_t>(-from, 0, numSamples));
    std::fill(dest, dest + silent, 0.0f);
    if (silent < numSamples)
    {
        std::int64_t slot = ring->slotOf(from + silent);
        for (int n = silent; n < numSamples; ++n)
        {
            dest[n] = ring->samples[slot].load(std::memory_order_relaxed);
            slot = ring->nextSlot(slot);
        }
    }

    // The writer may have lapped the range while it was copied.
    return firstPlayed >= end() - ring->size;
}
