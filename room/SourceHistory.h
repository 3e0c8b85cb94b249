#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The recent input of one source, so that a convolver taking over from another can first hear what
// the source played before: its state then holds the tail of earlier input, as if it had always
// been loaded. A ring of the last capacity() samples, counted by an absolute position from the last
// clear(); positions before 0 read as silence (nothing was played before preparation).
//
// The ring holds what the responses in use need, and grows while the audio thread writes: reserve()
// builds a larger ring with the samples held so far and hands it over; the writer adopts it at its
// next write, after copying the few samples it wrote meanwhile.
//
// Threading contract:
// - clear(): preparation only, while no block is processed and no reader runs.
// - reserve() and releaseRetired(): one managing thread (the engine's message or preparation
//   side), while no reader runs; they may run while the audio thread writes.
// - write(): the audio thread only (one writer). Never allocates, frees or waits.
// - end() and read(): the writer, or a reader (a transfer) concurrently with write(). The samples
//   are atomic values and the position is published with release ordering after them, so a reader
//   sees every sample before end(). A reader that falls a whole ring behind is told so by read().
class SourceHistory
{
public:
    SourceHistory();
    ~SourceHistory();
    SourceHistory(const SourceHistory&) = delete;
    SourceHistory& operator=(const SourceHistory&) = delete;

    // Makes sure that the ring will hold at least `samples` samples once the writer has adopted it
    // (rounded up to a whole number of ringGranule samples). Allocates; keeps what was written.
    void reserve(std::int64_t samples);
    // Frees the rings the writer no longer uses.
    void releaseRetired();

    // Silence from position 0 on; also adopts a ring that reserve() has prepared.
    void clear() noexcept;

    // Appends numSamples samples (a null pointer appends silence).
    void write(const float* samples, int numSamples) noexcept;

    // One past the last written position.
    std::int64_t end() const noexcept { return writePosition.load(std::memory_order_acquire); }

    // Copies positions [from, from + numSamples) into dest. False (dest then undefined) when part of
    // that range has not been written yet or was overwritten while or before it was read.
    bool read(std::int64_t from, float* dest, int numSamples) const noexcept;

    // The oldest position the ring in use still holds.
    std::int64_t oldest() const noexcept;
    // Samples the ring in use holds (0 before the first reserve()).
    std::int64_t capacity() const noexcept;

    static constexpr std::int64_t ringGranule = 1024;

private:
    // Position p (p >= 0) lives in slot p % size. The size is not a power of two (a long response
    // would leave up to half of such a ring unused), so loops step a slot index that wraps instead
    // of dividing per sample.
    struct Ring
    {
        explicit Ring(std::int64_t size);
        std::unique_ptr<std::atomic<float>[]> samples;
        std::int64_t size = 0;
        std::int64_t filledUpTo = 0; // a pending ring holds the positions before this
        std::int64_t slotOf(std::int64_t position) const noexcept { return position % size; }
        std::int64_t nextSlot(std::int64_t slot) const noexcept { return slot + 1 < size ? slot + 1 : 0; }
    };
    // Copies positions [from, upTo) from one ring to another.
    static void copyPositions(const Ring& source, Ring& destination, std::int64_t from,
                              std::int64_t upTo) noexcept;
    // Writes silence into positions [from, upTo) of a ring.
    static void silencePositions(Ring& ring, std::int64_t from, std::int64_t upTo) noexcept;
    void adoptPending() noexcept;

    std::atomic<Ring*> current{nullptr};
    std::atomic<Ring*> pending{nullptr};
    std::vector<std::unique_ptr<Ring>> rings; // every ring, owned here; the managing thread's
    Ring* lastHandedOver = nullptr;           // the newest ring reserve() made; the managing thread's
    std::atomic<std::int64_t> writePosition{0};
};
