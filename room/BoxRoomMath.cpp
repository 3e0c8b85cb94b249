#include "room/BoxRoomMath.h"

#include "room/ApproximatelyEqual.h"
#include "room/HrirTables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace BoxRoomMath
{
namespace
{
// The order for a record without loss per reflection (damping 0 or below, or too small to change
// 1 - damping), where the formula has no bound: the highest order the parameters can ask for
// (damping 0.02).
constexpr int losslessOrder = 193;

// The 1 ms margin is a float constant widened to double (0.0010000000474974513 s).
int marginSamples(double sampleRate) noexcept
{
    return static_cast<int>(sampleRate * static_cast<double>(lengthMarginSeconds));
}
} // namespace

int workerCount(int physicalCores) noexcept
{
    return std::max(1, std::min(physicalCores - 1, maxBoxCalculators));
}

HrirChoice chooseHrirTable(double sampleRate) noexcept
{
    HrirChoice choice;
    float best = 200000.0f;
    for (const float rate : hrirSampleRates)
    {
        const double distance = std::abs(static_cast<double>(rate) - sampleRate);
        if (static_cast<double>(best) > distance)
        {
            choice.rate = rate;
            best = static_cast<float>(distance);
        }
    }

    for (std::size_t i = 0; i < hrirSampleRates.size(); ++i)
    {
        if (zelt::approximatelyEqual(choice.rate, hrirSampleRates[i]))
        {
            choice.length = hrirTapCounts[i];
            break;
        }
    }
    choice.exact = zelt::approximatelyEqual(best, 0.0f);
    return choice;
}

int maximumOrder(float damping) noexcept
{
    const float logFactor = std::log10(1.0f - damping);
    if (std::isnan(logFactor)) // NaN damping, or damping above 1
        return 0;
    if (logFactor >= 0.0f) // no loss: damping of 0 or below, or too small to change 1 - damping
        return losslessOrder;
    // Any damping that changes 1 - damping gives an order well inside int (below 10^8).
    const double order = std::log10(smallestDampingFactor) / static_cast<double>(logFactor);
    if (!(order >= 0.0)) // damping of 1 or more
        return 0;
    return static_cast<int>(std::min(order, static_cast<double>(std::numeric_limits<int>::max())));
}

float roomDiagonal(const RoomParameters& record) noexcept
{
    return std::sqrt(record.roomX * record.roomX + record.roomY * record.roomY + record.roomZ * record.roomZ);
}

int reflectionLength(float diagonal, int maxOrder, double sampleRate, int hrirLength) noexcept
{
    const float travelSeconds = diagonal * static_cast<float>(maxOrder + 1) / speedOfSound;
    const double length =
        std::ceil(static_cast<double>(travelSeconds) * sampleRate) + hrirLength + marginSamples(sampleRate);
    // The orders of a damping far below the parameter range reach lengths beyond int.
    return static_cast<int>(std::min(length, static_cast<double>(std::numeric_limits<int>::max())));
}

double computationWork(const RoomParameters& record, int hrirLength) noexcept
{
    const int maxOrder = maximumOrder(record.damping);
    const double side = 2.0 * maxOrder + 1.0;
    const double images = record.mode == toInt(RenderMode::planar) ? side * side : side * side * side;
    const int length = reflectionLength(roomDiagonal(record), maxOrder, record.sampleRate, hrirLength);
    return images * std::max(1, hrirLength) + static_cast<double>(length);
}

int directLength(float diagonal, double sampleRate, int hrirLength) noexcept
{
    const float travelSeconds = (diagonal + diagonal) / speedOfSound;
    return static_cast<int>(std::ceil(static_cast<double>(travelSeconds) * sampleRate) + hrirLength +
                            marginSamples(sampleRate));
}

Slice sliceFor(int index, int count, int maxOrder) noexcept
{
    const int width =
        static_cast<int>(std::floor(2.0f * static_cast<float>(maxOrder) / static_cast<float>(count)));
    Slice slice;
    slice.xStart = 1 - maxOrder + index * width;
    slice.xEnd = index == count - 1 ? maxOrder : slice.xStart + width;
    return slice;
}
} // namespace BoxRoomMath
