#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelt::test
{
/** Runs the message loop for a while, so that timers fire, repaints happen and the X server's
    events (real mouse input included) reach the components. Message thread only. */
inline void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

/** Runs the message loop until the condition holds or the time is up; returns the condition.
    Windows and the X server answer at their own pace, more slowly on a loaded machine, so tests
    wait for the state they expect instead of for a fixed time. */
template<typename Condition>
bool pumpUntil(Condition&& condition, int timeoutMilliseconds = 5000)
{
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMilliseconds);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        pumpMessages(10);
    }
    return true;
}

/** Paints a component (and its children) into a new ARGB image of its own size. */
inline juce::Image paintToImage(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()),
                      juce::jmax(1, component.getHeight()), true, juce::SoftwareImageType());
    juce::Graphics graphics(image);
    component.paintEntireComponent(graphics, false);
    return image;
}
} // namespace zelt::test
