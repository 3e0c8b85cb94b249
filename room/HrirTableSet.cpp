#include "room/HrirTableSet.h"

#include "room/BoxRoomMath.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>

namespace
{
const float* builtInLeft(int rateIndex) noexcept
{
    static const float* const tables[hrirRateCount]{hrirLeft44100, hrirLeft48000, hrirLeft88200,
                                                    hrirLeft96000};
    return tables[rateIndex];
}

const float* builtInRight(int rateIndex) noexcept
{
    static const float* const tables[hrirRateCount]{hrirRight44100, hrirRight48000, hrirRight88200,
                                                    hrirRight96000};
    return tables[rateIndex];
}

int rateIndexOf(float rate) noexcept
{
    for (int i = 0; i < hrirRateCount; ++i)
        if (hrirSampleRates[static_cast<std::size_t>(i)] == rate)
            return i;
    return 0;
}

// Every slot of a table, band-limited and resampled as one channel each (linear phase, so both
// ears keep their delays), and scaled by fromRate / toRate: a response sampled more densely has
// more taps per unit of time, and the scale keeps its frequency response, as the built-in tables
// of different rates keep theirs. False if the resampler fails.
bool resampleTable(const float* table, int fromTaps, double fromRate, double toRate, int toTaps,
                   std::vector<float>& result)
{
    result.assign(static_cast<std::size_t>(hrirSlotCount) * static_cast<std::size_t>(toTaps), 0.0f);
    std::vector<const float*> inputs(hrirSlotCount);
    std::vector<float*> outputs(hrirSlotCount);
    for (std::size_t slot = 0; slot < static_cast<std::size_t>(hrirSlotCount); ++slot)
    {
        inputs[slot] = table + slot * static_cast<std::size_t>(fromTaps);
        outputs[slot] = result.data() + slot * static_cast<std::size_t>(toTaps);
    }

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    // One thread: a plug-in must not leave a pool of worker threads behind in the host.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t produced = 0;
    const soxr_error_t error = soxr_oneshot(
        fromRate, toRate, hrirSlotCount, inputs.data(), static_cast<std::size_t>(fromTaps), nullptr,
        outputs.data(), static_cast<std::size_t>(toTaps), &produced, &io, &quality, &runtime);
    if (error != nullptr || produced != static_cast<std::size_t>(toTaps))
        return false;

    const auto scale = static_cast<float>(fromRate / toRate);
    for (float& value : result)
        value *= scale;
    return true;
}

// The right ear's table from the left one: by the mirror symmetry of the set, the right response
// at entry k of a row is the left one at entry (count - k) mod count.
std::vector<float> mirroredTable(const std::vector<float>& left, int taps)
{
    std::vector<float> right(left.size(), 0.0f);
    const auto length = static_cast<std::size_t>(taps);
    for (int row = 0; row < hrirRowCount; ++row)
    {
        const int count = hrirAzimuthCounts[static_cast<std::size_t>(row)];
        for (int entry = 0; entry < count; ++entry)
        {
            const auto to = static_cast<std::size_t>(row * hrirMaxAzimuthCount + entry) * length;
            const auto from =
                static_cast<std::size_t>(row * hrirMaxAzimuthCount + (count - entry) % count) * length;
            std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(from), length,
                        right.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return right;
}

std::shared_ptr<const ResampledHrirTables> makeResampled(double sampleRate, int source)
{
    auto tables = std::make_shared<ResampledHrirTables>();
    const auto fromRate = static_cast<double>(hrirSampleRates[static_cast<std::size_t>(source)]);
    const int sourceTaps = hrirTapCounts[static_cast<std::size_t>(source)];
    tables->taps = static_cast<int>(std::lround(sourceTaps * sampleRate / fromRate));
    if (!resampleTable(builtInLeft(source), sourceTaps, fromRate, sampleRate, tables->taps, tables->left))
        return nullptr;
    tables->right = mirroredTable(tables->left, tables->taps);
    return tables;
}

// One resampled pair per rate for the whole process while any set holds it: the engines of every
// instance at the same rate share it, which saves its building time and its megabytes.
std::shared_ptr<const ResampledHrirTables> sharedResampled(double sampleRate, int source)
{
    static std::mutex mutex;
    static std::map<double, std::weak_ptr<const ResampledHrirTables>> byRate;
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto entry = byRate.begin(); entry != byRate.end();)
        entry = entry->second.expired() ? byRate.erase(entry) : std::next(entry);

    if (const auto it = byRate.find(sampleRate); it != byRate.end())
        return it->second.lock();
    auto tables = makeResampled(sampleRate, source);
    if (tables != nullptr)
        byRate[sampleRate] = tables;
    return tables;
}
} // namespace

void HrirTableSet::prepare(double sampleRate)
{
    if (taps > 0 && sampleRate == preparedRate)
        return;
    preparedRate = sampleRate;

    const BoxRoomMath::HrirChoice choice = BoxRoomMath::chooseHrirTable(sampleRate);
    const int source = rateIndexOf(choice.rate);
    resampled = nullptr;
    left = builtInLeft(source);
    right = builtInRight(source);
    taps = hrirTapCounts[static_cast<std::size_t>(source)];
    builtInRate = tableRate = choice.rate;
    if (choice.exact || !(sampleRate >= lowestResampledRate && sampleRate <= highestResampledRate))
        return;

    resampled = sharedResampled(sampleRate, source);
    if (resampled == nullptr)
        return; // the resampler failed: the nearest table as it is, as for rates out of range
    left = resampled->left.data();
    right = resampled->right.data();
    taps = resampled->taps;
    tableRate = static_cast<float>(sampleRate);
}

HrirPair HrirTableSet::lookup(float elevation, float azimuth) const noexcept
{
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(findHrirSlot(elevation, azimuth)) * taps;
    return {left + offset, right + offset};
}
