#include "dsp/SplitRadixFft.h"
#include "dsp/SplitRadixFftPaths.h"
#include "dsp/SplitRadixFftTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double floatEpsilon = std::numeric_limits<float>::epsilon();

std::vector<int> allSizes()
{
    std::vector<int> sizes;
    for (int size = 2; size <= 32768; size *= 2)
        sizes.push_back(size);
    return sizes;
}

int log2Of(int size)
{
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;
    return bits;
}

// The scrambled order, built from its recursive definition: position p holds bin sigma[p].
std::vector<int> scrambledOrder(int size)
{
    if (size <= 2)
    {
        std::vector<int> identity(static_cast<size_t>(size));
        for (int p = 0; p < size; ++p)
            identity[static_cast<size_t>(p)] = p;
        return identity;
    }
    const std::vector<int> half = scrambledOrder(size / 2);
    const std::vector<int> quarter = scrambledOrder(size / 4);
    std::vector<int> order;
    for (int bin : half)
        order.push_back(2 * bin);
    for (int bin : quarter)
        order.push_back(4 * bin + 1);
    for (int bin : quarter)
        order.push_back((4 * bin - 1) & (size - 1));
    return order;
}

// Double-precision DFT, out[k] = sum_n in[n] e^(sign 2 pi i n k / N), in natural order. Sizes up to
// 1024 are summed directly with a precomputed twiddle table; larger ones are split exactly into
// their even and odd samples first, so the whole suite stays quick under the sanitizers too.
std::vector<Complex> referenceDft(const std::vector<Complex>& in, int sign)
{
    const size_t size = in.size();
    std::vector<Complex> out(size);
    std::vector<Complex> twiddle(size);
    for (size_t n = 0; n < size; ++n)
        twiddle[n] = std::polar(1.0, sign * 2.0 * pi * static_cast<double>(n) / static_cast<double>(size));

    if (size <= 1024)
    {
        for (size_t k = 0; k < size; ++k)
        {
            Complex sum = 0.0;
            for (size_t n = 0; n < size; ++n)
                sum += in[n] * twiddle[(n * k) & (size - 1)];
            out[k] = sum;
        }
        return out;
    }

    std::vector<Complex> even(size / 2), odd(size / 2);
    for (size_t n = 0; n < size / 2; ++n)
    {
        even[n] = in[2 * n];
        odd[n] = in[2 * n + 1];
    }
    const std::vector<Complex> evenBins = referenceDft(even, sign);
    const std::vector<Complex> oddBins = referenceDft(odd, sign);
    for (size_t k = 0; k < size; ++k)
        out[k] = evenBins[k % (size / 2)] + twiddle[k] * oddBins[k % (size / 2)];
    return out;
}

std::vector<ComplexFloat> randomSignal(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<ComplexFloat> signal(static_cast<size_t>(size));
    for (ComplexFloat& sample : signal)
        sample = {value(generator), value(generator)};
    return signal;
}

std::vector<Complex> toDouble(const std::vector<ComplexFloat>& values)
{
    std::vector<Complex> result;
    for (const ComplexFloat& value : values)
        result.emplace_back(value.re, value.im);
    return result;
}

double rms(const std::vector<Complex>& values)
{
    double sum = 0.0;
    for (const Complex& value : values)
        sum += std::norm(value);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

// Largest deviation of `actual` (position p) from `expected` (position p), relative to the rms
// level of `expected`.
double relativeMaxError(const std::vector<ComplexFloat>& actual, const std::vector<Complex>& expected)
{
    double worst = 0.0;
    for (size_t p = 0; p < actual.size(); ++p)
        worst = std::max(worst, std::abs(Complex(actual[p].re, actual[p].im) - expected[p]));
    return worst / rms(expected);
}

// Rounding errors of a radix-2/4 transform grow with the number of stages: each stage adds a few
// roundings of relative size eps to every value. A bound of 4 eps per stage, relative to the
// output's rms level, holds the largest single deviation with a wide margin (measured values stay
// below 0.6 eps per stage) while any wrong twiddle, sign or order gives errors of order 1.
double errorBound(int size)
{
    return 4.0 * floatEpsilon * std::max(1, log2Of(size));
}

class SplitRadixFftTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { SplitRadixFft::initTables(); }
};

class SplitRadixFftSizeTest : public SplitRadixFftTest, public ::testing::WithParamInterface<int>
{
};

TEST(ScrambledOrder, MatchesTheWorkedExamplesAndIsAPermutation)
{
    EXPECT_EQ(scrambledOrder(4), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(scrambledOrder(8), (std::vector<int>{0, 4, 2, 6, 1, 5, 7, 3}));
    EXPECT_EQ(scrambledOrder(16), (std::vector<int>{0, 8, 4, 12, 2, 10, 14, 6, 1, 9, 5, 13, 15, 7, 3, 11}));
    for (int size : allSizes())
    {
        std::vector<int> sorted = scrambledOrder(size);
        std::sort(sorted.begin(), sorted.end());
        for (int p = 0; p < size; ++p)
            ASSERT_EQ(sorted[static_cast<size_t>(p)], p) << "size " << size;
    }
}

// Forward: natural order in, X[sigma(p)] at position p out, positive exponent, no scaling. The
// array is framed by guard values that must survive: the transform touches only its N elements.
TEST_P(SplitRadixFftSizeTest, ForwardMatchesDftInScrambledOrder)
{
    const int size = GetParam();
    const std::vector<ComplexFloat> input = randomSignal(size, 1000u + static_cast<unsigned>(size));
    const std::vector<Complex> bins = referenceDft(toDouble(input), +1);
    const std::vector<int> order = scrambledOrder(size);

    constexpr size_t guard = 4;
    const ComplexFloat guardValue{12345.0f, -6789.0f};
    std::vector<ComplexFloat> buffer(input.size() + 2 * guard, guardValue);
    std::copy(input.begin(), input.end(), buffer.begin() + guard);
    SplitRadixFft::forward(buffer.data() + guard, size);

    std::vector<ComplexFloat> output(buffer.begin() + guard, buffer.end() - guard);
    std::vector<Complex> expected;
    for (int bin : order)
        expected.push_back(bins[static_cast<size_t>(bin)]);
    EXPECT_LE(relativeMaxError(output, expected), errorBound(size));
    for (size_t i = 0; i < guard; ++i)
    {
        EXPECT_EQ(std::memcmp(&buffer[i], &guardValue, sizeof guardValue), 0);
        EXPECT_EQ(std::memcmp(&buffer[buffer.size() - 1 - i], &guardValue, sizeof guardValue), 0);
    }
}

// Inverse: Y[sigma(p)] at position p in, natural order out, negative exponent, no scaling.
TEST_P(SplitRadixFftSizeTest, InverseMatchesDftFromScrambledOrder)
{
    const int size = GetParam();
    const std::vector<ComplexFloat> spectrum = randomSignal(size, 2000u + static_cast<unsigned>(size));
    const std::vector<int> order = scrambledOrder(size);
    std::vector<Complex> bins(static_cast<size_t>(size));
    for (size_t p = 0; p < spectrum.size(); ++p)
        bins[static_cast<size_t>(order[p])] = Complex(spectrum[p].re, spectrum[p].im);
    const std::vector<Complex> expected = referenceDft(bins, -1);

    std::vector<ComplexFloat> output = spectrum;
    SplitRadixFft::inverse(output.data(), size);
    EXPECT_LE(relativeMaxError(output, expected), errorBound(size));
}

TEST_P(SplitRadixFftSizeTest, InverseOfForwardIsSizeTimesInput)
{
    const int size = GetParam();
    const std::vector<ComplexFloat> input = randomSignal(size, 3000u + static_cast<unsigned>(size));
    std::vector<ComplexFloat> data = input;
    SplitRadixFft::transform(data.data(), size, 0);
    SplitRadixFft::transform(data.data(), size, 1);

    std::vector<Complex> expected = toDouble(input);
    for (Complex& value : expected)
        value *= size;
    EXPECT_LE(relativeMaxError(data, expected), 2.0 * errorBound(size));
}

// The AVX2 form must round exactly like the baseline form (a fused multiply-add or a reordered sum
// would not), and forward()/inverse() must run one of the two. Random data of mixed magnitudes, so
// that products and sums round in every way, and the same zero-padded with zeros of both signs, as
// the convolver's blocks are, so that the signs of zero results must agree too. The identity
// covers finite input only: with an infinity or a NaN in the input the forms may give NaNs of
// other sign or payload (the convolver never transforms either; it flushes them to zero first).
TEST_P(SplitRadixFftSizeTest, BaselineAndAvx2FormsGiveTheSameBits)
{
    const int size = GetParam();
    std::vector<ComplexFloat> mixed = randomSignal(size, 4000u + static_cast<unsigned>(size));
    std::mt19937 generator(static_cast<unsigned>(size));
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (ComplexFloat& value : mixed)
        value = {std::ldexp(value.re, exponent(generator)), std::ldexp(value.im, exponent(generator))};
    std::vector<ComplexFloat> zeroPadded = mixed;
    std::bernoulli_distribution negative(0.5);
    for (size_t i = zeroPadded.size() / 2; i < zeroPadded.size(); ++i)
        zeroPadded[i] = {negative(generator) ? -0.0f : 0.0f, negative(generator) ? -0.0f : 0.0f};

    using Transform = void (*)(ComplexFloat*, int) noexcept;
    struct Direction
    {
        const char* name;
        Transform baseline;
        Transform avx2;
        void (*dispatched)(ComplexFloat*, int);
    };
    const Direction directions[] = {{"forward", SplitRadixFft::detail::forwardPortable,
                                     SplitRadixFft::detail::forwardAvx2, SplitRadixFft::forward},
                                    {"inverse", SplitRadixFft::detail::inversePortable,
                                     SplitRadixFft::detail::inverseAvx2, SplitRadixFft::inverse}};
    for (const std::vector<ComplexFloat>* input : {&mixed, &zeroPadded})
    {
        const char* inputName = input == &mixed ? "mixed magnitudes" : "zero-padded";
        const size_t bytes = input->size() * sizeof(ComplexFloat);
        for (const Direction& direction : directions)
        {
            std::vector<ComplexFloat> baseline = *input;
            direction.baseline(baseline.data(), size);
            std::vector<ComplexFloat> dispatched = *input;
            direction.dispatched(dispatched.data(), size);
            EXPECT_EQ(std::memcmp(dispatched.data(), baseline.data(), bytes), 0)
                << direction.name << ", " << inputName;
            EXPECT_NE(std::memcmp(baseline.data(), input->data(), bytes), 0)
                << direction.name << ", " << inputName;

            if (!SplitRadixFft::detail::avx2Available())
                continue;
            std::vector<ComplexFloat> avx2 = *input;
            direction.avx2(avx2.data(), size);
            EXPECT_EQ(std::memcmp(avx2.data(), baseline.data(), bytes), 0)
                << direction.name << ", " << inputName;
        }
    }
    if (!SplitRadixFft::detail::avx2Available())
        GTEST_SKIP() << "no AVX2 on this machine: only the baseline form was checked";
}

// What the convolver relies on: spectra of the same size multiply position by position, and the
// inverse of the product is N times the circular convolution. The direct convolution is quadratic,
// so this stops at 4096; the DFT comparisons above cover the larger sizes.
TEST_F(SplitRadixFftTest, ProductOfSpectraIsCircularConvolution)
{
    for (int size = 2; size <= 4096; size *= 2)
    {
        const std::vector<ComplexFloat> a = randomSignal(size, 4000u + static_cast<unsigned>(size));
        const std::vector<ComplexFloat> b = randomSignal(size, 5000u + static_cast<unsigned>(size));
        std::vector<ComplexFloat> spectrumA = a, spectrumB = b;
        SplitRadixFft::forward(spectrumA.data(), size);
        SplitRadixFft::forward(spectrumB.data(), size);
        std::vector<ComplexFloat> product(static_cast<size_t>(size));
        for (size_t p = 0; p < product.size(); ++p)
        {
            const std::complex<float> value = std::complex<float>(spectrumA[p].re, spectrumA[p].im) *
                                              std::complex<float>(spectrumB[p].re, spectrumB[p].im);
            product[p] = {value.real(), value.imag()};
        }
        SplitRadixFft::inverse(product.data(), size);

        const std::vector<Complex> da = toDouble(a), db = toDouble(b);
        std::vector<Complex> expected(static_cast<size_t>(size));
        for (size_t n = 0; n < expected.size(); ++n)
            for (size_t m = 0; m < expected.size(); ++m)
                expected[n] += da[m] * db[(n - m) & static_cast<size_t>(size - 1)];
        for (Complex& value : expected)
            value *= size;
        EXPECT_LE(relativeMaxError(product, expected), 3.0 * errorBound(size)) << "size " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(AllSizes, SplitRadixFftSizeTest, ::testing::ValuesIn(allSizes()),
                         [](const ::testing::TestParamInfo<int>& sizeInfo)
                         { return std::to_string(sizeInfo.param); });

TEST_F(SplitRadixFftTest, WorkedExamples)
{
    std::vector<ComplexFloat> pair{{1.0f, 2.0f}, {3.0f, 5.0f}};
    SplitRadixFft::forward(pair.data(), 2);
    EXPECT_EQ(pair[0].re, 4.0f);
    EXPECT_EQ(pair[0].im, 7.0f);
    EXPECT_EQ(pair[1].re, -2.0f);
    EXPECT_EQ(pair[1].im, -3.0f);
    SplitRadixFft::inverse(pair.data(), 2);
    EXPECT_EQ(pair[0].re, 2.0f);
    EXPECT_EQ(pair[0].im, 4.0f);
    EXPECT_EQ(pair[1].re, 6.0f);
    EXPECT_EQ(pair[1].im, 10.0f);

    // Size 4: (0, 1, 0, 0) -> (X0, X2, X1, X3) = (1, -1, i, -i).
    std::vector<ComplexFloat> four{{0, 0}, {1, 0}, {0, 0}, {0, 0}};
    SplitRadixFft::forward(four.data(), 4);
    const float expectedFour[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (size_t p = 0; p < 4; ++p)
    {
        EXPECT_EQ(four[p].re, expectedFour[p][0]) << "position " << p;
        EXPECT_EQ(four[p].im, expectedFour[p][1]) << "position " << p;
    }

    // Size 8, unit impulse at 1: w^0, w^4, w^2, w^6, w^1, w^5, w^7, w^3 with w = e^(i pi / 4).
    std::vector<ComplexFloat> eight(8, ComplexFloat{0, 0});
    eight[1] = {1, 0};
    SplitRadixFft::forward(eight.data(), 8);
    const int powers[8] = {0, 4, 2, 6, 1, 5, 7, 3};
    for (size_t p = 0; p < 8; ++p)
    {
        EXPECT_NEAR(eight[p].re, std::cos(pi / 4 * powers[p]), 1e-7) << "position " << p;
        EXPECT_NEAR(eight[p].im, std::sin(pi / 4 * powers[p]), 1e-7) << "position " << p;
    }
}

// Only additions and unit twiddles touch an impulse at 0, so every position is exactly 1.
TEST_F(SplitRadixFftTest, ForwardOfImpulseAtZeroIsExactlyOneEverywhere)
{
    for (int size : allSizes())
    {
        std::vector<ComplexFloat> data(static_cast<size_t>(size), ComplexFloat{0.0f, 0.0f});
        data[0] = {1.0f, 0.0f};
        SplitRadixFft::forward(data.data(), size);
        for (size_t p = 0; p < data.size(); ++p)
        {
            ASSERT_EQ(data[p].re, 1.0f) << "size " << size << ", position " << p;
            ASSERT_EQ(data[p].im, 0.0f) << "size " << size << ", position " << p;
        }
    }
}

TEST_F(SplitRadixFftTest, UnsupportedSizesLeaveDataUntouched)
{
    const std::vector<ComplexFloat> original = randomSignal(40000, 7u);
    for (int size : {0, 1, 3, 6, 48, 100, 1000, 65536, -1, -2, -32768, std::numeric_limits<int>::min()})
    {
        for (int direction : {0, 1})
        {
            std::vector<ComplexFloat> data = original;
            SplitRadixFft::transform(data.data(), size, direction);
            EXPECT_EQ(std::memcmp(data.data(), original.data(), original.size() * sizeof(ComplexFloat)), 0)
                << "size " << size << ", direction " << direction;
        }
    }
}

TEST_F(SplitRadixFftTest, AnyNonZeroFlagSelectsTheInverse)
{
    const std::vector<ComplexFloat> input = randomSignal(64, 9u);
    std::vector<ComplexFloat> expected = input;
    SplitRadixFft::inverse(expected.data(), 64);
    for (int flag : {1, -1, 2, std::numeric_limits<int>::max()})
    {
        std::vector<ComplexFloat> data = input;
        SplitRadixFft::transform(data.data(), 64, flag);
        EXPECT_EQ(std::memcmp(data.data(), expected.data(), data.size() * sizeof(ComplexFloat)), 0) << flag;
    }
}

// Every entry is w_N^k computed in double precision and rounded, whether computed directly or
// copied from the half-size table (the copied angles are bit-identical in double precision).
TEST_F(SplitRadixFftTest, TablesHoldRoundedTwiddles)
{
    int totalEntries = 0;
    for (int size = 32; size <= 32768; size *= 2)
    {
        const SplitRadixFft::detail::TwiddleTable table = SplitRadixFft::detail::twiddleTable(size);
        ASSERT_NE(table.entries, nullptr);
        EXPECT_EQ(table.count, size <= 512 ? size / 4 - 1 : size / 8 - 1) << "size " << size;
        totalEntries += table.count;
        const double delta = 2.0 * pi / size;
        for (int j = 0; j < table.count; ++j)
        {
            ASSERT_EQ(table.entries[j].re, static_cast<float>(std::cos((j + 1) * delta)))
                << size << ", " << j;
            ASSERT_EQ(table.entries[j].im, static_cast<float>(std::sin((j + 1) * delta)))
                << size << ", " << j;
        }
    }
    EXPECT_EQ(totalEntries, 8301);
    EXPECT_EQ(SplitRadixFft::detail::twiddleTable(16).entries, nullptr);
    EXPECT_EQ(SplitRadixFft::detail::twiddleTable(65536).entries, nullptr);

    const SplitRadixFft::detail::TwiddleTable first = SplitRadixFft::detail::twiddleTable(32);
    EXPECT_EQ(first.entries[0].re, static_cast<float>(std::cos(pi / 16)));
    EXPECT_EQ(first.entries[0].im, static_cast<float>(std::sin(pi / 16)));
    const SplitRadixFft::detail::TwiddleTable last = SplitRadixFft::detail::twiddleTable(32768);
    EXPECT_EQ(last.entries[4094].re, static_cast<float>(std::cos(4095 * (2.0 * pi / 32768))));
    EXPECT_EQ(last.entries[4094].im, static_cast<float>(std::sin(4095 * (2.0 * pi / 32768))));
}

TEST_F(SplitRadixFftTest, SecondInitChangesNothing)
{
    std::vector<ComplexFloat> before;
    for (int size = 32; size <= 32768; size *= 2)
    {
        const SplitRadixFft::detail::TwiddleTable table = SplitRadixFft::detail::twiddleTable(size);
        before.insert(before.end(), table.entries, table.entries + table.count);
    }
    SplitRadixFft::initTables();
    size_t index = 0;
    for (int size = 32; size <= 32768; size *= 2)
    {
        const SplitRadixFft::detail::TwiddleTable table = SplitRadixFft::detail::twiddleTable(size);
        ASSERT_EQ(std::memcmp(table.entries, before.data() + index,
                              static_cast<size_t>(table.count) * sizeof(ComplexFloat)),
                  0);
        index += static_cast<size_t>(table.count);
    }
}
} // namespace
