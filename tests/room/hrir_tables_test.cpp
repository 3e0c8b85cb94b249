/*
 * Checks the response tables and their lookup: the grid of elevation rows with a per-row azimuth
 * count, the tap count at each supported rate, the contents of every slot, and how lookupHrirPair
 * turns a direction and a rate into a left/right pointer pair. Each table holds one slot of taps
 * floats per row and entry, with row * hrirMaxAzimuthCount + entry giving the slot; entries past a
 * row's count are fillers. slotOf and statsOf find a slot and reduce it to its sum, energy and
 * time centroid, and the resampling test compares those across rates. The lookup tests pin down
 * the linear search findNearestIndex, including ties and wrap, and require the bisection
 * findNearestInAscending to agree with it on every table.
 */
#include "room/HrirTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
// One rate's pair of tables and the number of taps in each of their slots.
struct RateTables
{
    float rate;
    int taps;
    const float* left;
    const float* right;
};

const std::vector<RateTables>& allRates()
{
    static const std::vector<RateTables> rates{
        {44100.0f, 128, hrirLeft44100, hrirRight44100},
        {48000.0f, 139, hrirLeft48000, hrirRight48000},
        {88200.0f, 256, hrirLeft88200, hrirRight88200},
        {96000.0f, 279, hrirLeft96000, hrirRight96000},
    };
    return rates;
}

const float* slotOf(const float* table, int taps, int row, int entry)
{
    // Slots are stored row-major with every row padded to hrirMaxAzimuthCount entries; at 44100
    // Hz, row 4 entry 18 starts (4 * hrirMaxAzimuthCount + 18) * 128 floats in.
    return table + (row * hrirMaxAzimuthCount + entry) * taps;
}

int countOf(int row)
{
    return hrirAzimuthCounts[static_cast<std::size_t>(row)];
}

bool sameBits(const float* a, const float* b, int taps)
{
    // Bitwise comparison is stricter than ==: +0 and -0 differ, and a NaN equals an identical NaN.
    return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(taps)) == 0;
}

struct ResponseStats
{
    double sum = 0.0;
    double absoluteSum = 0.0;
    double energy = 0.0;
    double centroidSeconds = 0.0; // energy-weighted mean time: where the response sits in time
};

ResponseStats statsOf(const float* taps, int count, float rate)
{
    ResponseStats stats;
    double moment = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double value = taps[i];
        stats.sum += value;
        stats.absoluteSum += std::abs(value);
        stats.energy += value * value;
        // Each squared tap is weighted by its index, so moment / energy is the centroid in taps;
        // energy all in tap 10 at 44100 Hz gives 10 / 44100, about 227 microseconds.
        moment += i * value * value;
    }
    // For an all-zero slot the energy is zero and the centroid is not a number, which is why
    // filler slots are judged by absoluteSum only.
    stats.centroidSeconds = moment / stats.energy / static_cast<double>(rate);
    return stats;
}
} // namespace

TEST(HrirGrid, RowsHoldTheirAzimuthsAscendingFromZeroThenFillers)
{
    struct Row
    {
        float elevation;
        int count;
        double step;
    };
    // Each row's count times its step comes to about 360 degrees, for example 72 * 5 = 360 and 56
    // * 6.43 = 360.08, and the overhead row holds a single entry.
    const Row rows[hrirRowCount]{{-40, 56, 6.43}, {-30, 60, 6}, {-20, 72, 5}, {-10, 72, 5},   {0, 72, 5},
                                 {10, 72, 5},     {20, 72, 5},  {30, 60, 6},  {40, 56, 6.43}, {50, 45, 8},
                                 {60, 36, 10},    {70, 24, 15}, {80, 12, 30}, {90, 1, 0}};
    int directions = 0;
    for (int r = 0; r < hrirRowCount; ++r)
    {
        SCOPED_TRACE(r);
        const auto index = static_cast<std::size_t>(r);
        EXPECT_EQ(hrirElevations[index], rows[r].elevation);
        EXPECT_EQ(countOf(r), rows[r].count);
        directions += countOf(r);
        for (int k = 0; k < hrirMaxAzimuthCount; ++k)
        {
            // Real entries are k * step, computed in double and then rounded to float (28 * 6.43 =
            // 180.04); filler entries must hold exactly 1.0e9.
            const float expected = k < rows[r].count ? static_cast<float>(k * rows[r].step) : 1.0e9f;
            EXPECT_EQ(hrirAzimuths[index][static_cast<std::size_t>(k)], expected) << "entry " << k;
        }
    }
    // 56 + 60 + 5 * 72 + 60 + 56 + 45 + 36 + 24 + 12 + 1 = 710 real directions.
    EXPECT_EQ(directions, 710);
    // The 56-entry rows step by 6.43 degrees, so they pass 180 and end short of 360 - 6.43.
    EXPECT_FLOAT_EQ(hrirAzimuths[0][28], 180.04f);
    EXPECT_FLOAT_EQ(hrirAzimuths[8][55], 353.65f);
}

TEST(HrirGrid, RatesAndTapCountsSpanTheSameDuration)
{
    const float rates[hrirRateCount]{44100.0f, 48000.0f, 88200.0f, 96000.0f};
    for (int i = 0; i < hrirRateCount; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        EXPECT_EQ(hrirSampleRates[index], rates[i]);
        // Every rate keeps the duration of 128 taps at 44100 Hz: 48000 gives 139.3, rounded to
        // 139, 88200 gives 256, and 96000 gives 278.6, rounded to 279.
        EXPECT_EQ(hrirTapCounts[index], std::lround(128.0 * static_cast<double>(rates[i]) / 44100.0));
        EXPECT_LE(hrirTapCounts[index], hrirMaxTapCount);
    }
}

TEST(HrirData, EveryRealSlotHoldsASoundResponseAndEveryFillerSlotZeros)
{
    for (const auto& rate : allRates())
    {
        SCOPED_TRACE(rate.rate);
        for (int r = 0; r < hrirRowCount; ++r)
        {
            for (int k = 0; k < hrirMaxAzimuthCount; ++k)
            {
                for (const float* table : {rate.left, rate.right})
                {
                    const float* taps = slotOf(table, rate.taps, r, k);
                    const ResponseStats stats = statsOf(taps, rate.taps, rate.rate);
                    if (k < countOf(r))
                    {
                        // Measured responses: finite, well above silence, below full scale.
                        ASSERT_TRUE(std::isfinite(stats.energy)) << r << "/" << k;
                        // An energy floor of 0.005 rules out slots that are silent or nearly
                        // silent.
                        ASSERT_GT(stats.energy, 0.005) << r << "/" << k;
                        for (int i = 0; i < rate.taps; ++i)
                            ASSERT_LE(std::abs(taps[i]), 1.0f) << r << "/" << k << " tap " << i;
                    }
                    else
                    {
                        // An absolute sum of zero means every filler tap is zero.
                        ASSERT_EQ(stats.absoluteSum, 0.0) << r << "/" << k;
                    }
                }
            }
        }
    }
}

TEST(HrirData, LeftEarMirrorsRightEarAtEveryRate)
{
    for (const auto& rate : allRates())
    {
        SCOPED_TRACE(rate.rate);
        for (int r = 0; r < hrirRowCount; ++r)
        {
            const int count = countOf(r);
            for (int k = 0; k < count; ++k)
            {
                // Entry k maps to count - k, and entry 0 maps to itself through the modulo; on the
                // 72-entry row, entry 18 (90 degrees) pairs with entry 54 (270 degrees).
                const int mirrored = (count - k) % count;
                EXPECT_TRUE(sameBits(slotOf(rate.left, rate.taps, r, k),
                                     slotOf(rate.right, rate.taps, r, mirrored), rate.taps))
                    << "row " << r << " entry " << k;
            }
        }
        // On the median plane both ears hear the same: 0 degrees and, where a row holds it, 180.
        EXPECT_TRUE(
            sameBits(slotOf(rate.left, rate.taps, 4, 0), slotOf(rate.right, rate.taps, 4, 0), rate.taps));
        // Entry 36 on row 4 is 180 degrees, which lies on the median plane.
        EXPECT_TRUE(
            sameBits(slotOf(rate.left, rate.taps, 4, 36), slotOf(rate.right, rate.taps, 4, 36), rate.taps));
        // Left at 90 degrees (entry 18) is right at 270 degrees (entry 54).
        EXPECT_TRUE(
            sameBits(slotOf(rate.left, rate.taps, 4, 18), slotOf(rate.right, rate.taps, 4, 54), rate.taps));
    }
}

TEST(HrirData, SourceToTheRightIsLouderInTheRightEar)
{
    // Guards the ear assignment: a swapped pair would still be mirror-symmetric.
    for (const auto& rate : allRates())
    {
        SCOPED_TRACE(rate.rate);
        const double left = statsOf(slotOf(rate.left, rate.taps, 4, 18), rate.taps, rate.rate).energy;
        const double right = statsOf(slotOf(rate.right, rate.taps, 4, 18), rate.taps, rate.rate).energy;
        // A margin of more than 6 dB means the right ear's energy exceeds the left's by a factor
        // of about 3.98.
        EXPECT_GT(10.0 * std::log10(right / left), 6.0);
    }
}

TEST(HrirData, EvenTapsAt88200AreExactlyHalfThe44100Taps)
{
    for (int slot = 0; slot < hrirSlotCount; ++slot)
    {
        for (const auto& [source, upsampled] :
             {std::pair{hrirLeft44100, hrirLeft88200}, std::pair{hrirRight44100, hrirRight88200}})
        {
            for (int i = 0; i < 128; ++i)
            {
                // The expected value is computed in float, and each even tap 2 * i at 88200 Hz
                // must match 0.5 times tap i at 44100 Hz bit for bit.
                const float expected = 0.5f * source[slot * 128 + i];
                ASSERT_TRUE(sameBits(&upsampled[slot * 256 + 2 * i], &expected, 1)) << slot << " tap " << i;
            }
        }
    }
}

TEST(HrirData, ResampledResponsesKeepSumEnergyRatioAndTimeAlignment)
{
    const auto& rates = allRates();
    for (std::size_t rateIndex = 1; rateIndex < rates.size(); ++rateIndex)
    {
        const RateTables& rate = rates[rateIndex];
        SCOPED_TRACE(rate.rate);
        // The test expects taps scaled by 44100 / rate, spread over rate / 44100 times as many
        // taps, so the sum stays the same and the energy scales by 44100 / rate; at 96000 Hz that
        // factor is about 0.459.
        const double energyRatio = 44100.0 / static_cast<double>(rate.rate);
        for (int slot = 0; slot < hrirSlotCount; ++slot)
        {
            // slot / hrirMaxAzimuthCount is the row and the remainder is the entry; filler slots
            // have no energy to compare and are skipped.
            if (slot % hrirMaxAzimuthCount >= countOf(slot / hrirMaxAzimuthCount))
                continue;
            for (const auto& [source, resampled] :
                 {std::pair{hrirLeft44100, rate.left}, std::pair{hrirRight44100, rate.right}})
            {
                const ResponseStats original = statsOf(source + slot * 128, 128, 44100.0f);
                const ResponseStats other = statsOf(resampled + slot * rate.taps, rate.taps, rate.rate);
                // The response at 0 Hz is kept: the scaling 44100 / rate offsets the denser taps.
                ASSERT_NEAR(other.sum, original.sum, 0.005 * original.absoluteSum) << "slot " << slot;
                ASSERT_NEAR(other.energy / original.energy, energyRatio, 1.0e-3 * energyRatio)
                    << "slot " << slot;
                // Tap 0 is the same instant at every rate: the energy sits at the same time.
                ASSERT_NEAR(other.centroidSeconds, original.centroidSeconds, 0.1 / 44100.0)
                    << "slot " << slot;
            }
        }
    }
}

TEST(HrirLookup, FindNearestIndexFollowsTheStatedSearch)
{
    const float table[]{0.0f, 10.0f, 20.0f, 350.0f};
    struct Case
    {
        int count;
        float value;
        bool wrap;
        int expected;
        const char* label;
    };
    // Worked cases: 15 lies 5 from both 10 and 20, and the earlier entry wins; with wrap, -5
    // becomes 355, which is 5 from 350 but 355 from 0; -365 gains 360 only once, giving -5 and
    // hence 0; 356 is not wrapped down, so 350, at distance 6, beats 0; a NaN fails every
    // comparison and leaves index 0 in place.
    const Case cases[]{
        {4, 14.0f, false, 1, "nearest"},
        {4, 15.0f, false, 1, "tie: first wins"},
        {4, -5.0f, false, 0, "no wrap: plain distance"},
        {4, -5.0f, true, 3, "wrap: -5 becomes 355"},
        {4, -365.0f, true, 0, "wrap adds 360 once only"},
        {4, 356.0f, true, 3, "no wrap round 360"},
        {3, 356.0f, false, 2, "count limits the search"},
        {0, 10.0f, false, 0, "empty table"},
        {-2, 10.0f, false, 0, "negative count"},
        {4, std::numeric_limits<float>::quiet_NaN(), true, 0, "NaN selects nothing better"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findNearestIndex(table, c.count, c.value, c.wrap), c.expected) << c.label;
}

TEST(HrirLookup, BisectionFindsWhatTheScanFinds)
{
    // Every table the lookup searches, at values on, between and right beside its entries (the
    // ties at the midpoints included), over the whole range the callers can pass and beyond.
    std::vector<std::pair<const float*, int>> tables{{hrirElevations.data(), hrirRowCount}};
    for (const auto& row : hrirAzimuths)
        tables.emplace_back(row.data(), hrirMaxAzimuthCount);

    // The extra values include NaN, both infinities, values beyond the 1.0e9 filler azimuth, and
    // the filler value itself; the step grid covers -500 to 500 degrees in sixteenths.
    std::vector<float> values{std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              2.0e9f,
                              -2.0e9f,
                              1.0e9f};
    for (int step = -8000; step <= 8000; ++step)
        values.push_back(static_cast<float>(step) * 0.0625f);
    for (const auto& [table, count] : tables)
        for (int i = 0; i < count; ++i)
        {
            const float entry = table[i];
            // The last entry has no neighbour, so a point 10 degrees above it stands in as one, so
            // that a midpoint is still tested.
            const float next = i + 1 < count ? table[i + 1] : entry + 10.0f;
            // Values one period below each entry exercise the wrap step, and the neighbouring
            // floats catch off-by-one-ulp differences at ties.
            for (const float v : {entry, 0.5f * (entry + next), entry - 360.0f})
                for (const float near : {v, std::nextafter(v, -1.0e10f), std::nextafter(v, 1.0e10f)})
                    values.push_back(near);
        }

    for (const auto& [table, count] : tables)
        for (const bool wrap : {false, true})
            for (const float value : values)
                ASSERT_EQ(findNearestInAscending(table, count, value, wrap),
                          findNearestIndex(table, count, value, wrap))
                    << "value " << value << " wrap " << wrap << " first entry " << table[0];
}

TEST(HrirLookup, DirectionSelectsRowAndEntry)
{
    struct Case
    {
        float elevation;
        float azimuth;
        int row;
        int entry;
        const char* label;
    };
    // Worked cases: 45 lies midway between the 40 (row 8) and 50 (row 9) rows, and the first wins;
    // 85 ties between 80 and 90 and takes row 12; 357.5 is nearest to 355, entry 71, because 360
    // is not in the row; on the 8-degree row, 180 ties between 176 and 184 and takes entry 22; 88
    // is nearer to 90, whose row has one entry for every azimuth.
    const Case cases[]{
        {-90.0f, 0.0f, 0, 0, "straight below: lowest row"},
        {45.0f, 0.0f, 8, 0, "midway between rows: the first"},
        {85.0f, 0.0f, 12, 0, "85 degrees: the 80-degree row"},
        {0.0f, 0.0f, 4, 0, "horizontal plane ahead"},
        {0.0f, 2.5f, 4, 0, "tie between 0 and 5: the first"},
        {0.0f, 357.5f, 4, 71, "no wrap to 0 degrees"},
        {0.0f, -90.0f, 4, 54, "left: -90 becomes 270"},
        {0.0f, -2.0f, 4, 71, "-2 becomes 358: the 355 entry"},
        {0.0f, 180.0f, 4, 36, "behind"},
        {0.0f, 90.0f, 4, 18, "right"},
        {50.0f, 180.0f, 9, 22, "8-degree row: tie at 180 takes 176"},
        {-40.0f, 180.0f, 0, 28, "6.43-degree row: 180.04 is nearest"},
        {90.0f, 0.0f, 13, 0, "overhead"},
        {90.0f, 137.0f, 13, 0, "overhead: every azimuth"},
        {88.0f, -170.0f, 13, 0, "overhead: negative azimuth"},
    };
    for (const Case& c : cases)
    {
        const HrirPair pair = lookupHrirPair(c.elevation, c.azimuth, 44100.0f);
        const int slot = c.row * hrirMaxAzimuthCount + c.entry;
        // The pointers must point into the 44100 tables, at slot * 128.
        EXPECT_EQ(pair.left, hrirLeft44100 + slot * 128) << c.label;
        EXPECT_EQ(pair.right, hrirRight44100 + slot * 128) << c.label;
    }
}

TEST(HrirLookup, RateSelectsTheTablesByApproximateEquality)
{
    // The float just above 48000 still selects the 48000 tables, but 47999.99 falls outside the
    // tolerance; unknown rates, zero and NaN all fall back to the 44100 tables.
    const float justAbove48000 = std::nextafter(48000.0f, 1.0e6f);
    struct Case
    {
        float rate;
        const float* left;
        const float* right;
        int taps;
        const char* label;
    };
    const Case cases[]{
        {44100.0f, hrirLeft44100, hrirRight44100, 128, "44.1 kHz"},
        {48000.0f, hrirLeft48000, hrirRight48000, 139, "48 kHz"},
        {justAbove48000, hrirLeft48000, hrirRight48000, 139, "within the tolerance of 48 kHz"},
        {47999.99f, hrirLeft44100, hrirRight44100, 128, "47999.99 is not 48 kHz"},
        {88200.0f, hrirLeft88200, hrirRight88200, 256, "88.2 kHz"},
        {96000.0f, hrirLeft96000, hrirRight96000, 279, "96 kHz"},
        {192000.0f, hrirLeft44100, hrirRight44100, 128, "unknown rate"},
        {0.0f, hrirLeft44100, hrirRight44100, 128, "zero"},
        {std::numeric_limits<float>::quiet_NaN(), hrirLeft44100, hrirRight44100, 128, "NaN"},
    };
    // This is row 4 (elevation 0), entry 18 (azimuth 90), the direction looked up in every case.
    const int slot = 4 * hrirMaxAzimuthCount + 18;
    for (const Case& c : cases)
    {
        const HrirPair pair = lookupHrirPair(0.0f, 90.0f, c.rate);
        EXPECT_EQ(pair.left, c.left + slot * c.taps) << c.label;
        EXPECT_EQ(pair.right, c.right + slot * c.taps) << c.label;
    }
}
