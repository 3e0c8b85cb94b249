#pragma once

#include <cstddef>

// The toolkit's only door to the process heap: every malloc, realloc and free of the buffers and
// queues goes through these three calls. Keeping them in one place lets tests count the calls
// (the audio thread must make none in steady state) and make allocations fail on purpose (a
// failed allocation is an ordinary, specified path of every container).
//
// Thread safety: the calls may be made from any thread; the counters are atomic.
namespace HeapCalls
{
void* allocate(std::size_t bytes) noexcept;
void* reallocate(void* block, std::size_t bytes) noexcept;
void release(void* block) noexcept;

// Totals of the calls above since the process started (a release of null counts too).
struct Counts
{
    long long allocations = 0;
    long long reallocations = 0;
    long long releases = 0;

    long long total() const noexcept { return allocations + reallocations + releases; }
};
Counts counts() noexcept;
// The same totals for the calls made on the calling thread only.
Counts countsOnThisThread() noexcept;

// Test hook: while set, allocate() and/or reallocate() return null without touching the heap;
// with failAllocate set, the next allocationsBeforeFailure calls of allocate() still succeed, and
// a non-negative failingAllocations lets only that many calls after them fail (a passing shortage).
void setFailures(bool failAllocate, bool failReallocate, int allocationsBeforeFailure = 0,
                 int failingAllocations = -1) noexcept;
} // namespace HeapCalls
