#include "gui/UserProfileFolder.h"

#if JUCE_WINDOWS
// windows.h first: the shell header relies on its types.
#include <windows.h>

#include <shlobj.h>
#endif

juce::File userProfileFolder()
{
#if JUCE_WINDOWS
    WCHAR path[MAX_PATH + 1] = {};
    if (SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROFILE, FALSE))
        return juce::File(juce::String(path));
    return {};
#else
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
#endif
}
