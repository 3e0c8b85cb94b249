// The engine under load from its two threads at once, as a host drives it: records arriving
// faster than the computations finish, preparation during a computation, destruction during a
// computation. Meant to run under ThreadSanitizer and AddressSanitizer as well.

#include "EngineTestSupport.h"

#include "room/BoxRoomIR.h"
#include "room/BoxRoomMath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace EngineTest;
using namespace std::chrono_literals;

namespace
{
// Stands in for the host's audio thread: renders blocks of noise roughly in real time and checks
// that every output sample is finite.
class AudioThread
{
public:
    AudioThread(BoxRoomIR& engineToDrive, int channels, int blockSize) : engine(engineToDrive)
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        input.setSize(channels, blockSize);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < blockSize; ++n)
                input.setSample(c, n, noise(random));
        block.setSize(channels, blockSize);
        thread = std::thread([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }

    long long blocksRendered() const { return blocks.load(); }
    bool allFinite() const { return finite.load(); }

    // Waits (bounded) until `count` more blocks have been rendered: the audio thread is not stuck.
    bool rendersOn(long long count) const
    {
        const long long target = blocksRendered() + count;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (blocksRendered() < target)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    void run()
    {
        while (running.load())
        {
            block.makeCopyOf(input, true);
            engine.reflectionsGain = 0.5f;
            engine.directGain = 1.0f;
            engine.process(block);
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int n = 0; n < block.getNumSamples(); ++n)
                    if (!std::isfinite(block.getSample(c, n)))
                        finite.store(false);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    }

    BoxRoomIR& engine;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> block;
    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::atomic<long long> blocks{0};
    std::thread thread;
};

// A record a host automating every parameter might send; damping from 0.3 up keeps each
// computation short.
RoomParameters randomRoom(std::mt19937& random, RenderMode mode)
{
    std::uniform_real_distribution<float> size(1.0f, 10.0f);
    std::uniform_real_distribution<float> fraction(0.01f, 0.99f);
    std::uniform_real_distribution<float> damping(0.3f, 0.99f);
    std::uniform_real_distribution<float> orientation(-180.0f, 180.0f);
    std::uniform_int_distribution<int> reverbType(0, 3);

    RoomParameters record = defaultRoom(mode);
    record.roomX = size(random);
    record.roomY = size(random);
    record.roomZ = size(random);
    record.listenerX = fraction(random) * record.roomX;
    record.listenerY = fraction(random) * record.roomY;
    record.listenerZ = fraction(random) * record.roomZ;
    record.sourceX = fraction(random) * record.roomX;
    record.sourceY = fraction(random) * record.roomY;
    record.sourceZ = fraction(random) * record.roomZ;
    record.damping = damping(random);
    record.orientation = orientation(random);
    if (mode != RenderMode::ambisonic)
        record.reverbType = reverbType(random);
    return record;
}

int expectedReflectionLength(const RoomParameters& record, int hrirLength)
{
    return BoxRoomMath::reflectionLength(BoxRoomMath::roomDiagonal(record),
                                         BoxRoomMath::maximumOrder(record.damping), record.sampleRate,
                                         hrirLength);
}
} // namespace

TEST(BoxRoomIRStress, ManyRecordsInQuickSuccession)
{
    for (const RenderMode mode : {RenderMode::spatial, RenderMode::ambisonic})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        const int channels = mode == RenderMode::ambisonic ? 4 : 2;
        BoxRoomIR engine;
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(48000.0, 128, channels));
        AudioThread audio(engine, channels, 128);

        std::mt19937 random(mode == RenderMode::ambisonic ? 13u : 3u);
        std::uniform_int_distribution<int> pause(0, 40);
        RoomParameters record;
        for (int i = 0; i < 30; ++i)
        {
            // Every other record changes only the orientation, which the ambisonic mode applies at
            // playback without recomputing.
            if (i % 2 == 0)
                record = randomRoom(random, mode);
            else
                record.orientation = -record.orientation;
            engine.update(record);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        }

        // As the processor's timer does, the last record is handed over again until the engine
        // has computed it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (engine.isComputationPending() && std::chrono::steady_clock::now() < deadline)
        {
            engine.update(record);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(engine.isComputationPending());
        ASSERT_TRUE(waitUntilHandedOver(engine));
        EXPECT_TRUE(audio.rendersOn(50));
        audio.stop();
        EXPECT_TRUE(audio.allFinite());

        juce::AudioBuffer<float> reflections;
        juce::AudioBuffer<float> direct;
        ASSERT_TRUE(engine.copyResponses(reflections, direct));
        EXPECT_EQ(reflections.getNumSamples(), expectedReflectionLength(record, 139));
        EXPECT_EQ(reflections.getNumChannels(), channels);
    }
}

// A prepareToPlay during a computation stops it before the table rate changes; the next record
// computes at the new rate, or, at an unchanged rate, computes again although it equals the stored
// one.
TEST(BoxRoomIRStress, PrepareDuringAComputation)
{
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(48000.0, 256, 2));

    engine.update(defaultRoom(RenderMode::spatial, 48000.0));
    std::this_thread::sleep_for(20ms);
    engine.initialize(twoCalculators());
    engine.prepare(playbackSpec(44100.0, 256, 2));
    EXPECT_TRUE(engine.isIdle());

    engine.update(defaultRoom(RenderMode::spatial, 44100.0));
    ASSERT_TRUE(waitUntilHandedOver(engine));
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(engine.copyResponses(reflections, direct));
    EXPECT_EQ(reflections.getNumSamples(), 30291);
    EXPECT_EQ(direct.getNumSamples(), 1758);

    // Same rate, same record: the computation cut short by the preparation runs again.
    RoomParameters changed = defaultRoom(RenderMode::spatial, 44100.0);
    changed.listenerZ = 1.2f;
    engine.update(changed);
    std::this_thread::sleep_for(5ms);
    engine.prepare(playbackSpec(44100.0, 256, 2));
    EXPECT_TRUE(engine.isIdle());
    EXPECT_FALSE(engine.copyResponses(reflections, direct)); // the buffers are half-filled
    engine.update(changed);
    EXPECT_FALSE(engine.isIdle());
    ASSERT_TRUE(waitUntilHandedOver(engine));
    ASSERT_TRUE(engine.copyResponses(reflections, direct));
    EXPECT_EQ(reflections.getNumSamples(), 30291);
}

// Destroying an engine while its workers compute, wait or hand over: every worker is stopped before
// the buffers, flags and convolvers go.
TEST(BoxRoomIRStress, DestructionDuringAComputation)
{
    for (const int lifetimeMs : {0, 5, 60, 180, 230, 300, 420})
    {
        SCOPED_TRACE(lifetimeMs);
        auto engine = std::make_unique<BoxRoomIR>();
        engine->initialize(twoCalculators());
        engine->prepare(playbackSpec(48000.0, 128, 2));
        {
            AudioThread audio(*engine, 2, 128);
            engine->update(defaultRoom());
            std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs));
            audio.stop();
            EXPECT_TRUE(audio.allFinite());
        }
        engine.reset();
    }
}
