// Entry point of every editor test: the framework's GUI runtime is set up on the main thread,
// which is then the message thread, and the tests run on it.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// After the framework's headers: Xlib defines names that clash with them.
#include <X11/Xlib.h>

namespace
{
XErrorHandler previousHandler = nullptr;

/** Keeps the process running when the X server reports a window that no longer exists.

    The tests share one display with other test processes. Whenever a component takes the
    keyboard focus, the framework asks the server for the focus window and then for that
    window's parents (XQueryTree); the focus window may belong to another process, which can
    destroy it between the two requests. The framework's own handler, installed only in
    standalone applications, and every host's ignore such errors; Xlib's default handler, which
    a test process would otherwise have, ends the process. Any other error still does. */
int ignoreVanishedWindows(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        return 0;
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}
} // namespace

int main(int argc, char** argv)
{
    previousHandler = XSetErrorHandler(ignoreVanishedWindows);
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
