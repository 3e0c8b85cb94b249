#include "dsp/SlicedFft.h"

#include "dsp/SplitRadixFft.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace
{
// exp(-2 pi i n / length) for n < length / 2: the twiddle factors of a pass over segments of
// `length` values. Throws std::bad_alloc when the heap refuses.
class PassTwiddleTable
{
public:
    explicit PassTwiddleTable(int length) : values(std::make_unique<ComplexFloat[]>(length / 2))
    {
        const double twoPi = 2.0 * std::acos(-1.0);
        for (int n = 0; n < length / 2; ++n)
        {
            const double angle = twoPi * n / length;
            values[n] =
                ComplexFloat{static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
        }
    }

    const ComplexFloat* get() const noexcept { return values.get(); }

private:
    std::unique_ptr<ComplexFloat[]> values;
};

// The process-wide table for one pass length, or null when it could not be allocated. It is built
// by the first caller under the language's guard for local statics (the others wait for it; a
// failed build is tried again by the next caller) and lives until the process ends.
template<int length>
const ComplexFloat* sharedTable() noexcept
{
    try
    {
        static const PassTwiddleTable table(length);
        return table.get();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

const ComplexFloat* sharedPassTwiddles(int length) noexcept
{
    switch (length)
    {
        case 2048:
            return sharedTable<2048>();
        case 4096:
            return sharedTable<4096>();
        case 8192:
            return sharedTable<8192>();
        case 16384:
            return sharedTable<16384>();
        case 32768:
            return sharedTable<32768>();
        default:
            return nullptr;
    }
}
static_assert(SlicedFft::sliceSize == 1024 && SlicedFft::largestSize == 32768,
              "sharedPassTwiddles() has a table for every pass length");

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
    if (size < 2 || size > largestSize)
        return false;

    int segment = size;
    int passCount = 0;
    while (segment > sliceSize)
    {
        const ComplexFloat* table = sharedPassTwiddles(segment);
        if (table == nullptr)
            return false;
        passTwiddles[passCount++] = table;
        segment /= 2;
    }

    SplitRadixFft::initTables();
    transformSize = size;
    segmentSize = segment;
    passes = passCount;
    // Every pass runs on segments of at least 2 * sliceSize values, so a step of sliceSize
    // butterflies never straddles two segments.
    stepsPerPass = passes > 0 ? size / 2 / sliceSize : 0;
    stepCount = passes * stepsPerPass + size / segment;
    return true;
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
                           passTwiddles[pass]);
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
                       passTwiddles[pass]);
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
