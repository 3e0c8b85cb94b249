// The immediate head of the partitioned convolver: every push's samples come out within the push,
// equal to a direct convolution with the head's taps, whatever the push sizes.
#include "dsp/ConvolverImpulse.h"
#include "dsp/ImmediateConvolver.h"
#include "support/ConvolverTestSignals.h"
#include "support/HeapCallProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace ConvolverTestSignals;

namespace
{
enum class Inputs
{
    independent,
    identical, // every channel carries channel 0's signal
    parting    // identical, except channel 1 in a stretch in the middle
};

struct ImmediateCase
{
    const char* name;
    int blockLength;
    int taps;            // taken from a longer impulse
    int channels;        // input channels, each convolved with impulse channel c % impulseChannels
    int impulseChannels; // 1: one impulse for all channels
    Inputs inputs;
    std::vector<int> pushes;  // repeated cyclically
    bool inputShared = false; // channel 0's input feeds every channel; the others carry other noise
};

void PrintTo(const ImmediateCase& test, std::ostream* os)
{
    *os << test.name;
}

Channels makeInputs(const ImmediateCase& test, int length)
{
    Channels input;
    for (int c = 0; c < test.channels; ++c)
        input.push_back(test.inputs == Inputs::independent || c == 0
                            ? noise(length, 40u + static_cast<unsigned>(c))
                            : input[0]);
    if (test.inputs == Inputs::parting && test.channels > 1)
    {
        const std::vector<float> other = noise(length, 77u);
        std::copy(other.begin() + length / 3, other.begin() + length / 2, input[1].begin() + length / 3);
    }
    return input;
}

// Pushes the input in the given sizes and collects what each push gives; every push must give
// exactly its own samples.
Channels runPushes(ImmediateConvolver& convolver, const Channels& input, const std::vector<int>& pushes)
{
    const int length = static_cast<int>(input[0].size());
    const int channelCount = static_cast<int>(input.size());
    Channels output(input.size());
    std::vector<const float*> pointers(input.size());
    for (int position = 0, p = 0; position < length; ++p)
    {
        const int count = std::min(pushes[static_cast<std::size_t>(p) % pushes.size()], length - position);
        for (int c = 0; c < channelCount; ++c)
            pointers[static_cast<std::size_t>(c)] = input[static_cast<std::size_t>(c)].data() + position;
        convolver.pushInput(pointers.data(), count, channelCount);
        for (int c = 0; c < channelCount; ++c)
        {
            EXPECT_EQ(convolver.pendingSamples(c), count) << "channel " << c << " at " << position;
            const float* samples = convolver.outputOf(c);
            if (samples == nullptr)
                return output;
            output[static_cast<std::size_t>(c)].insert(output[static_cast<std::size_t>(c)].end(), samples,
                                                       samples +
                                                           std::min(count, convolver.pendingSamples(c)));
        }
        convolver.consumeOutput(count);
        position += count;
    }
    return output;
}

// Single precision through transforms of up to 2 * 64 values and up to 8 partitions.
constexpr double relativeErrorBound = 2e-6;

void expectDirectConvolution(const Channels& output, const Channels& input, const Channels& impulse, int taps)
{
    for (std::size_t c = 0; c < output.size(); ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        std::vector<float> h = impulse[c % impulse.size()];
        h.resize(static_cast<std::size_t>(taps));
        std::vector<int> positions(output[c].size());
        for (std::size_t n = 0; n < positions.size(); ++n)
            positions[n] = static_cast<int>(n);
        ASSERT_EQ(output[c].size(), input[c].size());
        const Deviation deviation = compareWithDirect(output[c], input[c], h, positions);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak)
            << "worst at output " << deviation.worstPosition;
    }
}

class ImmediateAccuracy : public ::testing::TestWithParam<ImmediateCase>
{
};

TEST_P(ImmediateAccuracy, EveryPushGivesItsOwnSamplesOfTheDirectConvolution)
{
    const ImmediateCase& test = GetParam();
    Channels impulseChannels;
    for (int c = 0; c < test.impulseChannels; ++c)
        impulseChannels.push_back(decayingNoise(test.taps + 100, 10u + static_cast<unsigned>(c)));
    ConvolverImpulse impulse;
    fill(impulse, impulseChannels);

    ImmediateConvolver convolver;
    convolver.inputShared = test.inputShared;
    ASSERT_TRUE(convolver.loadImpulse(impulse, test.blockLength, test.taps));
    EXPECT_EQ(convolver.getLength(), test.taps);
    const int maxPush = *std::max_element(test.pushes.begin(), test.pushes.end());
    ASSERT_TRUE(convolver.prepareChannels(test.channels, maxPush));

    const Channels input = makeInputs(test, 12 * test.blockLength + 13);
    const Channels output = runPushes(convolver, input, test.pushes);
    const Channels heard = test.inputShared ? Channels(input.size(), input[0]) : input;
    expectDirectConvolution(output, heard, impulseChannels, test.taps);
}

// Push sizes equal to, smaller than, larger than and not dividing the block length.
const std::vector<int> varyingPushes{1, 64, 17, 100, 3, 64, 31, 130};

INSTANTIATE_TEST_SUITE_P(
    Cases, ImmediateAccuracy,
    ::testing::Values(
        ImmediateCase{"one_partition_whole_blocks", 64, 64, 1, 1, Inputs::independent, {64}},
        ImmediateCase{"packed_pair_varying", 64, 300, 2, 1, Inputs::independent, varyingPushes},
        ImmediateCase{"three_packed_channels", 32, 256, 3, 1, Inputs::independent, {24}},
        ImmediateCase{"shared_pair_whole_blocks", 64, 512, 2, 2, Inputs::identical, {64}},
        ImmediateCase{"shared_pair_varying", 64, 450, 4, 2, Inputs::identical, varyingPushes},
        ImmediateCase{"independent_pair_varying", 64, 400, 2, 2, Inputs::independent, varyingPushes},
        ImmediateCase{"pair_parting_and_rejoining", 64, 256, 2, 2, Inputs::parting, {64}},
        ImmediateCase{"pair_parting_mid_block", 64, 256, 2, 2, Inputs::parting, {48}},
        ImmediateCase{"three_impulse_channels", 32, 100, 4, 3, Inputs::identical, {40}},
        ImmediateCase{"short_impulse", 64, 5, 2, 2, Inputs::independent, {64}},
        ImmediateCase{"shared_input_four_channels", 64, 300, 4, 4, Inputs::independent, varyingPushes, true},
        ImmediateCase{"shared_input_three_channels", 32, 100, 3, 2, Inputs::independent, {32}, true}),
    [](const ::testing::TestParamInfo<ImmediateCase>& caseInfo) { return std::string(caseInfo.param.name); });

ConvolverImpulse& twoChannelImpulse(ConvolverImpulse& impulse, unsigned seed, int length)
{
    fill(impulse, {decayingNoise(length, seed), decayingNoise(length, seed + 1)});
    return impulse;
}

// After reset() and after a reload, the output is a fresh convolver's: nothing of the earlier
// input or impulse is left in the histories, the overlap tails or the block in progress.
TEST(ImmediateConvolver, ResetAndReloadForgetTheEarlierInput)
{
    ConvolverImpulse first;
    ConvolverImpulse second;
    twoChannelImpulse(first, 3u, 200);
    twoChannelImpulse(second, 5u, 300);
    const Channels earlier = {noise(1000, 1u), noise(1000, 2u)};
    const Channels later = {noise(800, 6u), noise(800, 6u)};

    ImmediateConvolver fresh;
    ASSERT_TRUE(fresh.loadImpulse(second, 64, 300));
    const Channels expected = runPushes(fresh, later, {64});

    ImmediateConvolver reused;
    ASSERT_TRUE(reused.loadImpulse(second, 64, 300));
    runPushes(reused, earlier, {50}); // ends inside a block
    reused.reset();
    EXPECT_EQ(runPushes(reused, later, {64}), expected);

    ImmediateConvolver reloaded;
    ASSERT_TRUE(reloaded.loadImpulse(first, 32, 200));
    runPushes(reloaded, earlier, {50});
    ASSERT_TRUE(reloaded.loadImpulse(second, 64, 300));
    EXPECT_EQ(runPushes(reloaded, later, {64}), expected);
}

TEST(ImmediateConvolver, PushesWithinThePreparedSizeAllocateNothing)
{
    ConvolverImpulse impulse;
    twoChannelImpulse(impulse, 8u, 1000);
    ImmediateConvolver convolver;
    ASSERT_TRUE(convolver.loadImpulse(impulse, 256, 1000));
    ASSERT_TRUE(convolver.prepareChannels(2, 300));
    const Channels input = {noise(6000, 1u), noise(6000, 2u)};

    const HeapCallCounter counter;
    runPushes(convolver, input, {256, 300, 1, 255});
    convolver.reset();
    runPushes(convolver, input, {256});
    EXPECT_EQ(counter.sinceStart().total(), 0);
}

TEST(ImmediateConvolver, RejectsBlockLengthsThatAreNoPowerOfTwo)
{
    ConvolverImpulse impulse;
    twoChannelImpulse(impulse, 8u, 100);
    ImmediateConvolver convolver;
    for (const int blockLength : {0, -64, 48, 32768})
        EXPECT_FALSE(convolver.loadImpulse(impulse, blockLength, 100)) << blockLength;
    EXPECT_EQ(convolver.getBlockLength(), 0);
}
} // namespace
