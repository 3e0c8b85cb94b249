/*
 * Checks the image-source room impulse-response calculator and the two infrasound high-pass
 * helpers it relies on, by rebuilding expected outputs by hand. Each test wires one or more
 * CalculatorRig objects, hands them a RoomParameters record and a slice of the image grid, runs
 * the calculator thread to completion and reads back the output buffer. Expected responses are
 * assembled by placing low-passed kernels, either unit impulses or looked-up head-related pairs,
 * at each image's travel time with its gain, then passing them through removeInfrasound exactly as
 * the calculator's output is. Jitter is switched off wherever exact sample positions matter. The
 * last test compares a whole small grid against a literal per-image reimplementation covering
 * every mode and reverb type.
 */
#include "room/HrirTables.h"
#include "room/IrBoxCalculator.h"
#include "tests/support/DefaultRoom.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// 139 is the kernel length these tests assume at 48 kHz. Every hand-built kernel at this rate has
// this many taps, and an image is kept only when its arrival plus this length stays below the
// buffer length.
constexpr double rate48k = 48000.0;
constexpr int taps48k = 139;
// Degrees-to-radians factor, in float precision, fed to the fast cosine and sine approximations so
// that the expected gains round the same way as the calculator's.
constexpr float degreesToRadians = 0.017453292f;

using Channels = std::vector<std::vector<float>>;

// One calculator wired the way the engine wires it: running flag, output buffer and head-related
// tables belong to the rig and outlive the thread (the calculator is declared last, so it is
// destroyed first).
struct CalculatorRig
{
    // Prepares the tables at the requested rate before their address is handed over, so the
    // calculator never sees unprepared tables. The running flag, buffer and tables are members
    // declared before the calculator, which keeps the pointers valid for the thread's whole life.
    explicit CalculatorRig(double tableRate = rate48k)
    {
        tables.prepare(tableRate);
        calculator.setRunningFlag(&running);
        calculator.setOutput(&buffer);
        calculator.setHrirTables(&tables);
    }

    // Sets the grid for one run. x covers the half-open range [xStart, xEnd), while y and z span 1
    // - maxOrder to maxOrder - 1, as literalResponse repeats. The reset matters whenever a rig is
    // reused, as in ProgressEndsOneColumnShortOfOne, because getProgress would otherwise keep the
    // previous run's value.
    void setGrid(int maxOrder, int xStart, int xEnd, int irLength, bool includeDirect)
    {
        calculator.maxOrder = maxOrder;
        calculator.xStart = xStart;
        calculator.xEnd = xEnd;
        calculator.irLength = irLength;
        calculator.setIncludeDirect(includeDirect);
        calculator.resetProgress();
    }

    void start()
    {
        // The flag is raised before the thread starts, and the tests expect it to read false again
        // once the thread has exited.
        running.store(true);
        calculator.startThread();
    }

    // Runs one computation to its end and returns what it logged.
    std::string run()
    {
        // Capture begins before the thread starts so its "Start calculate" line is caught. Waiting
        // with -1 blocks until the thread has actually exited, so the buffer is complete when it
        // is read.
        testing::internal::CaptureStdout();
        start();
        calculator.waitForThreadToExit(-1);
        return testing::internal::GetCapturedStdout();
    }

    Channels channels() const
    {
        // Copies every channel out of the buffer so results can be compared with == or sample by
        // sample after the rig is gone.
        Channels result;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            result.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
        return result;
    }

    HrirTableSet tables;
    std::atomic<bool> running{false};
    juce::AudioBuffer<float> buffer;
    IrBoxCalculator calculator;
};

RoomParameters makeRecord(RenderMode mode, ReverbType type)
{
    // A default room with the requested pickup at 48 kHz; the tests change only the fields they
    // need.
    return DefaultRoom::withPickup(mode, type, rate48k);
}

// A record whose only image in a direct-path run lies at (dx, dy, dz) from the listener.
RoomParameters directImageAt(RenderMode mode, ReverbType type, float dx, float dy, float dz)
{
    RoomParameters record = makeRecord(mode, type);
    // A 10 m cube with the listener at its centre, so any offset up to 5 m on each axis keeps the
    // source inside the room.
    record.roomX = record.roomY = record.roomZ = 10.0f;
    record.listenerX = record.listenerY = record.listenerZ = 5.0f;
    record.sourceX = 5.0f + dx;
    record.sourceY = 5.0f + dy;
    record.sourceZ = 5.0f + dz;
    return record;
}

float lowPassCoefficient(const RoomParameters& record, int order)
{
    // One-pole coefficient for an image of the given order; the damping term shrinks the exponent
    // as the order grows, making d larger and the filter darker. At order 0 the inner exponential
    // is 1, so at 48 kHz d = exp(-125663.7 / 48000) ≈ 0.072949, the value
    // DirectPathAloneIsOneImageAtItsTravelTime checks.
    return std::exp(-(std::exp(-record.hfDamping * static_cast<float>(order)) * 125663.7f) /
                    static_cast<float>(static_cast<int>(record.sampleRate)));
}

// One-pole low-pass starting from rest: y[i] = d y[i-1] + (1 - d) x[i]. A unit impulse at index 10
// becomes zeros up to 9, then 1 - d at 10, decaying by a factor d each sample after that.
std::vector<float> lowPass(const std::vector<float>& input, float d)
{
    std::vector<float> result(input.size());
    float previous = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
        result[i] = previous = d * previous + (1.0f - d) * input[i];
    return result;
}

std::vector<float> unitImpulse(int index, int length)
{
    // The caller must pass 0 <= index < length; the index is not checked.
    std::vector<float> impulse(static_cast<size_t>(length), 0.0f);
    impulse[static_cast<size_t>(index)] = 1.0f;
    return impulse;
}

int travelSamples(float distance, double sampleRate)
{
    // Distance in metres times 0.0029412 s per metre gives seconds, then samples, rounded to
    // nearest. For 3.4 m at 48 kHz this is 479.99 → 480; for sqrt(5) m it is 315.68 → 316.
    return static_cast<int>(std::round(static_cast<double>(distance * 0.0029412f) * sampleRate));
}

// The response of hand-placed kernels, run through the same DC blocker as the calculator's output.
struct ExpectedResponse
{
    ExpectedResponse(int numChannels, int length)
        : channels(static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(length), 0.0f))
    {
    }

    // Adds gain times kernel starting at the arrival sample, with no bounds check. Callers add
    // only images whose arrival plus kernel length fits inside the channel, matching the
    // calculator's drop rule.
    void add(int channel, int arrival, const std::vector<float>& kernel, float gain)
    {
        for (size_t i = 0; i < kernel.size(); ++i)
            channels[static_cast<size_t>(channel)][static_cast<size_t>(arrival) + i] += gain * kernel[i];
    }

    Channels filtered(double sampleRate) const
    {
        // Works on a copy so the raw sums stay reusable; every channel gets the same DC blocker
        // the calculator applies to its own output.
        Channels result = channels;
        for (auto& channel : result)
            removeInfrasound(channel.data(), static_cast<int>(channel.size()),
                             static_cast<float>(sampleRate));
        return result;
    }

    Channels channels;
};

float peakMagnitude(const Channels& channels)
{
    // Largest absolute sample across all channels; allZero relies on it being exactly 0.
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (float v : channel)
            peak = std::max(peak, std::abs(v));
    return peak;
}

void expectChannelsNear(const Channels& actual, const Channels& expected, float relativeTolerance,
                        const std::string& label = {})
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    // The tolerance is relative to the expected peak, floored at 1e-12 so an all-zero expectation
    // still demands near-zero output.
    const float tolerance = relativeTolerance * std::max(peakMagnitude(expected), 1.0e-12f);
    for (size_t c = 0; c < actual.size(); ++c)
    {
        ASSERT_EQ(actual[c].size(), expected[c].size()) << label << " channel " << c;
        size_t mismatches = 0;
        // Reports at most five failing samples per channel to keep a broken run's log readable.
        for (size_t i = 0; i < actual[c].size() && mismatches < 5; ++i)
            if (!(std::abs(actual[c][i] - expected[c][i]) <= tolerance))
            {
                ++mismatches;
                ADD_FAILURE() << label << " channel " << c << " sample " << i << ": " << actual[c][i]
                              << " != " << expected[c][i];
            }
    }
}

bool allZero(const Channels& channels)
{
    return peakMagnitude(channels) == 0.0f;
}

// Runs the direct-path calculator (the image (0, 0, 0) alone) with the jitter off.
Channels runDirect(const RoomParameters& record, int irLength, double tableRate = rate48k)
{
    // With maxOrder 1 and the single column x = 0, y and z each hold only 0, so the grid is the
    // origin alone. includeDirect makes that origin image count.
    CalculatorRig rig(tableRate);
    rig.calculator.setArrivalJitterEnabled(false);
    rig.calculator.setParameters(record);
    rig.setGrid(1, 0, 1, irLength, true);
    rig.run();
    return rig.channels();
}

// The expected response of a direct-path run whose one image gets the given gains on the pickup
// kernel (impulse at index 10, or 2 in the ambisonic mode).
Channels expectedPickup(const RoomParameters& record, int irLength, const std::vector<float>& gains,
                        int impulseIndex = 10)
{
    // Planar mode ignores height, so the z term drops out of the distance exactly as the
    // calculator treats it.
    const float distance = std::sqrt(std::pow(record.sourceX - record.listenerX, 2.0f) +
                                     std::pow(record.sourceY - record.listenerY, 2.0f) +
                                     (record.mode == toInt(RenderMode::planar)
                                          ? 0.0f
                                          : std::pow(record.sourceZ - record.listenerZ, 2.0f)));
    ExpectedResponse expected(static_cast<int>(gains.size()), irLength);
    // The kernel for an order-0 image: a unit impulse at the pickup's index, low-passed with the
    // order-0 coefficient.
    const auto kernel = lowPass(unitImpulse(impulseIndex, taps48k), lowPassCoefficient(record, 0));
    for (size_t c = 0; c < gains.size(); ++c)
        expected.add(static_cast<int>(c), travelSamples(distance, record.sampleRate), kernel, gains[c]);
    return expected.filtered(record.sampleRate);
}
} // namespace

//==============================================================================
TEST(HighPassFilter, KeepsTheFirstSampleAndDecaysAConstantRun)
{
    // A constant run of ones through a first-order high-pass y[n] = a (y[n-1] + x[n] - x[n-1]).
    // Since x[n] - x[n-1] is 0 after the first sample, the output is 1 followed by a geometric
    // decay with ratio a.
    std::vector<float> samples(64, 1.0f);
    highPassFilter(samples.data(), static_cast<int>(samples.size()), 15.0f, 48000.0f);
    EXPECT_EQ(samples[0], 1.0f);
    // samples[1] equals a itself (a times 1), so reading it back recovers the filter's coefficient
    // for 15 Hz at 48 kHz.
    const float a = samples[1];
    EXPECT_NEAR(a, 0.998040f, 1.0e-6f);
    for (size_t n = 2; n < samples.size(); ++n)
        EXPECT_NEAR(samples[n], samples[n - 1] * a, 1.0e-6f) << n;

    // An alternating signal passes almost unchanged.
    std::vector<float> alternating{1.0f, -1.0f, 1.0f, -1.0f};
    highPassFilter(alternating.data(), 4, 15.0f, 48000.0f);
    // With x = 1, -1 the difference is -2, so y[1] = a (1 - 2); the next step adds +2 to the
    // previous output.
    EXPECT_NEAR(alternating[1], a * (1.0f - 2.0f), 1.0e-6f);
    EXPECT_NEAR(alternating[2], a * (alternating[1] + 2.0f), 1.0e-6f);
}

TEST(HighPassFilter, IgnoresNullAndSingleSamples)
{
    // A null pointer must return without touching memory, and a single sample has no predecessor,
    // so it is left as it is.
    highPassFilter(nullptr, 10, 15.0f, 48000.0f);
    float one = 0.5f;
    highPassFilter(&one, 1, 15.0f, 48000.0f);
    EXPECT_EQ(one, 0.5f);
}

TEST(RemoveInfrasound, FourthOrderHighPassWithItsCornerAt15Hz)
{
    // Level in dB of the filter's impulse response at each frequency, against a fourth-order
    // Butterworth high-pass at 15 Hz: 10 log10(1 / (1 + (15 / f)^8)).
    struct Point
    {
        double hz;
        double decibels;
        double tolerance;
    };
    const Point points[]{
        {3.75, -48.2, 1.5},  {7.5, -24.1, 0.5}, {10.0, -14.2, 0.3}, {15.0, -3.01, 0.1},  {20.0, -0.44, 0.1},
        {30.0, -0.02, 0.05}, {60.0, 0.0, 0.02}, {200.0, 0.0, 0.01}, {1000.0, 0.0, 0.01}, {8000.0, 0.0, 0.01},
    };
    // Checks every corner at four sample rates, so the coefficients must follow the rate rather
    // than assume 48 kHz.
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        // Two seconds: the response has long decayed below float resolution.
        std::vector<float> response{1.0f};
        // An impulse response from a unit impulse at index 0, padded with zeros to two seconds.
        response.resize(static_cast<std::size_t>(2.0f * rate), 0.0f);
        removeInfrasound(response.data(), static_cast<int>(response.size()), rate);
        for (const Point& point : points)
        {
            // Evaluates the discrete-time Fourier transform at one frequency by accumulating
            // samples against a phasor rotated by -2π f / rate per sample.
            const std::complex<double> rotation = std::polar(1.0, -2.0 * juce::MathConstants<double>::pi *
                                                                      point.hz / static_cast<double>(rate));
            std::complex<double> phase = 1.0;
            std::complex<double> sum = 0.0;
            for (const float value : response)
            {
                sum += static_cast<double>(value) * phase;
                phase *= rotation;
            }
            // Tolerances widen towards low frequencies because the stopband level there is small
            // and sensitive to float rounding.
            EXPECT_NEAR(20.0 * std::log10(std::abs(sum)), point.decibels, point.tolerance)
                << point.hz << " Hz at " << rate << " Hz";
        }
    }
}

//==============================================================================
TEST(IrBoxCalculator, DirectPathAloneIsOneImageAtItsTravelTime)
{
    // 3.4 m straight ahead: arrival 3.4 * 0.0029412 s * 48 kHz = 480 samples, plus up to 1 ms.
    const RoomParameters record = directImageAt(RenderMode::spatial, ReverbType::msOmni, 0.0f, 3.4f, 0.0f);
    const int irLength = 1000;

    // Twenty fresh rigs with jitter on show that start, stop and logging behave the same every
    // time, while the arrival may move within the jitter window.
    for (int repeat = 0; repeat < 20; ++repeat)
    {
        CalculatorRig rig;
        rig.calculator.setParameters(record);
        rig.setGrid(1, 0, 1, irLength, true);
        const std::string log = rig.run();

        EXPECT_EQ(log, "Start calculate\nDone\n");
        EXPECT_FALSE(rig.running.load());
        ASSERT_EQ(rig.buffer.getNumChannels(), 2);
        ASSERT_EQ(rig.buffer.getNumSamples(), irLength);

        // The pickup kernel's impulse sits at index 10: the peak is at arrival + 10.
        const float* left = rig.buffer.getReadPointer(0);
        const int peak = static_cast<int>(std::max_element(left, left + irLength) - left);
        // The pickup kernel peaks at its impulse index because the low-pass output only decays
        // after 1 - d, so the peak minus 10 recovers the image's arrival sample.
        const int arrival = peak - 10;
        EXPECT_GE(arrival, 480);
        // 528 = 480 + 48, since 1 ms at 48 kHz is 48 samples of jitter room.
        EXPECT_LE(arrival, 528);

        const float d = lowPassCoefficient(record, 0);
        EXPECT_NEAR(d, 0.072949f, 1.0e-6f);
        ExpectedResponse expected(2, irLength);
        const auto kernel = lowPass(unitImpulse(10, taps48k), d);
        // Straight ahead the side term sin(0) is 0, so the omni mid gives both channels the plain
        // gain 1 / distance.
        expected.add(0, arrival, kernel, 1.0f / 3.4f);
        expected.add(1, arrival, kernel, 1.0f / 3.4f);
        expectChannelsNear(rig.channels(), expected.filtered(rate48k), 1.0e-5f);
    }
}

TEST(IrBoxCalculator, JitterDelaysImagesByLessThanItsRange)
{
    struct Case
    {
        RenderMode mode;
        float diffusion;
        float jitterSeconds;
        int impulseIndex;
    };
    const Case cases[]{
        {RenderMode::planar, 0.0f, 0.001f, 10},
        {RenderMode::spatial, 0.05f, 0.001f, 10},   // diffusion is not used here
        {RenderMode::ambisonic, 0.005f, 0.005f, 2}, // here it is the range
    };
    for (const auto& c : cases)
    {
        RoomParameters record = directImageAt(c.mode, ReverbType::msOmni, 1.0f, 2.0f, 0.0f);
        record.diffusion = c.diffusion;
        const float distance = std::sqrt(5.0f);
        const int travel = travelSamples(distance, rate48k);
        // Jitter range in samples: 0.001 s gives 48 and 0.005 s gives 240 at 48 kHz.
        const int range = static_cast<int>(std::round(static_cast<double>(c.jitterSeconds) * rate48k));

        // The jitter follows the record: the high-frequency damping, which does not touch the
        // direct image, gives every repeat another record and so another draw.
        std::vector<int> arrivals;
        CalculatorRig rig;
        for (int repeat = 0; repeat < 25; ++repeat)
        {
            // hfDamping scales only the reflection low-pass, and the direct image's order-0
            // coefficient does not depend on it. Changing it therefore alters the record, and with
            // it the jitter draw, without changing the direct image's shape.
            record.hfDamping = 0.01f + 0.001f * static_cast<float>(repeat);
            rig.calculator.setParameters(record);
            rig.setGrid(1, 0, 1, 2000, true);
            rig.run();
            const float* w = rig.buffer.getReadPointer(0);
            const int peak = static_cast<int>(std::max_element(w, w + 2000) - w);
            arrivals.push_back(peak - c.impulseIndex);
        }
        const auto [earliest, latest] = std::minmax_element(arrivals.begin(), arrivals.end());
        EXPECT_GE(*earliest, travel) << toInt(c.mode);
        EXPECT_LE(*latest, travel + range) << toInt(c.mode);
        // Across 25 draws the arrivals must spread over more than a quarter of the range, ruling
        // out a jitter that stays fixed or nearly fixed.
        EXPECT_GT(*latest - *earliest, range / 4) << "another record draws another jitter";
    }
}

// Identical settings give a bit-identical response, run after run and however the grid is cut into
// slices; another record gives other jitter.
TEST(IrBoxCalculator, JitterIsTheSameForTheSameRecord)
{
    RoomParameters record = makeRecord(RenderMode::ambisonic, ReverbType::xy);
    record.diffusion = 0.005f;
    // Sums the outputs of separate rigs, each covering one x slice; the first slice's channels
    // seed the sum.
    const auto compute = [](const RoomParameters& r, std::vector<std::pair<int, int>> slices)
    {
        Channels sum;
        for (const auto& [start, end] : slices)
        {
            CalculatorRig rig;
            rig.calculator.setParameters(r);
            rig.setGrid(4, start, end, 6000, false);
            rig.run();
            const Channels part = rig.channels();
            if (sum.empty())
                sum = part;
            else
                for (size_t c = 0; c < sum.size(); ++c)
                    for (size_t n = 0; n < sum[c].size(); ++n)
                        sum[c][n] += part[c][n];
        }
        return sum;
    };

    // m = 4 gives x from -3 to 3, so [-3, 4) is the whole grid and the three later slices cover
    // exactly the same columns.
    const Channels first = compute(record, {{-3, 4}});
    EXPECT_EQ(first, compute(record, {{-3, 4}}));
    // Other slices change only the rounding of the sum.
    expectChannelsNear(first, compute(record, {{-3, 0}, {0, 2}, {2, 4}}), 1.0e-6f, "three slices");

    RoomParameters other = record;
    // A small change to a field the direct image ignores still has to move reflection arrivals, so
    // jitter must depend on the record.
    other.hfDamping += 0.001f;
    const Channels moved = compute(other, {{-3, 4}});
    int differing = 0;
    for (size_t c = 0; c < first.size(); ++c)
        for (size_t n = 0; n < first[c].size(); ++n)
            differing += std::abs(first[c][n] - moved[c][n]) > 1.0e-3f;
    EXPECT_GT(differing, 100) << "another record, other arrival times";
}

//==============================================================================
// Hand-computed single images: gains of every mode and reverb type.
TEST(IrBoxCalculator, PickupGainsOfHandComputedImages)
{
    const float w = 0.5f;
    // c45 holds cos(45 w) in degrees, here cos 22.5°, the XY cardioids' half-angle at width w. s45
    // is sin 45° = cos 45°, used for 45° elevations and azimuths.
    const float c45 = std::cos(45.0f * w * degreesToRadians);
    const float s45 = std::sin(45.0f * degreesToRadians);
    struct Case
    {
        const char* label;
        RenderMode mode;
        ReverbType type;
        float dx, dy, dz, orientation;
        float distance;
        std::vector<float> gainsOverA; // per channel, divided by A = 1 / distance (order 0)
        // Default tolerance of 2e-4 of the peak, which the fast cosine and sine meet within ±180
        // degrees.
        float tolerance = 2.0e-4f; // of the peak: the fast cosine and sine are that close within 180 degrees
    };
    const std::vector<Case> cases{
        // Straight ahead (az = 0): both XY cardioids at 0.5 (1 + cos(45 w)).
        {"xy ahead planar",
         RenderMode::planar,
         ReverbType::xy,
         0,
         2,
         0,
         0,
         2,
         {0.5f * (1 + c45), 0.5f * (1 + c45)}},
        {"xy ahead spatial",
         RenderMode::spatial,
         ReverbType::xy,
         0,
         2,
         0,
         0,
         2,
         {0.5f * (1 + c45), 0.5f * (1 + c45)}},
        // Towards +x (az = 90): MS with omni gives 1 - w left and 1 + w right.
        {"ms omni right", RenderMode::planar, ReverbType::msOmni, 2, 0, 0, 0, 2, {1 - w, 1 + w}},
        {"ms omni right spatial", RenderMode::spatial, ReverbType::msOmni, 2, 0, 0, 0, 2, {1 - w, 1 + w}},
        // Towards -x (az = -90): the cardioid mid is 0.5, the side signal -1.
        {"ms cardio left", RenderMode::planar, ReverbType::msCardio, -2, 0, 0, 0, 2, {0.5f + w, 0.5f - w}},
        // Behind (az = 180): the cardioids' nulls.
        // Beyond 180 degrees the fast cosine is only within 0.0013, large against these small gains.
        {"xy behind",
         RenderMode::planar,
         ReverbType::xy,
         0,
         -2,
         0,
         0,
         2,
         {0.5f * (1 - c45), 0.5f * (1 - c45)},
         0.03f},
        // Orientation 180 and (dx, dy) = (1, -1): az = -45, ahead-left of the turned listener.
        {"turned listener",
         RenderMode::planar,
         ReverbType::msOmni,
         1,
         -1,
         0,
         180,
         std::sqrt(2.0f),
         {1 + w * s45, 1 - w * s45}},
        // Elevation 45 straight ahead: cos el = 0.7071 enters the spatial gains.
        {"xy raised",
         RenderMode::spatial,
         ReverbType::xy,
         0,
         1,
         1,
         0,
         std::sqrt(2.0f),
         {0.25f * (1 + c45) * (1 + s45), 0.25f * (1 + c45) * (1 + s45)}},
        {"ms cardio raised",
         RenderMode::spatial,
         ReverbType::msCardio,
         0,
         1,
         1,
         0,
         std::sqrt(2.0f),
         {0.25f * 2 * (1 + s45), 0.25f * 2 * (1 + s45)}},
        {"ms omni raised right",
         RenderMode::spatial,
         ReverbType::msOmni,
         1,
         0,
         1,
         0,
         std::sqrt(2.0f),
         {1 - w * s45, 1 + w * s45}},
        // The planar mode ignores z altogether: this image counts as 2 m to the right.
        {"planar ignores z", RenderMode::planar, ReverbType::msOmni, 2, 0, 3, 0, 2, {1 - w, 1 + w}},
    };

    for (const auto& c : cases)
    {
        // Orientation and width are set on the record, and each gain-over-A is divided by the
        // distance, since A = 1 / distance at order 0.
        RoomParameters record = directImageAt(c.mode, c.type, c.dx, c.dy, c.dz);
        record.orientation = c.orientation;
        record.stereoWidth = w;
        std::vector<float> gains;
        for (float g : c.gainsOverA)
            gains.push_back(g / c.distance);
        // Each case runs the origin image alone and compares it against the pickup kernel scaled
        // per channel.
        expectChannelsNear(runDirect(record, 600), expectedPickup(record, 600, gains), c.tolerance, c.label);
    }
}

TEST(IrBoxCalculator, AmbisonicGainsOfHandComputedImages)
{
    const float s45 = std::sin(45.0f * degreesToRadians);
    struct Case
    {
        const char* label;
        float dx, dy, dz;
        float distance;
        // Four ambisonic channels in W, Y, Z, X order; W always carries the plain gain A.
        std::vector<float> gainsOverA; // W, Y, Z, X
    };
    const std::vector<Case> cases{
        // Towards -x, level: theta = 90, so W = Y = A and nothing in Z and X.
        {"left", -1, 0, 0, 1, {1, 1, 0, 0}},
        {"ahead", 0, 2, 0, 2, {1, 0, 0, 1}},
        {"right", 2, 0, 0, 2, {1, -1, 0, 0}},
        {"behind raised", 0, -1, 1, std::sqrt(2.0f), {1, 0, s45, -s45}},
    };
    for (const auto& c : cases)
    {
        RoomParameters record = directImageAt(RenderMode::ambisonic, ReverbType::xy, c.dx, c.dy, c.dz);
        record.orientation = 70.0f; // applied at playback, not here
        record.stereoWidth = 0.9f;  // not used here
        std::vector<float> gains;
        for (float g : c.gainsOverA)
            gains.push_back(g / c.distance);
        // The ambisonic kernel's impulse sits at index 2 instead of 10.
        expectChannelsNear(runDirect(record, 600), expectedPickup(record, 600, gains, 2), 2.0e-4f, c.label);
    }
}

TEST(IrBoxCalculator, BinauralImagesUseTheLookedUpPairAtItsRate)
{
    struct Case
    {
        const char* label;
        RenderMode mode;
        float dx, dy, dz;
        float elevation, azimuth;
        int taps;
        float tableRate;
        double sampleRate;
    };
    // Taps per table rate as the tests assume: 139 at 48 kHz, 279 at 96 kHz, 128 at 44.1 kHz. The
    // elevation and azimuth columns give where each offset should be looked up, such as level at
    // -90 for a source to the left.
    const Case cases[]{
        {"left, planar, 48 kHz", RenderMode::planar, -2, 0, 1, 0, -90, 139, 48000.0f, 48000.0},
        {"ahead right raised, 96 kHz", RenderMode::spatial, 1, 1, 1.3f, 42.6f, 45, 279, 96000.0f, 96000.0},
        {"behind, 44.1 kHz", RenderMode::spatial, 0, -2, 0, 0, 180, 128, 44100.0f, 44100.0},
    };
    for (const auto& c : cases)
    {
        RoomParameters record = directImageAt(c.mode, ReverbType::binaural, c.dx, c.dy, c.dz);
        record.sampleRate = c.sampleRate;
        const float distance = c.mode == RenderMode::planar
                                   ? std::hypot(c.dx, c.dy)
                                   : std::sqrt(c.dx * c.dx + c.dy * c.dy + c.dz * c.dz);
        const int irLength = 1000;

        // The expected kernels come from the same table lookup at the same rate, low-passed by the
        // order-0 coefficient and scaled by 0.707107 / distance on each ear.
        const HrirPair pair = lookupHrirPair(c.elevation, c.azimuth, c.tableRate);
        const float d = lowPassCoefficient(record, 0);
        ExpectedResponse expected(2, irLength);
        const int arrival = travelSamples(distance, c.sampleRate);
        expected.add(0, arrival, lowPass({pair.left, pair.left + c.taps}, d), 0.707107f / distance);
        expected.add(1, arrival, lowPass({pair.right, pair.right + c.taps}, d), 0.707107f / distance);

        // The table rate goes to the rig so its tables are prepared at the rate under test; a
        // mismatch would pick a kernel of the wrong length.
        expectChannelsNear(runDirect(record, irLength, c.tableRate), expected.filtered(c.sampleRate), 1.0e-5f,
                           c.label);
    }
}

TEST(IrBoxCalculator, UnknownReverbTypeAddsNothing)
{
    for (const RenderMode mode : {RenderMode::planar, RenderMode::spatial})
    {
        RoomParameters record = directImageAt(mode, ReverbType::xy, 0, 2, 0);
        // Reverb type 4 matches none of the pickups, so no image adds anything, but the buffer
        // still has two channels.
        record.reverbType = 4;
        const Channels result = runDirect(record, 500);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_TRUE(allZero(result));
    }
}

TEST(IrBoxCalculator, NonFiniteOrHugeOrientationStillFinishes)
{
    RoomParameters record = directImageAt(RenderMode::planar, ReverbType::msOmni, 1, 2, 0);

    // Many turns are reduced like one.
    record.orientation = 90.0f - 20.0f * 360.0f;
    const Channels manyTurns = runDirect(record, 500);
    record.orientation = 90.0f;
    expectChannelsNear(manyTurns, runDirect(record, 500), 1.0e-4f, "many turns");

    // At 1e30 the float has no fractional degrees left; the only demands are a finite, non-silent
    // result.
    record.orientation = 1.0e30f;
    const Channels huge = runDirect(record, 500);
    EXPECT_FALSE(allZero(huge));
    EXPECT_TRUE(std::isfinite(peakMagnitude(huge)));

    // A non-finite orientation renders the image as if it were straight ahead.
    record.orientation = std::numeric_limits<float>::infinity();
    const Channels infinite = runDirect(record, 500);
    // (0, sqrt 5) lies straight ahead at the same distance as (1, 2), so the two outputs must
    // agree if an infinite orientation is treated as straight ahead.
    RoomParameters ahead = directImageAt(RenderMode::planar, ReverbType::msOmni, 0, std::sqrt(5.0f), 0);
    expectChannelsNear(infinite, runDirect(ahead, 500), 1.0e-5f, "infinite");
}

TEST(IrBoxCalculator, ZeroDistanceIsHeardAsTheMinimumDistance)
{
    // Listener on the source; in the planar mode a differing height does not separate them.
    for (const auto& [mode, dz] : {std::pair{RenderMode::spatial, 0.0f}, std::pair{RenderMode::planar, 1.5f}})
    {
        RoomParameters record = directImageAt(mode, ReverbType::msOmni, 0, 0, dz);
        // Width 0 removes the side term, so both channels get the same gain.
        record.stereoWidth = 0.0f;
        const Channels result = runDirect(record, 400);
        // Gain comes from the calculator's minimumDistance constant, and the arrival is sample 0.
        const float gain = 1.0f / IrBoxCalculator::minimumDistance;
        ExpectedResponse expected(2, 400);
        const auto kernel = lowPass(unitImpulse(10, taps48k), lowPassCoefficient(record, 0));
        expected.add(0, 0, kernel, gain);
        expected.add(1, 0, kernel, gain);
        expectChannelsNear(result, expected.filtered(rate48k), 1.0e-5f,
                           toInt(mode) == 2 ? "planar" : "spatial");
    }
}

// Nearer than 0.25 m the level stops growing (at most +12 dB); the arrival still follows the true
// distance, and farther sources are untouched by the bound.
TEST(IrBoxCalculator, AttenuationDistanceIsBoundedAtAQuarterMetre)
{
    // Distances on both sides of 0.25 m. 0.01 m gives gain 1 / 0.25 = 4, yet arrives at round(0.01
    // · 0.0029412 · 48000) = round(1.41) = 1 sample.
    for (const float distance : {0.01f, 0.047f, 0.2f, 0.25f, 0.3f, 1.0f, 3.4f})
    {
        RoomParameters record = directImageAt(RenderMode::spatial, ReverbType::msOmni, 0, distance, 0);
        record.stereoWidth = 0.0f;
        const Channels result = runDirect(record, 800);
        const float gain = 1.0f / std::max(distance, 0.25f);
        ExpectedResponse expected(2, 800);
        const auto kernel = lowPass(unitImpulse(10, taps48k), lowPassCoefficient(record, 0));
        const int arrival = travelSamples(distance, rate48k);
        expected.add(0, arrival, kernel, gain);
        expected.add(1, arrival, kernel, gain);
        expectChannelsNear(result, expected.filtered(rate48k), 1.0e-5f, std::to_string(distance) + " m");
    }
}

TEST(IrBoxCalculator, AnImageIsDroppedWholeUnlessItEndsInsideTheBuffer)
{
    struct Case
    {
        RenderMode mode;
        std::vector<float> gains;
        int impulseIndex;
    };
    const float a = 1.0f / 3.4f;
    // Width 0 and straight ahead give A on both stereo channels. In ambisonic mode theta = 0, so W
    // = X = A and Y = Z = 0.
    const Case cases[]{{RenderMode::spatial, {a, a}, 10}, {RenderMode::ambisonic, {a, 0, 0, a}, 2}};
    for (const auto& c : cases)
    {
        RoomParameters record = directImageAt(c.mode, ReverbType::msOmni, 0, 3.4f, 0);
        record.stereoWidth = 0.0f;
        const int arrival = travelSamples(3.4f, rate48k);
        ASSERT_EQ(arrival, 480);

        // 480 + 139 = 619 samples: the image would end exactly at the buffer's end, and it is
        // dropped whole rather than truncated.
        EXPECT_TRUE(allZero(runDirect(record, arrival + taps48k))) << "arrival + taps == length";

        // One sample longer, the kernel's last tap lands on the buffer's second-last sample.
        const int irLength = arrival + taps48k + 1;
        expectChannelsNear(runDirect(record, irLength),
                           expectedPickup(record, irLength, c.gains, c.impulseIndex), 2.0e-4f);
    }
}

TEST(IrBoxCalculator, PlanarModeIgnoresHeights)
{
    // The same planar grid is rendered twice, the second time with every height changed. With
    // jitter off the outputs must be bit-identical, proving z plays no part.
    RoomParameters record = makeRecord(RenderMode::planar, ReverbType::xy);
    CalculatorRig first;
    first.calculator.setArrivalJitterEnabled(false);
    first.calculator.setParameters(record);
    first.setGrid(3, -2, 3, 3000, false);
    first.run();

    record.roomZ = 7.0f;
    record.listenerZ = 0.3f;
    record.sourceZ = 6.0f;
    CalculatorRig second;
    second.calculator.setArrivalJitterEnabled(false);
    second.calculator.setParameters(record);
    second.setGrid(3, -2, 3, 3000, false);
    second.run();

    EXPECT_FALSE(allZero(first.channels()));
    EXPECT_EQ(first.channels(), second.channels());
}

//==============================================================================
// Image coordinates, orders and attenuation: the images (x, 0, 0) of a one-column slice.
TEST(IrBoxCalculator, ImagesAlongAnAxisSitAtTheMirroredPositions)
{
    RoomParameters record = makeRecord(RenderMode::spatial, ReverbType::msOmni);
    // Width 0 with the omni mid gives each channel the attenuation A whatever the azimuth.
    record.stereoWidth = 0.0f; // gain A on both channels
    const float s = record.sourceX;
    const float length = record.roomX;
    struct Case
    {
        int x;
        float imageX;
    };
    // Mirror positions along x for source s in a room of length L, matching literalImage: odd
    // indices mirror the source (-s + (n + 1) L), even ones shift it (s + n L).
    const Case cases[]{
        {1, 2 * length - s},   {-1, -s}, {2, s + 2 * length}, {-2, s - 2 * length}, {3, -s + 4 * length},
        {-3, -s - 2 * length},
    };
    for (const auto& c : cases)
    {
        CalculatorRig rig;
        rig.calculator.setArrivalJitterEnabled(false);
        rig.calculator.setParameters(record);
        // With maxOrder 1, y and z take only 0, so the one column [x, x + 1) holds the single
        // image (x, 0, 0).
        rig.setGrid(1, c.x, c.x + 1, 2000, false);
        rig.run();

        const float dx = c.imageX - record.listenerX;
        const float dy = record.sourceY - record.listenerY;
        const float distance = std::sqrt(dx * dx + dy * dy);
        const int order = std::abs(c.x);
        // Each reflection multiplies by 1 - damping and the order here is |x|. x = ±2 therefore
        // gives (1 - damping)^2 / distance.
        const float attenuation = std::pow(1.0f - record.damping, static_cast<float>(order)) / distance;

        ExpectedResponse expected(2, 2000);
        // The low-pass coefficient uses the image's order, so higher orders are filtered darker.
        const auto kernel = lowPass(unitImpulse(10, taps48k), lowPassCoefficient(record, order));
        expected.add(0, travelSamples(distance, rate48k), kernel, attenuation);
        expected.add(1, travelSamples(distance, rate48k), kernel, attenuation);
        expectChannelsNear(rig.channels(), expected.filtered(rate48k), 1.0e-5f, "x = " + std::to_string(c.x));
    }
}

//==============================================================================
// Runs of whole slices.
TEST(IrBoxCalculator, MaxOrderZeroVisitsNoImage)
{
    for (const RenderMode mode : {RenderMode::planar, RenderMode::ambisonic})
    {
        CalculatorRig rig;
        // A one-channel, ten-sample buffer with a nonzero sample shows the run both resizes and
        // clears the buffer.
        rig.buffer.setSize(1, 10);
        rig.buffer.setSample(0, 3, 1.0f);
        rig.calculator.setParameters(makeRecord(mode, ReverbType::xy));
        // xStart 1 and xEnd 0 make an empty x range, so no image is visited and progress stays 0.
        rig.setGrid(0, 1, 0, 500, false); // the engine's last slice at m = 0
        const std::string log = rig.run();

        EXPECT_EQ(log, "Start calculate\nDone\n");
        EXPECT_FALSE(rig.running.load());
        EXPECT_EQ(rig.buffer.getNumChannels(), mode == RenderMode::ambisonic ? 4 : 2);
        EXPECT_EQ(rig.buffer.getNumSamples(), 500);
        EXPECT_TRUE(allZero(rig.channels()));
        EXPECT_EQ(rig.calculator.getProgress(), 0.0f);
    }
}

TEST(IrBoxCalculator, ReflectionSliceHoldingTheOriginSkipsTheDirectImage)
{
    const RoomParameters record = makeRecord(RenderMode::spatial, ReverbType::xy);
    CalculatorRig single;
    single.calculator.setParameters(record);
    // The single column x = 0 at maxOrder 1 holds only the origin, which a run without
    // includeDirect skips, leaving silence.
    single.setGrid(1, 0, 1, 2000, false);
    single.run();
    EXPECT_TRUE(allZero(single.channels()));

    // With neighbours the slice holds 3 x 3 x 3 images; only (0, 0, 0) is missing: adding the
    // direct-path run gives the run that includes it.
    CalculatorRig reflections, direct, whole;
    for (auto* rig : {&reflections, &direct, &whole})
    {
        rig->calculator.setArrivalJitterEnabled(false);
        rig->calculator.setParameters(record);
    }
    reflections.setGrid(2, -1, 2, 3000, false);
    direct.setGrid(1, 0, 1, 3000, true);
    whole.setGrid(2, -1, 2, 3000, true);
    reflections.run();
    direct.run();
    whole.run();

    Channels sum = reflections.channels();
    const Channels directChannels = direct.channels();
    for (size_t c = 0; c < sum.size(); ++c)
        for (size_t i = 0; i < sum[c].size(); ++i)
            sum[c][i] += directChannels[c][i];
    EXPECT_FALSE(allZero(reflections.channels()));
    // Jitter is off in all three rigs, so reflections plus the direct path must match the
    // including run to within rounding.
    expectChannelsNear(sum, whole.channels(), 1.0e-5f);
}

TEST(IrBoxCalculator, ProgressEndsOneColumnShortOfOne)
{
    CalculatorRig rig;
    rig.calculator.setParameters(makeRecord(RenderMode::planar, ReverbType::msCardio));
    // Four columns from -2 to 1. The test expects progress (k - 1) / columns after k columns, so
    // the end reads 3/4, not 1.
    rig.setGrid(3, -2, 2, 3000, false);
    rig.run();
    EXPECT_FLOAT_EQ(rig.calculator.getProgress(), 3.0f / 4.0f);

    // An empty slice leaves progress at 0 even on a reused rig, because setGrid reset it.
    rig.setGrid(3, 0, 0, 3000, false);
    rig.run();
    EXPECT_EQ(rig.calculator.getProgress(), 0.0f);
}

TEST(IrBoxCalculator, OutputStartsClearedAtItsNewSize)
{
    CalculatorRig rig;
    // A stale 4-channel, 5000-sample buffer filled with 0.25, which must be resized and wiped.
    rig.buffer.setSize(4, 5000);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill(rig.buffer.getWritePointer(c), 0.25f, 5000);
    RoomParameters record = makeRecord(RenderMode::spatial, ReverbType::xy);
    // Type 7 matches no pickup, so any nonzero sample left afterwards could only be stale data.
    record.reverbType = 7; // adds nothing, so anything left is stale
    rig.calculator.setParameters(record);
    rig.setGrid(2, -1, 2, 3000, false);
    rig.run();
    EXPECT_EQ(rig.buffer.getNumChannels(), 2);
    EXPECT_EQ(rig.buffer.getNumSamples(), 3000);
    EXPECT_TRUE(allZero(rig.channels()));
}

TEST(IrBoxCalculator, UnknownRenderModeComputesNothingButStillFiltersAndFinishes)
{
    CalculatorRig rig;
    rig.buffer.setSize(3, 100);
    for (int c = 0; c < 3; ++c)
        juce::FloatVectorOperations::fill(rig.buffer.getWritePointer(c), 1.0f, 100);
    RoomParameters record = makeRecord(RenderMode::spatial, ReverbType::xy);
    // Mode 4 matches no render mode; the calculator logs "Not implemented" and leaves the buffer's
    // size and contents alone apart from the final filter.
    record.mode = 4;
    rig.calculator.setParameters(record);
    rig.setGrid(3, -2, 3, 3000, true);

    const std::string log = rig.run();
    EXPECT_EQ(log, "Start calculate\nNot implemented\nDone\n");
    EXPECT_FALSE(rig.running.load());
    ASSERT_EQ(rig.buffer.getNumChannels(), 3);
    ASSERT_EQ(rig.buffer.getNumSamples(), 100);

    // Neither resized nor cleared; the DC blocker still runs over what it holds.
    std::vector<float> expected(100, 1.0f);
    // Filtering a constant 1.0 run the same way gives the exact contents every channel must hold.
    removeInfrasound(expected.data(), 100, 48000.0f);
    for (const auto& channel : rig.channels())
        EXPECT_EQ(channel, expected);
}

TEST(IrBoxCalculator, ExitRequestLeavesAFilteredPartialResponse)
{
    RoomParameters record = makeRecord(RenderMode::spatial, ReverbType::msOmni);
    const int maxOrder = 30;
    // maxOrder 30 gives x from -29 to 30, which is 59 columns, and progress moves in steps of 1 /
    // 59.
    const int columns = 2 * maxOrder - 1;
    const int irLength = 30000;

    CalculatorRig rig;
    rig.calculator.setArrivalJitterEnabled(false);
    rig.calculator.setParameters(record);
    rig.setGrid(maxOrder, 1 - maxOrder, maxOrder, irLength, false);

    testing::internal::CaptureStdout();
    rig.start();
    // Waiting for progress above zero ensures at least two columns have finished before the exit
    // request. The isThreadRunning check ends the wait if the whole run finishes first.
    while (rig.calculator.getProgress() <= 0.0f && rig.calculator.isThreadRunning())
        std::this_thread::yield();
    rig.calculator.signalThreadShouldExit();
    rig.calculator.waitForThreadToExit(-1);
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(log, "Start calculate\nDone\n");
    EXPECT_FALSE(rig.running.load());

    // Progress (k - 1) / columns after k finished columns tells how far it got.
    const int finished = static_cast<int>(std::lround(rig.calculator.getProgress() * columns)) + 1;
    ASSERT_GE(finished, 2);
    // If every column finished, the partial run would equal the whole one and the comparison below
    // would prove nothing.
    if (finished == columns)
        GTEST_SKIP() << "the whole slice finished before the exit request arrived";

    // Exactly the finished columns, filtered: the same as a run over those columns alone.
    CalculatorRig partial;
    partial.calculator.setArrivalJitterEnabled(false);
    partial.calculator.setParameters(record);
    // A run over just the first `finished` columns must be bit-identical, showing the stopped run
    // kept whole columns only and still applied the filter.
    partial.setGrid(maxOrder, 1 - maxOrder, 1 - maxOrder + finished, irLength, false);
    partial.run();
    EXPECT_EQ(rig.channels(), partial.channels());

    CalculatorRig whole;
    whole.calculator.setArrivalJitterEnabled(false);
    whole.calculator.setParameters(record);
    whole.setGrid(maxOrder, 1 - maxOrder, maxOrder, irLength, false);
    whole.run();
    // The partial result must differ from the whole grid, so the exit request really cut the work
    // short.
    EXPECT_NE(rig.channels(), whole.channels());
}

//==============================================================================
// Several calculators on slices of one grid sum to the response of one calculator over all of it.
TEST(IrBoxCalculator, SlicesSumToTheWholeGrid)
{
    struct Case
    {
        RenderMode mode;
        ReverbType type;
    };
    const Case cases[]{
        {RenderMode::planar, ReverbType::xy},        {RenderMode::planar, ReverbType::binaural},
        {RenderMode::spatial, ReverbType::msCardio}, {RenderMode::spatial, ReverbType::binaural},
        {RenderMode::ambisonic, ReverbType::xy},
    };
    const int maxOrder = 6;
    const int irLength = 12000;
    // Boundaries give six slices covering -5 to 6, one of them the empty [0, 0), ending at
    // maxOrder, which is the whole grid's upper bound.
    const int sliceStarts[]{-5, -2, 0, 0, 1, 4, 6}; // uneven, one slice empty, the last ends at m

    for (const auto& c : cases)
    {
        const RoomParameters record = makeRecord(c.mode, c.type);
        CalculatorRig whole;
        whole.calculator.setArrivalJitterEnabled(false);
        whole.calculator.setParameters(record);
        whole.setGrid(maxOrder, 1 - maxOrder, maxOrder, irLength, false);
        whole.run();

        std::vector<std::unique_ptr<CalculatorRig>> slices;
        for (size_t i = 0; i + 1 < std::size(sliceStarts); ++i)
        {
            auto rig = std::make_unique<CalculatorRig>();
            rig->calculator.setArrivalJitterEnabled(false);
            rig->calculator.setParameters(record);
            rig->setGrid(maxOrder, sliceStarts[i], sliceStarts[i + 1], irLength, false);
            slices.push_back(std::move(rig));
        }
        testing::internal::CaptureStdout();
        // All slices run their threads at once, so the rigs must not interfere; each owns its
        // buffer, flag and tables.
        for (auto& rig : slices) // side by side, as the engine runs them
            rig->start();
        for (auto& rig : slices)
            rig->calculator.waitForThreadToExit(-1);
        // The captured log is discarded, since concurrent threads interleave their lines.
        testing::internal::GetCapturedStdout();

        Channels sum = slices.front()->channels();
        for (size_t i = 1; i < slices.size(); ++i)
        {
            EXPECT_FALSE(slices[i]->running.load());
            const Channels part = slices[i]->channels();
            for (size_t ch = 0; ch < sum.size(); ++ch)
                for (size_t n = 0; n < sum[ch].size(); ++n)
                    sum[ch][n] += part[ch][n];
        }
        EXPECT_FALSE(allZero(sum));
        expectChannelsNear(sum, whole.channels(), 1.0e-5f, "mode " + std::to_string(toInt(c.mode)));
    }
}

//==============================================================================
// A whole small grid against the per-image steps written out literally, one image at a time (the
// jitter off): covers the loops, the per-order tables and the batched binaural filtering.
namespace
{
float literalImage(int n, float source, float roomLength)
{
    // s + n L for even n, -s + (n + 1) L for odd n.
    const double s = source, length = roomLength;
    // For negative odd n, n % 2 is -1 rather than 1, so it still falls into the odd branch. n = -1
    // gives -s and n = -3 gives -s - 2L. The sum is computed in double before rounding to float.
    return static_cast<float>(n % 2 == 0 ? s + n * length : -s + (n + 1) * length);
}

// Wraps degrees into (-180, 180]: 190 becomes -170 and -180 becomes 180.
float toRange(float degrees)
{
    while (degrees > 180.0f)
        degrees -= 360.0f;
    while (degrees <= -180.0f)
        degrees += 360.0f;
    return degrees;
}

Channels literalResponse(const RoomParameters& p, int m, int xStart, int xEnd, int irLength, int taps,
                         float tableRate)
{
    using Fast = juce::dsp::FastMathApproximations;
    const bool planar = p.mode == toInt(RenderMode::planar);
    const bool ambisonic = p.mode == toInt(RenderMode::ambisonic);
    const float w = p.stereoWidth;
    ExpectedResponse response(ambisonic ? 4 : 2, irLength);

    // Loops over the x slice and the full y and z ranges. Planar mode fixes z at 0, and the origin
    // is always skipped because the direct image is not part of this sum.
    for (int x = xStart; x < xEnd; ++x)
        for (int y = 1 - m; y <= m - 1; ++y)
            for (int z = planar ? 0 : 1 - m; z <= (planar ? 0 : m - 1); ++z)
            {
                if (x == 0 && y == 0 && z == 0)
                    continue;
                const float dx = literalImage(x, p.sourceX, p.roomX) - p.listenerX;
                const float dy = literalImage(y, p.sourceY, p.roomY) - p.listenerY;
                const float dz = planar ? 0.0f : literalImage(z, p.sourceZ, p.roomZ) - p.listenerZ;
                const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
                const int order = std::abs(x) + std::abs(y) + std::abs(z);
                const int arrival = travelSamples(distance, p.sampleRate);
                // The same drop rule as the calculator: an image whose kernel would reach the
                // buffer's last sample or beyond is left out whole.
                if (arrival + taps >= irLength)
                    continue;
                // (1 - damping)^order divided by distance, evaluated in double and then rounded to
                // float.
                const float a = static_cast<float>(std::pow(static_cast<double>(1.0f - p.damping), order) /
                                                   static_cast<double>(distance));
                const float d = lowPassCoefficient(p, order);
                // Elevation in degrees from the horizontal distance, forced to 0 in planar mode so
                // cos el = 1 there.
                const float el = planar ? 0.0f : std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 57.29578f;
                const float cosEl = Fast::cos(el * degreesToRadians);
                auto cosOf = [](float degrees) { return Fast::cos(degrees * degreesToRadians); };
                auto sinOf = [](float degrees) { return Fast::sin(degrees * degreesToRadians); };

                if (ambisonic)
                {
                    // Ambisonic angle measured from straight ahead. The listener's orientation is
                    // not applied, matching AmbisonicGainsOfHandComputedImages.
                    const float theta = toRange(90.0f - std::atan2(dy, -dx) * 57.29578f);
                    const auto kernel = lowPass(unitImpulse(2, taps), d);
                    const float gains[4]{a, a * sinOf(theta) * cosEl, a * sinOf(el),
                                         a * cosOf(theta) * cosEl};
                    for (int c = 0; c < 4; ++c)
                        response.add(c, arrival, kernel, gains[c]);
                    continue;
                }

                // Azimuth relative to the listener's orientation, wrapped to (-180, 180] so the
                // fast cosine and sine stay within their accurate range.
                const float az = toRange(std::atan2(dy, -dx) * 57.29578f - 90.0f - p.orientation);
                if (p.reverbType == toInt(ReverbType::binaural))
                {
                    const HrirPair pair = lookupHrirPair(el, az, tableRate);
                    // Binaural images use the head-related pair for this elevation and azimuth at
                    // the table rate, each ear low-passed by the image's order and scaled by
                    // 0.707107 A.
                    response.add(0, arrival, lowPass({pair.left, pair.left + taps}, d), 0.707107f * a);
                    response.add(1, arrival, lowPass({pair.right, pair.right + taps}, d), 0.707107f * a);
                    continue;
                }

                float gains[2]{};
                // The side signal is sin az, weighted by cos el outside planar mode.
                const float side = planar ? sinOf(az) : sinOf(az) * cosEl;
                if (p.reverbType == toInt(ReverbType::xy))
                {
                    // XY cardioids point at ±45 w degrees. In spatial mode they are further
                    // weighted by (1 + cos el) with scale 0.25, which equals planar's 0.5 scale at
                    // elevation 0.
                    const float elevationFactor = planar ? 1.0f : (1.0f + cosEl);
                    const float scale = planar ? 0.5f : 0.25f;
                    gains[0] = a * scale * (1.0f + cosOf(az + 45.0f * w)) * elevationFactor;
                    gains[1] = a * scale * (1.0f + cosOf(az - 45.0f * w)) * elevationFactor;
                }
                else
                {
                    // The mid signal is 1 for MS omni and a cardioid for MS cardio,
                    // elevation-weighted as in the XY case. Left is mid - w side and right is mid
                    // + w side.
                    const float mid = p.reverbType == toInt(ReverbType::msOmni)
                                          ? 1.0f
                                          : (planar ? 0.5f * (1.0f + cosOf(az))
                                                    : 0.25f * (1.0f + cosOf(az)) * (1.0f + cosEl));
                    gains[0] = a * (mid - w * side);
                    gains[1] = a * (mid + w * side);
                }
                const auto kernel = lowPass(unitImpulse(10, taps), d);
                response.add(0, arrival, kernel, gains[0]);
                response.add(1, arrival, kernel, gains[1]);
            }
    return response.filtered(p.sampleRate);
}
} // namespace

TEST(IrBoxCalculator, GridMatchesTheLiteralPerImageSteps)
{
    struct Case
    {
        RenderMode mode;
        ReverbType type;
    };
    std::vector<Case> cases;
    for (const RenderMode mode : {RenderMode::planar, RenderMode::spatial})
        for (const ReverbType type :
             {ReverbType::xy, ReverbType::msCardio, ReverbType::msOmni, ReverbType::binaural})
            cases.push_back({mode, type});
    // Ambisonic mode is checked once, since its gains do not depend on the reverb type.
    cases.push_back({RenderMode::ambisonic, ReverbType::xy});

    const int maxOrder = 4;
    const int irLength = 2200; // short enough to drop the farthest images
    for (const auto& c : cases)
    {
        RoomParameters record = makeRecord(c.mode, c.type);
        // A nonzero orientation and width exercise the azimuth offset and both the XY angle and MS
        // side weighting.
        record.orientation = -30.0f;
        record.stereoWidth = 0.8f;
        CalculatorRig rig;
        rig.calculator.setArrivalJitterEnabled(false);
        rig.calculator.setParameters(record);
        rig.setGrid(maxOrder, 1 - maxOrder, maxOrder, irLength, false);
        rig.run();

        const std::string label =
            "mode " + std::to_string(toInt(c.mode)) + " type " + std::to_string(toInt(c.type));
        // Tolerance 1e-6 of the peak: the calculator's per-order tables and batched binaural
        // filtering must match the per-image steps almost exactly.
        expectChannelsNear(
            rig.channels(),
            literalResponse(record, maxOrder, 1 - maxOrder, maxOrder, irLength, taps48k, 48000.0f), 1.0e-6f,
            label);
    }
}
