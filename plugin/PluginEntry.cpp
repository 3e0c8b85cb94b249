// The factory every plug-in wrapper (VST3, VST2) calls to create one processor per instance;
// the wrapper owns and deletes it.
#include "plugin/ReverbAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ReverbAudioProcessor();
}
