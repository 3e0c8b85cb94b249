#include "dsp/SplitRadixFft.h"
#include "dsp/SplitRadixFftPaths.h"
#include "dsp/SplitRadixFftTables.h"

#include <immintrin.h>

#include "dsp/SplitRadixFftRoutines.h"

#include <cmath>
#include <mutex>

// The routines themselves live in SplitRadixFftRoutines.h, compiled here for the baseline
// instruction set and in SplitRadixFftAvx2.cpp for AVX2. This file builds their tables and picks
// the form to run.
namespace SplitRadixFft
{
namespace routines
{
ComplexFloat twiddles[totalTableEntries];
alignas(32) float stageTwiddles[totalStageTwiddleFloats];
float c1;
float s1;
float h;
} // namespace routines

namespace
{
constexpr double pi = 3.14159265358979323846;

// The twiddle a stage of size N (32 ... 32768) uses at k, copied from the tables. k = 0, and
// k = N/8 from 1024 on, are computed without one; they get w_N^k as it is.
ComplexFloat stageTwiddle(int size, int k) noexcept
{
    using namespace routines;
    const ComplexFloat* table = twiddles + tableOffset(size);
    if (k == 0)
        return {1.0f, 0.0f};
    if (size <= 512 || k < size / 8)
        return table[k - 1];
    if (k == size / 8)
        return {h, h};
    const ComplexFloat mirrored = table[size / 4 - k - 1];
    return {mirrored.im, mirrored.re};
}

void buildStageTwiddles() noexcept
{
    using namespace routines;
    for (int size = 32; size <= 32768; size *= 2)
    {
        float* blocks = stageTwiddles + stageTwiddleOffset(size);
        for (int k = 0; k < size / 4; ++k)
        {
            float* block = blocks + 16 * (k / 8);
            const int slot = stageLaneOrder[k % 8];
            const ComplexFloat twiddle = stageTwiddle(size, k);
            block[slot] = twiddle.re;
            block[8 + slot] = twiddle.im;
        }
    }
}

void buildTables() noexcept
{
    using namespace routines;
    c1 = static_cast<float>(std::cos(pi / 8.0));
    s1 = static_cast<float>(std::sin(pi / 8.0));
    h = static_cast<float>(std::cos(pi / 4.0));

    // The size-16 twiddles w^1, w^2, w^3 stand in for the half-size table of size 32.
    const ComplexFloat size16[3] = {
        {c1, s1},
        {h, h},
        {static_cast<float>(std::cos(3.0 * pi / 8.0)), static_cast<float>(std::sin(3.0 * pi / 8.0))}};
    const ComplexFloat* halfTable = size16;
    for (int size = 32; size <= 32768; size *= 2)
    {
        ComplexFloat* table = twiddles + tableOffset(size);
        const double delta = 2.0 * pi / size;
        for (int j = 0; j < tableEntryCount(size); ++j)
        {
            // Entry j holds w_N^(j + 1); for odd j that angle is already in the half-size table.
            if (j % 2 == 1)
                table[j] = halfTable[(j - 1) / 2];
            else
                table[j] = {static_cast<float>(std::cos((j + 1) * delta)),
                            static_cast<float>(std::sin((j + 1) * delta))};
        }
        halfTable = table;
    }
    buildStageTwiddles();
}

std::once_flag tablesBuilt;

// Decided once while the program starts, before any thread of ours runs; read-only afterwards.
// Until then it reads false, so a transform run from another file's static initialisation still
// takes the baseline form.
const bool useAvx2 = detail::avx2Available();
} // namespace

void initTables()
{
    std::call_once(tablesBuilt, buildTables);
}

void forward(ComplexFloat* data, int size)
{
    if (useAvx2)
        detail::forwardAvx2(data, size);
    else
        detail::forwardPortable(data, size);
}

void inverse(ComplexFloat* data, int size)
{
    if (useAvx2)
        detail::inverseAvx2(data, size);
    else
        detail::inversePortable(data, size);
}

void transform(ComplexFloat* data, int size, int inverse)
{
    if (inverse == 0)
        forward(data, size);
    else
        SplitRadixFft::inverse(data, size);
}

namespace detail
{
void forwardPortable(ComplexFloat* data, int size) noexcept
{
    routines::forwardAnySize(data, size);
}

void inversePortable(ComplexFloat* data, int size) noexcept
{
    routines::inverseAnySize(data, size);
}

TwiddleTable twiddleTable(int size) noexcept
{
    for (int tableSize = 32; tableSize <= 32768; tableSize *= 2)
        if (size == tableSize)
            return {routines::twiddles + routines::tableOffset(size), routines::tableEntryCount(size)};
    return {nullptr, 0};
}
} // namespace detail
} // namespace SplitRadixFft
