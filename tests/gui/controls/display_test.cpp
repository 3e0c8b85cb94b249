// The X server the editor tests run on must carry real windows through the message loop; on a
// bare server without a window manager the framework's windows fail on missing _NET_* atoms.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

// After the framework's headers: Xlib defines names that clash with them.
#include <X11/Xlib.h>

TEST(DisplaySetup, WindowShowsAndFollowsResizes)
{
    juce::Component window;
    window.setBounds(100, 100, 320, 240);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_NE(window.getPeer(), nullptr);
    EXPECT_TRUE(zelt::test::pumpUntil([&] { return window.isShowing(); }));
    EXPECT_EQ(window.getPeer()->getBounds().getWidth(), 320);

    window.setSize(200, 150);
    zelt::test::pumpUntil([&] { return window.getPeer()->getBounds().getWidth() == 200; });
    EXPECT_EQ(window.getPeer()->getBounds().getWidth(), 200);
    EXPECT_EQ(window.getPeer()->getBounds().getHeight(), 150);
}

// Windows of other test processes on the shared display come and go while the framework asks
// the server about them: an error about a window that no longer exists leaves the test running.
TEST(DisplaySetup, ErrorAboutAVanishedWindowLeavesTheProcessRunning)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, window);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(XQueryTree(display, window, &root, &parent, &children, &count), 0);
    XSync(display, False);
    XCloseDisplay(display);
}
