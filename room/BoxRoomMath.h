#pragma once

#include "room/RoomParameters.h"

// The numbers an engine derives from the host and from a room record before it starts a
// computation: worker count, head-related table, maximum order, lengths and slices. Pure functions;
// safe on any thread.
namespace BoxRoomMath
{
constexpr int maxBoxCalculators = 8;
// Smallest damping factor (1 - damping)^order that is still computed.
constexpr double smallestDampingFactor = 0.02;
constexpr float speedOfSound = 340.0f; // m/s
constexpr float lengthMarginSeconds = 0.001f;

// Box calculators for a number of physical cores: one core is left to the host, 1 ... 8.
int workerCount(int physicalCores) noexcept;

// The head-related table for a host sample rate: the nearest of the four table rates (ties keep
// the lower one; 296000 Hz or more finds none nearer than 200000 Hz and keeps 44100), its tap
// count, and whether the host rate is one of the four.
struct HrirChoice
{
    float rate = 44100.0f;
    int length = 128;
    bool exact = false;
};
HrirChoice chooseHrirTable(double sampleRate) noexcept;

// Highest reflection order m whose damping factor (1 - damping)^m is still at least 0.02; 193
// without loss per reflection (damping of 0 or below, or too small to change 1 - damping), 0 for
// damping of 1 or more and NaN.
int maximumOrder(float damping) noexcept;

// Room diagonal in metres (all three sizes, single precision).
float roomDiagonal(const RoomParameters& record) noexcept;

// Length of every reflection calculator's buffer: the travel time of (m + 1) diagonals, plus one
// head-related table and 1 ms; at most the largest int.
int reflectionLength(float diagonal, int maxOrder, double sampleRate, int hrirLength) noexcept;

// A relative measure of what a computation costs: the images it visits times the taps each adds,
// plus the samples it clears and filters. Only ratios of two records mean anything.
double computationWork(const RoomParameters& record, int hrirLength) noexcept;

// Length of the direct calculator's buffer: the travel time of two diagonals, plus one head-related
// table and 1 ms.
int directLength(float diagonal, double sampleRate, int hrirLength) noexcept;

// The x indices [xStart, xEnd) of calculator `index` of `count`: slices of floor(2m / count) from
// 1 - m on, the last one reaching up to m - 1. Together they cover 1 - m ... m - 1 once.
struct Slice
{
    int xStart = 0;
    int xEnd = 0;
};
Slice sliceFor(int index, int count, int maxOrder) noexcept;
} // namespace BoxRoomMath
