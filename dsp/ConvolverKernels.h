#pragma once

#include "dsp/ComplexFloat.h"
#include "dsp/ConvolverKernelsAvx.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The inner loops of the convolver: plain loops over restrict pointers that the
// compiler vectorises, and SSE2 forms where it does not do so well on
// interleaved complex data. Each one computes exactly what its scalar
// description says, value by value, in the stated precision; vectorising
// changes no result.
namespace ConvolverKernels
{
// The largest float that is not above 1e-12: for a float v, |v| > 1e-12
// (compared in double) holds exactly when |v| > silentLevel, so the test can
// stay in single precision.
constexpr float silentLevel = 0x1.197998p-40f;

// The flush rule on the bit pattern: zero for a biased exponent below 73 (|x| <
// 2^-54) or of 255 (infinity, NaN), the pattern unchanged otherwise. Integer
// operations only, so that loops over it vectorise.
inline std::uint32_t flushTinyBits(std::uint32_t bits) noexcept
{
    const auto biasedExponentPlusOne = static_cast<std::int32_t>((bits + 0x800000u) & 0x7F800000u);
    return biasedExponentPlusOne < 0x25000000 ? 0u : bits;
}

// Zero for |x| < 2^-54, infinities and NaNs; x otherwise. Keeps denormal
// arithmetic and non-finite values out of the transforms.
inline float flushTiny(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = flushTinyBits(bits);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// Bits of silentLevel: for a finite float, |v| > silentLevel exactly when its
// bits without the sign, read as an integer, exceed these.
inline std::int32_t silentLevelBits() noexcept
{
    std::int32_t bits;
    std::memcpy(&bits, &silentLevel, sizeof bits);
    return bits;
}

// block[j] = (flushTiny(real[j]), flushTiny(imaginary[j])) for j < count;
// returns whether any written value exceeds silentLevel in magnitude.
inline bool packPair(ComplexFloat* __restrict block, const float* __restrict real,
                     const float* __restrict imaginary, int count) noexcept
{
    int j = 0;
    bool loud = false;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(0x800000);
    const __m128i exponentMask = _mm_set1_epi32(0x7F800000);
    const __m128i smallestKept = _mm_set1_epi32(0x25000000 - 1);
    const __m128i magnitudeMask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i level = _mm_set1_epi32(silentLevelBits());
    const auto flush = [&](__m128i bits)
    {
        const __m128i exponent = _mm_and_si128(_mm_add_epi32(bits, one), exponentMask);
        return _mm_and_si128(bits, _mm_cmpgt_epi32(exponent, smallestKept));
    };
    __m128i loudLanes = _mm_setzero_si128();
    auto* out = reinterpret_cast<float*>(block);
    for (; j + 4 <= count; j += 4)
    {
        const __m128i re = flush(_mm_castps_si128(_mm_loadu_ps(real + j)));
        const __m128i im = flush(_mm_castps_si128(_mm_loadu_ps(imaginary + j)));
        loudLanes = _mm_or_si128(loudLanes, _mm_cmpgt_epi32(_mm_and_si128(re, magnitudeMask), level));
        loudLanes = _mm_or_si128(loudLanes, _mm_cmpgt_epi32(_mm_and_si128(im, magnitudeMask), level));
        _mm_storeu_ps(out + 2 * j, _mm_castsi128_ps(_mm_unpacklo_epi32(re, im)));
        _mm_storeu_ps(out + 2 * j + 4, _mm_castsi128_ps(_mm_unpackhi_epi32(re, im)));
    }
    loud = _mm_movemask_epi8(loudLanes) != 0;
#endif
    for (; j < count; ++j)
    {
        block[j].re = flushTiny(real[j]);
        block[j].im = flushTiny(imaginary[j]);
        loud = loud || std::fabs(block[j].re) > silentLevel || std::fabs(block[j].im) > silentLevel;
    }
    return loud;
}

// block[j] = (flushTiny(real[j]), 0) for j < count; returns whether any value
// exceeds silentLevel.
inline bool packReal(ComplexFloat* __restrict block, const float* __restrict real, int count) noexcept
{
    int j = 0;
    bool loud = false;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(0x800000);
    const __m128i exponentMask = _mm_set1_epi32(0x7F800000);
    const __m128i smallestKept = _mm_set1_epi32(0x25000000 - 1);
    const __m128i magnitudeMask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i level = _mm_set1_epi32(silentLevelBits());
    const __m128i zero = _mm_setzero_si128();
    __m128i loudLanes = zero;
    auto* out = reinterpret_cast<float*>(block);
    for (; j + 4 <= count; j += 4)
    {
        const __m128i bits = _mm_castps_si128(_mm_loadu_ps(real + j));
        const __m128i exponent = _mm_and_si128(_mm_add_epi32(bits, one), exponentMask);
        const __m128i re = _mm_and_si128(bits, _mm_cmpgt_epi32(exponent, smallestKept));
        loudLanes = _mm_or_si128(loudLanes, _mm_cmpgt_epi32(_mm_and_si128(re, magnitudeMask), level));
        _mm_storeu_ps(out + 2 * j, _mm_castsi128_ps(_mm_unpacklo_epi32(re, zero)));
        _mm_storeu_ps(out + 2 * j + 4, _mm_castsi128_ps(_mm_unpackhi_epi32(re, zero)));
    }
    loud = _mm_movemask_epi8(loudLanes) != 0;
#endif
    for (; j < count; ++j)
    {
        block[j].re = flushTiny(real[j]);
        block[j].im = 0.0f;
        loud = loud || std::fabs(block[j].re) > silentLevel;
    }
    return loud;
}

// Whether every pair differs by at most silentLevel (difference formed in
// single precision). A NaN difference counts as differing, so a NaN on one
// channel never borrows the other's sample.
inline bool sameSamples(const float* __restrict a, const float* __restrict b, int count) noexcept
{
    unsigned differ = 0;
    for (int j = 0; j < count; ++j)
        differ |= static_cast<unsigned>(!(std::fabs(a[j] - b[j]) <= silentLevel));
    return differ == 0;
}

// The forms for any x86-64 processor (SSE2), and plain loops elsewhere.
namespace Portable
{
#if defined(__SSE2__)
// Two complex products (a + ib)(c + id) = (ac - bd) + i(ad + bc) in the lanes
// (re, im, re, im): (a, a) * (c, d) + (-b, b) * (d, c), and x + (-y) is exactly
// x - y, so every lane is the value the scalar formula gives.
inline __m128 complexProducts(__m128 x, __m128 h) noexcept
{
    const __m128 negateReal =
        _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
    const __m128 realParts = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 imaginaryParts = _mm_xor_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1)), negateReal);
    const __m128 swapped = _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_add_ps(_mm_mul_ps(realParts, h), _mm_mul_ps(imaginaryParts, swapped));
}
#endif

// out[i] = x[i] * h[i] over count complex values, (a + ib)(c + id) = (ac - bd)
// + i(ad + bc).
inline void multiply(ComplexFloat* __restrict out, const ComplexFloat* __restrict x,
                     const ComplexFloat* __restrict h, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    auto* o = reinterpret_cast<float*>(out);
    const auto* xs = reinterpret_cast<const float*>(x);
    const auto* hs = reinterpret_cast<const float*>(h);
    for (; i + 2 <= count; i += 2)
        _mm_storeu_ps(o + 2 * i, complexProducts(_mm_loadu_ps(xs + 2 * i), _mm_loadu_ps(hs + 2 * i)));
#endif
    for (; i < count; ++i)
    {
        const float a = x[i].re, b = x[i].im, c = h[i].re, d = h[i].im;
        out[i].re = a * c - b * d;
        out[i].im = a * d + b * c;
    }
}

// out[i] += x[i] * h[i] over count complex values, the product formed as in
// multiply().
inline void multiplyAccumulate(ComplexFloat* __restrict out, const ComplexFloat* __restrict x,
                               const ComplexFloat* __restrict h, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    auto* o = reinterpret_cast<float*>(out);
    const auto* xs = reinterpret_cast<const float*>(x);
    const auto* hs = reinterpret_cast<const float*>(h);
    for (; i + 2 <= count; i += 2)
    {
        const __m128 product = complexProducts(_mm_loadu_ps(xs + 2 * i), _mm_loadu_ps(hs + 2 * i));
        _mm_storeu_ps(o + 2 * i, _mm_add_ps(_mm_loadu_ps(o + 2 * i), product));
    }
#endif
    for (; i < count; ++i)
    {
        const float a = x[i].re, b = x[i].im, c = h[i].re, d = h[i].im;
        out[i].re += a * c - b * d;
        out[i].im += a * d + b * c;
    }
}

// Two products summed in one pass, in this order: out[i] = x0[i] * h0[i] +
// x1[i] * h1[i] when accumulate is false, out[i] = (out[i] + x0[i] * h0[i]) +
// x1[i] * h1[i] when it is true; the same values as two calls of multiply() /
// multiplyAccumulate(), with half the passes over out.
inline void multiplyTwice(ComplexFloat* __restrict out, const ComplexFloat* __restrict x0,
                          const ComplexFloat* __restrict h0, const ComplexFloat* __restrict x1,
                          const ComplexFloat* __restrict h1, int count, bool accumulate) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    auto* o = reinterpret_cast<float*>(out);
    const auto* a = reinterpret_cast<const float*>(x0);
    const auto* b = reinterpret_cast<const float*>(h0);
    const auto* c = reinterpret_cast<const float*>(x1);
    const auto* d = reinterpret_cast<const float*>(h1);
    if (accumulate)
        for (; i + 2 <= count; i += 2)
        {
            const __m128 first = _mm_add_ps(
                _mm_loadu_ps(o + 2 * i), complexProducts(_mm_loadu_ps(a + 2 * i), _mm_loadu_ps(b + 2 * i)));
            _mm_storeu_ps(o + 2 * i, _mm_add_ps(first, complexProducts(_mm_loadu_ps(c + 2 * i),
                                                                       _mm_loadu_ps(d + 2 * i))));
        }
    else
        for (; i + 2 <= count; i += 2)
            _mm_storeu_ps(o + 2 * i,
                          _mm_add_ps(complexProducts(_mm_loadu_ps(a + 2 * i), _mm_loadu_ps(b + 2 * i)),
                                     complexProducts(_mm_loadu_ps(c + 2 * i), _mm_loadu_ps(d + 2 * i))));
#endif
    for (; i < count; ++i)
    {
        const float firstRe = x0[i].re * h0[i].re - x0[i].im * h0[i].im;
        const float firstIm = x0[i].re * h0[i].im + x0[i].im * h0[i].re;
        const float secondRe = x1[i].re * h1[i].re - x1[i].im * h1[i].im;
        const float secondIm = x1[i].re * h1[i].im + x1[i].im * h1[i].re;
        if (accumulate)
        {
            out[i].re = (out[i].re + firstRe) + secondRe;
            out[i].im = (out[i].im + firstIm) + secondIm;
        }
        else
        {
            out[i].re = firstRe + secondRe;
            out[i].im = firstIm + secondIm;
        }
    }
}

} // namespace Portable

// out[i] = x[i] * h[i] over count complex values, (a + ib)(c + id) = (ac - bd)
// + i(ad + bc).
inline void multiply(ComplexFloat* __restrict out, const ComplexFloat* __restrict x,
                     const ComplexFloat* __restrict h, int count) noexcept
{
    if (ConvolverKernelsAvx::isAvailable())
        ConvolverKernelsAvx::multiply(out, x, h, count);
    else
        Portable::multiply(out, x, h, count);
}

// out[i] += x[i] * h[i] over count complex values, the product formed as in
// multiply().
inline void multiplyAccumulate(ComplexFloat* __restrict out, const ComplexFloat* __restrict x,
                               const ComplexFloat* __restrict h, int count) noexcept
{
    if (ConvolverKernelsAvx::isAvailable())
        ConvolverKernelsAvx::multiplyAccumulate(out, x, h, count);
    else
        Portable::multiplyAccumulate(out, x, h, count);
}

// Two products summed in one pass, in this order: out[i] = x0[i] * h0[i] +
// x1[i] * h1[i] when accumulate is false, out[i] = (out[i] + x0[i] * h0[i]) +
// x1[i] * h1[i] when it is true.
inline void multiplyTwice(ComplexFloat* __restrict out, const ComplexFloat* __restrict x0,
                          const ComplexFloat* __restrict h0, const ComplexFloat* __restrict x1,
                          const ComplexFloat* __restrict h1, int count, bool accumulate) noexcept
{
    if (ConvolverKernelsAvx::isAvailable())
        ConvolverKernelsAvx::multiplyTwice(out, x0, h0, x1, h1, count, accumulate);
    else
        Portable::multiplyTwice(out, x0, h0, x1, h1, count, accumulate);
}

// Spectra in split form: blocks of splitWidth bins, their real parts followed by their imaginary
// parts, so that complex products need no shuffling of the two within a vector.
constexpr int splitWidth = 8;

// Products of spectra in split form summed over many terms: out[i] = sum over t < terms of
// x[t][i] * h[t][i] for every bin i < bins (a multiple of splitWidth), added to out[i] when
// accumulate is true. Per bin the terms are summed in order t = 0, 1, ..., each as
// (re + (ac - bd), im + (ad + bc)) for x = a + ib and h = c + id, starting from zero or out[i].
// The sums stay in registers across the terms, so out is read and written once.
namespace Portable
{
inline void sumSplitProducts(float* __restrict out, const float* const* x, const float* const* h, int terms,
                             int bins, bool accumulate) noexcept
{
    for (int block = 0; block < bins; block += splitWidth)
    {
        const int re = 2 * block;
        const int im = re + splitWidth;
        float sumRe[splitWidth];
        float sumIm[splitWidth];
        for (int j = 0; j < splitWidth; ++j)
        {
            sumRe[j] = accumulate ? out[re + j] : 0.0f;
            sumIm[j] = accumulate ? out[im + j] : 0.0f;
        }
        for (int t = 0; t < terms; ++t)
        {
            const float* xs = x[t];
            const float* hs = h[t];
            for (int j = 0; j < splitWidth; ++j)
            {
                sumRe[j] += xs[re + j] * hs[re + j] - xs[im + j] * hs[im + j];
                sumIm[j] += xs[re + j] * hs[im + j] + xs[im + j] * hs[re + j];
            }
        }
        for (int j = 0; j < splitWidth; ++j)
        {
            out[re + j] = sumRe[j];
            out[im + j] = sumIm[j];
        }
    }
}
} // namespace Portable

// out (+)= sum over t < terms of x[t] * h[t], bin by bin, in split form; see
// Portable::sumSplitProducts().
inline void sumSplitProducts(float* __restrict out, const float* const* x, const float* const* h, int terms,
                             int bins, bool accumulate) noexcept
{
    if (ConvolverKernelsAvx::isAvailable())
        ConvolverKernelsAvx::sumSplitProducts(out, x, h, terms, bins, accumulate);
    else
        Portable::sumSplitProducts(out, x, h, terms, bins, accumulate);
}

// Two sums of products with the same x, in split form: out0 = sum over t < terms of x[t] * h0[t]
// and out1 likewise with h1, each value exactly as sumSplitProducts() gives it; x is read once
// for both.
namespace Portable
{
inline void sumSplitProductsPair(float* __restrict out0, float* __restrict out1, const float* const* x,
                                 const float* const* h0, const float* const* h1, int terms, int bins,
                                 bool accumulate) noexcept
{
    sumSplitProducts(out0, x, h0, terms, bins, accumulate);
    sumSplitProducts(out1, x, h1, terms, bins, accumulate);
}
} // namespace Portable

// See Portable::sumSplitProductsPair().
inline void sumSplitProductsPair(float* __restrict out0, float* __restrict out1, const float* const* x,
                                 const float* const* h0, const float* const* h1, int terms, int bins,
                                 bool accumulate) noexcept
{
    if (ConvolverKernelsAvx::isAvailable())
        ConvolverKernelsAvx::sumSplitProductsPair(out0, out1, x, h0, h1, terms, bins, accumulate);
    else
        Portable::sumSplitProductsPair(out0, out1, x, h0, h1, terms, bins, accumulate);
}

// Overlap-add of count values of an inverse-transformed block whose second half
// starts `distance` values on, reading the real (part 0) or imaginary (part 1)
// half of each: out[j] = block[j] + tail[j], tail[j] = block[distance + j]. A
// null out (its buffer could not grow) still advances the tail.
inline void overlapAdd(float* __restrict out, float* __restrict tail, const ComplexFloat* __restrict block,
                       int part, int count, int distance) noexcept
{
    const float* values = &block[0].re + part;
    const float* later = values + 2 * static_cast<std::ptrdiff_t>(distance);
    if (out != nullptr)
        for (int j = 0; j < count; ++j)
            out[j] = values[2 * j] + tail[j];
    for (int j = 0; j < count; ++j)
        tail[j] = later[2 * j];
}

namespace Portable
{
// out[j] = sum over k < taps of h[k] * window[j + k] for j < length, each sum
// accumulated from k = 0 upwards in double precision and stored as a float.
inline void convolveWindow(const double* __restrict h, int taps, const double* __restrict window,
                           float* __restrict out, int length) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    // Sixteen outputs at a time keep eight independent sums in flight.
    for (; j + 16 <= length; j += 16)
    {
        __m128d sums[8];
        for (__m128d& sum : sums)
            sum = _mm_setzero_pd();
        for (int k = 0; k < taps; ++k)
        {
            const __m128d tap = _mm_set1_pd(h[k]);
            const double* w = window + j + k;
            for (int lane = 0; lane < 8; ++lane)
                sums[lane] = _mm_add_pd(sums[lane], _mm_mul_pd(tap, _mm_loadu_pd(w + 2 * lane)));
        }
        for (int lane = 0; lane < 8; lane += 2)
            _mm_storeu_ps(out + j + 2 * lane,
                          _mm_movelh_ps(_mm_cvtpd_ps(sums[lane]), _mm_cvtpd_ps(sums[lane + 1])));
    }
#endif
    for (; j < length; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += h[k] * window[j + k];
        out[j] = static_cast<float>(sum);
    }
}
} // namespace Portable

// out[j] = sum over k < taps of reversed[k] * x[j + k], products and sums in
// double precision, each output accumulated from k = 0 upwards whatever the
// block size, so that the result of a sample does not depend on how the input
// was cut into blocks.
inline void convolveDirect(const float* __restrict reversed, int taps, const float* __restrict x,
                           float* __restrict out, int count) noexcept
{
    constexpr int maxFastTaps = 128;
    constexpr int chunk = 256;
    if (taps > maxFastTaps)
    {
        for (int j = 0; j < count; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < taps; ++k)
                sum += static_cast<double>(reversed[k]) * static_cast<double>(x[j + k]);
            out[j] = static_cast<float>(sum);
        }
        return;
    }

    // The taps and a chunk of input are converted to double once, so that the
    // inner loops are plain double multiply-adds.
    double h[maxFastTaps];
    double window[maxFastTaps + chunk];
    for (int k = 0; k < taps; ++k)
        h[k] = static_cast<double>(reversed[k]);
    const bool avx = ConvolverKernelsAvx::isAvailable();
    for (int start = 0; start < count; start += chunk)
    {
        const int length = count - start < chunk ? count - start : chunk;
        for (int i = 0; i < length + taps - 1; ++i)
            window[i] = static_cast<double>(x[start + i]);
        if (avx)
            ConvolverKernelsAvx::convolveWindow(h, taps, window, out + start, length);
        else
            Portable::convolveWindow(h, taps, window, out + start, length);
    }
}
} // namespace ConvolverKernels
