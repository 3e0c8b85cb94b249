#pragma once

#include "dsp/ComplexFloat.h"

// The transforms are compiled twice: for the baseline x86-64 instruction set and for AVX2 without
// fused multiply-add, which performs the same single-precision operations in the same order and so
// gives the same bits. SplitRadixFft::forward() and inverse() take the AVX2 form when it is
// available; these entry points call either form directly, so that the two can be compared.
// The same rules hold as for forward() and inverse(): initTables() must have returned first.
namespace SplitRadixFft::detail
{
// Whether this processor and operating system run AVX2 code.
bool avx2Available() noexcept;

void forwardPortable(ComplexFloat* data, int size) noexcept;
void inversePortable(ComplexFloat* data, int size) noexcept;

// Only when avx2Available().
void forwardAvx2(ComplexFloat* data, int size) noexcept;
void inverseAvx2(ComplexFloat* data, int size) noexcept;
} // namespace SplitRadixFft::detail
