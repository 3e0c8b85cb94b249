#pragma once

#include "dsp/ComplexFloat.h"

// A transform of any split-radix size that can be done in steps of bounded cost, so that a
// large transform can be spread over several audio blocks.
//
// A size N above sliceSize is cut by radix-2 decimation in frequency: each of d = log2(N /
// sliceSize) butterfly passes halves the segments, and the R = 2^d segments of sliceSize values
// are then transformed with the split-radix FFT. The bins come out in an order of this
// transform's own (segment by segment, each in the split-radix order); the inverse takes that
// order and returns natural order. As with the split-radix FFT neither direction scales, so
// inverse(forward(x)) = N * x, and the spectrum of a cyclic convolution is the bin-by-bin product
// of the spectra. Sizes up to sliceSize are one split-radix step each way.
//
// Forward steps: the d passes, then the R segment transforms. Inverse steps: the R segment
// transforms, then the d passes in reverse. Each pass is done in steps of sliceSize butterflies
// (the butterflies of a pass are independent of each other), so every step costs about as much
// as a transform of sliceSize values or less.
//
// The twiddle factors of a pass depend only on its segment length, so they live in process-wide
// read-only tables, one per length, built by the first prepare() that needs them and never freed:
// every transform of every instance reads the same few hundred kilobytes.
class SlicedFft
{
public:
    static constexpr int sliceSize = 1024;

    static constexpr int largestSize = 32768;

    // Loading thread (never the audio thread): sets the size (a power of two from 2 to 32768) and
    // builds the shared twiddle tables it needs that no transform has built yet (thread-safe).
    // Returns false when they could not be allocated (the transform then has no steps).
    bool prepare(int size);

    int size() const noexcept { return transformSize; }
    int forwardSteps() const noexcept { return stepCount; }
    int inverseSteps() const noexcept { return stepCount; }

    void forwardStep(ComplexFloat* data, int step) const noexcept;
    void inverseStep(ComplexFloat* data, int step) const noexcept;

    void forward(ComplexFloat* data) const noexcept;
    void inverse(ComplexFloat* data) const noexcept;

private:
    static constexpr int maxPasses = 5; // 32768 down to segments of sliceSize

    int transformSize = 0;
    int segmentSize = 0;
    int passes = 0;
    int stepsPerPass = 0; // steps of sliceSize butterflies
    int stepCount = 0;
    // Per pass p (segments of L = N >> p values): the shared table exp(-2 pi i n / L), n < L / 2.
    const ComplexFloat* passTwiddles[maxPasses] = {};
};
