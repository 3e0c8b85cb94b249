#pragma once

#include "dsp/ComplexFloat.h"

// In-place complex split-radix FFT for the power-of-two sizes 2 ... 32768.
//
// forward: X[k] = sum_n x[n] e^(+2 pi i n k / N), natural order in, scrambled order out.
// inverse: y[n] = sum_k Y[k] e^(-2 pi i n k / N), scrambled order in, natural order out.
// Neither scales: inverse(forward(x)) = N x. Any other size leaves the data untouched.
//
// initTables() must have returned before any transform runs; it may be called from any number of
// threads at once and builds the process-wide twiddle tables exactly once. The transforms only
// read those tables, so any number of threads may transform different arrays concurrently.
namespace SplitRadixFft
{
void initTables();
void forward(ComplexFloat* data, int size);
void inverse(ComplexFloat* data, int size);
void transform(ComplexFloat* data, int size, int inverse);
} // namespace SplitRadixFft
