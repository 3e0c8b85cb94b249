/*
 * Provides AVX versions of the convolver's complex multiply, windowed convolution and
 * split-spectrum sum loops, chosen at run time. isAvailable() reports a processor check made once
 * during static initialization, and callers use the other functions only when it returns true.
 * Complex arrays are read as interleaved floats (re, im), four values per 256-bit vector, with a
 * scalar tail for the last count % 4 values. Split-form spectra hold each block of eight bins as
 * eight reals followed by eight imaginaries, one vector each. Builds for other processors get the
 * same functions, but they do nothing and isAvailable() returns false.
 */
#include "dsp/ConvolverKernelsAvx.h"

#include "dsp/ConvolverKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZELT_AVX_KERNELS 1
// Compiles only the marked functions for AVX, so the file needs no AVX compiler flag; running one
// on a processor without AVX would execute unsupported instructions, hence the isAvailable()
// check.
#define ZELT_TARGET_AVX __attribute__((target("avx")))
#endif

namespace ConvolverKernelsAvx
{
#if defined(ZELT_AVX_KERNELS)
namespace
{
bool detectAvx() noexcept
{
    // The CPU data is set up explicitly because detectAvx() runs from a static initializer, which
    // may come before the runtime has done so.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

// Computed once when the program loads, so isAvailable() is a plain read with no further processor
// queries.
const bool avxAvailable = detectAvx();

// Four complex products (a + ib)(c + id) = (ac - bd) + i(ad + bc) in the lanes
// (re, im, ...): addsub subtracts in the real lanes and adds in the imaginary
// ones.
ZELT_TARGET_AVX inline __m256 complexProducts(__m256 x, __m256 h) noexcept
{
    // With x = (xr0, xi0, xr1, xi1, ...), realParts is (xr0, xr0, xr1, xr1, ...), imaginaryParts
    // is (xi0, xi0, xi1, xi1, ...) and swapped is h with each (re, im) pair exchanged, so the two
    // products per value are (xr·hr, xr·hi) and (xi·hi, xi·hr).
    const __m256 realParts = _mm256_moveldup_ps(x);
    const __m256 imaginaryParts = _mm256_movehdup_ps(x);
    const __m256 swapped = _mm256_permute_ps(h, 0xB1);
    return _mm256_addsub_ps(_mm256_mul_ps(realParts, h), _mm256_mul_ps(imaginaryParts, swapped));
}

// The last count % 4 values, one at a time with the scalar formulas.
inline void multiplyRest(ComplexFloat* out, const ComplexFloat* x, const ComplexFloat* h, int from, int count,
                         bool accumulate) noexcept
{
    // Keeps the operand order of complexProducts(): real = re·re − im·im and imaginary = re·im +
    // im·re.
    for (int i = from; i < count; ++i)
    {
        const float re = x[i].re * h[i].re - x[i].im * h[i].im;
        const float im = x[i].re * h[i].im + x[i].im * h[i].re;
        out[i].re = accumulate ? out[i].re + re : re;
        out[i].im = accumulate ? out[i].im + im : im;
    }
}
} // namespace

bool isAvailable() noexcept
{
    return avxAvailable;
}

ZELT_TARGET_AVX void multiply(ComplexFloat* out, const ComplexFloat* x, const ComplexFloat* h,
                              int count) noexcept
{
    // Value i starts at float 2·i, so one 8-float vector spans four values. With count = 10 the
    // loop covers values 0 to 7 and multiplyRest() covers 8 and 9; a count below 4 goes entirely
    // to the tail, and a count of 0 or less writes nothing.
    auto* o = reinterpret_cast<float*>(out);
    const auto* xs = reinterpret_cast<const float*>(x);
    const auto* hs = reinterpret_cast<const float*>(h);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_ps(o + 2 * i,
                         complexProducts(_mm256_loadu_ps(xs + 2 * i), _mm256_loadu_ps(hs + 2 * i)));
    multiplyRest(out, x, h, i, count, false);
}

ZELT_TARGET_AVX void multiplyAccumulate(ComplexFloat* out, const ComplexFloat* x, const ComplexFloat* h,
                                        int count) noexcept
{
    auto* o = reinterpret_cast<float*>(out);
    const auto* xs = reinterpret_cast<const float*>(x);
    const auto* hs = reinterpret_cast<const float*>(h);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m256 product = complexProducts(_mm256_loadu_ps(xs + 2 * i), _mm256_loadu_ps(hs + 2 * i));
        // out[i] becomes out[i] + x[i]·h[i], with the old value loaded before the store; the tail
        // keeps this by passing accumulate as true.
        _mm256_storeu_ps(o + 2 * i, _mm256_add_ps(_mm256_loadu_ps(o + 2 * i), product));
    }
    multiplyRest(out, x, h, i, count, true);
}

ZELT_TARGET_AVX void multiplyTwice(ComplexFloat* out, const ComplexFloat* x0, const ComplexFloat* h0,
                                   const ComplexFloat* x1, const ComplexFloat* h1, int count,
                                   bool accumulate) noexcept
{
    auto* o = reinterpret_cast<float*>(out);
    const auto* a = reinterpret_cast<const float*>(x0);
    const auto* b = reinterpret_cast<const float*>(h0);
    const auto* c = reinterpret_cast<const float*>(x1);
    const auto* d = reinterpret_cast<const float*>(h1);
    int i = 0;
    if (accumulate)
        for (; i + 4 <= count; i += 4)
        {
            const __m256 first =
                _mm256_add_ps(_mm256_loadu_ps(o + 2 * i),
                              complexProducts(_mm256_loadu_ps(a + 2 * i), _mm256_loadu_ps(b + 2 * i)));
            _mm256_storeu_ps(o + 2 * i, _mm256_add_ps(first, complexProducts(_mm256_loadu_ps(c + 2 * i),
                                                                             _mm256_loadu_ps(d + 2 * i))));
        }
    else
        for (; i + 4 <= count; i += 4)
            _mm256_storeu_ps(
                o + 2 * i,
                _mm256_add_ps(complexProducts(_mm256_loadu_ps(a + 2 * i), _mm256_loadu_ps(b + 2 * i)),
                              complexProducts(_mm256_loadu_ps(c + 2 * i), _mm256_loadu_ps(d + 2 * i))));
    // The tail rebuilds the vector order (out + x0·h0) + x1·h1 or x0·h0 + x1·h1: the first call
    // writes or adds x0·h0, and the second always adds x1·h1 on top, so the two calls must stay in
    // this order.
    multiplyRest(out, x0, h0, i, count, accumulate);
    multiplyRest(out, x1, h1, i, count, true);
}

ZELT_TARGET_AVX void convolveWindow(const double* h, int taps, const double* window, float* out,
                                    int length) noexcept
{
    // window must hold at least length + taps − 1 doubles, since output j reads window[j] to
    // window[j + taps − 1]. With length = 45 the blocks cover outputs 0–31 and 32–39 and the
    // scalar loop covers 40–44. Each output's sum starts at zero and adds taps from k = 0 upward
    // whatever block it falls in; taps of 0 writes zeros.
    int j = 0;
    // Thirty-two outputs at a time: eight independent sums of four in flight.
    for (; j + 32 <= length; j += 32)
    {
        // sums[lane] holds outputs j + 4·lane to j + 4·lane + 3; separate registers let the eight
        // additions per tap proceed without waiting on one another.
        __m256d sums[8];
        for (__m256d& sum : sums)
            sum = _mm256_setzero_pd();
        for (int k = 0; k < taps; ++k)
        {
            const __m256d tap = _mm256_broadcast_sd(h + k);
            const double* w = window + j + k;
            for (int lane = 0; lane < 8; ++lane)
                sums[lane] = _mm256_add_pd(sums[lane], _mm256_mul_pd(tap, _mm256_loadu_pd(w + 4 * lane)));
        }
        for (int lane = 0; lane < 8; ++lane)
            _mm_storeu_ps(out + j + 4 * lane, _mm256_cvtpd_ps(sums[lane]));
    }
    for (; j + 8 <= length; j += 8)
    {
        __m256d low = _mm256_setzero_pd();
        __m256d high = _mm256_setzero_pd();
        for (int k = 0; k < taps; ++k)
        {
            const __m256d tap = _mm256_broadcast_sd(h + k);
            low = _mm256_add_pd(low, _mm256_mul_pd(tap, _mm256_loadu_pd(window + j + k)));
            high = _mm256_add_pd(high, _mm256_mul_pd(tap, _mm256_loadu_pd(window + j + k + 4)));
        }
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(low));
        _mm_storeu_ps(out + j + 4, _mm256_cvtpd_ps(high));
    }
    for (; j < length; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += h[k] * window[j + k];
        out[j] = static_cast<float>(sum);
    }
}

// ConvolverKernels::Portable::sumSplitProducts(): the same operations in the same order.
// Portable::sumSplitProducts() for processors with AVX: the same operations in the same order.
ZELT_TARGET_AVX void sumSplitProducts(float* __restrict out, const float* const* x, const float* const* h,
                                      int terms, int bins, bool accumulate) noexcept
{
    // One __m256 holds eight floats, exactly the reals or the imaginaries of one block, which
    // every load below assumes.
    static_assert(ConvolverKernels::splitWidth == 8, "one AVX vector per half block");
    // Block block starts at float 2·block: reals at 2·block to 2·block + 7, imaginaries at 2·block
    // + 8 to 2·block + 15. Each bin gets out, or zero, plus a·c − b·d and a·d + b·c for terms t =
    // 0 upward; terms of 0 leaves out unchanged or zeroes it. Being __restrict, out must not
    // overlap any x[t] or h[t].
    int block = 0;
    // Two blocks at a time keep four independent sums in flight.
    for (; block + 2 * ConvolverKernels::splitWidth <= bins; block += 2 * ConvolverKernels::splitWidth)
    {
        float* o = out + 2 * block;
        // sums[2·b] and sums[2·b + 1] are the reals and imaginaries of block b of the pair; block
        // 1 starts 16 floats after block 0.
        __m256 sums[4];
        for (int v = 0; v < 4; ++v)
            sums[v] = accumulate ? _mm256_loadu_ps(o + 8 * v) : _mm256_setzero_ps();
        for (int t = 0; t < terms; ++t)
        {
            const float* xs = x[t] + 2 * block;
            const float* hs = h[t] + 2 * block;
            for (int b = 0; b < 2; ++b)
            {
                const __m256 a = _mm256_loadu_ps(xs + 16 * b);
                const __m256 bi = _mm256_loadu_ps(xs + 16 * b + 8);
                const __m256 c = _mm256_loadu_ps(hs + 16 * b);
                const __m256 d = _mm256_loadu_ps(hs + 16 * b + 8);
                sums[2 * b] =
                    _mm256_add_ps(sums[2 * b], _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(bi, d)));
                sums[2 * b + 1] =
                    _mm256_add_ps(sums[2 * b + 1], _mm256_add_ps(_mm256_mul_ps(a, d), _mm256_mul_ps(bi, c)));
            }
        }
        for (int v = 0; v < 4; ++v)
            _mm256_storeu_ps(o + 8 * v, sums[v]);
    }
    // With bins = 40 the pair loop covers bins 0–31 and this loop 32–39; a bins that is not a
    // multiple of eight still reads and writes a whole final block.
    for (; block < bins; block += ConvolverKernels::splitWidth)
    {
        float* o = out + 2 * block;
        __m256 sumRe = accumulate ? _mm256_loadu_ps(o) : _mm256_setzero_ps();
        __m256 sumIm = accumulate ? _mm256_loadu_ps(o + 8) : _mm256_setzero_ps();
        for (int t = 0; t < terms; ++t)
        {
            const __m256 a = _mm256_loadu_ps(x[t] + 2 * block);
            const __m256 bi = _mm256_loadu_ps(x[t] + 2 * block + 8);
            const __m256 c = _mm256_loadu_ps(h[t] + 2 * block);
            const __m256 d = _mm256_loadu_ps(h[t] + 2 * block + 8);
            sumRe = _mm256_add_ps(sumRe, _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(bi, d)));
            sumIm = _mm256_add_ps(sumIm, _mm256_add_ps(_mm256_mul_ps(a, d), _mm256_mul_ps(bi, c)));
        }
        _mm256_storeu_ps(o, sumRe);
        _mm256_storeu_ps(o + 8, sumIm);
    }
}

// ConvolverKernels::Portable::sumSplitProductsPair(): the same operations in the same order.
ZELT_TARGET_AVX void sumSplitProductsPair(float* __restrict out0, float* __restrict out1,
                                          const float* const* x, const float* const* h0,
                                          const float* const* h1, int terms, int bins,
                                          bool accumulate) noexcept
{
    // Each x block is loaded once per term and used against both h0[t] and h1[t]; per bin the
    // arithmetic and its order match sumSplitProducts(). Both outputs are __restrict, so they must
    // not overlap each other or any input.
    for (int block = 0; block < bins; block += ConvolverKernels::splitWidth)
    {
        const int re = 2 * block;
        const int im = re + ConvolverKernels::splitWidth;
        __m256 sums[4];
        sums[0] = accumulate ? _mm256_loadu_ps(out0 + re) : _mm256_setzero_ps();
        sums[1] = accumulate ? _mm256_loadu_ps(out0 + im) : _mm256_setzero_ps();
        sums[2] = accumulate ? _mm256_loadu_ps(out1 + re) : _mm256_setzero_ps();
        sums[3] = accumulate ? _mm256_loadu_ps(out1 + im) : _mm256_setzero_ps();
        for (int t = 0; t < terms; ++t)
        {
            const __m256 a = _mm256_loadu_ps(x[t] + re);
            const __m256 b = _mm256_loadu_ps(x[t] + im);
            const float* const hs[2] = {h0[t], h1[t]};
            for (int o = 0; o < 2; ++o)
            {
                const __m256 c = _mm256_loadu_ps(hs[o] + re);
                const __m256 d = _mm256_loadu_ps(hs[o] + im);
                sums[2 * o] =
                    _mm256_add_ps(sums[2 * o], _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, d)));
                sums[2 * o + 1] =
                    _mm256_add_ps(sums[2 * o + 1], _mm256_add_ps(_mm256_mul_ps(a, d), _mm256_mul_ps(b, c)));
            }
        }
        _mm256_storeu_ps(out0 + re, sums[0]);
        _mm256_storeu_ps(out0 + im, sums[1]);
        _mm256_storeu_ps(out1 + re, sums[2]);
        _mm256_storeu_ps(out1 + im, sums[3]);
    }
}
#else
// Callers that check isAvailable() never reach the empty functions below, which write nothing.
bool isAvailable() noexcept
{
    return false;
}
void multiply(ComplexFloat*, const ComplexFloat*, const ComplexFloat*, int) noexcept
{
}
void multiplyAccumulate(ComplexFloat*, const ComplexFloat*, const ComplexFloat*, int) noexcept
{
}
void multiplyTwice(ComplexFloat*, const ComplexFloat*, const ComplexFloat*, const ComplexFloat*,
                   const ComplexFloat*, int, bool) noexcept
{
}
void convolveWindow(const double*, int, const double*, float*, int) noexcept
{
}
void sumSplitProducts(float*, const float* const*, const float* const*, int, int, bool) noexcept
{
}
void sumSplitProductsPair(float*, float*, const float* const*, const float* const*, const float* const*, int,
                          int, bool) noexcept
{
}
#endif
} // namespace ConvolverKernelsAvx
