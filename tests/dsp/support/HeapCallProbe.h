/*
 * Two scope helpers over HeapCalls: ScopedHeapFailure switches heap-call failures on for its
 * lifetime, and HeapCallCounter reports the allocations, reallocations and releases made since it
 * was built, by subtracting a snapshot taken at construction.
 */
#pragma once

#include "dsp/HeapCalls.h"

// Makes the toolkit's heap calls fail while it lives (see HeapCalls::setFailures).
class ScopedHeapFailure
{
public:
    ScopedHeapFailure(bool failAllocate, bool failReallocate, int allocationsBeforeFailure = 0,
                      int failingAllocations = -1) noexcept
    {
        HeapCalls::setFailures(failAllocate, failReallocate, allocationsBeforeFailure, failingAllocations);
    }
    // Destruction switches both failure kinds off rather than restoring earlier settings; copying
    // is deleted so only one object does this.
    ~ScopedHeapFailure() { HeapCalls::setFailures(false, false); }
    ScopedHeapFailure(const ScopedHeapFailure&) = delete;
    ScopedHeapFailure& operator=(const ScopedHeapFailure&) = delete;
};

// Counts the toolkit's heap calls made since construction.
class HeapCallCounter
{
public:
    HeapCallCounter() noexcept : start(HeapCalls::counts()) {}

    HeapCalls::Counts sinceStart() const noexcept
    {
        const HeapCalls::Counts now = HeapCalls::counts();
        HeapCalls::Counts difference;
        difference.allocations = now.allocations - start.allocations;
        difference.reallocations = now.reallocations - start.reallocations;
        difference.releases = now.releases - start.releases;
        return difference;
    }

private:
    HeapCalls::Counts start;
};
