#pragma once

#include "dsp/ComplexFloat.h"

// The transforms' routines, compiled twice: by SplitRadixFft.cpp for the baseline instruction set and
// by SplitRadixFftAvx2.cpp for AVX2 (which defines SPLIT_RADIX_FFT_AVX2 first). Include it in those two
// files only, after <immintrin.h>. Everything below but the shared tables has internal linkage, so each
// file keeps its own machine code and no AVX2 instruction can reach the baseline path through a merged
// inline function; for the same reason this header includes nothing from the standard library.
//
// Conjugate-pair split-radix transforms. A transform of size N is one stage over the whole array
// plus sub-transforms of sizes N/2, N/4 and N/4 on its first half, third quarter and last quarter.
// The forward direction (decimation in frequency) runs its stage first; the inverse (decimation in
// time) runs it last. Letting the recursion leave the bins where they fall gives the scrambled
// order directly, so no pass reorders data: the convolver only ever multiplies spectra position
// by position.
//
// Every value is computed by the same sequence of single-precision operations whichever form runs
// and however the work is grouped; only the order of independent operations differs. Two kinds of
// vector code do that:
// - a stage (of size 32 and up) puts consecutive k in the lanes of a vector, with the twiddles of
//   those k laid out lane by lane in advance;
// - the sub-transforms of sizes 32 and 16 (16 and 8 in small transforms) that the stages leave behind
//   run several at once, one per lane, after a transpose; their straight-line code is the scalar code,
//   instantiated on vectors.
namespace SplitRadixFft::routines
{
namespace
{
// Offsets of each size's twiddles in one static array: sizes 32 ... 512 keep a quarter circle
// (N/4 - 1 entries), sizes 1024 ... 32768 an eighth (N/8 - 1 entries) and get the rest by symmetry.
constexpr int tableEntryCount(int size)
{
    return size <= 512 ? size / 4 - 1 : size / 8 - 1;
}
constexpr int tableOffset(int size)
{
    return size == 32 ? 0 : tableOffset(size / 2) + tableEntryCount(size / 2);
}
constexpr int totalTableEntries = tableOffset(65536);
static_assert(totalTableEntries == 8301, "twiddle tables must hold 8,301 entries");

// The stages of sizes 32 ... 32768 read their twiddles from copies of the table values laid out for
// vector loads: for each block of eight consecutive k, eight real parts, then eight imaginary parts.
// Inside a block, vector slot s holds k = stageLaneOrder[s]: the order in which one AVX2 shuffle
// separates the real and imaginary parts of eight interleaved values (the order is its own inverse).
// N/4 values per size, the slots of k = 0 (and k = N/8 from 1024 on) unused.
constexpr int stageLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr int stageTwiddleOffset(int size) // in floats
{
    return size == 32 ? 0 : stageTwiddleOffset(size / 2) + size / 4;
}
constexpr int totalStageTwiddleFloats = stageTwiddleOffset(65536);
} // namespace

// Defined in SplitRadixFft.cpp. Built once by initTables(), read-only afterwards; never freed.
[[gnu::visibility("hidden")]] extern ComplexFloat twiddles[totalTableEntries];
[[gnu::visibility("hidden")]] alignas(32) extern float stageTwiddles[totalStageTwiddleFloats];
[[gnu::visibility("hidden")]] extern float c1; // cos(pi/8)
[[gnu::visibility("hidden")]] extern float s1; // sin(pi/8)
[[gnu::visibility("hidden")]] extern float h;  // cos(pi/4) = sqrt(1/2)

namespace
{
template<int size>
const ComplexFloat* tableFor() noexcept
{
    constexpr int offset = tableOffset(size);
    return twiddles + offset;
}

// ---- Vectors ---------------------------------------------------------------------------------------
// The arithmetic operators of the compiler's vector types work lane by lane, exactly as on scalars.
// `Vector` is the widest the form has, `lanes` floats; `Narrow` holds four.
using Narrow = float __attribute__((vector_size(16)));
#ifdef SPLIT_RADIX_FFT_AVX2
using Vector = float __attribute__((vector_size(32)));
#else
using Vector = Narrow;
#endif

template<typename V>
constexpr int lanesOf = static_cast<int>(sizeof(V) / sizeof(float));
constexpr int lanes = lanesOf<Vector>;

template<typename V>
inline V loadFloats(const ComplexFloat* x) noexcept
{
#ifdef SPLIT_RADIX_FFT_AVX2
    if constexpr (lanesOf<V> == 8)
        return _mm256_loadu_ps(&x->re);
    else
#endif
        return _mm_loadu_ps(&x->re);
}

template<typename V>
inline void storeFloats(ComplexFloat* x, V v) noexcept
{
#ifdef SPLIT_RADIX_FFT_AVX2
    if constexpr (lanesOf<V> == 8)
        _mm256_storeu_ps(&x->re, v);
    else
#endif
        _mm_storeu_ps(&x->re, v);
}

// A float, or that float in every lane.
template<typename Scalar>
inline Scalar splat(float value) noexcept
{
    if constexpr (lanesOf<Scalar> == 1)
        return value;
#ifdef SPLIT_RADIX_FFT_AVX2
    else if constexpr (lanesOf<Scalar> == 8)
        return _mm256_set1_ps(value);
#endif
    else
        return _mm_set1_ps(value);
}

// A complex value whose parts are vectors: lane l of both parts is one complex value.
template<typename V>
struct ComplexOf
{
    V re;
    V im;
};
using ComplexVector = ComplexOf<Vector>;

// ---- Butterflies ---------------------------------------------------------------------------------
// One butterfly of a stage of size N at index k: a0..a3 are x[k], x[k + N/4], x[k + N/2] and
// x[k + 3N/4], (wr, wi) = w_N^k. Every stage and every straight-line routine uses these formulas,
// on ComplexFloat or on ComplexVector.

template<typename Complex, typename Scalar>
inline void forwardButterfly(Complex& a0, Complex& a1, Complex& a2, Complex& a3, Scalar wr,
                             Scalar wi) noexcept
{
    const Scalar dr = a0.re - a2.re, di = a0.im - a2.im;
    const Scalar er = a1.re - a3.re, ei = a1.im - a3.im;
    a0.re = a0.re + a2.re;
    a0.im = a0.im + a2.im;
    a1.re = a1.re + a3.re;
    a1.im = a1.im + a3.im;
    const Scalar ur = dr - ei, ui = di + er; // u = (a0 - a2) + i (a1 - a3)
    const Scalar vr = dr + ei, vi = di - er; // v = (a0 - a2) - i (a1 - a3)
    a2.re = ur * wr - ui * wi;               // u w
    a2.im = ur * wi + ui * wr;
    a3.re = vr * wr + vi * wi; // v conj(w)
    a3.im = vi * wr - vr * wi;
}

// k = 0: w = 1, no multiplication.
template<typename Complex>
inline void forwardButterflyUnit(Complex& a0, Complex& a1, Complex& a2, Complex& a3) noexcept
{
    const auto dr = a0.re - a2.re, di = a0.im - a2.im;
    const auto er = a1.re - a3.re, ei = a1.im - a3.im;
    a0.re = a0.re + a2.re;
    a0.im = a0.im + a2.im;
    a1.re = a1.re + a3.re;
    a1.im = a1.im + a3.im;
    a2.re = dr - ei;
    a2.im = di + er;
    a3.re = dr + ei;
    a3.im = di - er;
}

// k = N/8: w = (h, h), so the product with (1 + i) sqrt(1/2) is a sum and a difference scaled by h.
template<typename Complex>
inline void forwardButterflyEighth(Complex& a0, Complex& a1, Complex& a2, Complex& a3) noexcept
{
    using Scalar = decltype(a0.re);
    const Scalar scale = splat<Scalar>(h);
    const Scalar dr = a0.re - a2.re, di = a0.im - a2.im;
    const Scalar er = a1.re - a3.re, ei = a1.im - a3.im;
    a0.re = a0.re + a2.re;
    a0.im = a0.im + a2.im;
    a1.re = a1.re + a3.re;
    a1.im = a1.im + a3.im;
    const Scalar ur = dr - ei, ui = di + er;
    const Scalar vr = dr + ei, vi = di - er;
    a2.re = (ur - ui) * scale;
    a2.im = (ur + ui) * scale;
    a3.re = (vr + vi) * scale;
    a3.im = (vi - vr) * scale;
}

template<typename Complex, typename Scalar>
inline void inverseButterfly(Complex& a0, Complex& a1, Complex& a2, Complex& a3, Scalar wr,
                             Scalar wi) noexcept
{
    const Scalar t1r = a2.re * wr + a2.im * wi, t1i = a2.im * wr - a2.re * wi; // t1 = a2 conj(w)
    const Scalar t2r = a3.re * wr - a3.im * wi, t2i = a3.re * wi + a3.im * wr; // t2 = a3 w
    const Scalar sr = t1r + t2r, si = t1i + t2i;
    const Scalar dr = t1r - t2r, di = t1i - t2i;
    a2.re = a0.re - sr;
    a2.im = a0.im - si;
    a0.re = a0.re + sr;
    a0.im = a0.im + si;
    a3.re = a1.re - di; // a1 + i (t1 - t2)
    a3.im = a1.im + dr;
    a1.re = a1.re + di; // a1 - i (t1 - t2)
    a1.im = a1.im - dr;
}

template<typename Complex>
inline void inverseButterflyUnit(Complex& a0, Complex& a1, Complex& a2, Complex& a3) noexcept
{
    const auto sr = a2.re + a3.re, si = a2.im + a3.im;
    const auto dr = a2.re - a3.re, di = a2.im - a3.im;
    a2.re = a0.re - sr;
    a2.im = a0.im - si;
    a0.re = a0.re + sr;
    a0.im = a0.im + si;
    a3.re = a1.re - di;
    a3.im = a1.im + dr;
    a1.re = a1.re + di;
    a1.im = a1.im - dr;
}

template<typename Complex>
inline void inverseButterflyEighth(Complex& a0, Complex& a1, Complex& a2, Complex& a3) noexcept
{
    using Scalar = decltype(a0.re);
    const Scalar scale = splat<Scalar>(h);
    const Scalar t1r = (a2.re + a2.im) * scale, t1i = (a2.im - a2.re) * scale;
    const Scalar t2r = (a3.re - a3.im) * scale, t2i = (a3.re + a3.im) * scale;
    const Scalar sr = t1r + t2r, si = t1i + t2i;
    const Scalar dr = t1r - t2r, di = t1i - t2i;
    a2.re = a0.re - sr;
    a2.im = a0.im - si;
    a0.re = a0.re + sr;
    a0.im = a0.im + si;
    a3.re = a1.re - di;
    a3.im = a1.im + dr;
    a1.re = a1.re + di;
    a1.im = a1.im - dr;
}

// ---- Straight-line routines for sizes 2 to 32 ------------------------------------------------------
// On ComplexFloat they transform one array; on ComplexVector, one array per lane.

// Size 2 serves both directions: (a, b) -> (a + b, a - b).
template<typename Complex>
inline void transform2(Complex* x) noexcept
{
    const auto ar = x[0].re, ai = x[0].im;
    x[0].re = ar + x[1].re;
    x[0].im = ai + x[1].im;
    x[1].re = ar - x[1].re;
    x[1].im = ai - x[1].im;
}

template<typename Complex>
inline void forward4(Complex* x) noexcept
{
    forwardButterflyUnit(x[0], x[1], x[2], x[3]);
    transform2(x);
}

template<typename Complex>
inline void inverse4(Complex* x) noexcept
{
    transform2(x);
    inverseButterflyUnit(x[0], x[1], x[2], x[3]);
}

template<typename Complex>
inline void forward8(Complex* x) noexcept
{
    forwardButterflyUnit(x[0], x[2], x[4], x[6]);
    forwardButterflyEighth(x[1], x[3], x[5], x[7]);
    forward4(x);
    transform2(x + 4);
    transform2(x + 6);
}

template<typename Complex>
inline void inverse8(Complex* x) noexcept
{
    inverse4(x);
    transform2(x + 4);
    transform2(x + 6);
    inverseButterflyUnit(x[0], x[2], x[4], x[6]);
    inverseButterflyEighth(x[1], x[3], x[5], x[7]);
}

template<typename Complex>
inline void forward16(Complex* x) noexcept
{
    using Scalar = decltype(x->re);
    const Scalar c = splat<Scalar>(c1), s = splat<Scalar>(s1);
    forwardButterflyUnit(x[0], x[4], x[8], x[12]);
    forwardButterfly(x[1], x[5], x[9], x[13], c, s);
    forwardButterflyEighth(x[2], x[6], x[10], x[14]);
    forwardButterfly(x[3], x[7], x[11], x[15], s, c);
    forward8(x);
    forward4(x + 8);
    forward4(x + 12);
}

template<typename Complex>
inline void inverse16(Complex* x) noexcept
{
    using Scalar = decltype(x->re);
    const Scalar c = splat<Scalar>(c1), s = splat<Scalar>(s1);
    inverse8(x);
    inverse4(x + 8);
    inverse4(x + 12);
    inverseButterflyUnit(x[0], x[4], x[8], x[12]);
    inverseButterfly(x[1], x[5], x[9], x[13], c, s);
    inverseButterflyEighth(x[2], x[6], x[10], x[14]);
    inverseButterfly(x[3], x[7], x[11], x[15], s, c);
}

// Size 32 has a quarter table: k = 0 without a twiddle, k = 1 ... 7 with entry k - 1.
template<typename Complex>
inline void forward32(Complex* x) noexcept
{
    using Scalar = decltype(x->re);
    const ComplexFloat* table = tableFor<32>();
    forwardButterflyUnit(x[0], x[8], x[16], x[24]);
    for (int k = 1; k < 8; ++k)
        forwardButterfly(x[k], x[k + 8], x[k + 16], x[k + 24], splat<Scalar>(table[k - 1].re),
                         splat<Scalar>(table[k - 1].im));
    forward16(x);
    forward8(x + 16);
    forward8(x + 24);
}

template<typename Complex>
inline void inverse32(Complex* x) noexcept
{
    using Scalar = decltype(x->re);
    const ComplexFloat* table = tableFor<32>();
    inverse16(x);
    inverse8(x + 16);
    inverse8(x + 24);
    inverseButterflyUnit(x[0], x[8], x[16], x[24]);
    for (int k = 1; k < 8; ++k)
        inverseButterfly(x[k], x[k + 8], x[k + 16], x[k + 24], splat<Scalar>(table[k - 1].re),
                         splat<Scalar>(table[k - 1].im));
}

template<int size, bool inverse, typename Complex>
inline void straightLine(Complex* x) noexcept
{
    static_assert(size == 8 || size == 16 || size == 32, "straight-line groups are of size 8, 16 or 32");
    if constexpr (size == 32 && inverse)
        inverse32(x);
    else if constexpr (size == 32)
        forward32(x);
    else if constexpr (size == 16 && inverse)
        inverse16(x);
    else if constexpr (size == 16)
        forward16(x);
    else if constexpr (inverse)
        inverse8(x);
    else
        forward8(x);
}

// ---- Stages for sizes 32 and up --------------------------------------------------------------------
// Consecutive k run in the lanes of a vector; the lane order of the twiddles matches the order in
// which the loads below separate real and imaginary parts. The stage's first k (and k = N/8 with an
// eighth table) needs no general product: it is computed on copies of its four values with its own
// formula, and those results replace what the vector code computed there.

#ifdef SPLIT_RADIX_FFT_AVX2
// Eight consecutive values: real parts in stageLaneOrder, imaginary parts likewise.
inline ComplexVector loadSeparated(const ComplexFloat* x) noexcept
{
    const Vector a = loadFloats<Vector>(x), b = loadFloats<Vector>(x + 4);
    return {_mm256_shuffle_ps(a, b, 0x88), _mm256_shuffle_ps(a, b, 0xDD)};
}
inline void storeInterleaved(ComplexFloat* x, const ComplexVector& v) noexcept
{
    storeFloats<Vector>(x, _mm256_unpacklo_ps(v.re, v.im));
    storeFloats<Vector>(x + 4, _mm256_unpackhi_ps(v.re, v.im));
}

template<bool inverse>
[[gnu::noinline]] void stageVectors(ComplexFloat* x0, ComplexFloat* x1, ComplexFloat* x2, ComplexFloat* x3,
                                    const float* w, int quarter) noexcept
{
    for (int k = 0; k < quarter; k += 8, w += 16)
    {
        ComplexVector a0 = loadSeparated(x0 + k), a1 = loadSeparated(x1 + k);
        ComplexVector a2 = loadSeparated(x2 + k), a3 = loadSeparated(x3 + k);
        const Vector wr = _mm256_load_ps(w), wi = _mm256_load_ps(w + 8);
        if constexpr (inverse)
            inverseButterfly(a0, a1, a2, a3, wr, wi);
        else
            forwardButterfly(a0, a1, a2, a3, wr, wi);
        storeInterleaved(x0 + k, a0);
        storeInterleaved(x1 + k, a1);
        storeInterleaved(x2 + k, a2);
        storeInterleaved(x3 + k, a3);
    }
}
#else
// Four consecutive values in natural order.
inline ComplexVector loadSeparated(const ComplexFloat* x) noexcept
{
    const Vector a = loadFloats<Vector>(x), b = loadFloats<Vector>(x + 2);
    return {_mm_shuffle_ps(a, b, 0x88), _mm_shuffle_ps(a, b, 0xDD)};
}
inline void storeInterleaved(ComplexFloat* x, const ComplexVector& v) noexcept
{
    storeFloats<Vector>(x, _mm_unpacklo_ps(v.re, v.im));
    storeFloats<Vector>(x + 2, _mm_unpackhi_ps(v.re, v.im));
}

template<bool inverse>
inline void stageHalfBlock(ComplexFloat* x0, ComplexFloat* x1, ComplexFloat* x2, ComplexFloat* x3, Vector wr,
                           Vector wi) noexcept
{
    ComplexVector a0 = loadSeparated(x0), a1 = loadSeparated(x1);
    ComplexVector a2 = loadSeparated(x2), a3 = loadSeparated(x3);
    if constexpr (inverse)
        inverseButterfly(a0, a1, a2, a3, wr, wi);
    else
        forwardButterfly(a0, a1, a2, a3, wr, wi);
    storeInterleaved(x0, a0);
    storeInterleaved(x1, a1);
    storeInterleaved(x2, a2);
    storeInterleaved(x3, a3);
}

template<bool inverse>
[[gnu::noinline]] void stageVectors(ComplexFloat* x0, ComplexFloat* x1, ComplexFloat* x2, ComplexFloat* x3,
                                    const float* w, int quarter) noexcept
{
    for (int k = 0; k < quarter; k += 8, w += 16)
    {
        // A block's twiddles are in stageLaneOrder: k 0, 1, 4, 5 | 2, 3, 6, 7.
        const Vector rLow = _mm_load_ps(w), rHigh = _mm_load_ps(w + 4);
        const Vector iLow = _mm_load_ps(w + 8), iHigh = _mm_load_ps(w + 12);
        stageHalfBlock<inverse>(x0 + k, x1 + k, x2 + k, x3 + k, _mm_movelh_ps(rLow, rHigh),
                                _mm_movelh_ps(iLow, iHigh));
        stageHalfBlock<inverse>(x0 + k + 4, x1 + k + 4, x2 + k + 4, x3 + k + 4, _mm_movehl_ps(rHigh, rLow),
                                _mm_movehl_ps(iHigh, iLow));
    }
}
#endif

template<bool inverse>
inline void unitButterfly(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2, ComplexFloat& a3) noexcept
{
    if constexpr (inverse)
        inverseButterflyUnit(a0, a1, a2, a3);
    else
        forwardButterflyUnit(a0, a1, a2, a3);
}

template<bool inverse>
inline void eighthButterfly(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2, ComplexFloat& a3) noexcept
{
    if constexpr (inverse)
        inverseButterflyEighth(a0, a1, a2, a3);
    else
        forwardButterflyEighth(a0, a1, a2, a3);
}

// The four values of one k, computed apart and written back after the vector code.
struct SpecialButterfly
{
    ComplexFloat* at[4];
    ComplexFloat result[4];

    void write() const noexcept
    {
        for (int q = 0; q < 4; ++q)
            *at[q] = result[q];
    }
};

// Sizes 64 to 512 take every k > 0 from the quarter table (entry k - 1); sizes 1024 and up take k < N/8
// from the eighth table, k = N/8 as (h, h) and k > N/8 from entry N/4 - k - 1 with its parts swapped.
template<int size, bool inverse>
void stage(ComplexFloat* x) noexcept
{
    constexpr int quarter = size / 4;
    ComplexFloat* const quarters[4] = {x, x + quarter, x + 2 * quarter, x + 3 * quarter};

    SpecialButterfly first{{quarters[0], quarters[1], quarters[2], quarters[3]},
                           {*quarters[0], *quarters[1], *quarters[2], *quarters[3]}};
    unitButterfly<inverse>(first.result[0], first.result[1], first.result[2], first.result[3]);
    SpecialButterfly eighth{};
    if constexpr (size >= 1024)
    {
        constexpr int k = size / 8;
        eighth = {{quarters[0] + k, quarters[1] + k, quarters[2] + k, quarters[3] + k},
                  {quarters[0][k], quarters[1][k], quarters[2][k], quarters[3][k]}};
        eighthButterfly<inverse>(eighth.result[0], eighth.result[1], eighth.result[2], eighth.result[3]);
    }

    stageVectors<inverse>(quarters[0], quarters[1], quarters[2], quarters[3],
                          stageTwiddles + stageTwiddleOffset(size), quarter);

    first.write();
    if constexpr (size >= 1024)
        eighth.write();
}

// One sub-transform of size 32, 16 or 8 on its own; size 32 runs its stage in vectors.
template<int size, bool inverse>
void oneSubTransform(ComplexFloat* x) noexcept
{
    if constexpr (size == 32 && inverse)
    {
        inverse16(x);
        inverse8(x + 16);
        inverse8(x + 24);
        stage<32, true>(x);
    }
    else if constexpr (size == 32)
    {
        stage<32, false>(x);
        forward16(x);
        forward8(x + 16);
        forward8(x + 24);
    }
    else
        straightLine<size, inverse>(x);
}

// ---- Sub-transforms of sizes 32, 16 and 8, several at once ---------------------------------------------
// A group gathers as many sub-transforms of one size as its vectors have lanes: lane l of every value
// is sub-transform l.

#ifdef SPLIT_RADIX_FFT_AVX2
// Rows in: eight floats each (four interleaved complex values); rows out: the columns.
inline void transpose(Vector (&r)[8]) noexcept
{
    const Vector t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const Vector t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const Vector t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const Vector t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const Vector u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const Vector u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const Vector u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const Vector u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}
#endif

// Rows in: four floats each (two interleaved complex values); rows out: the columns.
inline void transpose(Narrow (&r)[4]) noexcept
{
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}

template<int size, bool inverse, typename V>
[[gnu::noinline]] void groupOfStraightLines(ComplexFloat* const (&arrays)[lanesOf<V>]) noexcept
{
    // Each load or store moves lanes / 2 complex values of every sub-transform.
    constexpr int groupLanes = lanesOf<V>, valuesPerRow = groupLanes / 2;
    ComplexOf<V> values[size];
    for (int j = 0; j < size; j += valuesPerRow)
    {
        V rows[groupLanes];
        for (int l = 0; l < groupLanes; ++l)
            rows[l] = loadFloats<V>(arrays[l] + j);
        transpose(rows);
        for (int v = 0; v < valuesPerRow; ++v)
            values[j + v] = {rows[2 * v], rows[2 * v + 1]};
    }
    straightLine<size, inverse>(values);
    for (int j = 0; j < size; j += valuesPerRow)
    {
        V rows[groupLanes];
        for (int v = 0; v < valuesPerRow; ++v)
        {
            rows[2 * v] = values[j + v].re;
            rows[2 * v + 1] = values[j + v].im;
        }
        transpose(rows);
        for (int l = 0; l < groupLanes; ++l)
            storeFloats<V>(arrays[l] + j, rows[l]);
    }
}

// Groups of sub-transforms i, i + 1, ... while at least `fewest` remain. A last group with fewer
// sub-transforms than lanes fills its spare lanes with its last one, which then gets computed and
// written several times over, with the same result. Returns where it stopped.
template<int size, bool inverse, typename V>
int groupsOf(ComplexFloat* x, const int* offsets, int count, int i, int fewest) noexcept
{
    constexpr int groupLanes = lanesOf<V>;
    for (; count - i >= fewest; i += groupLanes)
    {
        ComplexFloat* arrays[groupLanes];
        for (int l = 0; l < groupLanes; ++l)
            arrays[l] = x + offsets[i + l < count ? i + l : count - 1];
        groupOfStraightLines<size, inverse, V>(arrays);
    }
    return i < count ? i : count;
}

// Full-width groups while more than half of their lanes are used, then four-lane groups down to two
// sub-transforms, then one by one.
template<int size, bool inverse>
void straightLines(ComplexFloat* x, const int* offsets, int count) noexcept
{
    int i = groupsOf<size, inverse, Vector>(x, offsets, count, 0, lanes / 2 + 1);
    i = groupsOf<size, inverse, Narrow>(x, offsets, count, i, 2);
    for (; i < count; ++i)
        oneSubTransform<size, inverse>(x + offsets[i]);
}

// Where a transform of `size` leaves its sub-transforms of sizes `largest` and largest / 2 (32 and 16,
// or 16 and 8) once its stages above `largest` have run: every node above `largest` splits.
constexpr int countOf(int leafSize, int size, int largest)
{
    return size <= largest ? (size == leafSize ? 1 : 0)
                           : countOf(leafSize, size / 2, largest) + 2 * countOf(leafSize, size / 4, largest);
}

template<int size, int largest>
struct StraightLineOffsets
{
    static constexpr int countLarge = countOf(largest, size, largest);
    static constexpr int countSmall = countOf(largest / 2, size, largest);
    int ofLarge[countLarge > 0 ? countLarge : 1];
    int ofSmall[countSmall > 0 ? countSmall : 1];

    constexpr StraightLineOffsets() : ofLarge(), ofSmall()
    {
        int foundLarge = 0, foundSmall = 0;
        collect(size, 0, foundLarge, foundSmall);
    }

private:
    constexpr void collect(int nodeSize, int at, int& foundLarge, int& foundSmall)
    {
        if (nodeSize == largest)
            ofLarge[foundLarge++] = at;
        else if (nodeSize < largest)
            ofSmall[foundSmall++] = at;
        else
        {
            collect(nodeSize / 2, at, foundLarge, foundSmall);
            collect(nodeSize / 4, at + nodeSize / 2, foundLarge, foundSmall);
            collect(nodeSize / 4, at + 3 * nodeSize / 4, foundLarge, foundSmall);
        }
    }
};

template<int size, int largest>
constexpr StraightLineOffsets<size, largest> straightLineOffsets{};

// ---- Routines for sizes 64 to 32768 --------------------------------------------------------------
// One instantiation per size and direction, with the size and its table fixed. Up to groupedSize,
// a transform runs all of its stages above the largest grouped size first (forward; last for the
// inverse) and then its sub-transforms of that size and half of it in groups; the data then fits in
// the first-level cache. Small transforms group sizes 16 and 8, which fill more lanes there. Larger
// transforms run their own stage and recurse.
constexpr int groupedSize = 4096;
constexpr int largestSmallGrouping = 128;

template<int size>
constexpr int largestGroupedFor = size <= largestSmallGrouping ? 16 : 32;

template<int size, bool inverse, int largest>
void stagesDepthFirst(ComplexFloat* x) noexcept
{
    if constexpr (!inverse)
        stage<size, false>(x);
    if constexpr (size / 2 > largest)
        stagesDepthFirst<size / 2, inverse, largest>(x);
    if constexpr (size / 4 > largest)
    {
        stagesDepthFirst<size / 4, inverse, largest>(x + size / 2);
        stagesDepthFirst<size / 4, inverse, largest>(x + 3 * size / 4);
    }
    if constexpr (inverse)
        stage<size, true>(x);
}

template<int size, bool inverse, int largest>
void straightLinesOf(ComplexFloat* x) noexcept
{
    const StraightLineOffsets<size, largest>& offsets = straightLineOffsets<size, largest>;
    straightLines<largest, inverse>(x, offsets.ofLarge, offsets.countLarge);
    straightLines<largest / 2, inverse>(x, offsets.ofSmall, offsets.countSmall);
}

template<int size, bool inverse>
void transformSized(ComplexFloat* x) noexcept
{
    if constexpr (size <= groupedSize)
    {
        constexpr int largest = largestGroupedFor<size>;
        if constexpr (inverse)
        {
            straightLinesOf<size, true, largest>(x);
            stagesDepthFirst<size, true, largest>(x);
        }
        else
        {
            stagesDepthFirst<size, false, largest>(x);
            straightLinesOf<size, false, largest>(x);
        }
    }
    else
    {
        if constexpr (!inverse)
            stage<size, false>(x);
        transformSized<size / 2, inverse>(x);
        transformSized<size / 4, inverse>(x + size / 2);
        transformSized<size / 4, inverse>(x + 3 * size / 4);
        if constexpr (inverse)
            stage<size, true>(x);
    }
}

// ---- Entry points ----------------------------------------------------------------------------------
// Any size but 2 ... 32768 leaves the data untouched.

template<bool inverse>
void transformAnySize(ComplexFloat* data, int size) noexcept
{
    switch (size)
    {
        case 2:
            transform2(data);
            break;
        case 4:
            inverse ? inverse4(data) : forward4(data);
            break;
        case 8:
            inverse ? inverse8(data) : forward8(data);
            break;
        case 16:
            inverse ? inverse16(data) : forward16(data);
            break;
        case 32:
            oneSubTransform<32, inverse>(data);
            break;
        case 64:
            transformSized<64, inverse>(data);
            break;
        case 128:
            transformSized<128, inverse>(data);
            break;
        case 256:
            transformSized<256, inverse>(data);
            break;
        case 512:
            transformSized<512, inverse>(data);
            break;
        case 1024:
            transformSized<1024, inverse>(data);
            break;
        case 2048:
            transformSized<2048, inverse>(data);
            break;
        case 4096:
            transformSized<4096, inverse>(data);
            break;
        case 8192:
            transformSized<8192, inverse>(data);
            break;
        case 16384:
            transformSized<16384, inverse>(data);
            break;
        case 32768:
            transformSized<32768, inverse>(data);
            break;
        default:
            break;
    }
}

void forwardAnySize(ComplexFloat* data, int size) noexcept
{
    transformAnySize<false>(data, size);
}

void inverseAnySize(ComplexFloat* data, int size) noexcept
{
    transformAnySize<true>(data, size);
}
} // namespace
} // namespace SplitRadixFft::routines
