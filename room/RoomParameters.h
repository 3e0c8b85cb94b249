#pragma once

#include <cstdint>

// How each mirror image is picked up in the two-channel render modes. The value is the index of the
// "Reverb type" choice.
enum class ReverbType : std::int32_t
{
    xy = 0,       // "XY": coincident pair of cardioids
    msCardio = 1, // "MS with Cardio": mid-side with a cardioid mid microphone
    msOmni = 2,   // "MS with Omni": mid-side with an omnidirectional mid microphone
    binaural = 3  // "Binaural": through the built-in head-related impulse responses
};

// Which image grid and output format is computed.
enum class RenderMode : std::int32_t
{
    planar = 2,    // images in x and y only, two channels
    spatial = 3,   // images in x, y and z, two channels
    ambisonic = 13 // images in x, y and z, four channels of first-order ambisonics (W, Y, Z, X)
};

// Everything that decides one source's room impulse response. A plain value record, copied whole
// wherever it is handed on. Producers start from a zero-filled record (the member initialisers), so
// fields an edition does not use stay 0. Positions are metres from the room corner at the origin.
//
// reverbType and mode hold the raw 32-bit values of ReverbType and RenderMode: values outside the
// enumerations are representable and compute nothing.
struct RoomParameters
{
    float roomX = 0.0f; // room length along x, m
    float roomY = 0.0f; // room length along y, m
    float roomZ = 0.0f; // room height, m
    float listenerX = 0.0f;
    float listenerY = 0.0f;
    float listenerZ = 0.0f;
    float sourceX = 0.0f;
    float sourceY = 0.0f;
    float sourceZ = 0.0f;
    float damping = 0.0f;        // amplitude fraction lost per reflection; also sets the highest order
    float hfDamping = 0.0f;      // high-frequency loss per reflection order
    float diffusion = 0.0f;      // largest random arrival offset in seconds (ambisonic mode only)
    std::int32_t reverbType = 0; // a ReverbType value
    std::int32_t mode = 0;       // a RenderMode value
    float orientation = 0.0f;    // listener yaw in degrees: 0 faces +y, +90 faces +x
    float stereoWidth = 0.0f;    // 0 ... 1, width of the XY and mid-side pickups
    double sampleRate = 0.0;     // Hz
};

// What the host announced when playback was prepared.
struct PlaybackSpec
{
    double sampleRate = 0.0; // Hz
    int blockSize = 0;       // largest block, samples
    int numChannels = 0;     // output channels: 2 (binaural edition) or 4 (ambisonic edition)
};

constexpr std::int32_t toInt(ReverbType type) noexcept
{
    return static_cast<std::int32_t>(type);
}

constexpr std::int32_t toInt(RenderMode mode) noexcept
{
    return static_cast<std::int32_t>(mode);
}

// The engine's change test: true when the two records describe the same impulse response, so no
// recomputation is needed. Floats (and the double sample rate) compare with zelt::approximatelyEqual,
// reverbType and mode exactly; the orientation is ignored when both records are in the ambisonic
// mode, where it is applied at playback instead. Pure function; safe on any thread.
bool areEquivalent(const RoomParameters& a, const RoomParameters& b) noexcept;
