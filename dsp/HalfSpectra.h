#pragma once

#include "dsp/ComplexFloat.h"
#include "dsp/GrowableBuffer.h"

#include <cstdint>

class SlicedFft;

// Two real signals in one complex transform of N = 2P values, and their half spectra.
//
// A real signal's spectrum is fixed by its bins 0 .. P (the others are their conjugates), so one
// transform of z = x + iy gives both half spectra: X(k) = (Z(k) + conj Z(-k)) / 2 and
// Y(k) = (Z(k) - conj Z(-k)) / 2i. Products of half spectra are half spectra again, and two of
// them, A and B, go back into one spectrum A + iB whose inverse transform holds a's samples in its
// real and b's in its imaginary components.
//
// A half spectrum here is an array of bins() entries: bins 0 .. P in the order in which the
// transform puts them (so that splitting reads it nearly in order), then zeros up to a multiple
// of four. Half spectra separated with the same table multiply entry by entry.
class HalfSpectra
{
public:
    // Where the transform puts a bin, and its mirror bin N - k.
    struct BinPlace
    {
        std::int32_t position;
        std::int32_t mirror;
    };

    // Entries of a half spectrum for blocks of P samples: P + 1 rounded up to a multiple of four.
    static int binsFor(int blockLength) noexcept { return (blockLength + 1 + 3) / 4 * 4; }

    // Loading thread: builds the table for the prepared transform; work holds its N values and
    // is overwritten. False when the table's storage could not be had.
    bool prepare(const SlicedFft& transform, ComplexFloat* work) noexcept;

    int bins() const noexcept { return paddedBins; }
    // The entries that hold a bin (P + 1); the rest of bins() stays zero.
    int usedBins() const noexcept { return binCount; }

    // Entries [first, first + count) of the half spectra of z's real components (into x) and of
    // its imaginary ones (into y). A null y says that z is the transform of a real signal (its
    // imaginary components zero), whose bins are read as they stand. Entries past usedBins() are
    // not written.
    void split(const ComplexFloat* z, ComplexFloat* x, ComplexFloat* y, int first, int count) const noexcept;

    // The bins of z = a + ib for entries [first, first + count) of a and b (null: zero). The
    // entries' bins and their mirrors are written; a chunk of entries writes no other chunk's.
    void join(const ComplexFloat* a, const ComplexFloat* b, ComplexFloat* z, int first,
              int count) const noexcept;

    // The usedBins() entries' places: bins 0 .. P in order of position. For half spectra in a
    // layout of their own, with splitBin() and joinBin().
    const BinPlace* places() const noexcept { return table.as<BinPlace>(); }

    // One entry of split(): the bins of X and Y at the place's bin.
    static void splitBin(const ComplexFloat* z, BinPlace place, ComplexFloat& x, ComplexFloat& y) noexcept
    {
        const ComplexFloat value = z[place.position];
        const ComplexFloat mirrored = z[place.mirror];
        x = ComplexFloat{0.5f * (value.re + mirrored.re), 0.5f * (value.im - mirrored.im)};
        y = ComplexFloat{0.5f * (value.im + mirrored.im), 0.5f * (mirrored.re - value.re)};
    }

    // One entry of join(): bin k of z holds A(k) + iB(k), bin -k conj A(k) + i conj B(k). Bins 0
    // and P are their own mirrors, where the first form is written last.
    static void joinBin(ComplexFloat a, ComplexFloat b, ComplexFloat* z, BinPlace place) noexcept
    {
        z[place.mirror] = ComplexFloat{a.re + b.im, b.re - a.im};
        z[place.position] = ComplexFloat{a.re - b.im, a.im + b.re};
    }

private:
    GrowableBuffer table{compactGranularity}; // usedBins() entries in order of position
    std::int32_t paddedBins = 0;
    std::int32_t binCount = 0;
};
