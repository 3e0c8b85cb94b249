// The knob and the toggle bound to the processor's real parameter state: layout, colours and
// caption, and the binding in both directions, driven through the window's own input.
#include "gui/ParameterToggle.h"
#include "gui/ZeltKnob.h"
#include "plugin/ReverbAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/PeerInput.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace
{
using zelt::test::pumpUntil;

/** Sets a parameter the way the plug-in wrappers pass on a host's change: the new value first,
    then the listeners, from the host's own thread. */
void setFromHost(juce::RangedAudioParameter& parameter, float value)
{
    // The change runs on its own thread and is joined before returning, so the parameter already
    // holds the new value when the caller starts pumping messages and waiting for the controls to
    // follow.
    std::thread host(
        [&parameter, value]
        {
            // Both calls below take the normalised 0-to-1 form, so the plain value is mapped
            // through the parameter's own range first.
            const float normalised = parameter.convertTo0to1(value);
            parameter.setValue(normalised);
            // In the framework, setValue only stores the value; this explicit call is what reaches
            // the listeners, the attachments that move the controls among them.
            parameter.sendValueChangedMessageToListeners(normalised);
        });
    // Joining here also keeps the captured parameter reference valid for the thread's whole run.
    host.join();
}

// Finds the slider's text box as the first Label among its children; it gives nullptr when the
// slider has none, which every caller checks with ASSERT_NE.
juce::Label* valueBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Each test builds a fresh processor, so every parameter starts at its default: Room Size X at 3
// and Update on.
class BoundControls : public testing::Test
{
protected:
    ReverbAudioProcessor processor;
    juce::AudioProcessorValueTreeState& state = processor.valueTreeState;

    // Reads the plain, unnormalised value the state keeps for the identifier; the pointer is not
    // checked, so the identifier must name an existing parameter.
    float rawValue(const char* id) const { return state.getRawParameterValue(id)->load(); }

    // Snapshot of every ranged parameter's normalised value keyed by its identifier; other
    // parameters are skipped, and two snapshots compare with == to show nothing moved.
    std::map<juce::String, float> allValues() const
    {
        std::map<juce::String, float> values;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                values[ranged->getParameterID()] = ranged->getValue();
        return values;
    }
};

TEST_F(BoundControls, KnobLaysOutCaptionAboveSliderWithValueBoxBelow)
{
    zelt::ZeltKnob knob(state, "Room Size X", juce::Colour(0xff008080));
    knob.setSize(120, 120);

    // At 120 x 120 the caption takes a 20-pixel band on top and the slider the remaining 100.
    EXPECT_EQ(knob.nameLabel.getBounds(), juce::Rectangle<int>(0, 0, 120, 20));
    EXPECT_EQ(knob.slider.getBounds(), juce::Rectangle<int>(0, 20, 120, 100));
    auto* valueBox = valueBoxOf(knob.slider);
    ASSERT_NE(valueBox, nullptr);
    // Relative to the slider: 80 wide, centred by (120 - 80) / 2 = 20, and 85 + 15 = 100 puts it
    // flush with the slider's bottom.
    EXPECT_EQ(valueBox->getBounds(), juce::Rectangle<int>(20, 85, 80, 15));
    EXPECT_EQ(knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
}

TEST_F(BoundControls, KnobTakesColoursCaptionAndRangeFromItsParameter)
{
    zelt::ZeltKnob knob(state, "Room Size X", juce::Colour(0xff008080));
    EXPECT_EQ(knob.slider.findColour(juce::Slider::thumbColourId), juce::Colour(0xff008080));
    EXPECT_EQ(knob.slider.findColour(juce::Slider::trackColourId), juce::Colour(0xff008080));
    EXPECT_EQ(knob.slider.findColour(juce::Slider::rotarySliderFillColourId), juce::Colour(0xff000000));
    // Teal's 0x80 divided by three is 42.7, kept as 42 = 0x2a in green and blue.
    EXPECT_EQ(knob.slider.findColour(juce::Slider::rotarySliderOutlineColourId), juce::Colour(0xff002a2a));
    EXPECT_EQ(knob.nameLabel.getText(), "Room Size X");
    EXPECT_DOUBLE_EQ(knob.slider.getMinimum(), 1.0);
    EXPECT_DOUBLE_EQ(knob.slider.getMaximum(), 10.0);
    EXPECT_NEAR(knob.slider.getValue(), 3.0, 1e-6);

    // An identifier without a parameter: the caption shows it and the slider keeps its own range.
    zelt::ZeltKnob unbound(state, "No Such Knob", juce::Colour(0xff008000));
    EXPECT_EQ(unbound.nameLabel.getText(), "No Such Knob");
    // 0 to 10 is the framework slider's default range, so nothing bound to it.
    EXPECT_DOUBLE_EQ(unbound.slider.getMaximum(), 10.0);
    EXPECT_DOUBLE_EQ(unbound.slider.getMinimum(), 0.0);
}

TEST_F(BoundControls, TypingIntoTheKnobsValueBoxSetsTheParameter)
{
    zelt::ZeltKnob knob(state, "Room Size X", juce::Colour(0xff008080));
    zelt::test::ShownWindow window(knob, 120, 120);
    ASSERT_TRUE(window.isReady());
    auto* valueBox = valueBoxOf(knob.slider);
    ASSERT_NE(valueBox, nullptr);

    // Windows of other tests on the shared display may take the keyboard focus for a moment; the
    // typed keys then reach no editor, and the entry is made again.
    zelt::test::PeerInput input(window.peer());
    bool parameterSet = false;
    // Up to three attempts; the loop ends as soon as the parameter reads 7.5.
    for (int attempt = 0; attempt < 3 && !parameterSet; ++attempt)
    {
        input.clickCentre(*valueBox);
        // A fatal assertion here ends the whole test, not just this attempt: the click must always
        // open the editor.
        ASSERT_TRUE(pumpUntil([&] { return valueBox->isBeingEdited(); }))
            << "a single click opens the editor";
        const bool focused = pumpUntil(
            [&]
            {
                const auto* editor = valueBox->getCurrentTextEditor();
                return editor != nullptr && editor->hasKeyboardFocus(false);
            });
        if (!focused)
            continue;
        input.type("7.5");
        input.pressKey(juce::KeyPress::returnKey);
        // The stored value is a float, so it is compared approximately rather than with ==.
        parameterSet =
            pumpUntil([&] { return juce::approximatelyEqual(rawValue("Room Size X"), 7.5f); }, 2000);
    }
    EXPECT_TRUE(parameterSet) << rawValue("Room Size X");
    // The slider shows the value the typing set, confirming the binding back from parameter to
    // control.
    EXPECT_NEAR(knob.slider.getValue(), 7.5, 1e-6);
}

TEST_F(BoundControls, HostChangesMoveTheKnobAndItsText)
{
    zelt::ZeltKnob knob(state, "Room Size X", juce::Colour(0xff008080));
    zelt::test::ShownWindow window(knob, 120, 120);
    auto* valueBox = valueBoxOf(knob.slider);
    ASSERT_NE(valueBox, nullptr);

    setFromHost(*state.getParameter("Room Size X"), 8.25f);

    // The knob follows the host's change only once messages are pumped, so the test waits rather
    // than checking at once.
    EXPECT_TRUE(pumpUntil([&] { return std::abs(knob.slider.getValue() - 8.25) < 1e-4; }))
        << knob.slider.getValue();
    EXPECT_EQ(valueBox->getText(), knob.slider.getTextFromValue(knob.slider.getValue()));
    // startsWith leaves room for further digits or a suffix in the slider's formatting.
    EXPECT_TRUE(valueBox->getText().startsWith("8.25")) << valueBox->getText();
}

TEST_F(BoundControls, UpdateToggleFlipsItsParameterAndFollowsTheHost)
{
    ParameterToggle toggle(state, "Update", juce::Colour(0xff00ffff));
    EXPECT_EQ(toggle.button.getButtonText(), "Update");
    EXPECT_EQ(toggle.button.findColour(juce::ToggleButton::tickColourId), juce::Colour(0xff00ffff));
    EXPECT_TRUE(toggle.button.getToggleState()) << "from the parameter's default";

    zelt::test::ShownWindow window(toggle.button, 100, 30);
    ASSERT_TRUE(window.isReady());
    zelt::test::PeerInput input(window.peer());

    input.clickCentre(toggle.button);
    // The first click turns the default-on toggle off, and the parameter follows below 0.5.
    EXPECT_TRUE(pumpUntil([&] { return rawValue("Update") < 0.5f; }));
    EXPECT_FALSE(toggle.button.getToggleState());

    input.clickCentre(toggle.button);
    EXPECT_TRUE(pumpUntil([&] { return rawValue("Update") > 0.5f; }));

    // 0 is the plain value and maps to off, so the button must clear without any click.
    setFromHost(*state.getParameter("Update"), 0.0f);
    EXPECT_TRUE(pumpUntil([&] { return !toggle.button.getToggleState(); }));
}

TEST_F(BoundControls, ToggleWithoutParameterTouchesNothing)
{
    // An empty identifier binds no parameter, but the button still toggles its own state.
    ParameterToggle exportToggle(state, "", juce::Colour(0xff00ffff));
    const auto before = allValues();
    zelt::test::ShownWindow window(exportToggle.button, 100, 30);
    ASSERT_TRUE(window.isReady());
    zelt::test::PeerInput input(window.peer());

    EXPECT_FALSE(exportToggle.button.getToggleState());
    input.clickCentre(exportToggle.button);
    EXPECT_TRUE(pumpUntil([&] { return exportToggle.button.getToggleState(); }));
    input.clickCentre(exportToggle.button);
    EXPECT_TRUE(pumpUntil([&] { return !exportToggle.button.getToggleState(); }));

    // Gives any late notification time to land before the snapshots are compared.
    zelt::test::pumpMessages(50);
    EXPECT_EQ(allValues(), before);
}

TEST_F(BoundControls, ToggleLayoutIsOneRowTheButtonFills)
{
    ParameterToggle toggle(state, "Update", juce::Colour(0xff00ffff));
    EXPECT_EQ(toggle.layout.flexDirection, juce::FlexBox::Direction::row);
    ASSERT_EQ(toggle.layout.items.size(), 1);

    // The single item fills the row, so the button takes exactly the given rectangle, whose
    // corners are already whole numbers.
    toggle.layout.performLayout(juce::Rectangle<float>(12.0f, 40.0f, 85.0f, 55.0f));
    EXPECT_EQ(toggle.button.getBounds(), juce::Rectangle<int>(12, 40, 85, 55));
}
} // namespace
