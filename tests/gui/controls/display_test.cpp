// The X server the editor tests run on must carry real windows through the message loop; on a
// bare server without a window manager the framework's windows fail on missing _NET_* atoms.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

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
