// The processor's threads meeting as in a host: prepareToPlay on a host thread (followed by
// blocks, as hosts restart processing), the timer's pushes on the message thread, and host
// automation from a third thread, all at once. Run under ThreadSanitizer this finds races between
// them; in every build the output must stay finite and the engines must end with a response.
#include "ProcessorTestSupport.h"

#include "plugin/ParameterIds.h"
#include "tests/support/TestFolder.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace ProcessorTestSupport;

namespace
{
using namespace std::chrono_literals;

/** Moves room parameters as host automation would, until told to stop. Damping stays high so
    that the computations it starts are short. */
void automate(ReverbAudioProcessor& processor, const std::atomic<bool>& stop)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const char* const moved[] = {ParameterIds::roomSizeX,   ParameterIds::sourceLX,
                                 ParameterIds::sourceRY,    ParameterIds::listenerO,
                                 ParameterIds::directLevel, ParameterIds::reflectionsLevel};
    while (!stop.load())
    {
        for (const char* id : moved)
            parameter(processor, id).setValueNotifyingHost(unit(random));
        set(processor, ParameterIds::damping, 0.5f + 0.4f * unit(random));
        std::this_thread::sleep_for(3ms);
    }
}

/** The message thread's side: timer ticks, until told to stop. */
void tick(ReverbAudioProcessor& processor, const std::atomic<bool>& stop)
{
    while (!stop.load())
    {
        processor.timerCallback();
        std::this_thread::sleep_for(5ms);
    }
}
} // namespace

using ProcessorThreadsTest = ProcessorTest;

namespace
{
/** The host thread's side: prepares at other rates and block sizes and plays a few blocks after
    each, until told to stop. */
void prepareRepeatedly(ReverbAudioProcessor& processor, const std::atomic<bool>& stop)
{
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const int numChannels = processor.getTotalNumOutputChannels();
    juce::MidiBuffer midi;
    for (int round = 0; !stop.load(); ++round)
    {
        const int blockSize = 64 << (round % 3);
        processor.prepareToPlay(rates[round % 3], blockSize);
        juce::AudioBuffer<float> block(numChannels, blockSize);
        for (int b = 0; b < 4; ++b)
        {
            block.clear();
            block.setSample(0, 0, 0.5f);
            processor.processBlock(block, midi);
        }
    }
}
} // namespace

// The editor's progress bars read the engines on the message thread while the host prepares on
// its own thread, which rewires the engines' calculators.
TEST_F(ProcessorThreadsTest, ProgressIsReadWhileTheHostPrepares)
{
    testing::internal::CaptureStdout();
    set(ParameterIds::damping, 0.6f);
    std::atomic<bool> stop{false};
    std::thread host([&] { prepareRepeatedly(*processor, stop); });
    float progressSum = 0.0f;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end)
    {
        processor->timerCallback();
        for (BoxRoomIR* engine : {&processor->leftRoomIR, &processor->rightRoomIR})
            progressSum += engine->getProgress() + (engine->isCalculating() ? 1.0f : 0.0f);
        std::this_thread::sleep_for(1ms);
    }
    stop.store(true);
    host.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GE(progressSum, 0.0f);
}

// The export reads the calculators' buffers on the message thread while the host prepares on
// its own thread, which restarts the calculators and resizes those buffers.
TEST_F(ProcessorThreadsTest, ExportRunsWhileTheHostPrepares)
{
    testing::internal::CaptureStdout();
    set(ParameterIds::damping, 0.6f);
    processor->prepareToPlay(48000.0, 128);
    ASSERT_TRUE(waitUntilEnginesReady(*processor));
    TestFolder folder;
    std::atomic<bool> stop{false};
    std::thread host([&] { prepareRepeatedly(*processor, stop); });
    int copies = 0;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n)
    {
        juce::AudioBuffer<float> reflections;
        juce::AudioBuffer<float> direct;
        copies += processor->leftRoomIR.copyResponses(reflections, direct) ? 1 : 0;
        if (n % 50 == 0)
            processor->rightRoomIR.exportIR(folder.getChildFile("room_R.wav"));
        processor->timerCallback();
        std::this_thread::sleep_for(1ms);
    }
    stop.store(true);
    host.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(copies, 0) << "the responses were never ready to export";
}

TEST_F(ProcessorThreadsTest, PrepareRacesTimerPushesAndHostAutomation)
{
    testing::internal::CaptureStdout();
    std::atomic<bool> stop{false};
    std::thread automation([&] { automate(*processor, stop); });
    std::thread timer([&] { tick(*processor, stop); });

    // The host thread: prepare at another rate and block size, then process a few blocks.
    struct Setting
    {
        double sampleRate;
        int blockSize;
    };
    const Setting settings[] = {{44100.0, 256}, {48000.0, 64}, {96000.0, 512}, {22050.0, 7}, {88200.0, 1024}};
    const int numChannels = processor->getTotalNumOutputChannels();
    juce::MidiBuffer midi;
    bool finite = true;
    for (int round = 0; round < 12 && finite; ++round)
    {
        const Setting& setting = settings[round % 5];
        processor->prepareToPlay(setting.sampleRate, setting.blockSize);
        juce::AudioBuffer<float> block(numChannels, setting.blockSize);
        for (int b = 0; b < 20; ++b)
        {
            block.clear();
            block.setSample(0, 0, 0.5f);
            block.setSample(1, setting.blockSize - 1, -0.5f);
            processor->processBlock(block, midi);
            for (int c = 0; c < numChannels; ++c)
                for (int n = 0; n < setting.blockSize; ++n)
                    finite = finite && std::isfinite(block.getSample(c, n));
        }
        std::this_thread::sleep_for(10ms);
    }

    stop.store(true);
    automation.join();
    timer.join();

    // The last settings reach the engines and are computed, while the host keeps playing (a
    // switch in progress ends only as blocks are rendered) and the timer keeps ticking.
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    juce::AudioBuffer<float> block(numChannels, 64);
    while (!ready && std::chrono::steady_clock::now() < deadline)
    {
        processor->timerCallback();
        block.clear();
        processor->processBlock(block, midi);
        std::this_thread::sleep_for(2ms);
        ready = !processor->leftRoomIR.isComputationPending() &&
                !processor->rightRoomIR.isComputationPending() && processor->leftRoomIR.isReady() &&
                processor->leftRoomIR.isIdle() && processor->rightRoomIR.isReady() &&
                processor->rightRoomIR.isIdle();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(finite) << "a block came out with a value that is not finite";
    EXPECT_TRUE(ready) << "no responses after the race";
}
