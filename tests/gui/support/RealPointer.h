#pragma once

#include "support/GuiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelt::test
{
/** The X server's own pointer, moved and pressed through its test extension (xdotool), so the
    framework receives the events exactly as from a user. Tests using it must hold the
    "x-pointer" resource lock (POINTER in tests/gui/CMakeLists.txt). Message thread only. */
class RealPointer
{
public:
    void moveTo(juce::Component& target, juce::Point<int> local)
    {
        const auto screen = target.localPointToGlobal(local);
        // No --sync: a knob being dragged may hold the pointer where it was (unbounded drag).
        run({"mousemove", juce::String(screen.x), juce::String(screen.y)});
    }
    void press(juce::Component& target, juce::Point<int> local)
    {
        moveTo(target, local);
        run({"mousedown", "1"});
        waitForButton(true);
    }
    void dragTo(juce::Component& target, juce::Point<int> local) { moveTo(target, local); }
    void release(juce::Component& target, juce::Point<int> local)
    {
        moveTo(target, local);
        run({"mouseup", "1"});
        waitForButton(false);
    }

    /** Down at the target's centre and a drag in a few steps by the offset; no release. */
    void pressAndDrag(juce::Component& target, juce::Point<int> offset)
    {
        const auto centre = target.getLocalBounds().getCentre();
        press(target, centre);
        for (int step = 1; step <= 4; ++step)
            dragTo(target, centre + offset * step / 4);
    }

    /** A click at the target's centre. */
    void click(juce::Component& target)
    {
        const auto centre = target.getLocalBounds().getCentre();
        press(target, centre);
        release(target, centre);
    }

private:
    /** Waits until this process's framework has seen the button change (the X server delivers
        it asynchronously). A window of another process (a module's own editor inside a host
        window) gets the event instead: then this gives up after a while. */
    static void waitForButton(bool down)
    {
        pumpUntil([down] { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() == down; },
                  2000);
    }

    static void run(juce::StringArray arguments)
    {
        arguments.insert(0, "xdotool");
        juce::ChildProcess process;
        if (process.start(arguments, 0))
            process.waitForProcessToFinish(5000);
        // Let the framework read and dispatch the events the X server sends back.
        pumpMessages(30);
    }
};
} // namespace zelt::test
