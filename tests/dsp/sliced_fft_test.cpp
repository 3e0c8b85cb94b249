/*
 * Checks a power-of-two complex transform in four ways: the step counts it reports per size, that
 * forward then inverse returns the input multiplied by the size, that the inverse of a bin-by-bin
 * product of two spectra is their linear convolution, and that transforms prepared at once on
 * several threads give byte-identical results. Every test calls prepare before forward or inverse.
 * Every comparison multiplies the inverse's output by 1/size, because the round trip comes back
 * scaled by the size.
 */
#include "dsp/SlicedFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Fills the first nonZero entries with real and imaginary parts drawn from [-1, 1) and leaves the
// rest zero; the same seed repeats the signal, and nonZero must not exceed size.
std::vector<ComplexFloat> randomSignal(int size, int nonZero, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<ComplexFloat> signal(static_cast<std::size_t>(size), ComplexFloat{0.0f, 0.0f});
    for (int n = 0; n < nonZero; ++n)
        signal[static_cast<std::size_t>(n)] = ComplexFloat{value(random), value(random)};
    return signal;
}

struct SizeCase
{
    int size;
    int steps; // each way
};

class SlicedFftSizes : public ::testing::TestWithParam<SizeCase>
{
};

// Sizes up to the slice size are one split-radix transform; larger ones are halving passes, each
// in steps of a slice's worth of butterflies, and segments of the slice size.
TEST_P(SlicedFftSizes, StepsAreBoundedAndTheRoundTripScalesBySize)
{
    const SizeCase& test = GetParam();
    SlicedFft transform;
    ASSERT_TRUE(transform.prepare(test.size));
    EXPECT_EQ(transform.forwardSteps(), test.steps);
    EXPECT_EQ(transform.inverseSteps(), test.steps);

    // The whole length is random, so every bin carries signal through the round trip.
    const std::vector<ComplexFloat> signal = randomSignal(test.size, test.size, 3u);
    std::vector<ComplexFloat> data(signal);
    transform.forward(data.data());
    transform.inverse(data.data());
    double largestError = 0.0;
    for (std::size_t n = 0; n < signal.size(); ++n)
    {
        const double scale = 1.0 / test.size;
        largestError = std::max(largestError, std::abs(static_cast<double>(data[n].re) * scale -
                                                       static_cast<double>(signal[n].re)));
        largestError = std::max(largestError, std::abs(static_cast<double>(data[n].im) * scale -
                                                       static_cast<double>(signal[n].im)));
    }
    EXPECT_LT(largestError, 2e-6);
}

// The expected counts read as passes times steps per pass plus segments: 8192 needs three halving
// passes to reach 1024, each pass has 4096 butterflies taken 1024 at a time in 4 steps, then 8
// segments of 1024 follow, so 3 * 4 + 8 = 20.
INSTANTIATE_TEST_SUITE_P(Sizes, SlicedFftSizes,
                         ::testing::Values(SizeCase{2, 1}, SizeCase{64, 1}, SizeCase{1024, 1},
                                           SizeCase{2048, 1 + 2}, SizeCase{4096, 2 * 2 + 4},
                                           SizeCase{8192, 3 * 4 + 8}, SizeCase{16384, 4 * 8 + 16},
                                           SizeCase{32768, 5 * 16 + 32}));

// The bin-by-bin product of two spectra transforms back to the convolution, whatever order the
// bins come in: what the convolver relies on.
TEST(SlicedFft, ProductOfSpectraIsTheConvolution)
{
    for (const int size : {8192, 32768})
    {
        SCOPED_TRACE(size);
        SlicedFft transform;
        ASSERT_TRUE(transform.prepare(size));
        // Both inputs are nonzero only in their first half, so the linear convolution spans at
        // most size - 1 samples and the circular product cannot wrap any of it onto the start.
        const int half = size / 2;
        const std::vector<ComplexFloat> x = randomSignal(size, half, 11u);
        const std::vector<ComplexFloat> h = randomSignal(size, half, 12u);
        std::vector<ComplexFloat> xs(x);
        std::vector<ComplexFloat> hs(h);
        transform.forward(xs.data());
        transform.forward(hs.data());
        // Both spectra come out in the same bin order, so an index-by-index product is valid
        // whatever that order is.
        for (std::size_t k = 0; k < xs.size(); ++k)
            xs[k] = ComplexFloat{xs[k].re * hs[k].re - xs[k].im * hs[k].im,
                                 xs[k].re * hs[k].im + xs[k].im * hs[k].re};
        transform.inverse(xs.data());

        double largestError = 0.0;
        double peak = 0.0;
        // Every 97th position keeps the direct sums affordable while still reaching across the
        // whole result.
        for (int n = 0; n < size - 1; n += 97)
        {
            double re = 0.0;
            double im = 0.0;
            // m stays where both h[m] and x[n - m] lie in their nonzero halves; for size 8192 and
            // n = 5000 that is m from 905 to 4095.
            for (int m = std::max(0, n - half + 1); m <= std::min(n, half - 1); ++m)
            {
                const double aRe = h[static_cast<std::size_t>(m)].re;
                const double aIm = h[static_cast<std::size_t>(m)].im;
                const double bRe = x[static_cast<std::size_t>(n - m)].re;
                const double bIm = x[static_cast<std::size_t>(n - m)].im;
                re += aRe * bRe - aIm * bIm;
                im += aRe * bIm + aIm * bRe;
            }
            peak = std::max({peak, std::abs(re), std::abs(im)});
            const double scale = 1.0 / size;
            largestError = std::max(
                largestError, std::abs(static_cast<double>(xs[static_cast<std::size_t>(n)].re) * scale - re));
            largestError = std::max(
                largestError, std::abs(static_cast<double>(xs[static_cast<std::size_t>(n)].im) * scale - im));
        }
        // The error bound is relative to the largest exact value, because sums of thousands of
        // products grow far beyond one input sample.
        ASSERT_GT(peak, 1.0);
        EXPECT_LT(largestError, 2e-6 * peak);
    }
}

// The twiddle tables are process-wide and built by the first transform that needs them: transforms
// prepared on several threads at once (several instances loading) all get whole tables.
TEST(SlicedFft, TransformsPreparedOnSeveralThreadsAtOnceAgree)
{
    constexpr int size = 32768;
    const std::vector<ComplexFloat> signal = randomSignal(size, size, 21u);
    // Four copies of one signal, one per thread, so a thread that saw a half-built table would
    // produce different bytes.
    std::vector<std::vector<ComplexFloat>> results(4, signal);
    std::vector<std::thread> threads;
    for (std::vector<ComplexFloat>& result : results)
        threads.emplace_back(
            [&result]
            {
                SlicedFft transform;
                if (transform.prepare(size))
                    transform.forward(result.data());
            });
    for (std::thread& thread : threads)
        thread.join();

    const std::size_t bytes = sizeof(ComplexFloat) * size;
    // Byte comparison demands exactly equal results; a failed prepare leaves its copy
    // untransformed, which shows up here for result 0 or as a mismatch for the others.
    EXPECT_NE(std::memcmp(results[0].data(), signal.data(), bytes), 0) << "not transformed";
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(std::memcmp(results[0].data(), results[i].data(), bytes), 0) << "thread " << i;
}
} // namespace
