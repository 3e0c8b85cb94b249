/*
 * Keeps one heap block whose used size may be smaller than its allocation, so repeated resizes
 * reuse it; resize() grows past the allocation or shrinks on request, and leaves the buffer
 * unchanged when no block can be had.
 */
#include "dsp/GrowableBuffer.h"

#include "dsp/HeapCalls.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
constexpr std::int64_t pageBytes = 4096;
constexpr std::int64_t maxGrowthStep = 4194304; // 4 MiB
// The heap's own bookkeeping; keeping A + 96 a whole number of pages lets the block fill them.
constexpr std::int64_t heapOverheadBytes = 96;

// Size of the block for n bytes in use: head room of half of n, at least one granularity.
std::int64_t allocationFor(std::int64_t n, std::int64_t granularity)
{
    if (n == 0)
        return 0;
    // For granularity 64 and n = 1000 this gives 1000 + 500 = 1500.
    if (granularity < pageBytes)
        return n + std::max(n / 2, granularity);
    // For n = 100000 and granularity 4096, step is 49152, and 149248 rounded down to pages, minus
    // 96, gives 147360, always more than n.
    std::int64_t step = std::max(n / 2, granularity) / pageBytes * pageBytes;
    step = std::clamp(step, pageBytes, maxGrowthStep);
    return (n + heapOverheadBytes + step) / pageBytes * pageBytes - heapOverheadBytes;
}
} // namespace

GrowableBuffer::~GrowableBuffer()
{
    HeapCalls::release(data);
}

void* GrowableBuffer::resize(int newSizeBytes, bool allowShrink) noexcept
{
    const int n = std::max(newSizeBytes, 0);
    if (n == sizeBytes)
        return n > 0 ? data : nullptr;

    // With 1500 allocated and granularity 64 the threshold is 750; with 100 allocated it is 1, so
    // only n = 0 frees.
    int shrinkThreshold = 0;
    if (allowShrink && n < sizeBytes)
        shrinkThreshold = std::max(1, std::min(allocatedBytes / 2, allocatedBytes - 4 * granularity));

    if (n > allocatedBytes || n < shrinkThreshold)
    {
        const std::int64_t newAllocation = allocationFor(n, granularity);
        if (newAllocation <= 0)
        {
            HeapCalls::release(data);
            data = nullptr;
            allocatedBytes = 0;
            sizeBytes = 0;
            return nullptr;
        }
        if (newAllocation > std::numeric_limits<std::int32_t>::max())
            return sizeBytes > 0 ? data : nullptr; // beyond what the size fields can describe

        const auto newBytes = static_cast<std::size_t>(newAllocation);
        if (newAllocation != allocatedBytes)
        {
            // On a null result a fresh block is tried and min(sizeBytes, n) bytes are copied; if
            // that fails too, nothing changes.
            void* block = HeapCalls::reallocate(data, newBytes);
            if (block == nullptr)
            {
                block = HeapCalls::allocate(newBytes);
                if (block == nullptr)
                    return sizeBytes > 0 ? data : nullptr;
                if (data != nullptr)
                    std::memcpy(block, data, static_cast<std::size_t>(std::min(sizeBytes, n)));
                HeapCalls::release(data);
            }
            data = static_cast<unsigned char*>(block);
            allocatedBytes = static_cast<std::int32_t>(newAllocation);
        }
    }

    sizeBytes = n;
    return n > 0 ? data : nullptr;
}

void swapStorage(GrowableBuffer& a, GrowableBuffer& b) noexcept
{
    std::swap(a.data, b.data);
    std::swap(a.allocatedBytes, b.allocatedBytes);
    std::swap(a.sizeBytes, b.sizeBytes);
    // Granularity moves with the block, keeping each buffer's growth policy.
    std::swap(a.granularity, b.granularity);
}
