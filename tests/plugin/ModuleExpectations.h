#pragma once

// What a host must find in each edition's modules. The module paths come from the build
// (ZELT_<EDITION>_VST3_BINARY, ZELT_<EDITION>_VST2_MODULE), so the tests load exactly what was built.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ModuleExpectations
{
struct Edition
{
    const char* shortName;
    const char* pluginName;
    std::uint32_t pluginCode; // the four characters as a big-endian number
    int numParameters;
    int numOutputs;
    const char* vst3Binary; // <name>.vst3/Contents/x86_64-linux/<name>.so
    const char* vst2Module; // <name>.so
    std::vector<const char*> parameterIds;
};

constexpr std::uint32_t manufacturerCode = 0x5A454C54; // "ZELT"

inline std::string bundleOf(const std::string& vst3Binary)
{
    // .../<name>.vst3/Contents/x86_64-linux/<name>.so -> .../<name>.vst3
    std::string path = vst3Binary;
    for (int level = 0; level < 3; ++level)
        path = path.substr(0, path.find_last_of('/'));
    return path;
}

inline const std::vector<Edition>& editions()
{
    static const std::vector<Edition> all{
        {"Kelm",
         "Kelm - Lunvaset",
         0x4B656C6D,
         21,
         2,
         ZELT_KELM_VST3_BINARY,
         ZELT_KELM_VST2_MODULE,
         {"Room Size X", "Room Size Y", "Room Size Z", "ListenerX",    "ListenerY",    "ListenerZ",
          "ListenerO",   "SourceLX",    "SourceLY",    "SourceLZ",     "SourceRX",     "SourceRY",
          "SourceRZ",    "Damping",     "HF Damping",  "Stereo Width", "Direct Level", "Reflections Level",
          "Dimension",   "Reverb type", "Update"}},
        {"Solvane",
         "Solvane - Merivast",
         0x59736F6C,
         19,
         4,
         ZELT_SOLVANE_VST3_BINARY,
         ZELT_SOLVANE_VST2_MODULE,
         {"Room Size X", "Room Size Y", "Room Size Z", "ListenerX", "ListenerY", "ListenerZ", "ListenerO",
          "SourceLX", "SourceLY", "SourceLZ", "SourceRX", "SourceRY", "SourceRZ", "Damping", "HF Damping",
          "Diffusion", "Direct Level", "Reflections Level", "Update"}},
    };
    return all;
}

/** How test output names an edition. */
inline void PrintTo(const Edition& edition, std::ostream* stream)
{
    *stream << edition.shortName;
}

/** Names for parameterised tests. */
struct EditionName
{
    template<typename Info>
    std::string operator()(const Info& info) const
    {
        return info.param.shortName;
    }
};
} // namespace ModuleExpectations
