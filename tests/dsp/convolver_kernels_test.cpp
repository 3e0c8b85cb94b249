/*
 * Checks the convolver's numeric kernels bit for bit: each vectorised form against the portable
 * form and against scalar formulas worked out in the test. The AVX form is skipped when the
 * processor lacks it. Parameterised tests cover the complex products and the windowed direct sums
 * for each form. Plain tests cover the split-layout sums, direct convolution cut into blocks,
 * packing with flushing and sound detection, sample comparison, the flush bounds and the silent
 * level. All inputs are seeded noise, so every run sees the same values.
 */
#include "dsp/ConvolverKernels.h"
#include "dsp/ConvolverKernelsAvx.h"
#include "support/ConvolverTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Odd counts reach the scalar tails behind the vector loops.
const std::vector<int> counts{0, 1, 2, 3, 5, 8, 31, 64, 67};

// Draws 2 * count values from the seeded noise and pairs them, element i taking values 2i and
// 2i+1; count 3 uses six values. Different seeds give different operands, and the same seed
// repeats them.
std::vector<ComplexFloat> complexNoise(int count, unsigned seed)
{
    const std::vector<float> values = ConvolverTestSignals::noise(2 * count, seed);
    std::vector<ComplexFloat> result(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result[static_cast<std::size_t>(i)] = {values[static_cast<std::size_t>(2 * i)],
                                               values[static_cast<std::size_t>(2 * i + 1)]};
    return result;
}

// The reference complex product, with each part rounded in float in exactly this order; the
// kernels are required to reproduce these bits, not merely come close.
ComplexFloat product(ComplexFloat x, ComplexFloat h)
{
    return {x.re * h.re - x.im * h.im, x.re * h.im + x.im * h.re};
}

// Compares with exact equality, so even a one-ulp difference fails. It names the element and part
// that differ.
void expectSame(const std::vector<ComplexFloat>& actual, const std::vector<ComplexFloat>& expected)
{
    // Sizes are checked first, so the loop's indexing into expected stays in range.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        ASSERT_EQ(actual[i].re, expected[i].re) << "real part " << i;
        ASSERT_EQ(actual[i].im, expected[i].im) << "imaginary part " << i;
    }
}

using MultiplyForm = void (*)(ComplexFloat*, const ComplexFloat*, const ComplexFloat*, int);
using MultiplyTwiceForm = void (*)(ComplexFloat*, const ComplexFloat*, const ComplexFloat*,
                                   const ComplexFloat*, const ComplexFloat*, int, bool);
using WindowForm = void (*)(const double*, int, const double*, float*, int);

// One row per implementation, so the same test body runs against each. A row with available false
// is skipped in SetUp, before any of its functions are called.
struct KernelForms
{
    const char* name;
    bool available;
    MultiplyForm multiply;
    MultiplyForm multiplyAccumulate;
    MultiplyTwiceForm multiplyTwice;
    WindowForm convolveWindow;
};

// The AVX row's pointers are always taken; only calling them depends on isAvailable().
std::vector<KernelForms> kernelForms()
{
    return {{"portable", true, ConvolverKernels::Portable::multiply,
             ConvolverKernels::Portable::multiplyAccumulate, ConvolverKernels::Portable::multiplyTwice,
             ConvolverKernels::Portable::convolveWindow},
            {"avx", ConvolverKernelsAvx::isAvailable(), ConvolverKernelsAvx::multiply,
             ConvolverKernelsAvx::multiplyAccumulate, ConvolverKernelsAvx::multiplyTwice,
             ConvolverKernelsAvx::convolveWindow}};
}

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const KernelForms& forms, std::ostream* os)
{
    *os << forms.name;
}

class KernelForm : public ::testing::TestWithParam<KernelForms>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp ends the test before its body runs, so an unavailable form is never
        // called.
        if (!GetParam().available)
            GTEST_SKIP() << "not supported by this processor";
    }
};

// Every vectorised form gives, value by value, exactly what the scalar formula gives. The identity
// covers finite input only: from an infinity or a NaN the forms may make NaNs of other sign or
// payload. The spectra reach the products already flushed; the time-domain head sums what it is
// given, so a non-finite input sample gives a non-finite output in every form, not the same bits.
TEST_P(KernelForm, ComplexProductsMatchTheScalarFormulaExactly)
{
    // Count 0 requires every kernel to accept empty arrays and write nothing; the odd counts
    // exercise the scalar tails.
    for (const int count : counts)
    {
        SCOPED_TRACE("count " + std::to_string(count));
        const auto x0 = complexNoise(count, 1u), h0 = complexNoise(count, 2u);
        const auto x1 = complexNoise(count, 3u), h1 = complexNoise(count, 4u);
        const auto start = complexNoise(count, 5u);
        std::vector<ComplexFloat> expected(static_cast<std::size_t>(count));
        std::vector<ComplexFloat> out;

        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = product(x0[i], h0[i]);
        // Prefilling with NaN makes any slot the kernel leaves unwritten fail, since NaN never
        // compares equal.
        out.assign(expected.size(), ComplexFloat{nan, nan});
        GetParam().multiply(out.data(), x0.data(), h0.data(), count);
        expectSame(out, expected);

        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = {start[i].re + product(x0[i], h0[i]).re, start[i].im + product(x0[i], h0[i]).im};
        out = start;
        GetParam().multiplyAccumulate(out.data(), x0.data(), h0.data(), count);
        expectSame(out, expected);

        // The parentheses fix the rounding order: start plus the first product, then plus the
        // second. With accumulate true the kernel must keep that order.
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = {(start[i].re + product(x0[i], h0[i]).re) + product(x1[i], h1[i]).re,
                           (start[i].im + product(x0[i], h0[i]).im) + product(x1[i], h1[i]).im};
        out = start;
        GetParam().multiplyTwice(out.data(), x0.data(), h0.data(), x1.data(), h1.data(), count, true);
        expectSame(out, expected);

        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = {product(x0[i], h0[i]).re + product(x1[i], h1[i]).re,
                           product(x0[i], h0[i]).im + product(x1[i], h1[i]).im};
        // Out is preset to start, so this case also shows that with false the old contents are
        // overwritten rather than added to.
        out = start;
        GetParam().multiplyTwice(out.data(), x0.data(), h0.data(), x1.data(), h1.data(), count, false);
        expectSame(out, expected);
    }
}

TEST_P(KernelForm, DirectSumsMatchTheScalarSumExactly)
{
    // The lengths straddle 8, 16 and 32, so both the vector loops and their leftovers are reached.
    for (const int taps : {1, 7, 64, 128})
        for (const int length : {1, 7, 8, 16, 31, 32, 33, 100, 256})
        {
            SCOPED_TRACE("taps " + std::to_string(taps) + ", length " + std::to_string(length));
            const std::vector<float> hFloat = ConvolverTestSignals::noise(taps, 6u);
            // Output j reads window[j] to window[j + taps - 1], so length + taps - 1 samples are
            // needed; taps 7 and length 8 need 14.
            const std::vector<float> windowFloat = ConvolverTestSignals::noise(length + taps - 1, 7u);
            // Widened to double because convolveWindow takes double taps and window.
            const std::vector<double> h(hFloat.begin(), hFloat.end());
            const std::vector<double> window(windowFloat.begin(), windowFloat.end());
            std::vector<float> out(static_cast<std::size_t>(length));
            GetParam().convolveWindow(h.data(), taps, window.data(), out.data(), length);
            for (int j = 0; j < length; ++j)
            {
                // The reference sums in double in tap order and rounds once to float; each form
                // must yield that same float.
                double sum = 0.0;
                for (int k = 0; k < taps; ++k)
                    sum += h[static_cast<std::size_t>(k)] * window[static_cast<std::size_t>(j + k)];
                ASSERT_EQ(out[static_cast<std::size_t>(j)], static_cast<float>(sum)) << "output " << j;
            }
        }
}

// The name generator makes the instances appear as Forms/KernelForm.<test>/portable and /avx.
INSTANTIATE_TEST_SUITE_P(Forms, KernelForm, ::testing::ValuesIn(kernelForms()),
                         [](const ::testing::TestParamInfo<KernelForms>& formInfo)
                         { return std::string(formInfo.param.name); });

// Sums of products in split form (blocks of eight real parts, then their eight imaginary parts):
// every form gives, value by value, the scalar sum in term order, also for one block left over
// behind the vector loop, and the pair form gives what two single sums give.
TEST(ConvolverKernels, SplitSumsMatchTheScalarSumExactly)
{
    using SumForm = void (*)(float*, const float* const*, const float* const*, int, int, bool);
    using PairForm = void (*)(float*, float*, const float* const*, const float* const*, const float* const*,
                              int, int, bool);
    struct SplitForms
    {
        const char* name;
        bool available;
        SumForm sum;
        PairForm pair;
    };
    const std::vector<SplitForms> forms{{"portable", true, ConvolverKernels::Portable::sumSplitProducts,
                                         ConvolverKernels::Portable::sumSplitProductsPair},
                                        {"avx", ConvolverKernelsAvx::isAvailable(),
                                         ConvolverKernelsAvx::sumSplitProducts,
                                         ConvolverKernelsAvx::sumSplitProductsPair}};
    // Bins are multiples of this width, from one block up to six.
    constexpr int width = ConvolverKernels::splitWidth;
    for (const SplitForms& form : forms)
        for (const int bins : {width, 3 * width, 6 * width})
            for (const int terms : {1, 2, 15})
                for (const bool accumulate : {false, true})
                {
                    // A continue rather than GTEST_SKIP, because this one test covers both forms
                    // and the portable form must still run.
                    if (!form.available)
                        continue;
                    SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(bins) + " bins, " +
                                 std::to_string(terms) + " terms" + (accumulate ? ", accumulating" : ""));
                    std::vector<std::vector<float>> x, h0, h1;
                    std::vector<const float*> xs, h0s, h1s;
                    for (int t = 0; t < terms; ++t)
                    {
                        // Three consecutive seeds per term keep every operand distinct: term 0
                        // uses 10, 11 and 12, term 1 uses 13, 14 and 15.
                        const auto seed = static_cast<unsigned>(10 + 3 * t);
                        x.push_back(ConvolverTestSignals::noise(2 * bins, seed));
                        h0.push_back(ConvolverTestSignals::noise(2 * bins, seed + 1u));
                        h1.push_back(ConvolverTestSignals::noise(2 * bins, seed + 2u));
                    }
                    for (int t = 0; t < terms; ++t)
                    {
                        xs.push_back(x[static_cast<std::size_t>(t)].data());
                        h0s.push_back(h0[static_cast<std::size_t>(t)].data());
                        h1s.push_back(h1[static_cast<std::size_t>(t)].data());
                    }
                    // Seed 9 is below all term seeds, so the starting values differ from every
                    // operand.
                    const std::vector<float> start = ConvolverTestSignals::noise(2 * bins, 9u);
                    std::vector<float> expected(start.size());
                    // In the split layout each block of width bins takes 2 * width floats: the
                    // real parts first, then the imaginary parts width later. With width 8, block
                    // 8 and j 3, the real part is at 19 and the imaginary part at 27.
                    for (int block = 0; block < bins; block += width)
                        for (int j = 0; j < width; ++j)
                        {
                            const auto re = static_cast<std::size_t>(2 * block + j);
                            const std::size_t im = re + width;
                            // When accumulating, the sum starts from the existing value, otherwise
                            // from zero. Terms are then added in order t, the order each form must
                            // keep.
                            float sumRe = accumulate ? start[re] : 0.0f;
                            float sumIm = accumulate ? start[im] : 0.0f;
                            for (int t = 0; t < terms; ++t)
                            {
                                const auto& a = x[static_cast<std::size_t>(t)];
                                const auto& c = h0[static_cast<std::size_t>(t)];
                                sumRe += a[re] * c[re] - a[im] * c[im];
                                sumIm += a[re] * c[im] + a[im] * c[re];
                            }
                            expected[re] = sumRe;
                            expected[im] = sumIm;
                        }
                    std::vector<float> out = start;
                    form.sum(out.data(), xs.data(), h0s.data(), terms, bins, accumulate);
                    ASSERT_EQ(out, expected);

                    // The h1 result comes from a single sum, so the pair call must equal two
                    // independent single calls.
                    std::vector<float> second = start;
                    form.sum(second.data(), xs.data(), h1s.data(), terms, bins, accumulate);
                    std::vector<float> pairFirst = start;
                    std::vector<float> pairSecond = start;
                    form.pair(pairFirst.data(), pairSecond.data(), xs.data(), h0s.data(), h1s.data(), terms,
                              bins, accumulate);
                    ASSERT_EQ(pairFirst, expected);
                    ASSERT_EQ(pairSecond, second);
                }
}

TEST(ConvolverKernels, DirectConvolutionDoesNotDependOnTheBlockLength)
{
    // For each tap count, the whole 700 outputs are compared with the same outputs computed piece
    // by piece.
    for (const int taps : {64, 200}) // 200 takes the path for long heads
    {
        const std::vector<float> reversed = ConvolverTestSignals::noise(taps, 8u);
        // 700 + taps input samples, so output 699 still has taps samples to read.
        const std::vector<float> x = ConvolverTestSignals::noise(700 + taps, 9u);
        std::vector<float> whole(700);
        ConvolverKernels::convolveDirect(reversed.data(), taps, x.data(), whole.data(), 700);
        std::vector<float> pieces(700);
        // Piece sizes run 1, 6, 11, ..., 41, then 9 (41 % 37 + 5), and so on. Irregular lengths
        // start pieces at many offsets, and both input and output are offset by start.
        for (int start = 0, size = 1; start < 700; start += size, size = size % 37 + 5)
        {
            // The last piece is clipped to what remains of the 700.
            const int length = std::min(size, 700 - start);
            ConvolverKernels::convolveDirect(reversed.data(), taps, x.data() + start, pieces.data() + start,
                                             length);
        }
        EXPECT_EQ(whole, pieces) << taps << " taps";
    }
}

TEST(ConvolverKernels, PackingFlushesAndDetectsSound)
{
    // 2^-55 lies just below the smallest magnitude flushTiny keeps (2^-54), so packing flushes it
    // to zero.
    const float tiny = std::ldexp(1.0f, -55);
    const float quiet = ConvolverKernels::silentLevel;
    // The next float above the silent level, the smallest value that counts as sound.
    const float audible = std::nextafter(quiet, 1.0f);
    // Tiny values, infinities and NaN pack to zero; values at the silent level pass unchanged. The
    // 0.5 and -2 entries make both packs report sound.
    std::vector<float> real = {tiny, nan, infinity, -infinity, quiet, -quiet, 0.5f, -tiny, quiet};
    std::vector<float> imaginary = {-quiet, quiet, tiny, nan, infinity, 0.0f, -2.0f, quiet, -quiet};
    const std::vector<float> expectedReal = {0.0f, 0.0f, 0.0f, 0.0f, quiet, -quiet, 0.5f, 0.0f, quiet};
    const std::vector<float> expectedImaginary = {-quiet, quiet, 0.0f,  0.0f,  0.0f,
                                                  0.0f,   -2.0f, quiet, -quiet};

    std::vector<ComplexFloat> block(real.size());
    EXPECT_TRUE(ConvolverKernels::packPair(block.data(), real.data(), imaginary.data(), 9));
    for (std::size_t i = 0; i < block.size(); ++i)
    {
        EXPECT_EQ(block[i].re, expectedReal[i]) << i;
        EXPECT_EQ(block[i].im, expectedImaginary[i]) << i;
    }
    // Reuses block: packReal must overwrite the imaginary parts that packPair just wrote with
    // zeros.
    EXPECT_TRUE(ConvolverKernels::packReal(block.data(), real.data(), 9));
    for (std::size_t i = 0; i < block.size(); ++i)
    {
        EXPECT_EQ(block[i].re, expectedReal[i]) << i;
        EXPECT_EQ(block[i].im, 0.0f) << i;
    }

    // Values at the silent level are silent; one step above is not, at every position.
    for (const int count : counts)
        for (int loudAt = -1; loudAt < count; ++loudAt)
        {
            // Samples at -quiet and a partner at +quiet show that silence is judged by magnitude,
            // for either sign.
            std::vector<float> samples(static_cast<std::size_t>(count), -quiet);
            std::vector<float> partner(static_cast<std::size_t>(count), quiet);
            // loudAt -1 leaves every sample at the silent level, so both packs must return false.
            // Otherwise exactly one sample, at each position in turn, is one step above it.
            if (loudAt >= 0)
                samples[static_cast<std::size_t>(loudAt)] = -audible;
            std::vector<ComplexFloat> out(static_cast<std::size_t>(count));
            ASSERT_EQ(ConvolverKernels::packReal(out.data(), samples.data(), count), loudAt >= 0)
                << count << " " << loudAt;
            // The loud sample is passed as the imaginary input here, so packPair must detect sound
            // in either part.
            ASSERT_EQ(ConvolverKernels::packPair(out.data(), partner.data(), samples.data(), count),
                      loudAt >= 0)
                << count << " " << loudAt;
        }
}

TEST(ConvolverKernels, SameSamplesToleratesOnlyTinyDifferences)
{
    const std::vector<float> a = {1.0f, -2.0f, 0.0f, 3.0f, 5.0f};
    std::vector<float> b = a;
    EXPECT_TRUE(ConvolverKernels::sameSamples(a.data(), b.data(), 5));
    b[4] = 5.0f + 4e-7f; // one step of float at 5
    EXPECT_FALSE(ConvolverKernels::sameSamples(a.data(), b.data(), 5));
    b = a;
    // A difference equal to silentLevel, measured from zero, is still counted as the same sample.
    b[2] = ConvolverKernels::silentLevel;
    EXPECT_TRUE(ConvolverKernels::sameSamples(a.data(), b.data(), 5));
    b[2] = nan;
    EXPECT_FALSE(ConvolverKernels::sameSamples(a.data(), b.data(), 5)) << "NaN never counts as the same";
}

TEST(ConvolverKernels, FlushTinyBoundaries)
{
    // The smallest magnitude kept; the next float toward zero is flushed.
    const float smallestKept = std::ldexp(1.0f, -54);
    EXPECT_EQ(ConvolverKernels::flushTiny(smallestKept), smallestKept);
    EXPECT_EQ(ConvolverKernels::flushTiny(-smallestKept), -smallestKept);
    EXPECT_EQ(ConvolverKernels::flushTiny(std::nextafter(smallestKept, 0.0f)), 0.0f);
    EXPECT_EQ(ConvolverKernels::flushTiny(std::numeric_limits<float>::max()),
              std::numeric_limits<float>::max());
    EXPECT_EQ(ConvolverKernels::flushTiny(1.0f), 1.0f);
    // The smallest denormal is flushed, and infinities and NaN are mapped to zero as well, not
    // kept.
    EXPECT_EQ(ConvolverKernels::flushTiny(std::numeric_limits<float>::denorm_min()), 0.0f);
    EXPECT_EQ(ConvolverKernels::flushTiny(infinity), 0.0f);
    EXPECT_EQ(ConvolverKernels::flushTiny(-infinity), 0.0f);
    EXPECT_EQ(ConvolverKernels::flushTiny(nan), 0.0f);
}

// silentLevel must be the largest float whose double value is at most 1e-12, so comparing floats
// with it splits them exactly where comparing their doubles with 1e-12 would.
TEST(ConvolverKernels, SilentLevelSplitsFloatsWhereTheDoubleComparisonDoes)
{
    const float level = ConvolverKernels::silentLevel;
    EXPECT_LE(static_cast<double>(level), 1e-12);
    EXPECT_GT(static_cast<double>(std::nextafter(level, 1.0f)), 1e-12);
}
} // namespace
