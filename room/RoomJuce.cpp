// Placeholder translation unit so the library exists before its classes land.
#include <juce_core/juce_core.h>
