#include "dsp/ConvolverImpulse.h"
#include "dsp/HeapCalls.h"
#include "dsp/PartitionedConvolver.h"
#include "room/IrTransfer.h"
#include "room/ResponseSlots.h"
#include "room/ThreadStopping.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Waits (bounded) until the thread has ended.
void joinTransfer(IrTransfer& transfer)
{
    ASSERT_TRUE(transfer.waitForThreadToExit(20000));
}

// A source buffer whose channel c holds value (source + 1) * (c + 1) at sample (c + 3 * source) and
// 0.25 at the last sample, so sums of several sources are easy to predict.
juce::AudioBuffer<float> makeSource(int source, int channels, int samples)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    buffer.clear();
    for (int c = 0; c < channels; ++c)
    {
        buffer.setSample(c, c + 3 * source, static_cast<float>((source + 1) * (c + 1)));
        buffer.setSample(c, samples - 1, 0.25f);
    }
    return buffer;
}

// The response the convolver holds, read by convolving a unit impulse (pushed before rendering, so
// the output is the impulse's own convolution).
juce::AudioBuffer<float> readResponse(PartitionedConvolver& convolver, int channels, int samples)
{
    juce::AudioBuffer<float> input(channels, samples);
    input.clear();
    for (int c = 0; c < channels; ++c)
        input.setSample(c, 0, 1.0f);
    convolver.pushInput(input.getArrayOfReadPointers(), samples, channels);
    const int rendered = convolver.renderOutput(samples);
    juce::AudioBuffer<float> output(channels, samples);
    output.clear();
    const float* const* out = convolver.getOutputChannels();
    for (int c = 0; c < channels && out != nullptr; ++c)
        if (out[c] != nullptr)
            output.copyFrom(c, 0, out[c], rendered);
    convolver.consumeOutput(rendered);
    return output;
}

void expectBuffersNear(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    ASSERT_EQ(expected.getNumChannels(), actual.getNumChannels());
    ASSERT_EQ(expected.getNumSamples(), actual.getNumSamples());
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int n = 0; n < expected.getNumSamples(); ++n)
            ASSERT_NEAR(expected.getSample(c, n), actual.getSample(c, n), 1e-5f)
                << "channel " << c << " sample " << n;
}

// One transfer wired to `count` sources and flags of its own, with a lock and a target.
struct TransferFixture
{
    explicit TransferFixture(int count, int channels = 2, int samples = 300)
    {
        for (int i = 0; i < count; ++i)
            sources[static_cast<std::size_t>(i)] = makeSource(i, channels, samples);
        transfer.setSources(sources.data());
        transfer.setRunningFlags(flags.data());
        transfer.setNumSources(count);
        transfer.setTarget(&target);
        transfer.setSpinLock(&lock);
    }

    juce::AudioBuffer<float> expectedSum(int count) const
    {
        juce::AudioBuffer<float> sum;
        sum.makeCopyOf(sources[0]);
        for (int i = 1; i < count; ++i)
            for (int c = 0; c < sum.getNumChannels(); ++c)
                sum.addFrom(c, 0, sources[static_cast<std::size_t>(i)], c, 0, sum.getNumSamples());
        return sum;
    }

    std::array<juce::AudioBuffer<float>, 8> sources;
    std::array<std::atomic<bool>, 8> flags{};
    PartitionedConvolver target;
    juce::SpinLock lock;
    IrTransfer transfer;
};
} // namespace

TEST(IrTransfer, ConstructedIdleAndNotDone)
{
    IrTransfer transfer;
    EXPECT_FALSE(transfer.isDone());
    EXPECT_FALSE(transfer.isThreadRunning());
    EXPECT_EQ(transfer.getThreadName(), "transfer");
    EXPECT_EQ(transfer.getSampleRate(), 0.0);
    transfer.setSampleRate(44100.0);
    EXPECT_EQ(transfer.getSampleRate(), 44100.0);
}

// Sums of one (the direct transfer), three and eight sources, in two and four channels, reach the
// target; the log lines come in order with the source count.
TEST(IrTransfer, HandsTheSumOfItsSourcesToTheTarget)
{
    struct Case
    {
        int sources;
        int channels;
    };
    for (const Case testCase : {Case{1, 2}, Case{3, 2}, Case{8, 2}, Case{3, 4}})
    {
        SCOPED_TRACE(testing::Message()
                     << testCase.sources << " sources, " << testCase.channels << " channels");
        TransferFixture fixture(testCase.sources, testCase.channels);

        testing::internal::CaptureStdout();
        fixture.transfer.startThread();
        joinTransfer(fixture.transfer);
        const std::string log = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(fixture.transfer.isDone());
        const std::string count = std::to_string(testCase.sources);
        EXPECT_EQ(log, "In IrTransfer::run()  Num of threads: " + count +
                           "\nStart transferNum of threads: " + count + "\nEnd of IrTransfer::run()\n");
        expectBuffersNear(
            fixture.expectedSum(testCase.sources),
            readResponse(fixture.target, testCase.channels, fixture.sources[0].getNumSamples()));
    }
}

TEST(IrTransfer, TakesAtMostEightSources)
{
    TransferFixture fixture(8);
    fixture.transfer.setNumSources(12);
    testing::internal::CaptureStdout();
    fixture.transfer.startThread();
    joinTransfer(fixture.transfer);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("In IrTransfer::run()  Num of threads: 8\n", 0), 0u) << log;
}

// Without a target or a lock nothing is loaded, but the run ends as usual and reports done.
TEST(IrTransfer, WithoutTargetOrLockLoadsNothingAndIsDone)
{
    for (const bool withTarget : {false, true})
    {
        TransferFixture fixture(2);
        if (withTarget)
            fixture.transfer.setSpinLock(nullptr);
        else
            fixture.transfer.setTarget(nullptr);
        testing::internal::CaptureStdout();
        fixture.transfer.startThread();
        joinTransfer(fixture.transfer);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(fixture.transfer.isDone());
        EXPECT_NE(log.find("End of IrTransfer::run()"), std::string::npos);
        EXPECT_EQ(fixture.target.pieces.size(), 0);
    }
}

// An exit request while a calculator still runs ends the run: nothing changes and nothing more is
// logged.
TEST(IrTransfer, ExitWhileWaitingChangesNothing)
{
    TransferFixture fixture(2);
    fixture.flags[1].store(true);

    testing::internal::CaptureStdout();
    fixture.transfer.startThread();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stopThreadWithoutForce(fixture.transfer, 5000));
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(log, "In IrTransfer::run()  Num of threads: 2\n");
    EXPECT_FALSE(fixture.transfer.isDone());
    EXPECT_EQ(fixture.target.pieces.size(), 0);
}

// The calculators of a stopped computation drop their flags over half-filled buffers: a transfer
// asked to exit before it sees the flags down must not hand those buffers over.
TEST(IrTransfer, FlagsDroppingAfterAnExitRequestHandOverNothing)
{
    TransferFixture fixture(2);
    fixture.flags[0].store(true);

    testing::internal::CaptureStdout();
    fixture.transfer.startThread();
    std::this_thread::sleep_for(30ms);
    fixture.transfer.signalThreadShouldExit(); // no wake-up: the transfer sleeps on
    fixture.flags[0].store(false, std::memory_order_release);
    joinTransfer(fixture.transfer);
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(log.find("Start transfer"), std::string::npos) << log;
    EXPECT_FALSE(fixture.transfer.isDone());
    EXPECT_EQ(fixture.target.pieces.size(), 0);
}

// A transfer that waits on the lock inside its hand-over is not done, and a stop whose timeout runs
// out waits for the hand-over to end instead of killing the thread inside it.
TEST(IrTransfer, StopWaitsForAHandOverInsteadOfKillingIt)
{
    TransferFixture fixture(2);

    fixture.lock.enter(); // the audio thread in the middle of a long block
    testing::internal::CaptureStdout();
    fixture.transfer.startThread();
    while (!fixture.transfer.isHandingOver())
        std::this_thread::sleep_for(1ms);
    // The transfer cannot finish its load while the lock is held.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fixture.transfer.isDone());

    auto stopped =
        std::async(std::launch::async, [&] { return stopThreadWithoutForce(fixture.transfer, 50); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
    EXPECT_TRUE(fixture.transfer.isThreadRunning());
    fixture.lock.exit();

    EXPECT_FALSE(stopped.get()); // it missed its timeout, and was waited for
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fixture.transfer.isThreadRunning());
    EXPECT_TRUE(fixture.transfer.isDone());
    EXPECT_NE(log.find("End of IrTransfer::run()"), std::string::npos);
    expectBuffersNear(fixture.expectedSum(2),
                      readResponse(fixture.target, 2, fixture.sources[0].getNumSamples()));
}

// A transfer whose path is busy with a switch waits for it; asked to stop meanwhile, it ends
// within its stop timeout without publishing anything, instead of waiting for the switch to end.
TEST(IrTransfer, StopWhileWaitingForASwitchEndsPromptly)
{
    TransferFixture fixture(1);
    ResponseSlots slots;
    slots.reset(48000, true);
    for (const int path : {ResponseSlots::reflectionsPath, ResponseSlots::directPath})
    {
        ASSERT_TRUE(slots.claim(path, slots.freeConvolver(path)));
        slots.publish(path, 7, 0);
    }
    ASSERT_TRUE(slots.takeOver(true));
    slots.finishCatchingUp(); // a crossfade that no block moves on
    fixture.transfer.setSlots(&slots, ResponseSlots::reflectionsPath);
    fixture.transfer.setComputation(8);

    testing::internal::CaptureStdout();
    fixture.transfer.startThread();
    while (!fixture.transfer.isHandingOver())
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    auto stopped =
        std::async(std::launch::async, [&] { return stopThreadWithoutForce(fixture.transfer, 1000); });
    const bool endedInTime = stopped.wait_for(2s) == std::future_status::ready;
    slots.advanceFade(48000); // lets a transfer that ignored the request go on
    EXPECT_TRUE(endedInTime) << "the stop waited for the switch";
    EXPECT_TRUE(stopped.get());
    testing::internal::GetCapturedStdout();

    EXPECT_FALSE(fixture.transfer.isDone());
    EXPECT_FALSE(slots.takeOver(true)) << "something was published";
}

// `done` drops at the start of every hand-over, not only the first: while the audio thread holds
// the lock in the middle of a block, a second hand-over waits inside its load with `done` false,
// so the engine passes its blocks by instead of rendering from a target that is being replaced.
// An audio thread that follows that rule throughout only ever renders a complete response, the old
// one or the new one.
TEST(IrTransfer, DoneIsFalseDuringEveryHandOver)
{
    TransferFixture fixture(1);
    fixture.transfer.startThread();
    joinTransfer(fixture.transfer);
    ASSERT_TRUE(fixture.transfer.isDone());
    const juce::AudioBuffer<float> oldResponse = fixture.expectedSum(1);
    fixture.sources[0] = makeSource(5, 2, 300);
    const juce::AudioBuffer<float> newResponse = fixture.expectedSum(1);

    const auto matches = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int n = 0; n < a.getNumSamples(); ++n)
                if (std::abs(a.getSample(c, n) - b.getSample(c, n)) > 1e-5f)
                    return false;
        return true;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> blocksPassedBy{0};
    std::atomic<int> blocksRenderedWhole{0};
    std::atomic<int> blocksRenderedWrong{0};
    std::thread audio(
        [&]
        {
            while (!stop.load())
            {
                {
                    const juce::SpinLock::ScopedLockType lock(fixture.lock);
                    if (!fixture.transfer.isDone())
                        ++blocksPassedBy;
                    else
                    {
                        const auto rendered = readResponse(fixture.target, 2, 300);
                        ++(matches(rendered, oldResponse) || matches(rendered, newResponse)
                               ? blocksRenderedWhole
                               : blocksRenderedWrong);
                    }
                }
                std::this_thread::sleep_for(100us);
            }
        });

    {
        // The audio thread in the middle of a long block: the second hand-over cannot load.
        const juce::SpinLock::ScopedLockType lock(fixture.lock);
        testing::internal::CaptureStdout();
        fixture.transfer.startThread();
        bool droppedDone = false;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!droppedDone && std::chrono::steady_clock::now() < deadline)
        {
            droppedDone = fixture.transfer.isHandingOver() && !fixture.transfer.isDone();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(droppedDone) << "done stayed true during the second hand-over";
        EXPECT_TRUE(fixture.transfer.isThreadRunning())
            << "the load went ahead under the audio thread's lock";
    }
    joinTransfer(fixture.transfer);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fixture.transfer.isDone());
    std::this_thread::sleep_for(20ms); // a few blocks with the new response
    stop.store(true);
    audio.join();

    EXPECT_EQ(blocksRenderedWrong.load(), 0);
    EXPECT_GT(blocksRenderedWhole.load(), 0);
    expectBuffersNear(newResponse, readResponse(fixture.target, 2, 300));
}

// Heap calls the transfer's impulse of channels x samples takes when every growth has to go
// through allocate() (reallocate failing): failures that set in after this many let the impulse be
// built and make the staging of the new pieces fail.
int allocationsForImpulse(int channels, int samples)
{
    const HeapCalls::Counts before = HeapCalls::countsOnThisThread();
    {
        ConvolverImpulse impulse;
        impulse.setChannelCount(channels);
        impulse.setSampleCount(samples);
    }
    const HeapCalls::Counts after = HeapCalls::countsOnThisThread();
    return static_cast<int>(after.allocations - before.allocations + after.reallocations -
                            before.reallocations);
}

// An impulse that cannot get its channels or length, or new pieces that cannot get their storage,
// load nothing: the target keeps the response of the previous hand-over (and counts as done when
// there was one) and the run ends as usual.
TEST(IrTransfer, HandOverWithoutStorageKeepsThePreviousResponse)
{
    for (const bool impulseFails : {true, false})
    {
        SCOPED_TRACE(impulseFails ? "the impulse fails" : "the staging of the pieces fails");
        TransferFixture fixture(1);
        const juce::AudioBuffer<float> first = fixture.expectedSum(1);
        const int allowed = impulseFails ? 0 : allocationsForImpulse(2, 300);

        // No previous response: not done, nothing loaded.
        HeapCalls::setFailures(true, true, allowed);
        testing::internal::CaptureStdout();
        fixture.transfer.startThread();
        joinTransfer(fixture.transfer);
        std::string log = testing::internal::GetCapturedStdout();
        HeapCalls::setFailures(false, false);
        EXPECT_FALSE(fixture.transfer.isDone());
        EXPECT_NE(log.find("End of IrTransfer::run()"), std::string::npos);
        EXPECT_EQ(fixture.target.pieces.size(), 0);

        // A successful hand-over, then a failing one with other sources: the first response stays.
        fixture.transfer.startThread();
        joinTransfer(fixture.transfer);
        ASSERT_TRUE(fixture.transfer.isDone());

        fixture.sources[0] = makeSource(5, 2, 300);
        HeapCalls::setFailures(true, true, allowed);
        testing::internal::CaptureStdout();
        fixture.transfer.startThread();
        joinTransfer(fixture.transfer);
        log = testing::internal::GetCapturedStdout();
        HeapCalls::setFailures(false, false);

        EXPECT_TRUE(fixture.transfer.isDone());
        EXPECT_NE(log.find("End of IrTransfer::run()"), std::string::npos);
        expectBuffersNear(first, readResponse(fixture.target, 2, 300));
    }
}

// Whichever allocation of a hand-over fails (alone, or with every one after it), the target either
// keeps playing the previous response sample for sample, as a twin that never saw the hand-over
// does, or, when the failure could be made up for, holds the whole new response. The new response
// is longer, so its pieces need storage of their own; a failed attempt leaves some of it behind, so
// the next attempt, failing one allocation later, reaches further into the building of the pieces.
TEST(IrTransfer, FailingAnyAllocationOfAHandOverKeepsThePreviousResponse)
{
    constexpr int newLength = 3000;
    const juce::AudioBuffer<float> newSource = makeSource(5, 2, newLength);
    for (const bool onlyThatOne : {false, true})
    {
        SCOPED_TRACE(onlyThatOne ? "one allocation fails" : "every allocation from one on fails");
        std::unique_ptr<TransferFixture> fixture;
        std::unique_ptr<PartitionedConvolver> twin;
        ConvolverImpulse firstImpulse;
        int kept = 0;
        bool everyAllocationGranted = false;
        for (int failing = 0; failing < 1000 && !everyAllocationGranted; ++failing)
        {
            SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
            if (fixture == nullptr)
            {
                // A target and a twin that hold the first response.
                fixture = std::make_unique<TransferFixture>(1);
                const juce::AudioBuffer<float> first = fixture->expectedSum(1);
                firstImpulse.setChannelCount(2);
                ASSERT_EQ(firstImpulse.setSampleCount(first.getNumSamples()), first.getNumSamples());
                for (int c = 0; c < 2; ++c)
                    std::memcpy(firstImpulse.getChannel(c)->data, first.getReadPointer(c),
                                sizeof(float) * static_cast<std::size_t>(first.getNumSamples()));
                fixture->target.loadImpulse(firstImpulse);
                twin = std::make_unique<PartitionedConvolver>();
                twin->loadImpulse(firstImpulse);
                fixture->sources[0] = newSource;
            }

            const long long allocationsBefore = HeapCalls::counts().allocations;
            HeapCalls::setFailures(true, true, failing, onlyThatOne ? 1 : -1);
            testing::internal::CaptureStdout();
            fixture->transfer.startThread();
            joinTransfer(fixture->transfer);
            testing::internal::GetCapturedStdout();
            HeapCalls::setFailures(false, false);
            everyAllocationGranted = HeapCalls::counts().allocations - allocationsBefore <= failing;

            const juce::AudioBuffer<float> expected = readResponse(*twin, 2, newLength);
            const juce::AudioBuffer<float> actual = readResponse(fixture->target, 2, newLength);
            bool same = true;
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < newLength; ++n)
                    same = same && actual.getSample(c, n) == expected.getSample(c, n);
            if (same)
            {
                EXPECT_FALSE(everyAllocationGranted) << "a hand-over with all its memory loaded nothing";
                EXPECT_FALSE(fixture->transfer.isDone()) << "nothing was loaded before it either";
                ++kept;
                continue;
            }
            EXPECT_TRUE(fixture->transfer.isDone());
            expectBuffersNear(fixture->expectedSum(1), actual);
            fixture.reset(); // start over from the first response
        }
        EXPECT_TRUE(everyAllocationGranted) << "the hand-over never got through";
        EXPECT_GT(kept, 0);
    }
}

// A worker that ignores its exit request for a while is waited for, never killed.
TEST(ThreadStopping, WaitsForALateThreadInsteadOfKillingIt)
{
    struct SlowThread : juce::Thread
    {
        SlowThread() : juce::Thread("slow") {}
        void run() override
        {
            while (!threadShouldExit())
                sleep(1);
            sleep(300); // ignores the request for a while
            finished.store(true);
        }
        std::atomic<bool> finished{false};
    };

    SlowThread thread;
    thread.startThread();
    EXPECT_FALSE(stopThreadWithoutForce(thread, 20));
    EXPECT_TRUE(thread.finished.load());
    EXPECT_FALSE(thread.isThreadRunning());

    thread.finished.store(false);
    thread.startThread();
    EXPECT_TRUE(stopThreadWithoutForce(thread, 10000));
    EXPECT_TRUE(thread.finished.load());
}
