/*
 * Forwards allocate, reallocate and release to malloc, realloc and free, counting each call in
 * process-wide atomics and in a per-thread copy. setFailures stores a failure schedule in shared
 * atomics, which allocate and reallocate consult before touching the heap. Every call is counted
 * before that check, so refused calls show up in the totals too.
 */
#include "dsp/HeapCalls.h"

#include <atomic>
#include <cstdlib>

namespace HeapCalls
{
namespace
{
std::atomic<long long> allocationCount{0};
std::atomic<long long> reallocationCount{0};
std::atomic<long long> releaseCount{0};
std::atomic<bool> allocateFails{false};
std::atomic<bool> reallocateFails{false};
std::atomic<int> allocationsStillAllowed{0};
std::atomic<bool> failuresLimited{false}; // only failuresStillDue calls after the allowed ones fail
std::atomic<int> failuresStillDue{0};

// Decides one allocate call. With failures set, it first spends the allowance of successful calls;
// once that is gone it fails every call, or, when limited, only while the failure budget lasts.
// E.g. setFailures(true, false, 2, 1): calls one and two succeed, call three fails, later calls
// succeed again.
bool allocationFails() noexcept
{
    if (!allocateFails.load(std::memory_order_relaxed) ||
        allocationsStillAllowed.fetch_sub(1, std::memory_order_relaxed) > 0)
        return false;
    return !failuresLimited.load(std::memory_order_relaxed) ||
           failuresStillDue.fetch_sub(1, std::memory_order_relaxed) > 0;
}
// Per-thread totals, plain integers because only their own thread ever writes them.
thread_local Counts callsOnThisThread;
} // namespace

void* allocate(std::size_t bytes) noexcept
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    ++callsOnThisThread.allocations;
    if (allocationFails())
        return nullptr;
    return std::malloc(bytes);
}

void* reallocate(void* block, std::size_t bytes) noexcept
{
    reallocationCount.fetch_add(1, std::memory_order_relaxed);
    ++callsOnThisThread.reallocations;
    if (reallocateFails.load(std::memory_order_relaxed))
        return nullptr;
    return std::realloc(block, bytes);
}

void release(void* block) noexcept
{
    releaseCount.fetch_add(1, std::memory_order_relaxed);
    ++callsOnThisThread.releases;
    std::free(block);
}

Counts counts() noexcept
{
    Counts result;
    result.allocations = allocationCount.load(std::memory_order_relaxed);
    result.reallocations = reallocationCount.load(std::memory_order_relaxed);
    result.releases = releaseCount.load(std::memory_order_relaxed);
    return result;
}

Counts countsOnThisThread() noexcept
{
    return callsOnThisThread;
}

void setFailures(bool failAllocate, bool failReallocate, int allocationsBeforeFailure,
                 int failingAllocations) noexcept
{
    allocationsStillAllowed.store(allocationsBeforeFailure, std::memory_order_relaxed);
    failuresLimited.store(failingAllocations >= 0, std::memory_order_relaxed);
    failuresStillDue.store(failingAllocations, std::memory_order_relaxed);
    allocateFails.store(failAllocate, std::memory_order_relaxed);
    reallocateFails.store(failReallocate, std::memory_order_relaxed);
}
} // namespace HeapCalls
