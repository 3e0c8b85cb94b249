#pragma once

#include "dsp/ComplexFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The inner loops of the convolver: plain loops over restrict pointers that the compiler
// vectorises, and SSE2 forms where it does not do so well on interleaved complex data. Each one
// computes exactly what its scalar description says, value by value, in the stated precision;
// vectorising changes no result.
namespace SpectrumKernels
{
// The largest float that is not above 1e-12: for a float v, |v| > 1e-12 (compared in double) holds
// exactly when |v| > silentLevel, so the test can stay in single precision.
constexpr float silentLevel = 0x1.197998p-40f;

// The flush rule on the bit pattern: zero for a biased exponent below 73 (|x| < 2^-54) or of 255
// (infinity, NaN), the pattern unchanged otherwise. Integer operations only, so that loops over it
// vectorise.
inline std::uint32_t flushTinyBits(std::uint32_t bits) noexcept
{
    const auto biasedExponentPlusOne = static_cast<std::int32_t>((bits + 0x800000u) & 0x7F800000u);
    return biasedExponentPlusOne < 0x25000000 ? 0u : bits;
}

// Zero for |x| < 2^-54, infinities and NaNs; x otherwise. Keeps denormal arithmetic and
// non-finite values out of the transforms.
inline float flushTiny(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = flushTinyBits(bits);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// Bits of silentLevel: for a finite float, |v| > silentLevel exactly when its bits without the
// sign, read as an integer, exceed these.
inline std::int32_t silentLevelBits() noexcept
{
    std::int32_t bits;
    std::memcpy(&bits, &silentLevel, sizeof bits);
    return bits;
}

// block[j] = (flushTiny(real[j]), flushTiny(imaginary[j])) for j < count; returns whether any
// written value exceeds silentLevel in magnitude.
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

// block[j] = (flushTiny(real[j]), 0) for j < count; returns whether any value exceeds silentLevel.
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

// Whether every pair differs by at most silentLevel (difference formed in single precision). A NaN
// difference counts as differing, so a NaN on one channel never borrows the other's sample.
inline bool sameSamples(const float* __restrict a, const float* __restrict b, int count) noexcept
{
    unsigned differ = 0;
    for (int j = 0; j < count; ++j)
        differ |= static_cast<unsigned>(!(std::fabs(a[j] - b[j]) <= silentLevel));
    return differ == 0;
}

#if defined(__SSE2__)
// Two complex products (a + ib)(c + id) = (ac - bd) + i(ad + bc) in the lanes (re, im, re, im):
// (a, a) * (c, d) + (-b, b) * (d, c), and x + (-y) is exactly x - y, so every lane is the value
// the scalar formula gives.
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

// out[i] = x[i] * h[i] over count complex values, (a + ib)(c + id) = (ac - bd) + i(ad + bc).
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

// out[i] += x[i] * h[i] over count complex values, the product formed as in multiply().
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

// Overlap-add of one inverse-transformed block of 2 * count values, reading the real (part 0) or
// imaginary (part 1) half of each: out[j] = block[j] + tail[j], tail[j] = block[count + j]. A null
// out (its buffer could not grow) still advances the tail.
inline void overlapAdd(float* __restrict out, float* __restrict tail, const ComplexFloat* __restrict block,
                       int part, int count) noexcept
{
    const float* values = &block[0].re + part;
    const float* later = values + 2 * count;
    if (out != nullptr)
        for (int j = 0; j < count; ++j)
            out[j] = values[2 * j] + tail[j];
    for (int j = 0; j < count; ++j)
        tail[j] = later[2 * j];
}

// out[j] = sum over k < taps of reversed[k] * x[j + k], products and sums in double precision,
// taps accumulated in increasing k for every output whatever the block size.
inline void convolveDirect(const float* __restrict reversed, int taps, const float* __restrict x,
                           float* __restrict out, int count) noexcept
{
    constexpr int group = 8;
    int j = 0;
    for (; j + group <= count; j += group)
    {
        double sums[group] = {};
        for (int k = 0; k < taps; ++k)
        {
            const double tap = reversed[k];
            const float* window = x + j + k;
            for (int i = 0; i < group; ++i)
                sums[i] += tap * static_cast<double>(window[i]);
        }
        for (int i = 0; i < group; ++i)
            out[j + i] = static_cast<float>(sums[i]);
    }
    for (; j < count; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += static_cast<double>(reversed[k]) * static_cast<double>(x[j + k]);
        out[j] = static_cast<float>(sum);
    }
}
} // namespace SpectrumKernels
