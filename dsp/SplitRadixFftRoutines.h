#pragma once

#include "dsp/ComplexFloat.h"

// The transforms' routines, compiled twice: by SplitRadixFft.cpp for the baseline instruction set and
// by SplitRadixFftAvx2.cpp for AVX2. Include it in those two files only. Everything below but the
// shared tables has internal linkage, so each file keeps its own machine code and no AVX2 instruction
// can reach the baseline path through a merged inline function; for the same reason this header
// includes nothing from the standard library.
//
// Conjugate-pair split-radix transforms. A transform of size N is one stage over the whole array
// plus sub-transforms of sizes N/2, N/4 and N/4 on its first half, third quarter and last quarter.
// The forward direction (decimation in frequency) runs its stage first; the inverse (decimation in
// time) runs it last. Letting the recursion leave the bins where they fall gives the scrambled
// order directly, so no pass reorders data: the convolver only ever multiplies spectra position
// by position.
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
} // namespace

// Defined in SplitRadixFft.cpp. Built once by initTables(), read-only afterwards; never freed. The
// tables sit between two spare entries, so that the first lane of a stage block may read one entry
// beyond its table's ends (see the stages below) without leaving this array.
[[gnu::visibility("hidden")]] extern ComplexFloat twiddleStorage[1 + totalTableEntries + 1];
[[gnu::visibility("hidden")]] extern float c1; // cos(pi/8)
[[gnu::visibility("hidden")]] extern float s1; // sin(pi/8)
[[gnu::visibility("hidden")]] extern float h;  // cos(pi/4) = sqrt(1/2)

namespace
{
constexpr ComplexFloat* twiddles = twiddleStorage + 1;

template<int size>
const ComplexFloat* tableFor() noexcept
{
    constexpr int offset = tableOffset(size);
    return twiddles + offset;
}

// ---- Butterflies ---------------------------------------------------------------------------------
// One butterfly of a stage of size N at index k: a0..a3 are x[k], x[k + N/4], x[k + N/2] and
// x[k + 3N/4], (wr, wi) = w_N^k. Every stage and every straight-line routine uses these formulas.

inline void forwardButterfly(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2, ComplexFloat& a3, float wr,
                             float wi) noexcept
{
    const float dr = a0.re - a2.re, di = a0.im - a2.im;
    const float er = a1.re - a3.re, ei = a1.im - a3.im;
    a0.re += a2.re;
    a0.im += a2.im;
    a1.re += a3.re;
    a1.im += a3.im;
    const float ur = dr - ei, ui = di + er; // u = (a0 - a2) + i (a1 - a3)
    const float vr = dr + ei, vi = di - er; // v = (a0 - a2) - i (a1 - a3)
    a2.re = ur * wr - ui * wi;              // u w
    a2.im = ur * wi + ui * wr;
    a3.re = vr * wr + vi * wi; // v conj(w)
    a3.im = vi * wr - vr * wi;
}

// k = 0: w = 1, no multiplication.
inline void forwardButterflyUnit(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2,
                                 ComplexFloat& a3) noexcept
{
    const float dr = a0.re - a2.re, di = a0.im - a2.im;
    const float er = a1.re - a3.re, ei = a1.im - a3.im;
    a0.re += a2.re;
    a0.im += a2.im;
    a1.re += a3.re;
    a1.im += a3.im;
    a2.re = dr - ei;
    a2.im = di + er;
    a3.re = dr + ei;
    a3.im = di - er;
}

// k = N/8: w = (h, h), so the product with (1 + i) sqrt(1/2) is a sum and a difference scaled by h.
inline void forwardButterflyEighth(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2,
                                   ComplexFloat& a3) noexcept
{
    const float dr = a0.re - a2.re, di = a0.im - a2.im;
    const float er = a1.re - a3.re, ei = a1.im - a3.im;
    a0.re += a2.re;
    a0.im += a2.im;
    a1.re += a3.re;
    a1.im += a3.im;
    const float ur = dr - ei, ui = di + er;
    const float vr = dr + ei, vi = di - er;
    a2.re = (ur - ui) * h;
    a2.im = (ur + ui) * h;
    a3.re = (vr + vi) * h;
    a3.im = (vi - vr) * h;
}

inline void inverseButterfly(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2, ComplexFloat& a3, float wr,
                             float wi) noexcept
{
    const float t1r = a2.re * wr + a2.im * wi, t1i = a2.im * wr - a2.re * wi; // t1 = a2 conj(w)
    const float t2r = a3.re * wr - a3.im * wi, t2i = a3.re * wi + a3.im * wr; // t2 = a3 w
    const float sr = t1r + t2r, si = t1i + t2i;
    const float dr = t1r - t2r, di = t1i - t2i;
    a2.re = a0.re - sr;
    a2.im = a0.im - si;
    a0.re += sr;
    a0.im += si;
    a3.re = a1.re - di; // a1 + i (t1 - t2)
    a3.im = a1.im + dr;
    a1.re += di; // a1 - i (t1 - t2)
    a1.im -= dr;
}

inline void inverseButterflyUnit(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2,
                                 ComplexFloat& a3) noexcept
{
    const float sr = a2.re + a3.re, si = a2.im + a3.im;
    const float dr = a2.re - a3.re, di = a2.im - a3.im;
    a2.re = a0.re - sr;
    a2.im = a0.im - si;
    a0.re += sr;
    a0.im += si;
    a3.re = a1.re - di;
    a3.im = a1.im + dr;
    a1.re += di;
    a1.im -= dr;
}

inline void inverseButterflyEighth(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2,
                                   ComplexFloat& a3) noexcept
{
    const float t1r = (a2.re + a2.im) * h, t1i = (a2.im - a2.re) * h;
    const float t2r = (a3.re - a3.im) * h, t2i = (a3.re + a3.im) * h;
    const float sr = t1r + t2r, si = t1i + t2i;
    const float dr = t1r - t2r, di = t1i - t2i;
    a2.re = a0.re - sr;
    a2.im = a0.im - si;
    a0.re += sr;
    a0.im += si;
    a3.re = a1.re - di;
    a3.im = a1.im + dr;
    a1.re += di;
    a1.im -= dr;
}

// ---- Straight-line routines for sizes 2 to 16 ------------------------------------------------------

// Size 2 serves both directions: (a, b) -> (a + b, a - b).
inline void transform2(ComplexFloat* x) noexcept
{
    const float ar = x[0].re, ai = x[0].im;
    x[0].re = ar + x[1].re;
    x[0].im = ai + x[1].im;
    x[1].re = ar - x[1].re;
    x[1].im = ai - x[1].im;
}

inline void forward4(ComplexFloat* x) noexcept
{
    forwardButterflyUnit(x[0], x[1], x[2], x[3]);
    transform2(x);
}

inline void inverse4(ComplexFloat* x) noexcept
{
    transform2(x);
    inverseButterflyUnit(x[0], x[1], x[2], x[3]);
}

inline void forward8(ComplexFloat* x) noexcept
{
    forwardButterflyUnit(x[0], x[2], x[4], x[6]);
    forwardButterflyEighth(x[1], x[3], x[5], x[7]);
    forward4(x);
    transform2(x + 4);
    transform2(x + 6);
}

inline void inverse8(ComplexFloat* x) noexcept
{
    inverse4(x);
    transform2(x + 4);
    transform2(x + 6);
    inverseButterflyUnit(x[0], x[2], x[4], x[6]);
    inverseButterflyEighth(x[1], x[3], x[5], x[7]);
}

inline void forward16(ComplexFloat* x) noexcept
{
    forwardButterflyUnit(x[0], x[4], x[8], x[12]);
    forwardButterfly(x[1], x[5], x[9], x[13], c1, s1);
    forwardButterflyEighth(x[2], x[6], x[10], x[14]);
    forwardButterfly(x[3], x[7], x[11], x[15], s1, c1);
    forward8(x);
    forward4(x + 8);
    forward4(x + 12);
}

inline void inverse16(ComplexFloat* x) noexcept
{
    inverse8(x);
    inverse4(x + 8);
    inverse4(x + 12);
    inverseButterflyUnit(x[0], x[4], x[8], x[12]);
    inverseButterfly(x[1], x[5], x[9], x[13], c1, s1);
    inverseButterflyEighth(x[2], x[6], x[10], x[14]);
    inverseButterfly(x[3], x[7], x[11], x[15], s1, c1);
}

// ---- Stages for sizes 32 and up ------------------------------------------------------------------
// A stage runs over consecutive k in blocks of `lanes`: a block copies the real and imaginary parts
// of its four quarters into lane arrays, applies the butterfly formulas lane by lane and copies the
// results back. The lane loops are independent and contiguous, so the compiler packs them into
// vector instructions, while the arithmetic stays the scalar formulas above.
//
// The first k of each run (k = 0, and k = N/8 with an eighth table) needs no general product. It is
// computed with its own formula on copies of its four values, and those results replace what the
// block's lane 0 computed; this keeps every block full without changing any result.

// Twiddles of a run, indexed by the run's k: ascending table entries, or (k beyond N/8 with an
// eighth table) descending entries with their parts swapped, because w_N^(N/4 - j) = i conj(w_N^j).
// `w` points at the place of the run's k = 0, one entry outside the table.
enum class TwiddleOrder
{
    ascending,
    descendingSwapped
};

template<TwiddleOrder order>
inline ComplexFloat twiddleAt(const ComplexFloat* w, int k) noexcept
{
    if constexpr (order == TwiddleOrder::ascending)
        return w[k];
    else
        return {w[-k].im, w[-k].re};
}

template<TwiddleOrder order>
inline const ComplexFloat* twiddlesFrom(const ComplexFloat* w, int k) noexcept
{
    return order == TwiddleOrder::ascending ? w + k : w - k;
}

// The butterfly a run's first k gets in place of the general one.
enum class FirstButterfly
{
    unit,  // k = 0: no twiddle
    eighth // k = N/8: (h, h)
};

template<bool inverse, FirstButterfly first>
inline void firstButterfly(ComplexFloat& a0, ComplexFloat& a1, ComplexFloat& a2, ComplexFloat& a3) noexcept
{
    if constexpr (first == FirstButterfly::unit && inverse)
        inverseButterflyUnit(a0, a1, a2, a3);
    else if constexpr (first == FirstButterfly::unit)
        forwardButterflyUnit(a0, a1, a2, a3);
    else if constexpr (inverse)
        inverseButterflyEighth(a0, a1, a2, a3);
    else
        forwardButterflyEighth(a0, a1, a2, a3);
}

// Eight lanes measured fastest: wider blocks spill more, narrower ones are packed less well.
constexpr int lanes = 8;

struct LaneBlock
{
    float re[4][lanes];
    float im[4][lanes];
    float wr[lanes];
    float wi[lanes];

    template<TwiddleOrder order>
    void load(ComplexFloat* const (&quarters)[4], const ComplexFloat* __restrict w) noexcept
    {
        for (int q = 0; q < 4; ++q)
        {
            const ComplexFloat* __restrict in = quarters[q];
            for (int l = 0; l < lanes; ++l)
            {
                re[q][l] = in[l].re;
                im[q][l] = in[l].im;
            }
        }
        for (int l = 0; l < lanes; ++l)
        {
            const ComplexFloat twiddle = twiddleAt<order>(w, l);
            wr[l] = twiddle.re;
            wi[l] = twiddle.im;
        }
    }

    void store(ComplexFloat* const (&quarters)[4]) const noexcept
    {
        for (int q = 0; q < 4; ++q)
        {
            ComplexFloat* __restrict out = quarters[q];
            for (int l = 0; l < lanes; ++l)
                out[l] = {re[q][l], im[q][l]};
        }
    }

    template<bool inverse>
    void butterflies() noexcept
    {
        for (int l = 0; l < lanes; ++l)
        {
            ComplexFloat a0{re[0][l], im[0][l]}, a1{re[1][l], im[1][l]};
            ComplexFloat a2{re[2][l], im[2][l]}, a3{re[3][l], im[3][l]};
            if constexpr (inverse)
                inverseButterfly(a0, a1, a2, a3, wr[l], wi[l]);
            else
                forwardButterfly(a0, a1, a2, a3, wr[l], wi[l]);
            re[0][l] = a0.re;
            im[0][l] = a0.im;
            re[1][l] = a1.re;
            im[1][l] = a1.im;
            re[2][l] = a2.re;
            im[2][l] = a2.im;
            re[3][l] = a3.re;
            im[3][l] = a3.im;
        }
    }
};

// Butterflies for k = 0 ... n - 1 of a run; n is a multiple of lanes (N/4 >= 8 or N/8 >= 128). x0..x3 point
// at the four quarters at the run's k = 0. Kept out of line so that the restrict-qualified quarters reach the
// vectoriser as separate arrays.
template<bool inverse, TwiddleOrder order>
[[gnu::noinline]] void blockRun(ComplexFloat* __restrict x0, ComplexFloat* __restrict x1,
                                ComplexFloat* __restrict x2, ComplexFloat* __restrict x3,
                                const ComplexFloat* __restrict w, int n) noexcept
{
    for (int k = 0; k < n; k += lanes)
    {
        ComplexFloat* const quarters[4] = {x0 + k, x1 + k, x2 + k, x3 + k};
        LaneBlock block;
        block.load<order>(quarters, twiddlesFrom<order>(w, k));
        block.butterflies<inverse>();
        block.store(quarters);
    }
}

// A run whose k = 0 gets `first` in place of the general butterfly: computed on copies, then written
// over what the block computed there.
template<bool inverse, TwiddleOrder order, FirstButterfly first>
inline void stageRun(ComplexFloat* x0, ComplexFloat* x1, ComplexFloat* x2, ComplexFloat* x3,
                     const ComplexFloat* w, int n) noexcept
{
    ComplexFloat a0 = x0[0], a1 = x1[0], a2 = x2[0], a3 = x3[0];
    firstButterfly<inverse, first>(a0, a1, a2, a3);
    blockRun<inverse, order>(x0, x1, x2, x3, w, n);
    x0[0] = a0;
    x1[0] = a1;
    x2[0] = a2;
    x3[0] = a3;
}

// Quarter-table stage, sizes 32 to 512: k = 0 without a twiddle, k = 1 ... N/4 - 1 with entry k - 1.
template<bool inverse>
void stageQuarter(ComplexFloat* x, const ComplexFloat* table, int count) noexcept
{
    const int quarter = 2 * count;
    stageRun<inverse, TwiddleOrder::ascending, FirstButterfly::unit>(x, x + quarter, x + 2 * quarter,
                                                                     x + 3 * quarter, table - 1, quarter);
}

// Eighth-table stage, sizes 1024 to 32768: k = 0 without a twiddle, k < N/8 with entry k - 1,
// k = N/8 with (h, h), k > N/8 with entry N/4 - k - 1 swapped.
template<bool inverse>
void stageEighth(ComplexFloat* x, const ComplexFloat* table, int count) noexcept
{
    const int quarter = 2 * count;
    ComplexFloat* x1 = x + quarter;
    ComplexFloat* x2 = x1 + quarter;
    ComplexFloat* x3 = x2 + quarter;
    stageRun<inverse, TwiddleOrder::ascending, FirstButterfly::unit>(x, x1, x2, x3, table - 1, count);
    stageRun<inverse, TwiddleOrder::descendingSwapped, FirstButterfly::eighth>(
        x + count, x1 + count, x2 + count, x3 + count, table + count - 1, count);
}

void forwardStageQuarter(ComplexFloat* x, const ComplexFloat* table, int count) noexcept
{
    stageQuarter<false>(x, table, count);
}
void inverseStageQuarter(ComplexFloat* x, const ComplexFloat* table, int count) noexcept
{
    stageQuarter<true>(x, table, count);
}
void forwardStageEighth(ComplexFloat* x, const ComplexFloat* table, int count) noexcept
{
    stageEighth<false>(x, table, count);
}
void inverseStageEighth(ComplexFloat* x, const ComplexFloat* table, int count) noexcept
{
    stageEighth<true>(x, table, count);
}

// ---- Routines for sizes 32 to 32768 --------------------------------------------------------------
// One instantiation per size and direction, with the size and its table fixed.

template<int size>
void forwardSized(ComplexFloat* x) noexcept;
template<int size>
void inverseSized(ComplexFloat* x) noexcept;

template<>
void forwardSized<16>(ComplexFloat* x) noexcept
{
    forward16(x);
}
template<>
void forwardSized<8>(ComplexFloat* x) noexcept
{
    forward8(x);
}
template<>
void inverseSized<16>(ComplexFloat* x) noexcept
{
    inverse16(x);
}
template<>
void inverseSized<8>(ComplexFloat* x) noexcept
{
    inverse8(x);
}

template<int size>
void forwardSized(ComplexFloat* x) noexcept
{
    if constexpr (size <= 512)
        forwardStageQuarter(x, tableFor<size>(), size / 8);
    else
        forwardStageEighth(x, tableFor<size>(), size / 8);
    forwardSized<size / 2>(x);
    forwardSized<size / 4>(x + size / 2);
    forwardSized<size / 4>(x + 3 * size / 4);
}

template<int size>
void inverseSized(ComplexFloat* x) noexcept
{
    inverseSized<size / 2>(x);
    inverseSized<size / 4>(x + size / 2);
    inverseSized<size / 4>(x + 3 * size / 4);
    if constexpr (size <= 512)
        inverseStageQuarter(x, tableFor<size>(), size / 8);
    else
        inverseStageEighth(x, tableFor<size>(), size / 8);
}

// ---- Entry points ----------------------------------------------------------------------------------
// Any size but 2 ... 32768 leaves the data untouched.

void forwardAnySize(ComplexFloat* data, int size) noexcept
{
    switch (size)
    {
        case 2:
            transform2(data);
            break;
        case 4:
            forward4(data);
            break;
        case 8:
            forward8(data);
            break;
        case 16:
            forward16(data);
            break;
        case 32:
            forwardSized<32>(data);
            break;
        case 64:
            forwardSized<64>(data);
            break;
        case 128:
            forwardSized<128>(data);
            break;
        case 256:
            forwardSized<256>(data);
            break;
        case 512:
            forwardSized<512>(data);
            break;
        case 1024:
            forwardSized<1024>(data);
            break;
        case 2048:
            forwardSized<2048>(data);
            break;
        case 4096:
            forwardSized<4096>(data);
            break;
        case 8192:
            forwardSized<8192>(data);
            break;
        case 16384:
            forwardSized<16384>(data);
            break;
        case 32768:
            forwardSized<32768>(data);
            break;
        default:
            break;
    }
}
void inverseAnySize(ComplexFloat* data, int size) noexcept
{
    switch (size)
    {
        case 2:
            transform2(data);
            break;
        case 4:
            inverse4(data);
            break;
        case 8:
            inverse8(data);
            break;
        case 16:
            inverse16(data);
            break;
        case 32:
            inverseSized<32>(data);
            break;
        case 64:
            inverseSized<64>(data);
            break;
        case 128:
            inverseSized<128>(data);
            break;
        case 256:
            inverseSized<256>(data);
            break;
        case 512:
            inverseSized<512>(data);
            break;
        case 1024:
            inverseSized<1024>(data);
            break;
        case 2048:
            inverseSized<2048>(data);
            break;
        case 4096:
            inverseSized<4096>(data);
            break;
        case 8192:
            inverseSized<8192>(data);
            break;
        case 16384:
            inverseSized<16384>(data);
            break;
        case 32768:
            inverseSized<32768>(data);
            break;
        default:
            break;
    }
}
} // namespace
} // namespace SplitRadixFft::routines
