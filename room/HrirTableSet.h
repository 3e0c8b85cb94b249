#pragma once

#include "room/HrirTables.h"

#include <memory>
#include <vector>

// Both ears' tables resampled to one rate, slot after slot as the built-in ones.
struct ResampledHrirTables
{
    int taps = 0;
    std::vector<float> left;
    std::vector<float> right;
};

// The head-related tables the calculators read, at the engine's sample rate: the built-in pair of
// that rate when there is one, otherwise the nearest built-in pair resampled to it. Played at a
// rate they were not recorded at, the built-in tables would scale every interaural delay by the
// ratio of the rates and move the spectrum, and with it the interaural levels.
//
// Threading: prepare() allocates and can take a tenth of a second (once per rate in the process:
// the resampled tables are shared); call it only while nothing reads this set. The getters and
// lookup() are real-time safe and may be called from any thread while no prepare() runs.
class HrirTableSet
{
public:
    // The range of rates that get resampled tables. Rates outside it (and non-finite ones) keep the
    // nearest built-in tables as they are: below, a response would be too short for the pickup
    // kernels; above, the tables would take tens of megabytes.
    static constexpr double lowestResampledRate = 8000.0;
    static constexpr double highestResampledRate = 768000.0;

    // Selects or builds the tables for sampleRate. Preparing again for the rate the set already
    // holds keeps the tables.
    void prepare(double sampleRate);

    // The rate the tables hold, and the built-in rate they come from; equal unless resampled.
    float rate() const noexcept { return tableRate; }
    float sourceRate() const noexcept { return builtInRate; }
    bool isResampled() const noexcept { return resampled != nullptr; }
    // Taps of every response; 0 before the first prepare().
    int tapCount() const noexcept { return taps; }

    // The pair of responses nearest to a direction (degrees, as findHrirSlot takes them), each of
    // tapCount() taps. Only valid after prepare().
    HrirPair lookup(float elevation, float azimuth) const noexcept;

private:
    double preparedRate = 0.0;
    float tableRate = 0.0f;
    float builtInRate = 0.0f;
    int taps = 0;
    const float* left = nullptr;
    const float* right = nullptr;
    std::shared_ptr<const ResampledHrirTables> resampled;
};
