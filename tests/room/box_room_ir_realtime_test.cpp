// The audio thread around hand-overs: from the first block after a new response has been loaded,
// process() takes nothing from the heap. Object allocations are counted through a replaced
// operator new, the toolkit's buffers through its heap seam, both on the calling thread only (the
// calculators and transfers allocate on their own threads meanwhile).
#include "EngineTestSupport.h"

#include "dsp/HeapCalls.h"
#include "room/BoxRoomIR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>

// The replacements below pair malloc with free consistently; GCC cannot see that through inlining
// and would warn.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace
{
thread_local bool countObjectsOnThisThread = false;
thread_local long long objectAllocationsOnThisThread = 0;

void* allocateObject(std::size_t bytes) noexcept
{
    if (countObjectsOnThisThread)
        ++objectAllocationsOnThisThread;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
} // namespace

void* operator new(std::size_t bytes)
{
    if (void* block = allocateObject(bytes))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes)
{
    return operator new(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocateObject(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocateObject(bytes);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

using namespace EngineTest;

namespace
{
// Heap calls made on this thread while it lives: the toolkit's and object allocations.
class HeapCallsOnThisThread
{
public:
    HeapCallsOnThisThread() noexcept : toolkitBefore(HeapCalls::countsOnThisThread().total())
    {
        objectAllocationsOnThisThread = 0;
        countObjectsOnThisThread = true;
    }
    ~HeapCallsOnThisThread() { countObjectsOnThisThread = false; }
    HeapCallsOnThisThread(const HeapCallsOnThisThread&) = delete;
    HeapCallsOnThisThread& operator=(const HeapCallsOnThisThread&) = delete;

    long long total() const noexcept
    {
        return HeapCalls::countsOnThisThread().total() - toolkitBefore + objectAllocationsOnThisThread;
    }

private:
    long long toolkitBefore;
};

juce::AudioBuffer<float> noiseSignal(int channels, int samples)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    juce::AudioBuffer<float> signal(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            signal.setSample(c, n, value(random));
    return signal;
}

// Plays the signal through the engine block by block, as a host's audio thread would.
class AudioThreadStandIn
{
public:
    AudioThreadStandIn(BoxRoomIR& engineToDrive, int channels, int blockSizeToUse)
        : engine(engineToDrive), signal(noiseSignal(channels, 48000)), block(channels, blockSizeToUse),
          blockSize(blockSizeToUse)
    {
    }

    void processOneBlock()
    {
        if (position + blockSize > signal.getNumSamples())
            position = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom(c, 0, signal, c, position, blockSize);
        engine.process(block);
        position += blockSize;
    }

    // Keeps playing in real time until the engine has handed over (bounded), then plays `after`
    // samples more.
    void playThroughHandOver(int after)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (!(engine.isIdle() && engine.isReady()) && std::chrono::steady_clock::now() < end)
        {
            processOneBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(engine.isIdle() && engine.isReady()) << "no hand-over within the time limit";
        for (int played = 0; played < after; played += blockSize)
            processOneBlock();
    }

private:
    BoxRoomIR& engine;
    juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> block;
    int blockSize;
    int position = 0;
};

struct HandOverCase
{
    const char* name;
    int blockSize;
    RoomParameters firstRoom;
    RoomParameters secondRoom; // a response of another length, which reuses the first's pieces
};

void PrintTo(const HandOverCase& test, std::ostream* os)
{
    *os << test.name;
}

class AudioThreadAroundHandOvers : public ::testing::TestWithParam<HandOverCase>
{
};

TEST_P(AudioThreadAroundHandOvers, MakesNoHeapCallsFromTheFirstBlockAfterAHandOver)
{
    const HandOverCase& test = GetParam();
    const int channels = channelsFor(test.firstRoom);
    BoxRoomIR engine;
    engine.initialize(twoCalculators());
    testing::internal::CaptureStdout();
    engine.prepare(playbackSpec(48000.0, test.blockSize, channels));
    engine.reflectionsGain = 1.0f;
    engine.directGain = 1.0f;
    AudioThreadStandIn audio(engine, channels, test.blockSize);

    // Long enough for the largest piece (blocks of 16384) to complete several blocks.
    constexpr int samplesAfterEachHandOver = 3 * 32768;
    for (const RoomParameters& room : {test.firstRoom, test.secondRoom})
    {
        engine.update(room);
        const HeapCallsOnThisThread heapCalls;
        audio.playThroughHandOver(samplesAfterEachHandOver);
        EXPECT_EQ(heapCalls.total(), 0) << "room of damping " << room.damping;
    }
    testing::internal::GetCapturedStdout();
}

RoomParameters withListenerHeight(RoomParameters record, float height)
{
    record.listenerZ = height;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AudioThreadAroundHandOvers,
    ::testing::Values(HandOverCase{"spatial_block256", 256, defaultRoom(RenderMode::spatial),
                                   smallRoom(RenderMode::spatial)},
                      HandOverCase{"ambisonic_block64", 64, smallRoom(RenderMode::ambisonic),
                                   withListenerHeight(defaultRoom(RenderMode::ambisonic), 1.2f)}),
    [](const ::testing::TestParamInfo<HandOverCase>& caseInfo) { return std::string(caseInfo.param.name); });
} // namespace
