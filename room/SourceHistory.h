#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// The recent input of one source, so that a convolver taking over from another can first hear what
// the source played before: its state then holds the tail of earlier input, as if it had always
// been loaded. A ring of the last capacity() samples, counted by an absolute position from the last
// clear(); positions before 0 read as silence (nothing was played before preparation).
//
// Threading contract:
// - setCapacity() and clear(): preparation only, while no block is processed and no reader runs.
// - write(): the audio thread only (one writer). Never allocates or waits.
// - end() and read(): any thread, concurrently with write(). The samples are atomic values and the
//   position is published with release ordering after them, so a reader sees every sample before
//   end(). A reader that falls a whole ring behind the writer is told so by read().
class SourceHistory
{
public:
    // Storage for at least `samples` samples (rounded up to a power of two), all silent. Allocates.
    void setCapacity(std::int64_t samples);
    std::int64_t capacity() const noexcept { return size; }

    // Silence from position 0 on.
    void clear() noexcept;

    // Appends numSamples samples (a null pointer appends silence).
    void write(const float* samples, int numSamples) noexcept;

    // One past the last written position.
    std::int64_t end() const noexcept { return writePosition.load(std::memory_order_acquire); }

    // Copies positions [from, from + numSamples) into dest. False (dest then undefined) when part of
    // that range has not been written yet or was overwritten while or before it was read.
    bool read(std::int64_t from, float* dest, int numSamples) const noexcept;

    // The oldest position still held.
    std::int64_t oldest() const noexcept;

private:
    std::unique_ptr<std::atomic<float>[]> samples;
    std::int64_t size = 0;
    std::int64_t mask = 0;
    std::atomic<std::int64_t> writePosition{0};
};
