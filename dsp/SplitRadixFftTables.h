#pragma once

#include "dsp/ComplexFloat.h"

// Read-only view of the process-wide twiddle tables that SplitRadixFft::initTables() builds, so
// their contents can be checked. Not needed to run transforms.
namespace SplitRadixFft::detail
{
struct TwiddleTable
{
    const ComplexFloat* entries; // entry k - 1 holds w_N^k = (cos 2 pi k / N, sin 2 pi k / N)
    int count;
};

// The table of a size from 32 to 32768: N/4 - 1 entries up to 512, N/8 - 1 from 1024 on.
// Any other size gives {nullptr, 0}.
TwiddleTable twiddleTable(int size) noexcept;
} // namespace SplitRadixFft::detail
