#include "room/HrirTables.h"

#include "room/ApproximatelyEqual.h"

#include <cmath>

namespace
{
constexpr float nearestSearchStart = 1.0e9f;
constexpr float farValue = 1.0e6f;
} // namespace

int findNearestIndex(const float* table, int count, float value, bool wrap) noexcept
{
    if (wrap && value < 0.0f)
        value += 360.0f;

    float best = nearestSearchStart;
    int result = 0;
    for (int i = 0; i < count; ++i)
    {
        const float distance = std::abs(table[i] - value);
        if (distance < best)
        {
            best = distance;
            result = i;
        }
    }
    return result;
}

int findNearestInAscending(const float* table, int count, float value, bool wrap) noexcept
{
    // Far from every direction (or not a number) the distances round together; the scan decides.
    if (!(std::abs(value) < farValue))
        return findNearestIndex(table, count, value, wrap);
    if (wrap && value < 0.0f)
        value += 360.0f;
    if (count <= 0)
        return 0;

    // The first entry not below the value; the nearest is it or the one before it, and the scan
    // takes the earlier of two equally near ones.
    int low = 0;
    int high = count;
    while (low < high)
    {
        const int middle = (low + high) / 2;
        if (table[middle] < value)
            low = middle + 1;
        else
            high = middle;
    }
    int nearest = low;
    if (low == count || (low > 0 && std::abs(table[low - 1] - value) <= std::abs(table[low] - value)))
        nearest = low - 1;
    // The scan starts from a distance of 1e9 and keeps entry 0 when nothing is nearer than that.
    return std::abs(table[nearest] - value) < nearestSearchStart ? nearest : 0;
}

namespace
{
struct HrirTablePair
{
    const float* left;
    const float* right;
    int taps;
};

HrirTablePair tablesForRate(float hrirRate) noexcept
{
    // Tested in this order; any rate that matches none of them falls back to 44.1 kHz.
    if (zelt::approximatelyEqual(hrirRate, 48000.0f))
        return {hrirLeft48000, hrirRight48000, hrirTapCounts[1]};
    if (zelt::approximatelyEqual(hrirRate, 88200.0f))
        return {hrirLeft88200, hrirRight88200, hrirTapCounts[2]};
    if (zelt::approximatelyEqual(hrirRate, 96000.0f))
        return {hrirLeft96000, hrirRight96000, hrirTapCounts[3]};
    return {hrirLeft44100, hrirRight44100, hrirTapCounts[0]};
}
} // namespace

int findHrirSlot(float elevation, float azimuth) noexcept
{
    const int row = findNearestInAscending(hrirElevations.data(), hrirRowCount, elevation, false);
    const int entry = findNearestInAscending(hrirAzimuths[static_cast<std::size_t>(row)].data(),
                                             hrirMaxAzimuthCount, azimuth, true);
    return row * hrirMaxAzimuthCount + entry;
}

HrirPair lookupHrirPair(float elevation, float azimuth, float hrirRate) noexcept
{
    const int slot = findHrirSlot(elevation, azimuth);
    const HrirTablePair tables = tablesForRate(hrirRate);
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(slot) * tables.taps;
    return {tables.left + offset, tables.right + offset};
}
