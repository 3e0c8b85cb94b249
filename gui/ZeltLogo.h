#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The built-in logo, scaled into the largest square that fits and drawn in a rectangle of the
    picture's aspect ratio. The decoded picture comes from the framework's image cache, so logos
    that exist at the same time share it. Message thread only. */
class ZeltLogo : public juce::Component
{
public:
    ZeltLogo();
    ~ZeltLogo() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Invalid when the built-in data cannot be decoded; nothing is drawn then. */
    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZeltLogo)
};
