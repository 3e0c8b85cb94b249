/*
 * Computes a room impulse response by the image-source method on a worker thread, then strips
 * infrasound from every output channel. run() either computes the one slice held in the public
 * fields, or claims shares from the work lanes and copies each share's slice, buffer, flag and
 * progress into those fields before calling computeShare(). computeShare() raises the running
 * flag, dispatches on the render mode, filters the buffer, drops the flag and calls back. Each
 * render path first calls beginComputation() to size the buffer and build per-order tables, then
 * visitImages() walks the image grid and hands each Image to a lambda that adds gain-scaled
 * kernels at the image's arrival sample. Binaural images are held back and filtered in batches.
 * The per-run tables are freed once no share remains.
 */
#include "room/IrBoxCalculator.h"

#include "room/EngineLog.h"
#include "room/HrirTables.h"
#include "room/OnePoleLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr float degreesToRadians = 0.017453292f;
constexpr float radiansToDegrees = 57.29578f;
constexpr float secondsPerMetre = 0.0029412f; // a rounded 1 / 340 m/s, kept as the delay per metre
// Caps the random fraction just below 1, so the jitter added to an arrival always stays under
// jitterSeconds.
constexpr float largestJitterFraction = 0.9999999f;
// At 48 kHz this delays a pickup image by 0 to 48 samples beyond its travel time.
constexpr float pickupJitterSeconds = 0.001f;
constexpr float binauralGain = 0.707107f;
// Sample index of the unit impulse inside the pickup kernels; beginComputation refuses tables
// whose tap count does not exceed it.
constexpr int pickupImpulseIndex = 10;
constexpr int ambisonicImpulseIndex = 2;

// Takes degrees and uses JUCE's rational approximation, trading accuracy for speed in the
// per-image gain formulas.
float fastCos(float degrees) noexcept
{
    return juce::dsp::FastMathApproximations::cos(degrees * degreesToRadians);
}

float fastSin(float degrees) noexcept
{
    return juce::dsp::FastMathApproximations::sin(degrees * degreesToRadians);
}

// The one-pole low-pass coefficient d = e^(-2 pi fc / sampleRate) for the cut-off
// fc = 20 kHz * e^(-hfDamping * order).
float lowPassCoefficient(int sampleRate, float hfDamping, int order) noexcept
{
    // 125663.7 is 2 pi times 20 kHz. At 48 kHz, hfDamping 0.5 and order 2 give fc of about 7358 Hz
    // and d of about 0.382. Order 0 gives fc = 20 kHz and d of about 0.073.
    return std::exp(-(std::exp(-hfDamping * static_cast<float>(order)) * 125663.7f) /
                    static_cast<float>(sampleRate));
}

// Into (-180, 180]. The geometry gives at most a turn and a half; anything far beyond is first cut
// down, and a non-finite angle (only from a non-finite orientation) counts as straight ahead, so the
// reduction always ends.
float wrapDegrees(float degrees) noexcept
{
    if (!std::isfinite(degrees))
        return 0.0f;
    if (std::abs(degrees) > 720.0f)
        degrees = std::fmod(degrees, 360.0f);
    // Example: 450 becomes 90. -540 becomes -180, which is still excluded, so it becomes 180.
    while (degrees > 180.0f)
        degrees -= 360.0f;
    while (degrees <= -180.0f)
        degrees += 360.0f;
    return degrees;
}

// Position along one axis of the image with index n of a source at s in a room of length L:
// (-1)^n s + 2 ceil(n / 2) L.
float imageCoordinate(int n, float source, float roomLength) noexcept
{
    // Integer division truncates toward zero, so negative n needs its own branch. Example: n = 3
    // gives halfIndex 2 and sign -1, so -s + 4L. n = 1 gives -s + 2L and n = -1 gives -s, the
    // mirrors across the walls at L and 0.
    const int halfIndex = n >= 0 ? (n + 1) / 2 : -((-n) / 2); // ceil(n / 2)
    const double sign = (n % 2 == 0) ? 1.0 : -1.0;
    return static_cast<float>(sign * static_cast<double>(source) +
                              2.0 * static_cast<double>(halfIndex) * static_cast<double>(roomLength));
}
} // namespace

void highPassFilter(float* samples, int count, float cutoffHz, float sampleRate) noexcept
{
    if (samples == nullptr || count <= 1)
        return;

    const float rc = 1.0f / (2.0f * juce::MathConstants<float>::pi * cutoffHz);
    // Example: a 20 Hz cut-off at 48 kHz gives RC of about 0.0079577 and a of about 0.99739.
    const float a = rc / (1.0f / sampleRate + rc);

    // With both histories seeded from samples[0], a constant input keeps its first sample and then
    // decays geometrically by a per sample.
    float previousInput = samples[0];
    float previousOutput = samples[0];
    for (int n = 1; n < count; ++n)
    {
        const float input = samples[n];
        previousOutput = a * (previousOutput + input - previousInput);
        samples[n] = previousOutput;
        previousInput = input;
    }
}

void removeInfrasound(float* samples, int count, float sampleRate) noexcept
{
    constexpr double cutoffHz = 15.0;
    // The cut-off must be under a quarter of the rate, that is above 60 Hz for 15 Hz. The negated
    // comparison also rejects a NaN rate.
    if (samples == nullptr || count < 1 || !(sampleRate > 4.0f * static_cast<float>(cutoffHz)))
        return;

    // Two second-order high-pass sections (bilinear transform) with the quality factors of a
    // fourth-order Butterworth filter: 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
    const double pi = juce::MathConstants<double>::pi;
    // About 0.5412 and 1.3066; cascading the two sections gives the maximally flat fourth-order
    // response.
    const double qualities[2] = {1.0 / (2.0 * std::cos(pi / 8.0)), 1.0 / (2.0 * std::cos(3.0 * pi / 8.0))};
    const double omega = 2.0 * pi * cutoffHz / static_cast<double>(sampleRate);
    for (const double quality : qualities)
    {
        // b1 = -2 b0 and b2 = b0 put a double zero at DC, so a constant input dies out in each
        // section.
        const double alpha = std::sin(omega) / (2.0 * quality);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + std::cos(omega)) / 2.0 / a0;
        const double b1 = -2.0 * b0;
        const double b2 = b0;
        const double a1 = -2.0 * std::cos(omega) / a0;
        const double a2 = (1.0 - alpha) / a0;

        // Transposed direct form II.
        double state1 = 0.0;
        double state2 = 0.0;
        for (int n = 0; n < count; ++n)
        {
            // The recursion runs in double so that states near a large slow offset keep their
            // precision before the result is rounded back to float.
            const double input = samples[n];
            const double output = b0 * input + state1;
            state1 = b1 * input - a1 * output + state2;
            state2 = b2 * input - a2 * output;
            samples[n] = static_cast<float>(output);
        }
    }
}

// Identical settings and column always seed identically, which is what makes slicing the grid
// invisible in the result.
std::int64_t IrBoxCalculator::jitterSeed(const RoomParameters& record, int x, int maxOrder,
                                         bool includeDirect) noexcept
{
    // 64-bit FNV-1a over the values, field by field (no padding bytes).
    std::uint64_t hash = 14695981039346656037ull;
    // Copying each field's own bytes keeps struct padding out of the hash. Floats enter by bit
    // pattern, so 0.0 and -0.0 give different seeds.
    const auto mix = [&hash](const auto& value)
    {
        unsigned char bytes[sizeof(value)];
        std::memcpy(bytes, &value, sizeof(value));
        for (const unsigned char byte : bytes)
        {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    };
    mix(record.roomX);
    mix(record.roomY);
    mix(record.roomZ);
    mix(record.listenerX);
    mix(record.listenerY);
    mix(record.listenerZ);
    mix(record.sourceX);
    mix(record.sourceY);
    mix(record.sourceZ);
    mix(record.damping);
    mix(record.hfDamping);
    mix(record.diffusion);
    mix(record.reverbType);
    mix(record.mode);
    mix(record.orientation);
    mix(record.stereoWidth);
    mix(record.sampleRate);
    mix(x);
    mix(maxOrder);
    // Cast so that the bool enters as a fixed four bytes.
    mix(static_cast<std::int32_t>(includeDirect));
    return static_cast<std::int64_t>(hash);
}

namespace
{
// What every pickup needs to know of one image of the grid.
struct Image
{
    float dx = 0.0f;
    float dy = 0.0f;
    float dz = 0.0f;
    float distance = 0.0f;
    int order = 0;
    // Sample index of the kernel's first sample in the output; left at 0 when the image does not
    // fit.
    int arrival = 0;
    bool fits = false; // arrival + kernel length < irLength: the kernel lies wholly inside the buffer
    // (1 - damping)^order divided by the distance clamped at minimumDistance.
    float attenuation = 0.0f;
};
} // namespace

IrBoxCalculator::IrBoxCalculator() : juce::Thread("calc")
{
}

IrBoxCalculator::~IrBoxCalculator()
{
    stopThread(-1);
}

void IrBoxCalculator::setRunningFlag(std::atomic<bool>* flag) noexcept
{
    runningFlag = flag;
}

void IrBoxCalculator::setFinishedCallback(std::function<void()> callback)
{
    finishedCallback = std::move(callback);
}

void IrBoxCalculator::setOutput(juce::AudioBuffer<float>* buffer) noexcept
{
    output = buffer;
}

void IrBoxCalculator::setIncludeDirect(bool include) noexcept
{
    includeDirect = include;
}

void IrBoxCalculator::setHrirTables(const HrirTableSet* tables) noexcept
{
    hrirTables = tables;
}

void IrBoxCalculator::setParameters(const RoomParameters& record) noexcept
{
    parameters = record;
}

void IrBoxCalculator::resetProgress() noexcept
{
    progress.store(0.0f, std::memory_order_relaxed);
}

float IrBoxCalculator::getProgress() const noexcept
{
    return progress.load(std::memory_order_relaxed);
}

void IrBoxCalculator::setArrivalJitterEnabled(bool enabled) noexcept
{
    jitterEnabled = enabled;
}

//==============================================================================
void IrBoxCalculator::setLanes(WorkLanes* newLanes, std::uint32_t generation) noexcept
{
    lanes = newLanes;
    laneGeneration = generation;
}

void IrBoxCalculator::run()
{
    EngineLog::write("Start calculate");
    // Without lanes, the slice and buffer come from the setters and public fields as last set.
    if (lanes == nullptr)
    {
        computeShare();
    }
    else
    {
        // A share once claimed is always finished (or cut short by an exit request), so its flag
        // always drops; shares left unclaimed at an exit request are the engine's to clear.
        while (!threadShouldExit())
        {
            // A negative index means no share of laneGeneration is left to claim.
            const int share = lanes->claim(laneGeneration);
            if (share < 0)
                break;
            const WorkLane& lane = lanes->lane(share);
            xStart = lane.xStart;
            xEnd = lane.xEnd;
            maxOrder = lane.maxOrder;
            irLength = lane.irLength;
            includeDirect = lane.includeDirect;
            output = lane.output;
            runningFlag = lane.runningFlag;
            // A share without its own progress atomic reports into this calculator's own.
            progressTarget = lane.progress != nullptr ? lane.progress : &progress;
            computeShare();
        }
    }
    // Freed once after all shares, so consecutive shares reuse the allocations, which
    // beginComputation resizes.
    releaseRunTables();
    EngineLog::write("Done");
}

void IrBoxCalculator::computeShare()
{
    // Raised before any write to the buffer, so a reader never sees the flag low while this share
    // is still writing.
    if (runningFlag != nullptr)
        runningFlag->store(true, std::memory_order_release);

    {
        // The low-passed kernels decay into subnormal values within their taps, and every add of
        // one costs the processor a slow path: flushed to zero, they are below anything that sounds
        // (the convolver drops values below 2^-54 in any case).
        const juce::ScopedNoDenormals flushSubnormals;
        // An unknown mode logs and leaves the buffer as it was; the infrasound pass and flag drop
        // below still run.
        if (parameters.mode == toInt(RenderMode::planar))
            computePlanarIR();
        else if (parameters.mode == toInt(RenderMode::spatial))
            computeSpatialIR();
        else if (parameters.mode == toInt(RenderMode::ambisonic))
            computeAmbisonicIR();
        else
            EngineLog::write("Not implemented");
    }

    // Runs even after an exit request or a failed beginComputation, over whatever the buffer then
    // holds.
    if (output != nullptr)
    {
        const auto sampleRate = static_cast<float>(parameters.sampleRate);
        for (int channel = 0; channel < output->getNumChannels(); ++channel)
            removeInfrasound(output->getWritePointer(channel), output->getNumSamples(), sampleRate);
    }

    // Dropped only after the infrasound pass, so a reader that acquires false sees the filtered
    // buffer.
    if (runningFlag != nullptr)
        runningFlag->store(false, std::memory_order_release);
    if (finishedCallback)
        finishedCallback();
}

void IrBoxCalculator::releaseRunTables() noexcept
{
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<float>().swap(kernelInput);
    std::vector<double>().swap(attenuationByOrder);
    std::vector<float>().swap(lowPassCoefficientByOrder);
    std::vector<float>().swap(pickupKernelsByOrder);
    std::vector<float>().swap(binauralKernels);
}

//==============================================================================
bool IrBoxCalculator::beginComputation(int numChannels, int impulseIndex, bool spatial)
{
    // The pickup kernels start with an impulse at impulseIndex, which must lie inside them.
    if (output == nullptr || hrirTables == nullptr || hrirTables->tapCount() <= impulseIndex)
        return false;

    // The kernel is a unit impulse at impulseIndex, low-passed per order below.
    kernelLength = hrirTables->tapCount();
    kernelInput.assign(static_cast<size_t>(kernelLength), 0.0f);
    kernelInput[static_cast<size_t>(impulseIndex)] = 1.0f;
    // Two lanes per batch slot, each holding kernelLength filtered samples.
    binauralKernels.resize(2 * binauralBatchCapacity * static_cast<size_t>(kernelLength));
    binauralBatchSize = 0;

    // Arrivals are summed into the buffer, so it must start from zeros.
    output->setSize(numChannels, std::max(0, irLength), true, true, false);
    output->clear();

    // Attenuation and pickup kernel depend on nothing of an image but its order, so both are made
    // once per order before the image loops, exactly as the per-image steps would make them.
    const int highestOrder = xStart < xEnd ? std::max(std::abs(xStart), std::abs(xEnd - 1)) +
                                                 (spatial ? 2 : 1) * std::max(0, maxOrder - 1)
                                           : -1;
    // highestOrder bounds |x| + |y| + |z|. Example: x in [-3, 4) and maxOrder 5 give 3 + 4 = 7
    // orders in the plane, or 3 + 8 = 11 in space (12 entries). An empty slice gives -1 and empty
    // tables.
    const auto orderCount = static_cast<size_t>(highestOrder + 1);
    attenuationByOrder.resize(orderCount);
    lowPassCoefficientByOrder.resize(orderCount);
    pickupKernelsByOrder.resize(orderCount * static_cast<size_t>(kernelLength));
    const int sampleRate = static_cast<int>(parameters.sampleRate);
    for (int order = 0; order <= highestOrder; ++order)
    {
        // Example: damping 0.3 at order 2 gives 0.49. Damping 0 keeps 1 at every order.
        attenuationByOrder[static_cast<size_t>(order)] =
            std::pow(static_cast<double>(1.0f - parameters.damping), order);
        lowPassCoefficientByOrder[static_cast<size_t>(order)] =
            lowPassCoefficient(sampleRate, parameters.hfDamping, order);
        lowPassKernel(kernelInput.data(), pickupKernelsByOrder.data() + order * kernelLength, sampleRate,
                      parameters.hfDamping, order);
    }
    return true;
}

template<typename RenderImage>
void IrBoxCalculator::visitImages(bool withZ, float jitterSeconds, RenderImage&& renderImage)
{
    const RoomParameters& p = parameters;
    // With maxOrder 0 the y range is empty and no image is visited.
    const int lastIndex = maxOrder - 1;

    for (int x = xStart; x < xEnd; ++x)
    {
        // Exit requests are honoured only between columns, so a column once started is always
        // finished.
        if (threadShouldExit())
            return;

        // Reseeding per column makes each column's draws depend only on the settings and x, never
        // on which slice or share visits it.
        random.setSeed(jitterSeed(p, x, maxOrder, includeDirect));
        const float imageX = imageCoordinate(x, p.sourceX, p.roomX);
        for (int y = -lastIndex; y <= lastIndex; ++y)
        {
            const float imageY = imageCoordinate(y, p.sourceY, p.roomY);
            const int zLimit = withZ ? lastIndex : 0;
            for (int z = -zLimit; z <= zLimit; ++z)
            {
                // The skipped direct image draws no jitter; includeDirect is part of the seed, so
                // this still stays reproducible.
                if (x == 0 && y == 0 && z == 0 && !includeDirect)
                    continue;

                Image image;
                image.dx = imageX - p.listenerX;
                image.dy = imageY - p.listenerY;
                if (withZ)
                    image.dz = imageCoordinate(z, p.sourceZ, p.roomZ) - p.listenerZ;
                image.distance = std::sqrt(image.dx * image.dx + image.dy * image.dy + image.dz * image.dz);
                // Never exceeds highestOrder for this slice, so the per-order tables cover it.
                image.order = std::abs(x) + std::abs(y) + std::abs(z);

                // Drawn for every visited image, fitting or not, so later images of the column
                // keep the same draws whatever irLength is.
                const float jitter =
                    jitterEnabled ? std::min(random.nextFloat(), largestJitterFraction) : 0.0f;
                // Example: 3.4 m at 48 kHz gives 0.0100 s, or 480 samples. A pickup image with
                // jitter 0.5 adds 0.5 ms and arrives at 504.
                const double arrival = std::round(
                    static_cast<double>(jitter * jitterSeconds + image.distance * secondsPerMetre) *
                    p.sampleRate);
                // Written so that a NaN arrival (non-finite positions) fails and is dropped too.
                image.fits = arrival >= 0.0 && arrival + kernelLength < static_cast<double>(irLength);
                image.arrival = image.fits ? static_cast<int>(arrival) : 0;

                // Example: order 2 with damping 0.3 at 0.1 m is clamped to 0.25 m, giving 0.49 /
                // 0.25 = 1.96.
                image.attenuation =
                    static_cast<float>(attenuationByOrder[static_cast<size_t>(image.order)] /
                                       static_cast<double>(std::max(image.distance, minimumDistance)));

                renderImage(image);
            }
        }
        // Reports the share of columns finished before this one, as a fraction of the slice.
        progressTarget->store(static_cast<float>(x - xStart) / static_cast<float>(xEnd - xStart),
                              std::memory_order_relaxed);
    }
}

const float* IrBoxCalculator::pickupKernel(int order) const noexcept
{
    // order must not exceed highestOrder from beginComputation.
    return pickupKernelsByOrder.data() + order * kernelLength;
}

void IrBoxCalculator::computePlanarIR()
{
    computePickupIR(false);
}

void IrBoxCalculator::computeSpatialIR()
{
    computePickupIR(true);
}

void IrBoxCalculator::computePickupIR(bool spatial)
{
    // Two output channels, left and right.
    if (!beginComputation(2, pickupImpulseIndex, spatial))
        return;

    const RoomParameters& p = parameters;
    const float width = p.stereoWidth;
    const int type = p.reverbType;
    float* left = output->getWritePointer(0);
    float* right = output->getWritePointer(1);

    visitImages(spatial, pickupJitterSeconds,
                [&](const Image& image)
                {
                    if (!image.fits)
                        return; // dropped whole: no channel gets any of it
                    // Azimuth 0 lies along +y when orientation is 0. An image at +x gives atan2(0,
                    // -1) = 180 degrees, so azimuth 90.
                    const float azimuth = wrapDegrees(std::atan2(image.dy, -image.dx) * radiansToDegrees -
                                                      90.0f - p.orientation);
                    // Planar images have dz = 0, so their elevation is 0 in any case.
                    const float elevation =
                        spatial ? std::atan2(image.dz, std::sqrt(image.dx * image.dx + image.dy * image.dy)) *
                                      radiansToDegrees
                                : 0.0f;
                    const float a = image.attenuation;

                    if (type == toInt(ReverbType::binaural))
                    {
                        const HrirPair pair = hrirTables->lookup(elevation, azimuth);
                        // Keeps pointers into the head-related tables, which must stay unchanged
                        // until the batch is flushed.
                        binauralBatch[static_cast<size_t>(binauralBatchSize++)] = {
                            pair.left, pair.right,
                            lowPassCoefficientByOrder[static_cast<size_t>(image.order)], binauralGain * a,
                            image.arrival};
                        if (binauralBatchSize == binauralBatchCapacity)
                            flushBinauralBatch(left, right);
                        return;
                    }

                    float leftGain = 0.0f;
                    float rightGain = 0.0f;
                    const float cosElevation = spatial ? fastCos(elevation) : 1.0f;
                    if (type == toInt(ReverbType::xy))
                    {
                        // Cardioids aimed at -45 and +45 degrees times width. Example: azimuth 0
                        // and width 1 give 0.5a(1 + cos 45) = 0.854a on both sides. In space,
                        // elevation 0 doubles the 0.25 scale to the same value.
                        const float scale = spatial ? a * 0.25f : a * 0.5f;
                        leftGain = scale * (1.0f + fastCos(azimuth + 45.0f * width));
                        rightGain = scale * (1.0f + fastCos(azimuth - 45.0f * width));
                        if (spatial)
                        {
                            leftGain *= 1.0f + cosElevation;
                            rightGain *= 1.0f + cosElevation;
                        }
                    }
                    else if (type == toInt(ReverbType::msCardio) || type == toInt(ReverbType::msOmni))
                    {
                        // Example: azimuth 90 with a cardioid mid gives side 1 and mid 0.5, so
                        // left a(0.5 - width) and right a(0.5 + width).
                        const float side = spatial ? fastSin(azimuth) * cosElevation : fastSin(azimuth);
                        float mid = 1.0f;
                        if (type == toInt(ReverbType::msCardio))
                            mid = spatial ? 0.25f * (1.0f + fastCos(azimuth)) * (1.0f + cosElevation)
                                          : 0.5f * (1.0f + fastCos(azimuth));
                        leftGain = a * (mid - width * side);
                        rightGain = a * (mid + width * side);
                    }
                    else
                    {
                        return; // an unknown pickup adds nothing
                    }

                    // Both channels add the same order kernel; only the gains differ.
                    const float* kernel = pickupKernel(image.order);
                    addScaledKernel(left + image.arrival, kernel, leftGain);
                    addScaledKernel(right + image.arrival, kernel, rightGain);
                });
    // Flushes the partial last batch; with no binaural image the batch is empty and this returns
    // at once.
    flushBinauralBatch(left, right);
}

float* IrBoxCalculator::binauralKernel(std::size_t lane) noexcept
{
    return binauralKernels.data() + lane * static_cast<std::size_t>(kernelLength);
}

void IrBoxCalculator::flushBinauralBatch(float* left, float* right) noexcept
{
    if (binauralBatchSize == 0)
        return;

    // Lanes 2j and 2j + 1 filter the left and right response of image j; the lanes of a partial
    // batch repeat the first image.
    const float* inputs[onePoleLaneCount];
    float* outputs[onePoleLaneCount];
    float coefficients[onePoleLaneCount];
    for (size_t j = 0; j < binauralBatchCapacity; ++j)
    {
        // Every lane gets valid input and output pointers; the repeated lanes' results are simply
        // never added.
        const auto& image = binauralBatch[static_cast<int>(j) < binauralBatchSize ? j : 0];
        inputs[2 * j] = image.left;
        inputs[2 * j + 1] = image.right;
        coefficients[2 * j] = coefficients[2 * j + 1] = image.coefficient;
        outputs[2 * j] = binauralKernel(2 * j);
        outputs[2 * j + 1] = binauralKernel(2 * j + 1);
    }
    // Each lane low-passes its head-related response with its own image's order coefficient.
    onePoleLowPassLanes(inputs, outputs, coefficients, kernelLength);

    // Only the real images are added, in visiting order.
    for (size_t j = 0; j < static_cast<size_t>(binauralBatchSize); ++j)
    {
        const auto& image = binauralBatch[j];
        addScaledKernel(left + image.arrival, binauralKernel(2 * j), image.gain);
        addScaledKernel(right + image.arrival, binauralKernel(2 * j + 1), image.gain);
    }
    // Emptying the batch here lets the final flush in computePickupIR return without doing
    // anything.
    binauralBatchSize = 0;
}

void IrBoxCalculator::computeAmbisonicIR()
{
    // Four channels in the order W, Y, Z, X.
    if (!beginComputation(4, ambisonicImpulseIndex, true))
        return;

    float* channels[4] = {output->getWritePointer(0), output->getWritePointer(1), output->getWritePointer(2),
                          output->getWritePointer(3)};

    // The diffusion parameter is used directly as the jitter span in seconds.
    visitImages(
        true, parameters.diffusion,
        [&](const Image& image)
        {
            if (!image.fits)
                return;
            // Along +y, theta is 0, so X gets the full gain. At -x, atan2(0, 1) = 0 gives theta
            // 90, so Y gets it.
            const float theta = wrapDegrees(90.0f - std::atan2(image.dy, -image.dx) * radiansToDegrees);
            const float elevation =
                std::atan2(image.dz, std::sqrt(image.dx * image.dx + image.dy * image.dy)) * radiansToDegrees;
            const float a = image.attenuation;
            const float cosElevation = fastCos(elevation);
            // W is unweighted. Y, Z and X are the first-order direction cosines scaled by a.
            const float gains[4] = {a, a * fastSin(theta) * cosElevation, a * fastSin(elevation),
                                    a * fastCos(theta) * cosElevation};

            const float* kernel = pickupKernel(image.order);
            for (int channel = 0; channel < 4; ++channel)
                addScaledKernel(channels[channel] + image.arrival, kernel, gains[channel]);
        });
}

//==============================================================================
void IrBoxCalculator::lowPassKernel(const float* input, float* kernel, int sampleRate, float hfDamping,
                                    int order) noexcept
{
    const float d = std::exp(-(std::exp(-hfDamping * static_cast<float>(order)) * 125663.7f) /
                             static_cast<float>(sampleRate));
    // A gain of 1 - d gives unit DC gain, so a long enough kernel sums to about the input's sum.
    const float gain = 1.0f - d;

    // For an impulse at index k, the kernel is zero before k and then (1 - d) d^(i - k).
    float previous = gain * input[0];
    kernel[0] = previous;
    for (int i = 1; i < kernelLength; ++i)
    {
        previous = d * previous + gain * input[i];
        kernel[i] = previous;
    }
}

int IrBoxCalculator::addScaledKernel(float* dest, const float* kernel, float gain) noexcept
{
    // Writes kernelLength samples with no bounds check. Callers pass only fitting images, whose
    // arrival plus kernelLength is below irLength.
    for (int i = 0; i < kernelLength; ++i)
        dest[i] += gain * kernel[i];
    return kernelLength;
}
