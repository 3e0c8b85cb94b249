#include "dsp/HalfSpectra.h"

#include "dsp/SampleBuffers.h"
#include "dsp/SlicedFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool HalfSpectra::prepare(const SlicedFft& transform, ComplexFloat* work) noexcept
{
    paddedBins = 0;
    binCount = 0;
    const int size = transform.size();
    const int half = size / 2;
    if (size < 2 ||
        !SampleBuffers::resizeExactly(table, static_cast<std::int64_t>(half + 1) * sizeof(BinPlace)))
        return false;

    // The transform of a unit impulse at sample 1 is exp(-2 pi i k / N) in bin k, up to the sign
    // of the exponent: its phase tells which bin each position holds. Each position's value is
    // replaced by its bin once read.
    std::memset(work, 0, static_cast<std::size_t>(size) * sizeof(ComplexFloat));
    work[1].re = 1.0f;
    transform.forward(work);
    static_assert(sizeof(ComplexFloat) >= sizeof(std::int32_t), "a bin fits where its value was");
    constexpr double turn = 6.283185307179586;
    for (int position = 0; position < size; ++position)
    {
        const double phase = std::atan2(work[position].im, work[position].re);
        const auto bin = static_cast<std::int32_t>((std::lround(phase / turn * size) + size) % size);
        std::memcpy(&work[position], &bin, sizeof bin);
    }
    // Bin k of the half spectrum lies at one position, its mirror N - k at another (bins 0 and P
    // are their own mirrors).
    BinPlace* entries = table.as<BinPlace>();
    for (int position = 0; position < size; ++position)
    {
        std::int32_t bin;
        std::memcpy(&bin, &work[position], sizeof bin);
        if (bin <= half)
            entries[bin].position = position;
        if (bin >= half || bin == 0)
            entries[(size - bin) % size].mirror = position;
    }
    std::sort(entries, entries + half + 1,
              [](const BinPlace& a, const BinPlace& b) { return a.position < b.position; });
    binCount = half + 1;
    paddedBins = binsFor(half);
    return true;
}

void HalfSpectra::split(const ComplexFloat* z, ComplexFloat* x, ComplexFloat* y, int first,
                        int count) const noexcept
{
    const BinPlace* entries = table.as<BinPlace>();
    const int end = std::min(first + count, static_cast<int>(binCount));
    if (y == nullptr)
    {
        // The spectrum of a real signal: its bins 0 .. P as they stand.
        for (int i = first; i < end; ++i)
            x[i] = z[entries[i].position];
        return;
    }
    for (int i = first; i < end; ++i)
        splitBin(z, entries[i], x[i], y[i]);
}

void HalfSpectra::join(const ComplexFloat* a, const ComplexFloat* b, ComplexFloat* z, int first,
                       int count) const noexcept
{
    const BinPlace* entries = table.as<BinPlace>();
    const int end = std::min(first + count, static_cast<int>(binCount));
    constexpr ComplexFloat zero{0.0f, 0.0f};
    for (int i = first; i < end; ++i)
        joinBin(a != nullptr ? a[i] : zero, b != nullptr ? b[i] : zero, z, entries[i]);
}
