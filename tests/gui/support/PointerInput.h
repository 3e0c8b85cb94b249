#pragma once

// Real pointer input for editor tests: xdotool drives the X server's own pointer (XTest), so the
// events reach the components through the X server and the framework's peer like a user's.
// Tests using it move the one pointer of the display: declare them with the POINTER option.

#include "support/GuiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelt::test
{
/** Runs xdotool with the arguments and waits for it; true when it exited with status 0. */
inline bool runXdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, 0))
        return false;
    process.waitForProcessToFinish(10000);
    return process.getExitCode() == 0;
}

/** Moves the pointer to a screen position, stopped at the screen's edges as the X server would
    (xdotool's --sync would otherwise wait for a position that can never be reached). */
inline bool movePointerTo(juce::Point<int> screenPosition)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
    const auto target = screen.withTrimmedRight(1).withTrimmedBottom(1).getConstrainedPoint(screenPosition);
    return runXdotool({"mousemove", "--sync", juce::String(target.x), juce::String(target.y)});
}

/** Moves the pointer to a point of a component given in the component's coordinates. */
inline bool movePointerOnto(const juce::Component& component, juce::Point<int> localPosition)
{
    return movePointerTo(component.localPointToGlobal(localPosition));
}

inline bool movePointerToCentreOf(const juce::Component& component)
{
    return movePointerOnto(component, component.getLocalBounds().getCentre());
}

inline bool pressButton(int button = 1)
{
    return runXdotool({"mousedown", juce::String(button)});
}

inline bool releaseButton(int button = 1)
{
    return runXdotool({"mouseup", juce::String(button)});
}

/** Turns the wheel by whole notches: up (away from the user) or down. */
inline bool turnWheel(bool up, int notches)
{
    return runXdotool({"click", "--repeat", juce::String(notches), "--delay", "5", up ? "4" : "5"});
}

inline bool doubleClick(int button = 1)
{
    return runXdotool({"click", "--repeat", "2", "--delay", "60", juce::String(button)});
}

/** The framework's main mouse source as the delivered events left it. */
inline juce::MouseInputSource mainMouse()
{
    return juce::Desktop::getInstance().getMainMouseSource();
}

/** A plain window on the desktop that holds the component under test, kept in front of other
    tests' windows on the shared display. Waits until the window is shown. */
class TestWindow
{
public:
    TestWindow(juce::Component& content, juce::Rectangle<int> screenBounds)
    {
        window.setBounds(screenBounds);
        content.setBounds(window.getLocalBounds());
        window.addAndMakeVisible(content);
        window.addToDesktop(0);
        window.setAlwaysOnTop(true);
        window.setVisible(true);
        shown = pumpUntil([this] { return window.isShowing() && window.getPeer() != nullptr; });
        // Let the window manager place the window before screen positions are taken from it.
        pumpMessages(100);
    }

    ~TestWindow()
    {
        window.removeFromDesktop();
        window.removeAllChildren();
    }

    bool isShown() const { return shown; }
    juce::Component& component() { return window; }

private:
    juce::Component window;
    bool shown = false;
};
} // namespace zelt::test
