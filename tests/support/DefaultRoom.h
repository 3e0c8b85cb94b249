#pragma once

// The plug-in's default room as a record, for tests and benchmarks of the room engine.

#include "room/RoomParameters.h"

namespace DefaultRoom
{
// The default room, listener and left source: a 3 x 4.7 x 2.5 m room, damping 0.1, high-frequency
// damping 0.05. Mode, pickup and sample rate are left to the caller.
inline RoomParameters geometry()
{
    RoomParameters record;
    record.roomX = 3.0f;
    record.roomY = 4.7f;
    record.roomZ = 2.5f;
    record.listenerX = 0.5f * record.roomX;
    record.listenerY = 0.25f * record.roomY;
    record.listenerZ = 0.7f * record.roomZ;
    record.sourceX = 0.25f * record.roomX;
    record.sourceY = 0.75f * record.roomY;
    record.sourceZ = 0.7f * record.roomZ;
    record.damping = 0.1f;
    record.hfDamping = 0.05f;
    return record;
}

// The default room with a two-channel pickup at the default stereo width 0.5.
inline RoomParameters withPickup(RenderMode mode, ReverbType type, double sampleRate)
{
    RoomParameters record = geometry();
    record.reverbType = toInt(type);
    record.mode = toInt(mode);
    record.stereoWidth = 0.5f;
    record.sampleRate = sampleRate;
    return record;
}
} // namespace DefaultRoom
