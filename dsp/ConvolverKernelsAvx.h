#pragma once

#include "dsp/ComplexFloat.h"

// AVX forms of the convolver's heaviest loops, chosen at run time when the
// processor and the operating system support AVX. They compute exactly the
// values of the portable forms in ConvolverKernels.h (no fused multiply-add, the
// same operations in the same order per value).
namespace ConvolverKernelsAvx
{
// Whether the AVX forms may run on this machine; fixed for the life of the
// process.
bool isAvailable() noexcept;

void multiply(ComplexFloat* out, const ComplexFloat* x, const ComplexFloat* h, int count) noexcept;
void multiplyAccumulate(ComplexFloat* out, const ComplexFloat* x, const ComplexFloat* h, int count) noexcept;
void multiplyTwice(ComplexFloat* out, const ComplexFloat* x0, const ComplexFloat* h0, const ComplexFloat* x1,
                   const ComplexFloat* h1, int count, bool accumulate) noexcept;

// out[j] = sum over k < taps of h[k] * window[j + k] for j < length, each sum
// accumulated from k = 0 upwards in double precision and stored as a float.
void convolveWindow(const double* h, int taps, const double* window, float* out, int length) noexcept;

// Sums of products of spectra in split form; see ConvolverKernels::sumSplitProducts() and
// sumSplitProductsPair().
void sumSplitProducts(float* out, const float* const* x, const float* const* h, int terms, int bins,
                      bool accumulate) noexcept;
void sumSplitProductsPair(float* out0, float* out1, const float* const* x, const float* const* h0,
                          const float* const* h1, int terms, int bins, bool accumulate) noexcept;
} // namespace ConvolverKernelsAvx
