#include "dsp/ConvolverImpulse.h"
#include "dsp/PartitionedConvolver.h"
#include "support/ConvolverTestSignals.h"
#include "support/HeapCallProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

// Every object allocation of this test program is counted as well, so that a container that
// bypasses the heap seam (a std::vector, a new) shows up too. The replacements below pair
// malloc with free consistently; GCC cannot see that through inlining and would warn.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace
{
std::atomic<long long> objectAllocations{0};
}

void* operator new(std::size_t bytes)
{
    objectAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes)
{
    return operator new(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    objectAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept
{
    return operator new(bytes, tag);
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

using namespace ConvolverTestSignals;

namespace
{
struct RealtimeCase
{
    const char* name;
    int impulseLength;
    int channels;
    bool identicalImpulseChannels;
    bool identicalInput;
    std::vector<int> blockSizes;
    int warmUpSamples; // enough for the largest piece (blocks of 16384) to complete several blocks
};

// Runs the given number of samples through push, render, read and consume without allocating in
// the loop itself; returns a checksum of the output so that the reads are not optimised away.
double runSteadily(PartitionedConvolver& convolver, const Channels& input, const std::vector<int>& blockSizes,
                   int samples, std::vector<const float*>& pointers, int& rendered)
{
    const int channelCount = static_cast<int>(input.size());
    const int length = static_cast<int>(input[0].size());
    double checksum = 0.0;
    int position = 0;
    rendered = 0;
    for (std::size_t b = 0; rendered < samples; ++b)
    {
        const int blockSize = blockSizes[b % blockSizes.size()];
        if (position + blockSize > length)
            position = 0;
        for (int c = 0; c < channelCount; ++c)
            pointers[static_cast<std::size_t>(c)] = input[static_cast<std::size_t>(c)].data() + position;
        convolver.pushInput(pointers.data(), blockSize, channelCount);
        const int ready = convolver.renderOutput(blockSize);
        if (const float* const* outputs = convolver.getOutputChannels())
            for (int c = 0; c < channelCount; ++c)
                if (outputs[c] != nullptr && ready > 0)
                    checksum +=
                        static_cast<double>(outputs[c][0]) + static_cast<double>(outputs[c][ready - 1]);
        convolver.consumeOutput(ready);
        rendered += ready;
        position += blockSize;
    }
    return checksum;
}

void PrintTo(const RealtimeCase& test, std::ostream* os)
{
    *os << test.name;
}

class SteadyState : public ::testing::TestWithParam<RealtimeCase>
{
};

TEST_P(SteadyState, MakesNoHeapCallsAfterWarmUp)
{
    const RealtimeCase& test = GetParam();
    Channels h;
    Channels input;
    for (int c = 0; c < test.channels; ++c)
    {
        h.push_back(decayingNoise(test.impulseLength,
                                  test.identicalImpulseChannels ? 1u : 1u + static_cast<unsigned>(c)));
        input.push_back(noise(48000, test.identicalInput ? 2u : 2u + static_cast<unsigned>(c)));
    }
    ConvolverImpulse impulse;
    fill(impulse, h);
    PartitionedConvolver convolver;
    convolver.loadImpulse(impulse);

    std::vector<const float*> pointers(input.size());
    int rendered = 0;
    runSteadily(convolver, input, test.blockSizes, test.warmUpSamples, pointers, rendered);

    const HeapCallCounter heapCalls;
    const long long objectsBefore = objectAllocations.load();
    const double checksum = runSteadily(convolver, input, test.blockSizes, 3 * 32768, pointers, rendered);
    const long long objects = objectAllocations.load() - objectsBefore;

    EXPECT_GE(rendered, 3 * 32768);
    EXPECT_TRUE(std::isfinite(checksum));
    EXPECT_EQ(heapCalls.sinceStart().allocations, 0);
    EXPECT_EQ(heapCalls.sinceStart().reallocations, 0);
    EXPECT_EQ(heapCalls.sinceStart().releases, 0);
    EXPECT_EQ(objects, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SteadyState,
    ::testing::Values(
        RealtimeCase{"stereo_packed_block64", 48000, 2, true, false, {64}, 2 * 32768},
        RealtimeCase{"mono_source_to_stereo_block256", 33000, 2, false, true, {256}, 2 * 32768},
        RealtimeCase{"four_channels_block512", 48000, 4, false, false, {512}, 2 * 32768},
        // Varying sizes meet the fullest input queue later: first after about 166000
        // samples with this sequence, never again in the 370 million samples tried.
        RealtimeCase{
            "varying_blocks", 48000, 2, false, true, {1, 64, 17, 500, 3, 1024, 2047, 31}, 6 * 32768}),
    [](const ::testing::TestParamInfo<RealtimeCase>& caseInfo) { return std::string(caseInfo.param.name); });

// ---------------------------------------------------------------------------------------------
// A load staged outside the owner's lock: the locked part and every block after it allocate
// nothing.

// Heap calls of the toolkit and object allocations made while it lives.
class AllHeapCalls
{
public:
    AllHeapCalls() noexcept : objectsBefore(objectAllocations.load()) {}
    long long total() const noexcept
    {
        return toolkit.sinceStart().total() + (objectAllocations.load() - objectsBefore);
    }

private:
    HeapCallCounter toolkit;
    long long objectsBefore;
};

enum class BlockOrder
{
    pushThenRender,
    renderThenPush // as the room engine does: each block receives what the earlier ones produced
};

struct StagedCase
{
    const char* name;
    int impulseLength;
    int channels;
    bool identicalInput;
    BlockOrder order;
    std::vector<int> blockSizes; // the largest is the convolver's maximum block size
};

void PrintTo(const StagedCase& test, std::ostream* os)
{
    *os << test.name;
}

// One block in the given order; returns the samples read.
int processBlock(PartitionedConvolver& convolver, const float* const* channels, int blockSize,
                 int channelCount, BlockOrder order, double& checksum)
{
    if (order == BlockOrder::pushThenRender)
        convolver.pushInput(channels, blockSize, channelCount);
    const int ready = convolver.renderOutput(blockSize);
    if (const float* const* outputs = convolver.getOutputChannels())
        for (int c = 0; c < channelCount; ++c)
            if (outputs[c] != nullptr && ready > 0)
                checksum += static_cast<double>(outputs[c][0]) + static_cast<double>(outputs[c][ready - 1]);
    convolver.consumeOutput(ready);
    if (order == BlockOrder::renderThenPush)
        convolver.pushInput(channels, blockSize, channelCount);
    return ready;
}

// Plays 3 * 32768 samples of the input through a convolver in blocks of the given sizes, taken in
// turn (the turn and the position in the input carry over from one call to the next).
struct BlockPlayer
{
    explicit BlockPlayer(const Channels& source) : input(source), pointers(source.size()) {}

    void play(PartitionedConvolver& convolver, const std::vector<int>& sizes, BlockOrder order)
    {
        const int length = static_cast<int>(input.front().size());
        for (int rendered = 0; rendered < 3 * 32768;)
        {
            const int blockSize = sizes[nextSize++ % sizes.size()];
            if (position + blockSize > length)
                position = 0;
            for (std::size_t c = 0; c < input.size(); ++c)
                pointers[c] = input[c].data() + position;
            rendered += processBlock(convolver, pointers.data(), blockSize, static_cast<int>(input.size()),
                                     order, checksum);
            position += blockSize;
        }
    }

    const Channels& input;
    std::vector<const float*> pointers;
    int position = 0;
    std::size_t nextSize = 0;
    double checksum = 0.0;
};

class StagedLoad : public ::testing::TestWithParam<StagedCase>
{
};

// Two staged loads, the second replacing pieces in use: neither load nor any block from the first
// one after each load touches the heap.
TEST_P(StagedLoad, MakesNoHeapCallsFromTheFirstBlock)
{
    const StagedCase& test = GetParam();
    Channels input;
    for (int c = 0; c < test.channels; ++c)
        input.push_back(noise(48000, test.identicalInput ? 2u : 2u + static_cast<unsigned>(c)));
    BlockPlayer player(input);
    const int maxBlock = *std::max_element(test.blockSizes.begin(), test.blockSizes.end());

    PartitionedConvolver convolver;
    convolver.setMaxBlockSize(maxBlock);
    for (const unsigned seed : {1u, 11u})
    {
        SCOPED_TRACE("impulse seed " + std::to_string(seed));
        Channels h;
        for (int c = 0; c < test.channels; ++c)
            h.push_back(decayingNoise(test.impulseLength, seed + static_cast<unsigned>(c)));
        ConvolverImpulse impulse;
        fill(impulse, h);
        ASSERT_TRUE(convolver.prepareImpulse(impulse));

        const AllHeapCalls heapCalls;
        // The first load through the staged call, the second through loadImpulse(impulse).
        if (seed == 1u)
            EXPECT_TRUE(convolver.loadStagedImpulse());
        else
            EXPECT_EQ(convolver.loadImpulse(impulse), 0);
        EXPECT_EQ(convolver.getLatency(), 0);
        EXPECT_EQ(heapCalls.total(), 0) << "in the load";
        player.play(convolver, test.blockSizes, test.order);
        EXPECT_EQ(heapCalls.total(), 0) << "in the blocks after the load";
    }
    EXPECT_TRUE(std::isfinite(player.checksum));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagedLoad,
    ::testing::Values(
        StagedCase{"room_response_block64", 32969, 2, false, BlockOrder::renderThenPush, {64}},
        StagedCase{"room_response_block256_mono_source", 32969, 2, true, BlockOrder::renderThenPush, {256}},
        StagedCase{"four_channels_block512", 48000, 4, false, BlockOrder::pushThenRender, {512}},
        StagedCase{"eight_channels_block64", 12000, 8, false, BlockOrder::pushThenRender, {64}},
        StagedCase{"short_response_block4096", 1913, 2, false, BlockOrder::renderThenPush, {4096}},
        StagedCase{"varying_blocks",
                   48000,
                   2,
                   true,
                   BlockOrder::pushThenRender,
                   {1, 64, 17, 500, 3, 1024, 2047, 31}},
        StagedCase{"varying_blocks_rendered_first",
                   144000,
                   2,
                   false,
                   BlockOrder::renderThenPush,
                   {256, 100, 7, 256, 255}}),
    [](const ::testing::TestParamInfo<StagedCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A larger maximum block size while one response plays and another is staged, as after a host's
// re-preparation: every block from the first one after setMaxBlockSize() on, up to the new size,
// touches no heap, with the playing response and with the staged one after its load.
struct LargerBlocksCase
{
    const char* name;
    int impulseLength;
    int channels;
    BlockOrder order;
    int firstSize;
    std::vector<int> laterSizes; // the largest is the new maximum
};

void PrintTo(const LargerBlocksCase& test, std::ostream* os)
{
    *os << test.name;
}

class LargerBlocks : public ::testing::TestWithParam<LargerBlocksCase>
{
};

TEST_P(LargerBlocks, MakeNoHeapCallsFromTheFirstBlockAfterTheResize)
{
    const LargerBlocksCase& test = GetParam();
    Channels input;
    for (int c = 0; c < test.channels; ++c)
        input.push_back(noise(48000, 2u + static_cast<unsigned>(c)));
    BlockPlayer player(input);
    const auto play = [&](PartitionedConvolver& convolver, const std::vector<int>& sizes)
    { player.play(convolver, sizes, test.order); };
    const auto makeImpulse = [&](ConvolverImpulse& impulse, unsigned seed)
    {
        Channels h;
        for (int c = 0; c < test.channels; ++c)
            h.push_back(decayingNoise(test.impulseLength, seed + static_cast<unsigned>(c)));
        fill(impulse, h);
    };

    PartitionedConvolver convolver;
    convolver.setMaxBlockSize(test.firstSize);
    ConvolverImpulse playing;
    ConvolverImpulse staged;
    makeImpulse(playing, 1u);
    makeImpulse(staged, 11u);
    ASSERT_TRUE(convolver.prepareImpulse(playing));
    ASSERT_TRUE(convolver.loadStagedImpulse());
    play(convolver, {test.firstSize});
    ASSERT_TRUE(convolver.prepareImpulse(staged));

    convolver.setMaxBlockSize(*std::max_element(test.laterSizes.begin(), test.laterSizes.end()));
    const AllHeapCalls heapCalls;
    play(convolver, test.laterSizes);
    EXPECT_EQ(heapCalls.total(), 0) << "with the response that played before";
    EXPECT_TRUE(convolver.loadStagedImpulse());
    play(convolver, test.laterSizes);
    EXPECT_EQ(heapCalls.total(), 0) << "with the response staged before";
    EXPECT_TRUE(std::isfinite(player.checksum));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargerBlocks,
    ::testing::Values(
        LargerBlocksCase{"room_response_64_to_1024", 32969, 2, BlockOrder::renderThenPush, 64, {1024}},
        LargerBlocksCase{"four_channels_256_to_4096", 48000, 4, BlockOrder::pushThenRender, 256, {4096}},
        LargerBlocksCase{"long_response_512_to_varying",
                         144000,
                         2,
                         BlockOrder::renderThenPush,
                         512,
                         {4096, 1, 777, 4096, 2048, 5}},
        LargerBlocksCase{"very_large_blocks", 48000, 2, BlockOrder::pushThenRender, 128, {32768, 20000}}),
    [](const ::testing::TestParamInfo<LargerBlocksCase>& caseInfo)
    { return std::string(caseInfo.param.name); });

// Plays the next blocks of 128 of the input (from position on) and returns what was read.
Channels playBlocks(PartitionedConvolver& convolver, const Channels& input, int& position, int blocks)
{
    Channels output(input.size());
    std::vector<const float*> pointers(input.size());
    const int length = static_cast<int>(input[0].size());
    for (int b = 0; b < blocks; ++b, position = (position + 128) % (length - 128))
    {
        for (std::size_t c = 0; c < input.size(); ++c)
            pointers[c] = input[c].data() + position;
        convolver.pushInput(pointers.data(), 128, static_cast<int>(input.size()));
        const int ready = convolver.renderOutput(128);
        const float* const* outputs = convolver.getOutputChannels();
        for (std::size_t c = 0; c < input.size() && outputs != nullptr && ready > 0; ++c)
            output[c].insert(output[c].end(), outputs[c], outputs[c] + ready);
        convolver.consumeOutput(ready);
    }
    return output;
}

// The staged load while a response plays: it touches no heap, and from that block on the output
// is the new response's convolution of what is pushed from then on. With
// nothing staged (before any staging, after the load took it, after a staging short of memory)
// it refuses and the old response plays on as if it had not been called.
TEST(StagedLoadCheck, SwapsInTheStagedResponseOrRefuses)
{
    const Channels oldResponse = {decayingNoise(9000, 21u), decayingNoise(9000, 22u)};
    const Channels newResponse = {decayingNoise(5000, 23u), decayingNoise(5000, 24u)};
    const Channels input = {noise(24000, 25u), noise(24000, 26u)};
    ConvolverImpulse oldImpulse;
    ConvolverImpulse newImpulse;
    fill(oldImpulse, oldResponse);
    fill(newImpulse, newResponse);

    PartitionedConvolver convolver;
    PartitionedConvolver twin;
    for (PartitionedConvolver* each : {&convolver, &twin})
    {
        each->setMaxBlockSize(128);
        each->loadImpulse(oldImpulse);
    }
    int position = 0;
    int twinPosition = 0;
    ASSERT_EQ(playBlocks(convolver, input, position, 30), playBlocks(twin, input, twinPosition, 30));

    EXPECT_FALSE(convolver.loadStagedImpulse()) << "nothing staged yet";
    {
        const ScopedHeapFailure noMemory(true, true);
        EXPECT_FALSE(convolver.prepareImpulse(newImpulse));
    }
    EXPECT_FALSE(convolver.loadStagedImpulse()) << "the staging was short of memory";
    ASSERT_EQ(playBlocks(convolver, input, position, 30), playBlocks(twin, input, twinPosition, 30))
        << "a refused load changed the output";

    ASSERT_TRUE(convolver.prepareImpulse(newImpulse));
    const Channels stillOld = playBlocks(convolver, input, position, 5);
    ASSERT_EQ(stillOld, playBlocks(twin, input, twinPosition, 5)) << "staging changed the output";
    {
        const AllHeapCalls heapCalls;
        EXPECT_TRUE(convolver.loadStagedImpulse());
        EXPECT_EQ(heapCalls.total(), 0) << "in the staged load";
    }
    EXPECT_EQ(convolver.getLatency(), 0);
    // From the load on, the output is the new response's convolution of the input pushed since.
    const int loadedAt = position;
    const Channels afterLoad = playBlocks(convolver, input, position, 100);
    for (std::size_t c = 0; c < 2; ++c)
    {
        const std::vector<float> since(input[c].begin() + loadedAt, input[c].end());
        std::vector<int> positions;
        for (int n = 0; n < 100 * 128; n += n < 6000 ? 1 : 13)
            positions.push_back(n);
        const Deviation deviation = compareWithDirect(afterLoad[c], since, newResponse[c], positions);
        ASSERT_GT(deviation.peak, 0.0);
        EXPECT_LE(deviation.largestError, 2e-6 * deviation.peak)
            << "channel " << c << ", worst at " << deviation.worstPosition;
    }
    twin.loadImpulse(newImpulse);
    playBlocks(twin, input, twinPosition, 100);

    EXPECT_FALSE(convolver.loadStagedImpulse()) << "the load took the staging";
    EXPECT_EQ(playBlocks(convolver, input, position, 30), playBlocks(twin, input, twinPosition, 30));
}

// loadImpulse() of another impulse object than the staged one builds that impulse's own pieces.
TEST(StagedLoadCheck, LoadOfAnotherImpulseBuildsItsOwnPieces)
{
    const Channels staged = {decayingNoise(3000, 1u), decayingNoise(3000, 2u)};
    const Channels loaded = {decayingNoise(3000, 3u), decayingNoise(3000, 4u)};
    ConvolverImpulse stagedImpulse;
    ConvolverImpulse loadedImpulse;
    fill(stagedImpulse, staged);
    fill(loadedImpulse, loaded);
    PartitionedConvolver convolver;
    ASSERT_TRUE(convolver.prepareImpulse(stagedImpulse));
    convolver.loadImpulse(loadedImpulse);

    const Channels input = {noise(6000, 5u), noise(6000, 6u)};
    const Channels output = runBlocks(convolver, input, {128});
    for (int n = 0; n < 6000; n += 37)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR(output[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)],
                        directConvolutionAt(input[static_cast<std::size_t>(c)],
                                            loaded[static_cast<std::size_t>(c)], n),
                        1e-4)
                << "channel " << c << " at " << n;
}

// ---------------------------------------------------------------------------------------------
// A load that cannot get its memory: either the new response is complete and swapped in, or the
// old one keeps playing as if the load had not been tried.

enum class LoadSteps
{
    direct, // loadImpulse alone
    staged  // prepareImpulse, then loadImpulse
};

struct FailedLoadCase
{
    const char* name;
    LoadSteps steps;
    std::vector<int> earlierLengths; // responses loaded and played before; the last one stays
};

void PrintTo(const FailedLoadCase& test, std::ostream* os)
{
    *os << test.name;
}

class FailedLoad : public ::testing::TestWithParam<FailedLoadCase>
{
protected:
    static constexpr int blockSize = 128;

    // A convolver that has loaded and played the case's earlier responses.
    std::unique_ptr<PartitionedConvolver> makePlaying()
    {
        auto convolver = std::make_unique<PartitionedConvolver>();
        convolver->setMaxBlockSize(blockSize);
        unsigned seed = 40u;
        for (const int length : GetParam().earlierLengths)
        {
            ConvolverImpulse impulse;
            fill(impulse, {decayingNoise(length, seed), decayingNoise(length, seed + 1)});
            seed += 2;
            convolver->loadImpulse(impulse);
            play(*convolver, 40);
        }
        return convolver;
    }

    // Tries the new response's load with the heap seam set as it is; false when the staging step
    // reported missing storage.
    bool load(PartitionedConvolver& convolver)
    {
        bool staged = true;
        if (GetParam().steps == LoadSteps::staged)
            staged = convolver.prepareImpulse(newImpulse);
        convolver.loadImpulse(newImpulse);
        return staged;
    }

    // Pushes, renders, reads and consumes the next blocks of the input; returns what was read.
    Channels play(PartitionedConvolver& convolver, int blocks)
    {
        Channels output(2);
        for (int b = 0; b < blocks; ++b, position = (position + blockSize) % 9600)
        {
            const float* channels[2] = {input[0].data() + position, input[1].data() + position};
            convolver.pushInput(channels, blockSize, 2);
            const int ready = convolver.renderOutput(blockSize);
            const float* const* outputs = convolver.getOutputChannels();
            for (int c = 0; c < 2 && outputs != nullptr && ready > 0; ++c)
                output[static_cast<std::size_t>(c)].insert(output[static_cast<std::size_t>(c)].end(),
                                                           outputs[c], outputs[c] + ready);
            convolver.consumeOutput(ready);
        }
        return output;
    }

    // Allocations the load makes when every growth has to allocate (reallocate failing).
    int allocationsOfTheLoad()
    {
        position = 0;
        std::unique_ptr<PartitionedConvolver> convolver = makePlaying();
        const HeapCallCounter heapCalls;
        {
            const ScopedHeapFailure reallocationsFail(false, true);
            EXPECT_TRUE(load(*convolver));
        }
        return static_cast<int>(heapCalls.sinceStart().allocations);
    }

    // The output of the blocks after a load tried with allocation k failing (and every one after
    // it too unless onlyThatOne), or after no load at all when k is negative.
    Channels playAfterLoad(int failingAllocation, bool onlyThatOne, bool& staged)
    {
        position = 0;
        std::unique_ptr<PartitionedConvolver> convolver = makePlaying();
        staged = true;
        if (failingAllocation >= 0)
        {
            const ScopedHeapFailure failure(true, true, failingAllocation, onlyThatOne ? 1 : -1);
            staged = load(*convolver);
        }
        return play(*convolver, 60);
    }

    ConvolverImpulse newImpulse;
    Channels input = {noise(9600, 81u), noise(9600, 82u)};
    int position = 0;
};

TEST_P(FailedLoad, KeepsTheOldResponseWhole)
{
    fill(newImpulse, {decayingNoise(3000, 90u), decayingNoise(3000, 91u)});
    const int allocations = allocationsOfTheLoad();
    ASSERT_GT(allocations, 0);

    bool staged = true;
    const Channels oldResponse = playAfterLoad(-1, false, staged);
    ASSERT_EQ(oldResponse[0].size(), 60u * blockSize);
    // With every allocation granted the new response is swapped in whole.
    const Channels newResponse = playAfterLoad(allocations, false, staged);
    EXPECT_TRUE(staged);
    position = 0;
    std::unique_ptr<PartitionedConvolver> twin = makePlaying();
    load(*twin);
    ASSERT_EQ(newResponse, play(*twin, 60));
    ASSERT_NE(newResponse, oldResponse);

    // A failure the load can make up for later (a piece re-trying a small allocation) may still
    // give the new response; any other leaves the old one playing.
    int kept = 0;
    for (const bool onlyThatOne : {false, true})
        for (int k = 0; k < allocations; ++k)
        {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) +
                         (onlyThatOne ? " fails alone" : " fails, and every one after it"));
            const Channels output = playAfterLoad(k, onlyThatOne, staged);
            if (output == oldResponse)
            {
                ++kept;
                continue;
            }
            // A staging short of memory is built again by the load, which only a passing shortage
            // lets through.
            EXPECT_TRUE(staged || onlyThatOne) << "a staging that reported missing storage was loaded";
            ASSERT_EQ(output, newResponse) << "neither the old response nor the whole new one";
        }
    EXPECT_GE(kept, allocations);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedLoad,
    ::testing::Values(FailedLoadCase{"direct_nothing_loaded", LoadSteps::direct, {}},
                      FailedLoadCase{"direct_first_replacement", LoadSteps::direct, {700}},
                      FailedLoadCase{"direct_reusing_replaced_pieces", LoadSteps::direct, {20000, 700}},
                      FailedLoadCase{"staged_first_replacement", LoadSteps::staged, {700}},
                      FailedLoadCase{"staged_reusing_replaced_pieces", LoadSteps::staged, {20000, 700}}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& caseInfo)
    { return std::string(caseInfo.param.name); });

// Without heap memory the convolver skips what needs it: it never crashes, never delivers more
// than was asked for and never delivers garbage, and it is usable again once memory returns. A
// load tried without memory changes nothing: block for block, the output is the one of a twin
// that never tried it.
TEST(HeapExhaustion, ConvolverStaysSafeWithoutMemory)
{
    const Channels h = {decayingNoise(20000, 3u), decayingNoise(20000, 4u)};
    const Channels other = {decayingNoise(30000, 7u), decayingNoise(30000, 8u)};
    const Channels input = {noise(48000, 5u), noise(48000, 6u)};

    for (const bool failDuringLoad : {false, true})
    {
        SCOPED_TRACE(failDuringLoad ? "failing during a load" : "failing after the load");
        ConvolverImpulse impulse;
        fill(impulse, h);
        PartitionedConvolver convolver;
        PartitionedConvolver twin;
        convolver.loadImpulse(impulse);
        twin.loadImpulse(impulse);
        if (failDuringLoad)
        {
            ConvolverImpulse otherImpulse;
            fill(otherImpulse, other);
            const ScopedHeapFailure failure(true, true);
            convolver.loadImpulse(otherImpulse);
        }

        std::vector<const float*> pointers(2);
        for (int block = 0; block < 300; ++block)
        {
            SCOPED_TRACE("block " + std::to_string(block));
            const ScopedHeapFailure failure(block < 150, block < 150);
            for (int c = 0; c < 2; ++c)
                pointers[static_cast<std::size_t>(c)] =
                    input[static_cast<std::size_t>(c)].data() + block * 128;
            Channels outputs[2];
            PartitionedConvolver* const both[2] = {&convolver, &twin};
            for (int i = 0; i < 2; ++i)
            {
                both[i]->pushInput(pointers.data(), 128, 2);
                const int ready = both[i]->renderOutput(128);
                ASSERT_LE(ready, 128);
                const float* const* channels = both[i]->getOutputChannels();
                for (int c = 0; c < 2 && channels != nullptr; ++c)
                {
                    const float* first = channels[c];
                    outputs[i].push_back(first != nullptr ? std::vector<float>(first, first + ready)
                                                          : std::vector<float>());
                    for (const float sample : outputs[i].back())
                        ASSERT_TRUE(std::isfinite(sample));
                }
                both[i]->consumeOutput(ready);
            }
            ASSERT_EQ(outputs[0], outputs[1]);
        }
        convolver.loadImpulse(impulse);
        const Channels output = runBlocks(convolver,
                                          {std::vector<float>(input[0].begin(), input[0].begin() + 3000),
                                           std::vector<float>(input[1].begin(), input[1].begin() + 3000)},
                                          {128});
        EXPECT_EQ(output[0].size(), 3000u) << "a fresh load works again";
    }
}

TEST(HeapExhaustion, ImpulseThatCannotGrowIsEmptied)
{
    ConvolverImpulse impulse;
    impulse.setChannelCount(2);
    ASSERT_EQ(impulse.setSampleCount(100), 100);
    const ScopedHeapFailure failure(true, true);
    EXPECT_EQ(impulse.setSampleCount(100000), 0);
    EXPECT_EQ(impulse.getSampleCount(), 0);
    EXPECT_EQ(impulse.getChannel(1)->sizeBytes, 0);
}
} // namespace
