// Binaural rendering at every sample rate: the built-in head-related tables where the rate has one,
// resampled ones elsewhere, so that interaural delays and levels do not depend on the host's rate.

#include "room/HrirTableSet.h"
#include "tests/room/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace EngineTest;

namespace
{
// Angles in degrees, in the order the table lookups take them.
constexpr double pi = 3.14159265358979323846;

struct Direction
{
    float elevation;
    float azimuth;
};
// Front, both sides, an off-grid side angle, a point below and just past behind, one above, and
// straight up, so lookups are checked away from the horizontal plane too.
const Direction someDirections[]{{0, 0}, {0, 90}, {0, 270}, {0, 30}, {-40, 180.04f}, {50, 88}, {90, 0}};

// At each rate with its own table, a prepared set must give back that table as it is: not
// resampled, the same rate and tap count, and the same pair as the direct lookup for every
// direction.
TEST(HrirTableSet, RatesWithABuiltInTableUseItUnchanged)
{
    for (std::size_t index = 0; index < hrirSampleRates.size(); ++index)
    {
        const float rate = hrirSampleRates[index];
        SCOPED_TRACE(rate);
        HrirTableSet tables;
        tables.prepare(rate);
        EXPECT_FALSE(tables.isResampled());
        EXPECT_EQ(tables.rate(), rate);
        EXPECT_EQ(tables.tapCount(), hrirTapCounts[index]);
        for (const Direction& d : someDirections)
        {
            const HrirPair builtIn = lookupHrirPair(d.elevation, d.azimuth, rate);
            const HrirPair pair = tables.lookup(d.elevation, d.azimuth);
            EXPECT_EQ(pair.left, builtIn.left);
            EXPECT_EQ(pair.right, builtIn.right);
        }
    }
}

TEST(HrirTableSet, OtherRatesResampleTheNearestTableToTheirOwnDuration)
{
    struct Case
    {
        double rate;
        float source;
        int taps; // the source's taps scaled by the ratio of the rates
        bool resampled;
    };
    // Taps come from the source table's count times the rate ratio, rounded: 32000 Hz from the
    // 128-tap 44100 Hz table gives 128 × 32000 / 44100 ≈ 92.9, so 93. Rates below 8000 Hz, above
    // 768000 Hz, zero, negative or NaN are not resampled and keep the 44100 Hz table with its 128
    // taps.
    const Case cases[]{
        {22050.0, 44100.0f, 64, true},    {32000.0, 44100.0f, 93, true}, {176400.0, 96000.0f, 513, true},
        {192000.0, 96000.0f, 558, true},  {8000.0, 44100.0f, 23, true},  {768000.0, 44100.0f, 2229, true},
        {7999.0, 44100.0f, 128, false},   {1.0e6, 44100.0f, 128, false}, {0.0, 44100.0f, 128, false},
        {-48000.0, 44100.0f, 128, false}, {NAN, 44100.0f, 128, false},
    };
    HrirTableSet tables; // one set, prepared again and again, as an engine does
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        tables.prepare(c.rate);
        EXPECT_EQ(tables.isResampled(), c.resampled);
        EXPECT_EQ(tables.sourceRate(), c.source);
        // A resampled set reports the requested rate; otherwise it reports its source table's
        // rate.
        EXPECT_EQ(tables.rate(), c.resampled ? static_cast<float>(c.rate) : c.source);
        EXPECT_EQ(tables.tapCount(), c.taps);
    }
}

// The left ear at azimuth a must equal the right ear at 360 − a, tap for tap and exactly, after
// resampling.
TEST(HrirTableSet, ResampledTablesKeepTheMirrorSymmetryOfTheEars)
{
    HrirTableSet tables;
    tables.prepare(32000.0);
    for (const float azimuth : {30.0f, 90.0f, 135.0f})
    {
        const HrirPair pair = tables.lookup(0.0f, azimuth);
        const HrirPair mirrored = tables.lookup(0.0f, 360.0f - azimuth);
        for (int i = 0; i < tables.tapCount(); ++i)
            ASSERT_EQ(pair.left[i], mirrored.right[i]) << azimuth << " tap " << i;
    }
}

// Two sets prepared at one rate give equal pairs. Preparing one of them again at another rate must
// leave the other's tap count unchanged.
TEST(HrirTableSet, SetsAtTheSameRateShareOneResampledTable)
{
    HrirTableSet first;
    HrirTableSet second;
    first.prepare(176400.0);
    second.prepare(176400.0);
    EXPECT_EQ(first.lookup(0.0f, 90.0f).left, second.lookup(0.0f, 90.0f).left);

    second.prepare(22050.0);
    EXPECT_EQ(second.tapCount(), 64);
    EXPECT_EQ(first.tapCount(), 513); // the first set keeps its tables
}

// ---------------------------------------------------------------------------------------------
// Interaural time and level differences, measured on the engine's direct path.

struct Spectrum
{
    std::vector<double> frequencies;
    std::vector<std::complex<double>> left;
    std::vector<std::complex<double>> right;
};

// Both ears' spectra at the frequencies of a band that every tested rate carries in full.
Spectrum spectrumOf(const juce::AudioBuffer<float>& direct, double sampleRate)
{
    Spectrum spectrum;
    // 353 frequencies from 200 to 9000 Hz, all below half of 22050 Hz, the lowest rate tested.
    for (double f = 200.0; f <= 9000.0; f += 25.0)
        spectrum.frequencies.push_back(f);
    for (int channel = 0; channel < 2; ++channel)
    {
        auto& bins = channel == 0 ? spectrum.left : spectrum.right;
        for (const double f : spectrum.frequencies)
        {
            // The bin is the sum of x[n]·e^(−2πifn/fs), taken at any frequency and not only at FFT
            // bins. The phase is advanced by one fixed rotation per sample instead of calling
            // polar for each n.
            const std::complex<double> rotation = std::polar(1.0, -2.0 * pi * f / sampleRate);
            std::complex<double> phase = 1.0;
            std::complex<double> sum = 0.0;
            for (int n = 0; n < direct.getNumSamples(); ++n)
            {
                sum += static_cast<double>(direct.getSample(channel, n)) * phase;
                phase *= rotation;
            }
            bins.push_back(sum);
        }
    }
    return spectrum;
}

struct Binaural
{
    double itdMilliseconds; // positive when the left ear hears first
    double ildDecibels;     // left over right
    double louderEarDecibels;
};

Binaural measure(const Spectrum& s)
{
    double leftEnergy = 0.0;
    double rightEnergy = 0.0;
    for (std::size_t k = 0; k < s.frequencies.size(); ++k)
    {
        leftEnergy += std::norm(s.left[k]);
        rightEnergy += std::norm(s.right[k]);
    }

    // The lag of the right ear behind the left that maximises their band-limited cross-correlation.
    double bestLag = 0.0;
    double bestCorrelation = -1.0e300;
    // 2401 trial lags, 1 µs apart. Each one sums Re(R·conj(L)·e^(2πif·lag)) over the band. If R is
    // L delayed by τ, this peaks at lag = τ, so a positive result means the right ear lags.
    for (double lag = -1.2e-3; lag <= 1.2e-3; lag += 1.0e-6)
    {
        double correlation = 0.0;
        for (std::size_t k = 0; k < s.frequencies.size(); ++k)
            correlation += std::real(s.right[k] * std::conj(s.left[k]) *
                                     std::polar(1.0, 2.0 * pi * s.frequencies[k] * lag));
        // The strict comparison keeps the earliest lag when two lags tie.
        if (correlation > bestCorrelation)
        {
            bestCorrelation = correlation;
            bestLag = lag;
        }
    }
    // Level difference is the ratio of the band energies. The louder ear's mean energy per bin, in
    // dB, checks absolute loudness, so that a rate-dependent overall gain is caught.
    return {bestLag * 1.0e3, 10.0 * std::log10(leftEnergy / rightEnergy),
            10.0 * std::log10(std::max(leftEnergy, rightEnergy) / static_cast<double>(s.frequencies.size()))};
}

// A planar binaural room with the source 1 m from the listener at the azimuth (degrees, 90 right).
RoomParameters sourceAt(float azimuth, double sampleRate)
{
    RoomParameters record = DefaultRoom::withPickup(RenderMode::planar, ReverbType::binaural, sampleRate);
    // Damping 0.5 keeps the maximum order low, so each render finishes quickly.
    record.damping = 0.5f;
    const float radians = azimuth * static_cast<float>(pi) / 180.0f;
    // x grows to the right and y ahead: azimuth 90 puts the source at (+1, 0) from the listener,
    // and 30 at (0.5, 0.866).
    record.sourceX = record.listenerX + std::sin(radians);
    record.sourceY = record.listenerY + std::cos(radians);
    return record;
}

Binaural renderDirectPath(float azimuth, double sampleRate)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(sampleRate, 256, 2));
    engine.update(sourceAt(azimuth, sampleRate));
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    // A failed or timed-out hand-over records a failure and returns all zeros, so the comparisons
    // still run.
    if (!waitUntilHandedOver(engine) || !engine.copyResponses(reflections, direct))
    {
        ADD_FAILURE() << "no response at " << sampleRate << " Hz";
        return {};
    }
    // Only the direct response is measured, so reflections cannot shift the interaural figures.
    return measure(spectrumOf(direct, sampleRate));
}
} // namespace

TEST(BinauralRates, InterauralDelayAndLevelMatchThoseAt48kHzAtRatesWithoutATable)
{
    const float azimuths[]{-90.0f, -30.0f, 30.0f, 90.0f};
    std::vector<Binaural> reference;
    for (const float azimuth : azimuths)
        reference.push_back(renderDirectPath(azimuth, 48000.0));

    // None of these rates has a built-in table, so each one is rendered with resampled tables.
    for (const double rate : {22050.0, 32000.0, 176400.0, 192000.0})
    {
        for (std::size_t i = 0; i < std::size(azimuths); ++i)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, azimuth " << azimuths[i]);
            const Binaural expected = reference[i];
            const Binaural actual = renderDirectPath(azimuths[i], rate);
            // The tolerance is relative: a 0.6 ms reference allows ±0.03 ms.
            EXPECT_NEAR(actual.itdMilliseconds, expected.itdMilliseconds,
                        0.05 * std::abs(expected.itdMilliseconds));
            EXPECT_NEAR(actual.ildDecibels, expected.ildDecibels, 1.0);
            EXPECT_NEAR(actual.louderEarDecibels, expected.louderEarDecibels, 1.0);
        }
    }
}
