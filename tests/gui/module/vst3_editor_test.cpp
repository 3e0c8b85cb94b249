// The built VST3 modules' editors as a host shows them: loaded through the framework's VST3
// hosting, opened in a window on the desktop, dragged with the X server's own pointer, closed and
// reopened while audio runs, and resized to extreme sizes.
#include "ModuleExpectations.h"
#include "support/GuiTestSupport.h"
#include "support/PointerInput.h"
#include "support/RealPointer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace ModuleExpectations;
using namespace zelt::test;

namespace
{
constexpr int blockSize = 256;
constexpr double sampleRate = 48000.0;

bool isAmbisonic(const Edition& edition)
{
    return edition.numOutputs == 4;
}

std::unique_ptr<juce::AudioPluginInstance> load(const Edition& edition)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, juce::String(bundleOf(edition.vst3Binary)));
    if (found.size() != 1)
        return nullptr;
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::String error;
    auto instance = formats.createPluginInstance(*found[0], sampleRate, blockSize, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

bool everyParameterIsANumber(juce::AudioPluginInstance& instance)
{
    for (auto* parameter : instance.getParameters())
        if (!std::isfinite(parameter->getValue()))
            return false;
    return true;
}

/** The host's audio thread: blocks of noise through the instance, with a parameter automated. */
class AudioThread
{
public:
    AudioThread(juce::AudioPluginInstance& instance, juce::AudioProcessorParameter* automated)
        : thread(
              [this, &instance, automated]
              {
                  juce::AudioBuffer<float> buffer(
                      juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                      blockSize);
                  juce::MidiBuffer midi;
                  juce::Random random(1);
                  for (int block = 0; running; ++block)
                  {
                      for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                          for (int n = 0; n < blockSize; ++n)
                              buffer.setSample(channel, n, random.nextFloat() * 0.1f - 0.05f);
                      if (automated != nullptr)
                          automated->setValue(static_cast<float>(block % 100) / 100.0f);
                      instance.processBlock(buffer, midi);
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  }
              })
    {
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

/** The host's editor window: the instance's editor on the desktop. */
std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
    if (editor == nullptr)
        return nullptr;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(juce::ComponentPeer::windowIsResizable);
    editor->setVisible(true);
    pumpUntil([&] { return editor->isShowing() && editor->getPeer() != nullptr; });
    return editor;
}

void closeEditor(juce::AudioPluginInstance& instance, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    instance.editorBeingDeleted(editor.get());
    editor.reset();
}
} // namespace

class Vst3Editor : public ::testing::TestWithParam<Edition>
{
};

TEST_P(Vst3Editor, OpensAtItsSizeAndFollowsAPointerDragOnTheTopView)
{
    const auto& edition = GetParam();
    auto instance = load(edition);
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(sampleRate, blockSize);
    auto editor = openEditor(*instance);
    ASSERT_NE(editor, nullptr);
    const int height = isAmbisonic(edition) ? 560 : 600;
    EXPECT_TRUE(pumpUntil([&] { return editor->getWidth() == 640 && editor->getHeight() == height; }))
        << editor->getWidth() << " x " << editor->getHeight();
    // The module's own window inside the host's needs a moment to be mapped and painted.
    pumpMessages(1000);

    // Where the left source's ring sits on the top view at the default positions: the pad is
    // (24, 10, 250, h) in the window, the point 30 pixels square, x and y fractions 0.25 and 0.75
    // of the range 0.01 to 0.99 (y upwards).
    const float padHeight = static_cast<float>(height) / 2.323f;
    const int freeWidth = 250 - 30;
    const auto freeHeight = static_cast<double>(static_cast<int>(10 + padHeight) - 10 - 30);
    const int x = 24 + static_cast<int>(0.24 * freeWidth / 0.98) + 15;
    const int y = 10 + static_cast<int>(freeHeight - 0.74 * freeHeight / 0.98) + 15;

    auto* sourceX = parameterNamed(*instance, "SourceLX");
    auto* sourceY = parameterNamed(*instance, "SourceLY");
    ASSERT_NE(sourceX, nullptr);
    ASSERT_NE(sourceY, nullptr);
    const auto xBefore = sourceX->getValue();
    const auto yBefore = sourceY->getValue();

    RealPointer pointer;
    pointer.press(*editor, {x, y});
    for (int step = 1; step <= 5; ++step)
        pointer.dragTo(*editor, {x + 12 * step, y});
    pointer.release(*editor, {x + 60, y});
    EXPECT_TRUE(pumpUntil([&] { return sourceX->getValue() > xBefore + 0.1f; }, 15000))
        << "SourceLX " << xBefore << " -> " << sourceX->getValue();
    EXPECT_NEAR(sourceY->getValue(), yBefore, 0.02f) << "a horizontal drag keeps the depth";

    closeEditor(*instance, editor);
    instance->releaseResources();
}

TEST_P(Vst3Editor, ReopenedTwentyTimesWhileAudioRunsAndParametersMove)
{
    const auto& edition = GetParam();
    auto instance = load(edition);
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(sampleRate, blockSize);
    {
        AudioThread audio(*instance, parameterNamed(*instance, "Direct Level"));
        auto* roomSize = parameterNamed(*instance, "Room Size X");
        ASSERT_NE(roomSize, nullptr);
        for (int round = 0; round < 20; ++round)
        {
            auto editor = openEditor(*instance);
            ASSERT_NE(editor, nullptr) << "round " << round;
            roomSize->setValueNotifyingHost(static_cast<float>(round % 5) / 5.0f);
            pumpMessages(60);
            closeEditor(*instance, editor);
        }
    }
    // A host that closes the editor and destroys the instance straight away.
    auto editor = openEditor(*instance);
    ASSERT_NE(editor, nullptr);
    pumpMessages(60);
    closeEditor(*instance, editor);
    instance.reset();
    pumpMessages(50);
}

TEST_P(Vst3Editor, ExtremeWindowSizes)
{
    const auto& edition = GetParam();
    auto instance = load(edition);
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(sampleRate, blockSize);
    auto editor = openEditor(*instance);
    ASSERT_NE(editor, nullptr);
    for (const auto size : {juce::Point<int>(1, 1), juce::Point<int>(3000, 2000), juce::Point<int>(640, 600)})
    {
        editor->setSize(size.x, size.y);
        pumpMessages(300);
        EXPECT_TRUE(everyParameterIsANumber(*instance)) << size.toString();
    }
    closeEditor(*instance, editor);
    instance->releaseResources();
}

// A value typed into a knob's box reaches the parameter: the module's editor, a window inside the
// host's, takes the X keyboard focus when the box opens, and the keys go to the box.
TEST_P(Vst3Editor, TypingIntoAKnobsValueBoxSetsTheParameter)
{
    const auto& edition = GetParam();
    auto instance = load(edition);
    ASSERT_NE(instance, nullptr);
    auto editor = openEditor(*instance);
    ASSERT_NE(editor, nullptr);
    const int height = isAmbisonic(edition) ? 560 : 600;
    ASSERT_TRUE(pumpUntil([&] { return editor->getWidth() == 640 && editor->getHeight() == height; }));
    pumpMessages(1000);

    // "Room Size X", the first knob of the first knob row: its value box is the bottom 15 pixels
    // of the knob, 80 wide, centred. The row starts below the view row (and Kelm's choice row).
    const float share = (static_cast<float>(height) - (isAmbisonic(edition) ? 30.0f : 40.0f)) /
                        (isAmbisonic(edition) ? 2.3f : 2.4f);
    const float rowY = 0.8f * share + (isAmbisonic(edition) ? 0.0f : 0.1f * share + 10.0f);
    const juce::Point<int> valueBox(static_cast<int>(640.0f * 0.8f / 1.8f + 640.0f / 1.8f / 6.0f),
                                    static_cast<int>(rowY + 0.5f * share) - 8);
    auto* roomSize = parameterNamed(*instance, "Room Size X");
    ASSERT_NE(roomSize, nullptr);

    RealPointer pointer;
    bool typed = false;
    // Another test's window may take the focus for a moment on the shared display: try again.
    for (int attempt = 0; attempt < 3 && !typed; ++attempt)
    {
        // A quick click: a press held for longer counts as a drag and opens no box.
        pointer.moveTo(*editor, valueBox);
        runXdotool({"click", "1"});
        pumpMessages(300);
        runXdotool({"type", "--delay", "20", "7.5"});
        runXdotool({"key", "Return"});
        // 7.5 m of the range 1 to 10 m.
        typed = pumpUntil([&] { return std::abs(roomSize->getValue() - 6.5f / 9.0f) < 1e-4f; }, 3000);
    }
    EXPECT_TRUE(typed) << "Room Size X is " << roomSize->getCurrentValueAsText();

    closeEditor(*instance, editor);
}

INSTANTIATE_TEST_SUITE_P(Modules, Vst3Editor, ::testing::ValuesIn(editions()), EditionName{});
