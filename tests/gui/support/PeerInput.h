#pragma once

#include "support/GuiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelt::test
{
/** A top-level window on the test display holding one component at its full size. It asks for
    keyboard focus, which the window manager may grant later (a component that takes focus asks
    again); tests that type wait for the focus they need. */
class ShownWindow
{
public:
    ShownWindow(juce::Component& content, int width, int height)
    {
        window.setBounds(100, 100, width, height);
        content.setBounds(0, 0, width, height);
        window.addAndMakeVisible(content);
        window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window.setVisible(true);
        pumpUntil([this] { return window.isShowing() && window.getPeer() != nullptr; });
        if (window.getPeer() != nullptr)
            window.getPeer()->grabFocus();
    }

    ~ShownWindow() { window.removeFromDesktop(); }

    bool isReady() const { return window.isShowing() && window.getPeer() != nullptr; }
    juce::ComponentPeer& peer() const { return *window.getPeer(); }

private:
    juce::Component window;

    JUCE_DECLARE_NON_COPYABLE(ShownWindow)
};

/** Mouse and keyboard input delivered through a window's peer, the way the framework passes on
    what the X server reports: positions are where the component is in the window, and events
    reach whatever component the framework finds there. */
class PeerInput
{
public:
    explicit PeerInput(juce::ComponentPeer& peerToUse) : peer(peerToUse) {}

    /** Left button down and up at a point given in the component's own coordinates. */
    void click(juce::Component& component, juce::Point<int> localPoint)
    {
        const auto position = peer.globalToLocal(component.localPointToGlobal(localPoint).toFloat());
        // Well apart from the previous click, so that two clicks never count as a double click.
        send(position, {}, 1000);
        send(position, juce::ModifierKeys::leftButtonModifier, 10);
        send(position, {}, 50);
        pumpMessages(20);
    }

    void clickCentre(juce::Component& component) { click(component, component.getLocalBounds().getCentre()); }

    /** Types text character by character into the focused component. */
    void type(const juce::String& text)
    {
        for (const auto character : text)
            peer.handleKeyPress(juce::KeyPress(static_cast<int>(character), {}, character));
        pumpMessages(20);
    }

    void pressKey(int keyCode)
    {
        peer.handleKeyPress(juce::KeyPress(keyCode));
        pumpMessages(20);
    }

private:
    void send(juce::Point<float> position, juce::ModifierKeys buttons, int millisecondsLater)
    {
        eventTime += millisecondsLater;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                              juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation, eventTime);
    }

    juce::ComponentPeer& peer;
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};
} // namespace zelt::test
