#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
/** Progress of one impulse-response computation: a black track with a red fill while it runs, a
    green bar once it is complete. Repaints ten times a second and reads the value only when it
    paints. Message thread only; the value source may read values that other threads write. */
class HorizontalBar : public juce::Component, public juce::Timer
{
public:
    /** `valueSource` returns the progress, 0 (nothing done) to 1 (complete); it is called on every
        paint and must stay callable for the bar's whole life. */
    explicit HorizontalBar(std::function<float()> valueSource);
    ~HorizontalBar() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    std::function<float()> valueSource;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HorizontalBar)
};
} // namespace Gui
