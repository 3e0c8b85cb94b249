/*
 * Keeps, for each path, two convolvers and one shared sounding slot; the other slot is the free
 * one. A switch moves from none to catchingUp in takeOver, then to crossfading in finishCatchingUp
 * (or straight back to none without a fade), and back to none in finishFade, which makes the
 * incoming slot the sounding one. The published entries record what each path's free convolver
 * holds. claim clears a path's entry, publish fills it, and takeOver consumes both entries only
 * when they name the same nonzero computation.
 */
#include "room/ResponseSlots.h"

#include <algorithm>
#include <cmath>

ResponseSlots::ResponseSlots() noexcept
{
    for (auto& path : convolvers)
        for (PartitionedConvolver& convolver : path)
            convolver.setInputShared(true);
}

int ResponseSlots::freeSlot() const noexcept
{
    const int sounding = soundingSlot.load(std::memory_order_acquire);
    // Worked cases: sounding -1 (nothing yet) gives slot 0, sounding 0 gives 1, and sounding 1
    // gives 0.
    return sounding < 0 ? 0 : 1 - sounding;
}

PartitionedConvolver* ResponseSlots::freeConvolver(int path) noexcept
{
    // During catch-up or crossfade both slots of the path are in use, so none is free and the
    // transfer has to wait.
    if (switchState.load(std::memory_order_acquire) != Switch::none)
        return nullptr;
    return &convolvers[static_cast<std::size_t>(path)][static_cast<std::size_t>(freeSlot())];
}

bool ResponseSlots::claim(int path, PartitionedConvolver* convolver) noexcept
{
    // Runs freeConvolver again under the lock: if a switch started or the sounding slot changed
    // since the transfer picked its convolver, the pointer differs (or is null) and the claim is
    // refused.
    if (convolver == nullptr || convolver != freeConvolver(path))
        return false;
    published[static_cast<std::size_t>(path)] = {};
    return true;
}

void ResponseSlots::publish(int path, std::uint32_t computation, std::int64_t primedUpTo) noexcept
{
    published[static_cast<std::size_t>(path)] = {computation, primedUpTo};
}

bool ResponseSlots::takeOver(bool fade) noexcept
{
    const std::uint32_t computation = published[reflectionsPath].computation;
    // Computation 0 means nothing is published; requiring equal computations keeps the two paths
    // from pairing responses of different computations.
    if (switchState.load(std::memory_order_relaxed) != Switch::none || computation == 0 ||
        published[directPath].computation != computation)
        return false;

    // The primed positions are copied before published is cleared, since catch-up feeds each
    // incoming convolver from there.
    for (std::size_t path = 0; path < numPaths; ++path)
        incomingHeard[path] = published[path].primedUpTo;
    published = {};
    // Read while the state is still none, so freeSlot still names the non-sounding slot.
    incomingSlot = freeSlot();
    incomingComputation = computation;
    fadeWanted = fade;
    switchCount.fetch_add(1, std::memory_order_relaxed);
    // Stored last with release ordering, so a thread that sees the switch also sees the incoming
    // slot and positions set above.
    switchState.store(Switch::catchingUp, std::memory_order_release);
    return true;
}

bool ResponseSlots::isSounding() const noexcept
{
    return soundingSlot.load(std::memory_order_relaxed) >= 0;
}

bool ResponseSlots::isCatchingUp() const noexcept
{
    return switchState.load(std::memory_order_relaxed) == Switch::catchingUp;
}

bool ResponseSlots::isCrossfading() const noexcept
{
    return switchState.load(std::memory_order_relaxed) == Switch::crossfading;
}

bool ResponseSlots::isFadingFromPassThrough() const noexcept
{
    return isCrossfading() && !isSounding();
}

PartitionedConvolver& ResponseSlots::sounding(int path) noexcept
{
    // Before the first response soundingSlot is -1; clamping to 0 keeps the reference valid, and
    // isSounding tells whether it really sounds.
    const int slot = std::max(0, soundingSlot.load(std::memory_order_relaxed));
    return convolvers[static_cast<std::size_t>(path)][static_cast<std::size_t>(slot)];
}

PartitionedConvolver& ResponseSlots::incoming(int path) noexcept
{
    return convolvers[static_cast<std::size_t>(path)][static_cast<std::size_t>(incomingSlot)];
}

std::int64_t ResponseSlots::incomingPosition(int path) const noexcept
{
    return incomingHeard[static_cast<std::size_t>(path)];
}

void ResponseSlots::setIncomingPosition(int path, std::int64_t position) noexcept
{
    incomingHeard[static_cast<std::size_t>(path)] = position;
}

void ResponseSlots::finishCatchingUp() noexcept
{
    if (!isCatchingUp())
        return;
    soundingComputation.store(incomingComputation, std::memory_order_relaxed);
    if (!fadeWanted)
    {
        finishFade();
        return;
    }
    fadePosition = 0;
    switchState.store(Switch::crossfading, std::memory_order_release);
}

void ResponseSlots::fillFadeWeights(float* fadeOut, float* fadeIn, int numSamples) const noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double step = pi / static_cast<double>(fadeLength);
    for (int n = 0; n < numSamples; ++n)
    {
        // The +1 makes the fade's last sample reach exactly 1. With fadeLength 4 from position 0,
        // the fade-in weights are about 0.146, 0.5, 0.854 and 1.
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
    // A block can cross the end, leaving fadePosition past fadeLength; the weights clamp there, so
    // the overshoot does no harm.
    if (fadePosition >= fadeLength)
        finishFade();
}

void ResponseSlots::finishFade() noexcept
{
    soundingSlot.store(incomingSlot, std::memory_order_release);
    switchState.store(Switch::none, std::memory_order_release);
}

void ResponseSlots::reset(int fadeLengthSamples, bool keepResponses) noexcept
{
    // At least 1 so that pi / fadeLength in fillFadeWeights never divides by zero.
    fadeLength = std::max(1, fadeLengthSamples);
    if (switchState.load(std::memory_order_relaxed) != Switch::none)
    {
        // A switch in progress ends at once with the incoming pair sounding.
        soundingComputation.store(incomingComputation, std::memory_order_relaxed);
        finishFade();
    }
    if (keepResponses)
    {
        // The history starts again from silence, as the reset convolvers do.
        for (Published& response : published)
            response.primedUpTo = 0;
    }
    else
    {
        published = {};
        soundingSlot.store(-1, std::memory_order_release);
        soundingComputation.store(0, std::memory_order_relaxed);
    }
    for (auto& path : convolvers)
        for (PartitionedConvolver& convolver : path)
            convolver.reset();
}

bool ResponseSlots::isSettled() const noexcept
{
    return switchState.load(std::memory_order_acquire) == Switch::none &&
           published[reflectionsPath].computation == 0 && published[directPath].computation == 0;
}

void ResponseSlots::releaseSpareStorage() noexcept
{
    const int sounding = soundingSlot.load(std::memory_order_acquire);
    for (auto& path : convolvers)
        for (int slot = 0; slot < 2; ++slot)
        {
            PartitionedConvolver& convolver = path[static_cast<std::size_t>(slot)];
            // The sounding convolver keeps its loaded response and gives back only spare storage;
            // every other slot, including slot 0 when nothing sounds, gives back all of it.
            if (slot == sounding)
                convolver.releaseSpareStorage();
            else
                convolver.releaseAllStorage();
        }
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

std::uint32_t ResponseSlots::getSoundingComputation() const noexcept
{
    return soundingComputation.load(std::memory_order_relaxed);
}
