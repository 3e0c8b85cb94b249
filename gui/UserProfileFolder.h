#pragma once

#include <juce_core/juce_core.h>

/** The folder the save dialog starts in: the user's profile folder on Windows (asked of the
    shell), the home folder elsewhere. An empty file when the shell cannot tell, which lets the
    dialog choose its own start. */
juce::File userProfileFolder();
