#include "EngineTestSupport.h"

#include "dsp/HeapCalls.h"
#include "room/BoxRoomIR.h"
#include "room/BoxRoomMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>

using namespace EngineTest;

// ---------------------------------------------------------------------------------------------
// The numbers an engine derives before a computation.

TEST(BoxRoomMath, HeadRelatedTableByHostRate)
{
    struct Case
    {
        double hostRate;
        float tableRate;
        int taps;
        bool exact;
    };
    const Case cases[] = {
        {44100.0, 44100.0f, 128, true},   {48000.0, 48000.0f, 139, true},   {88200.0, 88200.0f, 256, true},
        {96000.0, 96000.0f, 279, true},   {22050.0, 44100.0f, 128, false},  {46050.0, 44100.0f, 128, false},
        {68100.0, 48000.0f, 139, false},  {92100.0, 88200.0f, 256, false},  {192000.0, 96000.0f, 279, false},
        {295999.0, 96000.0f, 279, false}, {296000.0, 44100.0f, 128, false}, {1.0e6, 44100.0f, 128, false},
    };
    for (const Case& c : cases)
    {
        const BoxRoomMath::HrirChoice choice = BoxRoomMath::chooseHrirTable(c.hostRate);
        EXPECT_EQ(choice.rate, c.tableRate) << c.hostRate;
        EXPECT_EQ(choice.length, c.taps) << c.hostRate;
        EXPECT_EQ(choice.exact, c.exact) << c.hostRate;
    }
}

TEST(BoxRoomMath, WorkerCountByPhysicalCores)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {9, 8}, {16, 8}};
    for (const auto& [cores, workers] : cases)
        EXPECT_EQ(BoxRoomMath::workerCount(cores), workers) << cores << " cores";
}

TEST(BoxRoomMath, MaximumOrderByDamping)
{
    // Below the parameter range the formula still holds wherever it has a bound.
    const std::pair<float, int> cases[] = {{0.02f, 193},  {0.05f, 76},    {0.1f, 37},         {0.2f, 17},
                                           {0.5f, 5},     {0.9f, 1},      {0.98f, 0},         {0.99f, 0},
                                           {0.019f, 203}, {0.001f, 3910}, {1.0e-7f, 32816426}};
    for (const auto& [damping, order] : cases)
        EXPECT_EQ(BoxRoomMath::maximumOrder(damping), order) << "damping " << damping;
}

// Where the formula has no bound (no loss per reflection) or no meaning, the order must still be
// finite and defined.
TEST(BoxRoomMath, MaximumOrderStaysFiniteOutsideTheParameterRange)
{
    EXPECT_EQ(BoxRoomMath::maximumOrder(0.0f), 193);
    EXPECT_EQ(BoxRoomMath::maximumOrder(-0.5f), 193);
    EXPECT_EQ(BoxRoomMath::maximumOrder(1.0f), 0);
    EXPECT_EQ(BoxRoomMath::maximumOrder(1.5f), 0);
    EXPECT_EQ(BoxRoomMath::maximumOrder(1.0e-9f), 193); // 1 - damping rounds to 1
    EXPECT_EQ(BoxRoomMath::maximumOrder(std::nanf("")), 0);
    // The order of the smallest damping that changes 1 - damping gives a length beyond int.
    EXPECT_EQ(BoxRoomMath::reflectionLength(17.3f, BoxRoomMath::maximumOrder(3.0e-8f), 192000.0, 139),
              std::numeric_limits<int>::max());
}

TEST(BoxRoomMath, DefaultRoomLengths)
{
    const RoomParameters room = defaultRoom();
    const float diagonal = BoxRoomMath::roomDiagonal(room);
    EXPECT_FLOAT_EQ(diagonal, 6.1106462f);
    const int order = BoxRoomMath::maximumOrder(room.damping);
    ASSERT_EQ(order, 37);
    EXPECT_EQ(BoxRoomMath::reflectionLength(diagonal, order, 48000.0, 139), 32969);
    EXPECT_EQ(BoxRoomMath::directLength(diagonal, 48000.0, 139), 1913);
    EXPECT_EQ(BoxRoomMath::reflectionLength(diagonal, order, 44100.0, 128), 30291);
    EXPECT_EQ(BoxRoomMath::directLength(diagonal, 44100.0, 128), 1758);
}

TEST(BoxRoomMath, SlicesCoverTheGridOnce)
{
    struct Case
    {
        int order;
        int count;
        std::vector<std::pair<int, int>> slices;
    };
    const Case cases[] = {
        {37, 8, {{-36, -27}, {-27, -18}, {-18, -9}, {-9, 0}, {0, 9}, {9, 18}, {18, 27}, {27, 37}}},
        {37, 7, {{-36, -26}, {-26, -16}, {-16, -6}, {-6, 4}, {4, 14}, {14, 24}, {24, 37}}},
        {37, 1, {{-36, 37}}},
        {0, 3, {{1, 1}, {1, 1}, {1, 0}}},
        {1, 8, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}}},
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < c.count; ++i)
        {
            const BoxRoomMath::Slice slice = BoxRoomMath::sliceFor(i, c.count, c.order);
            EXPECT_EQ(slice.xStart, c.slices[static_cast<std::size_t>(i)].first)
                << "m " << c.order << ", " << c.count << " calculators, slice " << i;
            EXPECT_EQ(slice.xEnd, c.slices[static_cast<std::size_t>(i)].second)
                << "m " << c.order << ", " << c.count << " calculators, slice " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Initialisation and preparation.

TEST(BoxRoomIR, ConstructedEngineIsIdleAndPassesBlocks)
{
    BoxRoomIR engine;
    EXPECT_FALSE(engine.initialised);
    EXPECT_FALSE(engine.isReady());
    EXPECT_FALSE(engine.isCalculating());
    EXPECT_TRUE(engine.isIdle());
    EXPECT_EQ(engine.getProgress(), 0.0f);

    const juce::AudioBuffer<float> signal = sparseSignal(2, 300, 1);
    const juce::AudioBuffer<float> output = processInBlocks(engine, signal, 128);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 300; ++n)
            ASSERT_EQ(output.getSample(c, n), signal.getSample(c, n));
}

TEST(BoxRoomIR, InitializeLogsTheCountsAndSetsTheFlag)
{
    BoxRoomIR engine;
    testing::internal::CaptureStdout();
    engine.initialize({8, 4});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "In BoxRoomIR::initialize()\nNumber of CPUs : 8\n"
                                                      "Number of physical CPUs : 4\nNumber of threads : 3\n");
    EXPECT_TRUE(engine.initialised);

    testing::internal::CaptureStdout();
    engine.initialize();
    const std::string log = testing::internal::GetCapturedStdout();
    const int expectedThreads = BoxRoomMath::workerCount(juce::SystemStats::getNumPhysicalCpus());
    EXPECT_NE(log.find("Number of threads : " + std::to_string(expectedThreads) + "\n"), std::string::npos)
        << log;
}

TEST(BoxRoomIR, PrepareLogsTheTableChoice)
{
    struct Case
    {
        double rate;
        std::string middle;
    };
    const Case cases[] = {
        {48000.0, "Sample rate : 48000 Hz\nHRTF size : 139\n"},
        {96000.0, "Sample rate : 96000 Hz\nHRTF size : 279\n"},
        {22050.0, "Warning : sample rate of 22050 Hz not in possible sample rates, resampling HRTF from "
                  "44100 Hz.\nHRTF size : 64\n"},
        {192000.0, "Warning : sample rate of 192000 Hz not in possible sample rates, resampling HRTF from "
                   "96000 Hz.\nHRTF size : 558\n"},
        {1.0e6, "Warning : sample rate of 1e+06 Hz not in possible sample rates, using HRTF at 44100 Hz.\n"},
    };
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        engine.prepare(playbackSpec(c.rate, 256, 2));
        std::ostringstream rate;
        rate << c.rate;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Actual sampleRate : " + rate.str() + " Hz.\n" +
                                                              c.middle +
                                                              "BoxRoomIR::prepare has finished.\n");
    }
}

// ---------------------------------------------------------------------------------------------
// End to end: the rendered block is, without latency, the input convolved with the reflections and
// direct responses, each scaled by its gain.

namespace
{
struct EndToEndCase
{
    const char* name;
    RoomParameters record;
};

void expectRenderedWithoutLatency(const EndToEndCase& testCase)
{
    SCOPED_TRACE(testCase.name);
    constexpr int blockSize = 256;
    const int channels = channelsFor(testCase.record);

    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(testCase.record.sampleRate, blockSize, channels));
    engine.update(testCase.record);
    ASSERT_TRUE(waitUntilHandedOver(engine));
    EXPECT_FALSE(engine.isCalculating());
    EXPECT_EQ(engine.getProgress(), 1.0f);

    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(engine.copyResponses(reflections, direct));
    ASSERT_EQ(reflections.getNumChannels(), channels);
    ASSERT_EQ(direct.getNumChannels(), channels);

    engine.reflectionsGain = 0.7f;
    engine.directGain = 1.3f;
    // Long enough to reach the last FFT piece of the reflections response.
    const int length = reflections.getNumSamples() + 4 * blockSize;
    const juce::AudioBuffer<float> input = sourceSignal(channels, length, 7);
    const juce::AudioBuffer<float> output = processInBlocks(engine, input, blockSize);

    const auto wet = convolve(input, reflections, 0.7);
    const auto dry = convolve(input, direct, 1.3);
    double largest = std::max(largestMagnitude(wet), largestMagnitude(dry));
    ASSERT_GT(largest, 0.0);
    const double tolerance = 2e-5 + 1e-5 * largest;
    for (int c = 0; c < channels; ++c)
    {
        for (int n = 0; n < length; ++n)
        {
            const double expected = wet[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)] +
                                    dry[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)];
            ASSERT_NEAR(output.getSample(c, n), expected, tolerance) << "channel " << c << ", sample " << n;
        }
    }
}
} // namespace

TEST(BoxRoomIR, RendersThePlanarRoomWithoutLatency)
{
    RoomParameters record = defaultRoom(RenderMode::planar);
    record.reverbType = toInt(ReverbType::binaural);
    expectRenderedWithoutLatency({"planar, binaural", record});
}

TEST(BoxRoomIR, RendersTheSpatialRoomWithoutLatency)
{
    expectRenderedWithoutLatency({"spatial, MS with cardioid", defaultRoom(RenderMode::spatial)});
}

TEST(BoxRoomIR, RendersTheAmbisonicRoomWithoutLatency)
{
    expectRenderedWithoutLatency({"ambisonic", defaultRoom(RenderMode::ambisonic)});
}

// Once every piece of the convolvers has been through its first blocks, rendering takes nothing
// from the heap.
TEST(BoxRoomIR, ProcessAllocatesNothingInSteadyState)
{
    constexpr int blockSize = 256;
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, blockSize, 2));
    engine.update(defaultRoom());
    ASSERT_TRUE(waitUntilHandedOver(engine));
    engine.reflectionsGain = 1.0f;
    engine.directGain = 1.0f;

    const juce::AudioBuffer<float> warmUp = sparseSignal(2, 160 * blockSize, 21);
    processInBlocks(engine, warmUp, blockSize);

    const juce::AudioBuffer<float> signal = sparseSignal(2, 160 * blockSize, 22);
    juce::AudioBuffer<float> block(2, blockSize);
    const HeapCalls::Counts before = HeapCalls::counts();
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom(c, 0, signal, c, start, blockSize);
        engine.process(block);
    }
    EXPECT_EQ(HeapCalls::counts().total(), before.total());
}

// ---------------------------------------------------------------------------------------------
// Changes.

namespace
{
int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}
} // namespace

TEST(BoxRoomIR, PassesBlocksUnchangedUntilTheFirstHandOver)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));
    engine.reflectionsGain = 1.0f;
    engine.directGain = 1.0f;

    const juce::AudioBuffer<float> signal = sparseSignal(2, 512, 3);
    const auto expectUnchanged = [&signal](const juce::AudioBuffer<float>& output)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < signal.getNumSamples(); ++n)
                ASSERT_EQ(output.getSample(c, n), signal.getSample(c, n));
    };

    // Prepared, no record yet.
    expectUnchanged(processInBlocks(engine, signal, 128));

    // Computing: no transfer can hand over within its first poll interval.
    engine.update(smallRoom());
    EXPECT_FALSE(engine.isReady());
    EXPECT_FALSE(engine.isIdle());
    expectUnchanged(processInBlocks(engine, signal, 128));

    ASSERT_TRUE(waitUntilHandedOver(engine));
    const juce::AudioBuffer<float> rendered = processInBlocks(engine, signal, 128);
    bool changed = false;
    for (int n = 0; n < signal.getNumSamples(); ++n)
        changed = changed || rendered.getSample(0, n) != signal.getSample(0, n);
    EXPECT_TRUE(changed);
}

TEST(BoxRoomIR, EquivalentRecordStartsNothingAndLogsNothing)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));
    const RoomParameters record = smallRoom();
    engine.update(record);
    ASSERT_TRUE(waitUntilHandedOver(engine));

    RoomParameters same = record;
    same.roomX = std::nextafter(same.roomX, 10.0f); // within the equivalence tolerance
    testing::internal::CaptureStdout();
    engine.update(record);
    engine.update(same);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(engine.isIdle());
    EXPECT_TRUE(engine.isReady());
    EXPECT_FALSE(engine.isCalculating());
}

// The first record always counts as a change, and starts the calculators, the direct calculator
// and both transfers in this order.
TEST(BoxRoomIR, FirstRecordStartsEveryWorkerInOrder)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));

    testing::internal::CaptureStdout();
    engine.update(smallRoom());
    ASSERT_TRUE(waitUntilHandedOver(engine));
    const std::string log = testing::internal::GetCapturedStdout();

    const std::size_t box0 = log.find("Start box thread no 0\n");
    const std::size_t box1 = log.find("Start box thread no 1\n");
    const std::size_t direct = log.find("Start direct path thread\n");
    ASSERT_NE(box0, std::string::npos) << log;
    ASSERT_NE(box1, std::string::npos) << log;
    ASSERT_NE(direct, std::string::npos) << log;
    EXPECT_LT(box0, box1);
    EXPECT_LT(box1, direct);
    EXPECT_EQ(log.find("Start box thread no 2"), std::string::npos);
    EXPECT_NE(log.find("In IrTransfer::run()  Num of threads: 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("In IrTransfer::run()  Num of threads: 1\n"), std::string::npos) << log;
}

namespace
{
int reflectionLengthOf(const RoomParameters& record)
{
    return BoxRoomMath::reflectionLength(BoxRoomMath::roomDiagonal(record),
                                         BoxRoomMath::maximumOrder(record.damping), record.sampleRate, 139);
}

int handedOverLength(const BoxRoomIR& engine)
{
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    return engine.copyResponses(reflections, direct) ? reflections.getNumSamples() : -1;
}
} // namespace

// Under continuous change the engine keeps moving: a computation of the same cost in flight is
// finished and handed over, and the newest record is computed next, at the first update that
// finds the engine free. Nothing is thrown away, so every computation is heard.
TEST(BoxRoomIR, ChangedRecordDuringAComputationIsComputedNext)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));

    RoomParameters first = smallRoom();
    RoomParameters second = smallRoom();
    second.roomX = 5.0f;
    second.sourceX = 1.25f;

    testing::internal::CaptureStdout();
    engine.update(first);
    engine.update(second); // the first computation is still running
    ASSERT_TRUE(waitUntilHandedOver(engine));
    EXPECT_EQ(handedOverLength(engine), reflectionLengthOf(first));
    EXPECT_EQ(engine.getStartedComputation(), 1u);

    engine.update(second); // the next tick
    ASSERT_TRUE(waitUntilHandedOver(engine));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(handedOverLength(engine), reflectionLengthOf(second));
    EXPECT_EQ(engine.getStartedComputation(), 2u);
    EXPECT_EQ(log.find("Box IR thread running"), std::string::npos) << "a computation was stopped";
    EXPECT_EQ(countOf(log, "End of IrTransfer::run()"), 4) << log;
}

// A long computation makes way for a much cheaper newest record: it is stopped, and the newest
// one is handed over instead.
TEST(BoxRoomIR, MuchCheaperRecordAbandonsALongComputation)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));

    RoomParameters slow = defaultRoom(RenderMode::spatial);
    slow.roomX = slow.roomY = slow.roomZ = 10.0f;
    slow.damping = 0.02f;
    RoomParameters quick = smallRoom();

    testing::internal::CaptureStdout();
    engine.update(slow);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine.update(quick);
    ASSERT_TRUE(waitUntilHandedOver(engine));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Box IR thread running\n"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "End of IrTransfer::run()"), 2) << log;
    EXPECT_EQ(handedOverLength(engine), reflectionLengthOf(quick));
}

TEST(BoxRoomIR, ProgressIsOneOnceHandedOver)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));
    engine.update(defaultRoom());
    const float during = engine.getProgress();
    EXPECT_GE(during, 0.0f);
    EXPECT_LT(during, 1.0f);
    ASSERT_TRUE(waitUntilHandedOver(engine));
    EXPECT_EQ(engine.getProgress(), 1.0f);
}

// An update before initialize/prepare cannot start calculators without their wiring; the first
// update after preparation computes even if its record equals the one stored.
TEST(BoxRoomIR, UpdateBeforePreparationWaitsForIt)
{
    BoxRoomIR engine;
    const RoomParameters record = smallRoom();
    engine.update(record);
    EXPECT_TRUE(engine.isIdle());

    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 128, 2));
    engine.update(record);
    EXPECT_FALSE(engine.isIdle());
    ASSERT_TRUE(waitUntilHandedOver(engine));
}

// ---------------------------------------------------------------------------------------------
// Ambisonic orientation.

namespace
{
// Source straight ahead of the listener at the same height; damping 0.9 leaves the direct sound
// alone (maximum order 1: the only image of the grid is the source itself).
RoomParameters sourceStraightAhead()
{
    RoomParameters record = defaultRoom(RenderMode::ambisonic);
    record.listenerX = 1.5f;
    record.listenerY = 1.0f;
    record.listenerZ = 1.25f;
    record.sourceX = 1.5f;
    record.sourceY = 3.5f;
    record.sourceZ = 1.25f;
    record.damping = 0.9f;
    return record;
}
} // namespace

TEST(BoxRoomIR, OrientationAloneTurnsTheFieldWithoutRecomputing)
{
    constexpr int blockSize = 240;
    constexpr double rate = 48000.0;
    constexpr int rampSamples = 2400; // floor(48000 x 0.05)

    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(rate, blockSize, 4));
    RoomParameters record = sourceStraightAhead();
    engine.update(record);
    ASSERT_TRUE(waitUntilHandedOver(engine));
    engine.reflectionsGain = 1.0f;
    engine.directGain = 1.0f;

    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(engine.copyResponses(reflections, direct));
    // Straight ahead: the direct sound is in W and X only.
    ASSERT_GT(direct.getMagnitude(3, 0, direct.getNumSamples()), 0.01f);
    ASSERT_LT(direct.getMagnitude(1, 0, direct.getNumSamples()),
              1e-3f * direct.getMagnitude(3, 0, direct.getNumSamples()));

    const int total = 20 * blockSize;
    const int changeBlock = 5;
    const juce::AudioBuffer<float> input = sourceSignal(4, total, 11);
    juce::AudioBuffer<float> output;
    output.makeCopyOf(input);
    juce::AudioBuffer<float> block(4, blockSize);
    for (int b = 0; b < total / blockSize; ++b)
    {
        if (b == changeBlock)
        {
            record.orientation = 90.0f;
            testing::internal::CaptureStdout();
            engine.update(record);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_TRUE(engine.isIdle());
            EXPECT_FALSE(engine.isCalculating());
        }
        for (int c = 0; c < 4; ++c)
            block.copyFrom(c, 0, input, c, b * blockSize, blockSize);
        engine.process(block);
        for (int c = 0; c < 4; ++c)
            output.copyFrom(c, b * blockSize, block, c, 0, blockSize);
    }

    // Reference: the unrotated rendering turned by the smoothed orientation, which starts moving at
    // the first block after the change and reaches 90 degrees after 2400 samples.
    const auto wet = convolve(input, reflections, 1.0);
    const auto dry = convolve(input, direct, 1.0);
    const auto unrotated = [&](int c, int n)
    {
        return wet[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)] +
               dry[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)];
    };
    const double tolerance = 1e-3 * std::max(largestMagnitude(wet), largestMagnitude(dry));
    const int changeSample = changeBlock * blockSize;
    for (int n = 0; n < total; ++n)
    {
        const int step = n < changeSample ? 0 : std::min(n - changeSample + 1, rampSamples);
        const double theta = juce::degreesToRadians(90.0 * step / rampSamples);
        const double x = unrotated(3, n);
        const double y = unrotated(1, n);
        ASSERT_NEAR(output.getSample(0, n), unrotated(0, n), tolerance) << n;
        ASSERT_NEAR(output.getSample(2, n), unrotated(2, n), tolerance) << n;
        ASSERT_NEAR(output.getSample(3, n), x * std::cos(theta) - y * std::sin(theta), tolerance) << n;
        ASSERT_NEAR(output.getSample(1, n), x * std::sin(theta) + y * std::cos(theta), tolerance) << n;
    }

    // Once turned by +90 degrees, the source ahead sits on the left (+Y) and no longer ahead (X).
    // The click follows enough silence for the earlier signal to have died away.
    juce::AudioBuffer<float> silence(4, 12 * blockSize);
    silence.clear();
    processInBlocks(engine, silence, blockSize);
    const int afterLength = 12 * blockSize;
    juce::AudioBuffer<float> after(4, afterLength);
    after.clear();
    for (int c = 0; c < 4; ++c)
        after.setSample(c, 0, 1.0f);
    after = processInBlocks(engine, after, blockSize);
    int loudest = 0;
    for (int n = 0; n < afterLength; ++n)
        if (std::abs(after.getSample(0, n)) > std::abs(after.getSample(0, loudest)))
            loudest = n;
    const float w = after.getSample(0, loudest);
    ASSERT_GT(w, 0.01f);
    EXPECT_NEAR(after.getSample(1, loudest), w, 1e-3f * w); // +Y: to the left
    EXPECT_NEAR(after.getSample(3, loudest), 0.0f, 1e-3f * w);
}

TEST(BoxRoomIR, FirstBlockAfterPreparationStartsAtTheListenersOrientation)
{
    // A session whose listener already faces +x: the first sound must come from the left at once,
    // not glide there from straight ahead.
    constexpr int blockSize = 240;
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, blockSize, 4));
    RoomParameters record = sourceStraightAhead();
    record.orientation = 90.0f;
    engine.update(record);
    ASSERT_TRUE(waitUntilHandedOver(engine));
    engine.reflectionsGain = 1.0f;
    engine.directGain = 1.0f;

    const int length = 12 * blockSize;
    juce::AudioBuffer<float> impulse(4, length);
    impulse.clear();
    for (int c = 0; c < 4; ++c)
        impulse.setSample(c, 0, 1.0f);
    const auto output = processInBlocks(engine, impulse, blockSize);
    int loudest = 0;
    for (int n = 0; n < length; ++n)
        if (std::abs(output.getSample(0, n)) > std::abs(output.getSample(0, loudest)))
            loudest = n;
    const float w = output.getSample(0, loudest);
    ASSERT_GT(w, 0.01f);
    ASSERT_LT(loudest, 2400) << "the direct sound arrives while a glide from 0 degrees would still run";
    EXPECT_NEAR(output.getSample(1, loudest), w, 1e-3f * w); // +Y: to the left
    EXPECT_NEAR(output.getSample(3, loudest), 0.0f, 1e-3f * w);
}

// ---------------------------------------------------------------------------------------------
// Switching to a new response.

namespace
{
juce::AudioBuffer<float> sineBlock(int channels, int start, int samples, double frequency, double rate)
{
    juce::AudioBuffer<float> block(channels, samples);
    for (int n = 0; n < samples; ++n)
    {
        const auto value =
            static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                              static_cast<double>(start + n) / rate));
        for (int c = 0; c < channels; ++c)
            block.setSample(c, n, value);
    }
    return block;
}

// Drives an engine with a steady sine block by block and changes its record during the run: at
// changeBlock, and optionally again while the crossfade of that switch is running (audio paused until
// the new computation waits for the crossfade).
struct SwitchRun
{
    static constexpr int blockSize = 256;
    static constexpr int numBlocks = 560;
    static constexpr int changeBlock = 300; // the sine has filled the history of the first room by then
    static constexpr double rate = 48000.0;

    juce::AudioBuffer<float> output;
    std::vector<int> switchBlocks;

    SwitchRun(const RoomParameters& first, const std::vector<RoomParameters>& changes, int channels)
        : output(channels, numBlocks * blockSize)
    {
        BoxRoomIR engine;
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(rate, blockSize, channels));
        engine.reflectionsGain = 0.8f;
        engine.directGain = 1.0f;
        engine.update(first);
        if (!waitUntilHandedOver(engine))
            return;

        std::size_t nextChange = 0;
        std::uint32_t switches = 0;
        for (int b = 0; b < numBlocks; ++b)
        {
            const bool firstChange = b == changeBlock && nextChange == 0;
            const bool changeDuringFade = nextChange == 1 && switchBlocks.size() == 1 &&
                                          b == switchBlocks[0] + 3 && nextChange < changes.size();
            if ((firstChange || changeDuringFade) && nextChange < changes.size())
            {
                engine.update(changes[nextChange++]);
                if (changeDuringFade)
                {
                    // The hand-over threads of the first change may still be ending: the record
                    // then waits for the next update, which the processor's timer would send.
                    while (engine.isComputationPending())
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        engine.update(changes[nextChange - 1]);
                    }
                    // The audio stops mid-crossfade; the new response is computed and waits.
                    while (engine.isCalculating())
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            // While a switch is awaited the blocks come about in real time for a while, so that the
            // hand-over lands mid-stream; on a slow machine they then wait for it.
            if (b >= changeBlock && switchBlocks.size() < nextChange)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                if (b >= changeBlock + 20)
                    engine.waitForComputation(); // as an offline render does
            }

            auto block = sineBlock(channels, b * blockSize, blockSize, 100.0, rate);
            if (b == 0)
                switches = engine.getResponseSwitchCount() + 1; // the first block takes the first response
            engine.process(block);
            if (b > 0 && engine.getResponseSwitchCount() != switches)
            {
                switches = engine.getResponseSwitchCount();
                switchBlocks.push_back(b);
            }
            for (int c = 0; c < channels; ++c)
                output.copyFrom(c, b * blockSize, block, c, 0, blockSize);
        }
        lastCrossfadeStart = engine.getLastCrossfadeStart();
    }

    // What a fresh engine with the record renders when it is fed the same sine from the start.
    static juce::AudioBuffer<float> fresh(const RoomParameters& record, int channels)
    {
        BoxRoomIR engine;
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(rate, blockSize, channels));
        engine.reflectionsGain = 0.8f;
        engine.directGain = 1.0f;
        engine.update(record);
        juce::AudioBuffer<float> result(channels, numBlocks * blockSize);
        result.clear();
        if (!waitUntilHandedOver(engine))
            return result;
        for (int b = 0; b < numBlocks; ++b)
        {
            auto block = sineBlock(channels, b * blockSize, blockSize, 100.0, rate);
            engine.process(block);
            for (int c = 0; c < channels; ++c)
                result.copyFrom(c, b * blockSize, block, c, 0, blockSize);
        }
        return result;
    }

    std::int64_t lastCrossfadeStart = -1;
};

// The switch blends two settled outputs: before the crossfade the output is the old room's, during
// it the old and the new room's weighted by a raised cosine over crossfadeSeconds, after it the new
// room's, each as a fresh engine fed the same sine from the start renders it. A weight swapped, an
// outgoing response not fed, or a new response that starts without the earlier input all break it.
void expectCleanSwitches(const RoomParameters& first, const std::vector<RoomParameters>& records)
{
    const int channels = channelsFor(first);
    const SwitchRun run(first, records, channels);
    ASSERT_EQ(run.switchBlocks.size(), records.size());
    ASSERT_GE(run.lastCrossfadeStart, run.switchBlocks.back() * SwitchRun::blockSize);

    const RoomParameters& before = records.size() > 1 ? records[records.size() - 2] : first;
    const juce::AudioBuffer<float> oldRoom = SwitchRun::fresh(before, channels);
    const juce::AudioBuffer<float> newRoom = SwitchRun::fresh(records.back(), channels);
    const int fadeStart = static_cast<int>(run.lastCrossfadeStart);
    const int fadeLength = static_cast<int>(BoxRoomIR::crossfadeSeconds * SwitchRun::rate);
    const double tolerance =
        1e-4 * static_cast<double>(std::max(oldRoom.getMagnitude(0, oldRoom.getNumSamples()),
                                            newRoom.getMagnitude(0, newRoom.getNumSamples())));
    // From before the change, or once an earlier crossfade is surely over.
    const int checkFrom = records.size() > 1
                              ? run.switchBlocks[run.switchBlocks.size() - 2] * SwitchRun::blockSize +
                                    fadeLength + 4 * SwitchRun::blockSize
                              : (SwitchRun::changeBlock - 20) * SwitchRun::blockSize;
    for (int c = 0; c < channels; ++c)
        for (int n = checkFrom; n < run.output.getNumSamples(); ++n)
        {
            const int k = n - fadeStart;
            const double in =
                k < 0 ? 0.0
                      : (k >= fadeLength
                             ? 1.0
                             : 0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * (k + 1) / fadeLength));
            const double expected = (1.0 - in) * static_cast<double>(oldRoom.getSample(c, n)) +
                                    in * static_cast<double>(newRoom.getSample(c, n));
            ASSERT_NEAR(static_cast<double>(run.output.getSample(c, n)), expected, tolerance)
                << "channel " << c << ", sample " << n << " (" << k << " into the crossfade)";
        }
}
} // namespace

// The default room with the source moved `changes` times.
void expectCleanSwitches(RenderMode mode, int changes)
{
    SCOPED_TRACE(toInt(mode));
    const RoomParameters first = defaultRoom(mode);
    std::vector<RoomParameters> records;
    for (int i = 0; i < changes; ++i)
    {
        RoomParameters record = first;
        record.sourceX = (0.35f + 0.1f * static_cast<float>(i)) * record.roomX;
        records.push_back(record);
    }
    expectCleanSwitches(first, records);
}

TEST(BoxRoomIR, NewResponseCrossfadesInAndThenSoundsAsAFreshEngine)
{
    expectCleanSwitches(RenderMode::spatial, 1);
    expectCleanSwitches(RenderMode::ambisonic, 1);
}

// A longer room (twice the response, a wider room at lower damping) starts with all of its input
// too, though it reaches further back than the first room's response.
TEST(BoxRoomIR, LongerResponseIsPrimedWithAllItsInput)
{
    const RoomParameters first = defaultRoom(RenderMode::spatial);
    RoomParameters longer = first;
    longer.roomX = 4.0f;
    longer.sourceX = 0.3f * longer.roomX;
    longer.listenerX = 0.5f * longer.roomX;
    longer.damping = 0.05f;
    expectCleanSwitches(first, {longer});
}

TEST(BoxRoomIR, ResponseHandedOverDuringACrossfadeFollowsIt)
{
    expectCleanSwitches(RenderMode::spatial, 2);
}

// Bounces, null tests and stems need the same response for the same settings.
TEST(BoxRoomIR, SameRecordGivesTheSameResponse)
{
    const auto responseOf = [](const RoomParameters& record)
    {
        BoxRoomIR engine;
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(record.sampleRate, 256, channelsFor(record)));
        engine.update(record);
        juce::AudioBuffer<float> reflections;
        juce::AudioBuffer<float> direct;
        if (waitUntilHandedOver(engine))
            engine.copyResponses(reflections, direct);
        reflections.addFrom(0, 0, direct, 0, 0,
                            std::min(direct.getNumSamples(), reflections.getNumSamples()));
        return std::vector<float>(reflections.getReadPointer(0),
                                  reflections.getReadPointer(0) + reflections.getNumSamples());
    };
    const RoomParameters record = defaultRoom(RenderMode::ambisonic);
    const std::vector<float> first = responseOf(record);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(responseOf(record), first);

    RoomParameters other = record;
    other.hfDamping = 0.051f;
    EXPECT_NE(responseOf(other), first);
}

// ---------------------------------------------------------------------------------------------
// Zero latency at any block size, fixed or changing.

TEST(BoxRoomIR, OutputIsTheSameForEveryBlockSchedule)
{
    constexpr int largestBlock = 4096;
    const RoomParameters record = defaultRoom(RenderMode::spatial);
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(record.sampleRate, largestBlock, 2));
    engine.reflectionsGain = engine.directGain = 1.0f;
    engine.update(record);
    ASSERT_TRUE(waitUntilHandedOver(engine));
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(engine.copyResponses(reflections, direct));

    const int length = reflections.getNumSamples() + largestBlock;
    juce::AudioBuffer<float> impulse(2, length);
    impulse.clear();
    impulse.setSample(0, 0, 1.0f);
    impulse.setSample(1, 0, 1.0f);
    const auto wet = convolve(impulse, reflections, 1.0);
    const auto dry = convolve(impulse, direct, 1.0);
    const double tolerance = 1e-5 * std::max(largestMagnitude(wet), largestMagnitude(dry));

    std::mt19937 random(5);
    std::uniform_int_distribution<int> size(1, largestBlock);
    std::vector<int> randomSizes(64);
    for (int& s : randomSizes)
        s = size(random);
    std::vector<int> oneLargeBlock(200, 64);
    oneLargeBlock[100] = largestBlock;
    const std::pair<const char*, std::vector<int>> schedules[] = {{"1", {1}},
                                                                  {"7", {7}},
                                                                  {"64", {64}},
                                                                  {"4096", {largestBlock}},
                                                                  {"random sizes", randomSizes},
                                                                  {"one 4096 among 64s", oneLargeBlock}};

    for (const auto& [name, schedule] : schedules)
    {
        SCOPED_TRACE(name);
        engine.prepare(playbackSpec(record.sampleRate, largestBlock, 2)); // a new stream
        juce::AudioBuffer<float> output;
        output.makeCopyOf(impulse);
        std::size_t next = 0;
        for (int start = 0; start < length;)
        {
            const int n = std::min(schedule[next++ % schedule.size()], length - start);
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, start, n);
            engine.process(block);
            start += n;
        }
        // The direct sound at its travel time, the room after it: the response itself, no gap.
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < length; ++n)
                ASSERT_NEAR(output.getSample(c, n),
                            wet[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)] +
                                dry[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)],
                            tolerance)
                    << "channel " << c << ", sample " << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Infrasound: the summed images must not leave more energy below 5 Hz than in the midrange.

namespace
{
double bandPower(const std::vector<double>& signal, double sampleRate, double from, double to, double step)
{
    double sum = 0.0;
    int count = 0;
    for (double f = from; f <= to; f += step, ++count)
    {
        const std::complex<double> rotation =
            std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * f / sampleRate);
        std::complex<double> phase = 1.0;
        std::complex<double> accumulated = 0.0;
        for (const double value : signal)
        {
            accumulated += value * phase;
            phase *= rotation;
        }
        sum += std::norm(accumulated);
    }
    return sum / count;
}
} // namespace

TEST(BoxRoomIR, ResponseHasNoMoreInfrasoundThanMidrange)
{
    struct Case
    {
        RenderMode mode;
        ReverbType type;
        double rate;
    };
    const Case cases[] = {
        {RenderMode::spatial, ReverbType::msCardio, 44100.0},
        {RenderMode::spatial, ReverbType::msCardio, 96000.0},
        {RenderMode::planar, ReverbType::xy, 48000.0},
        {RenderMode::planar, ReverbType::msOmni, 88200.0},
        {RenderMode::spatial, ReverbType::binaural, 48000.0},
        {RenderMode::ambisonic, ReverbType::xy, 44100.0},
        {RenderMode::ambisonic, ReverbType::xy, 96000.0},
    };
    for (const Case& c : cases)
    {
        RoomParameters record = c.mode == RenderMode::ambisonic
                                    ? defaultRoom(c.mode, c.rate)
                                    : DefaultRoom::withPickup(c.mode, c.type, c.rate);
        BoxRoomIR engine;
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(c.rate, 256, channelsFor(record)));
        engine.update(record);
        ASSERT_TRUE(waitUntilHandedOver(engine));
        juce::AudioBuffer<float> reflections;
        juce::AudioBuffer<float> direct;
        ASSERT_TRUE(engine.copyResponses(reflections, direct));

        // Channel 0: W in the ambisonic mode, where every image adds with the same sign.
        std::vector<double> response(static_cast<std::size_t>(reflections.getNumSamples()));
        for (int n = 0; n < reflections.getNumSamples(); ++n)
            response[static_cast<std::size_t>(n)] =
                reflections.getSample(0, n) + (n < direct.getNumSamples() ? direct.getSample(0, n) : 0.0f);
        const double infrasound = bandPower(response, c.rate, 2.0, 5.0, 0.1);
        const double midrange = bandPower(response, c.rate, 500.0, 2000.0, 10.0);
        EXPECT_LE(infrasound, midrange)
            << "mode " << toInt(c.mode) << ", type " << toInt(c.type) << ", " << c.rate
            << " Hz: " << 10.0 * std::log10(infrasound / midrange) << " dB";
    }
}
