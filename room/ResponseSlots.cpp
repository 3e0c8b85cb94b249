#include "room/ResponseSlots.h"

#include <algorithm>
#include <cmath>

int ResponseSlots::freeSlot() const noexcept
{
    const int sounding = soundingSlot.load(std::memory_order_acquire);
    return sounding < 0 ? 0 : 1 - sounding;
}

PartitionedConvolver* ResponseSlots::freeConvolver(int path) noexcept
{
    if (crossfading.load(std::memory_order_acquire))
        return nullptr;
    return &convolvers[static_cast<std::size_t>(path)][static_cast<std::size_t>(freeSlot())];
}

bool ResponseSlots::loadIfStillFree(int path, PartitionedConvolver* convolver,
                                    const ConvolverImpulse& impulse, std::uint32_t computation)
{
    if (convolver != freeConvolver(path))
        return false;
    convolver->loadImpulse(impulse);
    loadedComputation[static_cast<std::size_t>(path)] = computation;
    return true;
}

void ResponseSlots::beginBlock(bool fade) noexcept
{
    const std::uint32_t computation = loadedComputation[reflectionsPath];
    if (crossfading.load(std::memory_order_relaxed) || computation == 0 ||
        loadedComputation[directPath] != computation)
        return;

    loadedComputation.fill(0);
    incomingSlot = freeSlot();
    switchCount.fetch_add(1, std::memory_order_relaxed);
    if (!fade)
    {
        soundingSlot.store(incomingSlot, std::memory_order_release);
        return;
    }
    fadePosition = 0;
    crossfading.store(true, std::memory_order_release);
}

bool ResponseSlots::isSounding() const noexcept
{
    return soundingSlot.load(std::memory_order_relaxed) >= 0;
}

bool ResponseSlots::isCrossfading() const noexcept
{
    return crossfading.load(std::memory_order_relaxed);
}

bool ResponseSlots::isFadingFromPassThrough() const noexcept
{
    return isCrossfading() && !isSounding();
}

PartitionedConvolver& ResponseSlots::sounding(int path) noexcept
{
    const int slot = std::max(0, soundingSlot.load(std::memory_order_relaxed));
    return convolvers[static_cast<std::size_t>(path)][static_cast<std::size_t>(slot)];
}

PartitionedConvolver& ResponseSlots::incoming(int path) noexcept
{
    return convolvers[static_cast<std::size_t>(path)][static_cast<std::size_t>(incomingSlot)];
}

void ResponseSlots::fillFadeWeights(float* fadeOut, float* fadeIn, int numSamples) const noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double step = pi / static_cast<double>(fadeLength);
    for (int n = 0; n < numSamples; ++n)
    {
        const int position = std::min(fadePosition + n + 1, fadeLength);
        const auto in = static_cast<float>(0.5 - 0.5 * std::cos(step * position));
        fadeIn[n] = in;
        fadeOut[n] = 1.0f - in;
    }
}

void ResponseSlots::advanceFade(int numSamples) noexcept
{
    if (!isCrossfading())
        return;
    fadePosition += numSamples;
    if (fadePosition >= fadeLength)
        finishFade();
}

void ResponseSlots::finishFade() noexcept
{
    soundingSlot.store(incomingSlot, std::memory_order_release);
    crossfading.store(false, std::memory_order_release);
}

void ResponseSlots::reset(int fadeLengthSamples) noexcept
{
    fadeLength = std::max(1, fadeLengthSamples);
    if (isCrossfading())
        finishFade();
    for (auto& path : convolvers)
        for (PartitionedConvolver& convolver : path)
            convolver.reset();
}

void ResponseSlots::setMaxBlockSize(int samples)
{
    for (auto& path : convolvers)
        for (PartitionedConvolver& convolver : path)
            convolver.setMaxBlockSize(samples);
}

std::uint32_t ResponseSlots::getSwitchCount() const noexcept
{
    return switchCount.load(std::memory_order_relaxed);
}
