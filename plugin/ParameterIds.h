#pragma once

// Identifier texts of the plug-in parameters. Each text is both the parameter's identifier and
// its display name; hosts store saved values under these texts, so they must never change.
namespace ParameterIds
{
inline constexpr const char* roomSizeX = "Room Size X";
inline constexpr const char* roomSizeY = "Room Size Y";
inline constexpr const char* roomSizeZ = "Room Size Z";
inline constexpr const char* listenerX = "ListenerX";
inline constexpr const char* listenerY = "ListenerY";
inline constexpr const char* listenerZ = "ListenerZ";
inline constexpr const char* listenerO = "ListenerO";
inline constexpr const char* sourceLX = "SourceLX";
inline constexpr const char* sourceLY = "SourceLY";
inline constexpr const char* sourceLZ = "SourceLZ";
inline constexpr const char* sourceRX = "SourceRX";
inline constexpr const char* sourceRY = "SourceRY";
inline constexpr const char* sourceRZ = "SourceRZ";
inline constexpr const char* damping = "Damping";
inline constexpr const char* hfDamping = "HF Damping";
inline constexpr const char* stereoWidth = "Stereo Width"; // binaural edition only
inline constexpr const char* diffusion = "Diffusion";      // ambisonic edition only
inline constexpr const char* directLevel = "Direct Level";
inline constexpr const char* reflectionsLevel = "Reflections Level";
inline constexpr const char* dimension = "Dimension";    // binaural edition only
inline constexpr const char* reverbType = "Reverb type"; // binaural edition only
inline constexpr const char* update = "Update";
} // namespace ParameterIds
