/*
 * Decides whether two parameter records yield the same impulse response: the float fields and the
 * double sample rate must match under zelt::approximatelyEqual, and the integer reverbType and
 * mode must match exactly.
 */
#include "room/RoomParameters.h"

#include "room/ApproximatelyEqual.h"

bool areEquivalent(const RoomParameters& a, const RoomParameters& b) noexcept
{
    using zelt::approximatelyEqual;

    // Orientation is skipped only when both records are ambisonic. A switch between ambisonic and
    // a two-channel mode still counts as a change through the exact mode comparison.
    const bool orientationIgnored =
        a.mode == toInt(RenderMode::ambisonic) && b.mode == toInt(RenderMode::ambisonic);

    return approximatelyEqual(a.roomX, b.roomX) && approximatelyEqual(a.roomY, b.roomY) &&
           approximatelyEqual(a.roomZ, b.roomZ) && approximatelyEqual(a.listenerX, b.listenerX) &&
           approximatelyEqual(a.listenerY, b.listenerY) && approximatelyEqual(a.listenerZ, b.listenerZ) &&
           approximatelyEqual(a.sourceX, b.sourceX) && approximatelyEqual(a.sourceY, b.sourceY) &&
           approximatelyEqual(a.sourceZ, b.sourceZ) && approximatelyEqual(a.damping, b.damping) &&
           approximatelyEqual(a.hfDamping, b.hfDamping) && approximatelyEqual(a.diffusion, b.diffusion) &&
           approximatelyEqual(a.stereoWidth, b.stereoWidth) && a.reverbType == b.reverbType &&
           a.mode == b.mode && (orientationIgnored || approximatelyEqual(a.orientation, b.orientation)) &&
           approximatelyEqual(a.sampleRate, b.sampleRate);
}
