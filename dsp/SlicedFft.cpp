#include "dsp/SlicedFft.h"

#include "dsp/SplitRadixFft.h"

#include <cmath>
#include <cstddef>

namespace
{
// Butterflies [first, first + count) of one decimation-in-frequency pass over segments of
// `length` values: the sums stay in the first half, the differences times the twiddles go to the
// second. The range lies within one segment.
void forwardButterflies(ComplexFloat* __restrict data, int length, int first, int count,
                        const ComplexFloat* __restrict twiddles) noexcept
{
    const int half = length / 2;
    ComplexFloat* __restrict low = data + static_cast<std::size_t>(first / half) * length;
    ComplexFloat* __restrict high = low + half;
    const int start = first % half;
    for (int n = start; n < start + count; ++n)
    {
        const float sumRe = low[n].re + high[n].re;
        const float sumIm = low[n].im + high[n].im;
        const float diffRe = low[n].re - high[n].re;
        const float diffIm = low[n].im - high[n].im;
        low[n].re = sumRe;
        low[n].im = sumIm;
        high[n].re = diffRe * twiddles[n].re - diffIm * twiddles[n].im;
        high[n].im = diffRe * twiddles[n].im + diffIm * twiddles[n].re;
    }
}

// Undoes forwardButterflies() up to the factor 2: low + conj(w) high and low - conj(w) high.
void inverseButterflies(ComplexFloat* __restrict data, int length, int first, int count,
                        const ComplexFloat* __restrict twiddles) noexcept
{
    const int half = length / 2;
    ComplexFloat* __restrict low = data + static_cast<std::size_t>(first / half) * length;
    ComplexFloat* __restrict high = low + half;
    const int start = first % half;
    for (int n = start; n < start + count; ++n)
    {
        const float turnedRe = high[n].re * twiddles[n].re + high[n].im * twiddles[n].im;
        const float turnedIm = high[n].im * twiddles[n].re - high[n].re * twiddles[n].im;
        const float re = low[n].re;
        const float im = low[n].im;
        low[n].re = re + turnedRe;
        low[n].im = im + turnedIm;
        high[n].re = re - turnedRe;
        high[n].im = im - turnedIm;
    }
}
} // namespace

bool SlicedFft::prepare(int size)
{
    transformSize = 0;
    segmentSize = 0;
    passes = 0;
    stepsPerPass = 0;
    stepCount = 0;
    if (size < 2)
        return false;

    int segment = size;
    int passCountWanted = 0;
    std::int64_t twiddleCount = 0;
    while (segment > sliceSize)
    {
        twiddleCount += segment / 2;
        segment /= 2;
        ++passCountWanted;
    }
    const auto bytes = static_cast<int>(twiddleCount * static_cast<std::int64_t>(sizeof(ComplexFloat)));
    twiddles.resize(bytes, true);
    if (twiddles.sizeBytes != bytes)
        return false;

    ComplexFloat* out = twiddles.as<ComplexFloat>();
    const double twoPi = 2.0 * std::acos(-1.0);
    for (int length = size; length > segment; length /= 2)
        for (int n = 0; n < length / 2; ++n)
        {
            const double angle = twoPi * n / length;
            *out++ = ComplexFloat{static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
        }

    SplitRadixFft::initTables();
    transformSize = size;
    segmentSize = segment;
    passes = passCountWanted;
    // Every pass runs on segments of at least 2 * sliceSize values, so a step of sliceSize
    // butterflies never straddles two segments.
    stepsPerPass = passes > 0 ? size / 2 / sliceSize : 0;
    stepCount = passes * stepsPerPass + size / segment;
    return true;
}

const ComplexFloat* SlicedFft::twiddlesFor(int pass) const noexcept
{
    const ComplexFloat* table = twiddles.as<ComplexFloat>();
    for (int p = 0; p < pass; ++p)
        table += (transformSize >> p) / 2;
    return table;
}

void SlicedFft::forwardStep(ComplexFloat* data, int step) const noexcept
{
    if (step < 0 || step >= stepCount)
        return;
    const int passSteps = passes * stepsPerPass;
    if (step < passSteps)
    {
        const int pass = step / stepsPerPass;
        forwardButterflies(data, transformSize >> pass, (step % stepsPerPass) * sliceSize, sliceSize,
                           twiddlesFor(pass));
    }
    else
    {
        SplitRadixFft::forward(data + static_cast<std::size_t>(step - passSteps) * segmentSize, segmentSize);
    }
}

void SlicedFft::inverseStep(ComplexFloat* data, int step) const noexcept
{
    if (step < 0 || step >= stepCount)
        return;
    const int segments = stepCount - passes * stepsPerPass;
    if (step < segments)
    {
        SplitRadixFft::inverse(data + static_cast<std::size_t>(step) * segmentSize, segmentSize);
        return;
    }
    const int passStep = step - segments;
    const int pass = passes - 1 - passStep / stepsPerPass;
    inverseButterflies(data, transformSize >> pass, (passStep % stepsPerPass) * sliceSize, sliceSize,
                       twiddlesFor(pass));
}

void SlicedFft::forward(ComplexFloat* data) const noexcept
{
    for (int step = 0; step < stepCount; ++step)
        forwardStep(data, step);
}

void SlicedFft::inverse(ComplexFloat* data) const noexcept
{
    for (int step = 0; step < stepCount; ++step)
        inverseStep(data, step);
}
