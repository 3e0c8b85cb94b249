#pragma once

#include <array>
#include <cstddef>

// Built-in head-related impulse responses: one measured set of 710 directions on 14 elevation rows,
// stored at four sample rates with a left-ear and a right-ear table per rate.
//
// Every table is constant data of the module, read-only and shared by all threads; reading it
// needs no synchronisation. A table holds 1008 slots (14 rows x 72 azimuth entries), slot after
// slot, each of the rate's tap count; the response of row r and azimuth entry k is slot r * 72 + k.
// Slots beyond a row's azimuth count hold zeros and are never selected by the lookup.
//
// Mirror symmetry: at every rate the left-ear response at entry k of a row equals, value for
// value, the right-ear response at entry (count - k) mod count of the same row.

constexpr int hrirRowCount = 14;
constexpr int hrirMaxAzimuthCount = 72;
constexpr int hrirSlotCount = hrirRowCount * hrirMaxAzimuthCount;
constexpr int hrirRateCount = 4;
constexpr int hrirMaxTapCount = 279;

// Azimuth entries past a row's count hold this value, which no nearest search can prefer to a
// real entry.
constexpr float hrirAzimuthFiller = 1.0e9f;

// Elevation of each row in degrees, positive above the listener; row 4 is the horizontal plane.
inline constexpr std::array<float, hrirRowCount> hrirElevations{
    -40.0f, -30.0f, -20.0f, -10.0f, 0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f, 80.0f, 90.0f};

// Number of real azimuth entries in each row; together 710 directions.
inline constexpr std::array<int, hrirRowCount> hrirAzimuthCounts{56, 60, 72, 72, 72, 72, 72,
                                                                 60, 56, 45, 36, 24, 12, 1};

namespace HrirGrid
{
constexpr std::array<std::array<float, hrirMaxAzimuthCount>, hrirRowCount> makeAzimuths()
{
    std::array<std::array<float, hrirMaxAzimuthCount>, hrirRowCount> rows{};
    for (int r = 0; r < hrirRowCount; ++r)
    {
        const int count = hrirAzimuthCounts[static_cast<std::size_t>(r)];
        // k * 6.43 is formed in double and stored as a float, so the entries are the products
        // themselves (353.65 for k = 55), not accumulated steps.
        const double step = count == 56 ? 6.43 : count == 1 ? 0.0 : 360.0 / count;
        for (int k = 0; k < hrirMaxAzimuthCount; ++k)
            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] =
                k < count ? static_cast<float>(k * step) : hrirAzimuthFiller;
    }
    return rows;
}
} // namespace HrirGrid

// Row r holds its azimuths in degrees, ascending from 0 in equal steps, in its first
// hrirAzimuthCounts[r] entries, then hrirAzimuthFiller. 0 is ahead, 90 right, 180 behind, 270 left.
inline constexpr std::array<std::array<float, hrirMaxAzimuthCount>, hrirRowCount> hrirAzimuths =
    HrirGrid::makeAzimuths();

// The stored rates in Hz, and the tap count of the tables at each of them (128 * rate / 44100,
// rounded): the engine always sets its HRIR rate and length as one matching pair of these.
inline constexpr std::array<float, hrirRateCount> hrirSampleRates{44100.0f, 48000.0f, 88200.0f, 96000.0f};
inline constexpr std::array<int, hrirRateCount> hrirTapCounts{128, 139, 256, 279};

// The eight response tables, hrirSlotCount * taps floats each. Defined outside C++ (the data is
// embedded by the assembler), hence the C linkage.
extern "C"
{
    extern const float hrirLeft44100[hrirSlotCount * 128];
    extern const float hrirRight44100[hrirSlotCount * 128];
    extern const float hrirLeft48000[hrirSlotCount * 139];
    extern const float hrirRight48000[hrirSlotCount * 139];
    extern const float hrirLeft88200[hrirSlotCount * 256];
    extern const float hrirRight88200[hrirSlotCount * 256];
    extern const float hrirLeft96000[hrirSlotCount * 279];
    extern const float hrirRight96000[hrirSlotCount * 279];
}

// The left-ear (output channel 0) and right-ear (channel 1) response of one direction.
struct HrirPair
{
    const float* left;
    const float* right;
};

// Index of the entry of table[0 .. count) nearest to value. With wrap set, a negative value is first
// raised by 360 (once). The first of two equally near entries wins, the distance is the plain
// difference (no wrap round 360), and a count of 0 or less returns 0.
// Real-time safe: no allocation, no lock.
int findNearestIndex(const float* table, int count, float value, bool wrap) noexcept;

// The same index as findNearestIndex(), for any value, in a table in ascending order whose entries
// lie at least a degree apart (the direction tables: rows of degrees padded with
// hrirAzimuthFiller), found by bisection instead of a scan: the image-source calculator looks a
// direction up for every image.
int findNearestInAscending(const float* table, int count, float value, bool wrap) noexcept;

// The slot of the direction nearest to (elevation, azimuth) in degrees, azimuth in (-180, 180] or
// [0, 360): the same slot at every rate. Real-time safe.
int findHrirSlot(float elevation, float azimuth) noexcept;

// The pair of responses for a direction (degrees; azimuth in (-180, 180] or [0, 360)) at the tables
// of hrirRate: 48000, 88200 and 96000 (each compared with approximate equality) select their
// tables, any other rate the 44.1 kHz ones. Each response has the tap count of the chosen rate.
// Real-time safe: no allocation, no lock; callable from any thread.
HrirPair lookupHrirPair(float elevation, float azimuth, float hrirRate) noexcept;
