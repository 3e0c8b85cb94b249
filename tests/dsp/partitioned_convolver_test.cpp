#include "dsp/ConvolverImpulse.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/SampleBuffers.h"
#include "support/ConvolverTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace ConvolverTestSignals;

namespace
{
// ---------------------------------------------------------------------------------------------
// How an impulse is cut into pieces.

struct ExpectedPiece
{
    int offset;
    int length;     // samples of the segment
    int fftSize;    // 0: time-domain
    int partitions; // FFT pieces only
    int staggering; // zeros fed ahead of the input at the first push
};

struct PieceTableCase
{
    int impulseLength;
    std::vector<ExpectedPiece> pieces; // after the immediate head, if there is one
    int maxBlockSize = 32;
    int headBlockLength = 0; // immediate head; 0: none
    int headLength = 0;
};

void PrintTo(const PieceTableCase& test, std::ostream* os)
{
    *os << test.impulseLength << " samples, blocks up to " << test.maxBlockSize;
}

class PieceTable : public ::testing::TestWithParam<PieceTableCase>
{
};

TEST_P(PieceTable, CutsTheImpulseIntoGrowingPieces)
{
    const PieceTableCase& expected = GetParam();
    ConvolverImpulse impulse;
    impulse.setSampleCount(expected.impulseLength);
    PartitionedConvolver convolver;
    convolver.setMaxBlockSize(expected.maxBlockSize);
    EXPECT_EQ(convolver.loadImpulse(impulse), 0);
    EXPECT_EQ(convolver.getLatency(), 0);

    ASSERT_EQ(convolver.hasImmediateHead(), expected.headBlockLength > 0);
    if (convolver.hasImmediateHead())
    {
        EXPECT_EQ(convolver.head->getBlockLength(), expected.headBlockLength);
        EXPECT_EQ(convolver.head->getLength(), expected.headLength);
    }
    ASSERT_EQ(convolver.pieces.size(), static_cast<int>(expected.pieces.size()));
    const float silence[1] = {0.0f};
    const float* channels[1] = {silence};
    convolver.pushInput(channels, 1, 1);
    for (int i = 0; i < convolver.pieces.size(); ++i)
    {
        SCOPED_TRACE("piece " + std::to_string(i));
        const UniformConvolver& piece = *convolver.pieces[i];
        const ExpectedPiece& want = expected.pieces[static_cast<std::size_t>(i)];
        EXPECT_EQ(piece.delay, want.offset);
        EXPECT_EQ(piece.impulseLength, want.length);
        EXPECT_EQ(piece.fftSize, want.fftSize);
        EXPECT_EQ(piece.pendingSilence, want.staggering);
        if (want.fftSize > 0)
        {
            // A piece of blocks up to the block size (64 at least) may start at its block length;
            // any other starts at twice its block length at least, which gives it a block period
            // to spread each block's work over.
            const bool whole = piece.fftSize / 2 <= std::max(expected.maxBlockSize, 64);
            EXPECT_GE(want.offset, piece.fftSize / (whole ? 2 : 1));
            EXPECT_EQ(piece.spreadsWork(), want.offset >= piece.fftSize);
            EXPECT_EQ(piece.spectra[0]->partitionFlags.sizeBytes, want.partitions);
        }
        else
        {
            EXPECT_EQ(piece.spectra[0]->spectrum.count<float>(), want.length);
        }
    }
}

// {offset, length, fftSize, partitions, staggering}
INSTANTIATE_TEST_SUITE_P(
    ImpulseLengths, PieceTable,
    ::testing::Values(
        PieceTableCase{0, {{0, 0, 0, 0, 0}}}, PieceTableCase{100, {{0, 100, 0, 0, 0}}},
        PieceTableCase{128, {{0, 128, 0, 0, 0}}},
        PieceTableCase{129, {{0, 64, 0, 0, 0}, {64, 65, 128, 2, 0}}},
        PieceTableCase{960, {{0, 64, 0, 0, 0}, {64, 896, 128, 14, 0}}},
        PieceTableCase{961, {{0, 64, 0, 0, 0}, {64, 448, 128, 7, 16}, {512, 449, 512, 2, 0}}},
        PieceTableCase{20000,
                       {{0, 64, 0, 0, 0},
                        {64, 448, 128, 7, 16},
                        {512, 1536, 512, 6, 64},
                        {2048, 6144, 2048, 6, 256},
                        {8192, 11808, 8192, 3, 0}}},
        PieceTableCase{57344,
                       {{0, 64, 0, 0, 0},
                        {64, 448, 128, 7, 16},
                        {512, 1536, 512, 6, 64},
                        {2048, 6144, 2048, 6, 256},
                        {8192, 49152, 8192, 12, 0}}},
        PieceTableCase{57345,
                       {{0, 64, 0, 0, 0},
                        {64, 448, 128, 7, 16},
                        {512, 1536, 512, 6, 64},
                        {2048, 6144, 2048, 6, 256},
                        {8192, 24576, 8192, 6, 1024},
                        {32768, 24577, 32768, 2, 0}}},
        PieceTableCase{144000,
                       {{0, 64, 0, 0, 0},
                        {64, 448, 128, 7, 16},
                        {512, 1536, 512, 6, 64},
                        {2048, 6144, 2048, 6, 256},
                        {8192, 24576, 8192, 6, 1024},
                        {32768, 111232, 32768, 7, 0}}},
        // From blocks of 64 on, an immediate head of 16 partitions of the block length (rounded up
        // to a power of two) replaces the time-domain head and the small pieces; the pieces after
        // it take twelve blocks each.
        PieceTableCase{20000, {{1024, 6144, 1024, 12, 128}, {7168, 12832, 4096, 7, 0}}, 64, 64, 1024},
        PieceTableCase{
            144000,
            {{1024, 6144, 1024, 12, 128}, {7168, 24576, 4096, 12, 512}, {31744, 112256, 16384, 14, 0}},
            64,
            64,
            1024},
        PieceTableCase{33000, {{4096, 28904, 4096, 15, 0}}, 256, 256, 4096},
        PieceTableCase{33000, {{8192, 24808, 8192, 7, 0}}, 512, 512, 8192},
        PieceTableCase{33000, {{16384, 16616, 16384, 3, 0}}, 1000, 1024, 16384},
        PieceTableCase{100000, {{4096, 24576, 4096, 12, 512}, {28672, 71328, 16384, 9, 0}}, 256, 256, 4096},
        PieceTableCase{48000, {}, 4096, 4096, 48000},
        // An empty impulse keeps the time-domain head: it passes the input through.
        PieceTableCase{0, {{0, 0, 0, 0, 0}}, 64}, PieceTableCase{0, {{0, 0, 0, 0, 0}}, 512}));

// ---------------------------------------------------------------------------------------------
// The output against a direct double-precision convolution.

enum class ImpulseChannels
{
    identical, // one shared spectrum, input channels packed in pairs
    differing  // spectra pair neighbouring impulse channels
};

enum class InputChannels
{
    independent,
    identical,      // every channel carries channel 0's signal: blocks are shared
    partlyIdentical // identical except in some stretches, with silent gaps in all channels
};

struct AccuracyCase
{
    const char* name;
    int impulseLength;
    int channels;
    ImpulseChannels impulseKind;
    InputChannels inputKind;
    std::vector<int> blockSizes; // repeated cyclically
};

// Single-precision error bound, relative to the peak of the exact output. Every value that enters a
// transform is rounded to float (relative error eps = 2^-24, about 6e-8), each of the up to 15
// radix stages of a size-32768 transform adds rounding of that order, the impulse spectra carry the
// same error, and the products of up to nine partitions and six pieces are summed in single
// precision. For noise through a decaying impulse this gives errors of a few eps times log2(N)
// relative to the output's peak (measured: at most 3e-7 over the cases below); 2e-6, about
// 2 * eps * log2(32768), keeps a margin of several times while any wrong sample, block, partition
// or piece shows up as an error of the order of the output itself (the quietest partitions, at the
// end of a 60 dB decay, still contribute about 1e-3 of the peak).
constexpr double relativeErrorBound = 2e-6;

Channels makeImpulse(const AccuracyCase& test)
{
    Channels impulse;
    for (int c = 0; c < test.channels; ++c)
    {
        const unsigned seed =
            test.impulseKind == ImpulseChannels::identical ? 100u : 100u + static_cast<unsigned>(c);
        impulse.push_back(decayingNoise(test.impulseLength, seed));
    }
    return impulse;
}

Channels makeInput(const AccuracyCase& test, int length)
{
    Channels input;
    for (int c = 0; c < test.channels; ++c)
    {
        const bool own = test.inputKind == InputChannels::independent || c == 0;
        input.push_back(own ? noise(length, 7u + static_cast<unsigned>(c)) : input[0]);
    }
    if (test.inputKind == InputChannels::partlyIdentical)
    {
        // Channel 1 gets its own signal in a stretch; every channel falls silent in another.
        const std::vector<float> other = noise(length, 99u);
        for (int n = length / 5; n < 2 * length / 5; ++n)
            if (test.channels > 1)
                input[1][static_cast<std::size_t>(n)] = other[static_cast<std::size_t>(n)];
        for (auto& channel : input)
            std::fill(channel.begin() + 3 * length / 5, channel.begin() + 4 * length / 5, 0.0f);
    }
    return input;
}

// Output positions to check: every position up to 2048 and around the end of the impulse, and a
// sparse sample elsewhere, so that long impulses stay quick to check.
std::vector<int> positionsToCheck(int impulseLength, int outputLength)
{
    std::vector<int> positions;
    const double costPerPosition = std::max(impulseLength, 1);
    const int stride = std::max(1, static_cast<int>(costPerPosition * outputLength / 3.0e7));
    for (int n = 0; n < outputLength; ++n)
    {
        const bool early = n < 2048;
        const bool nearEnd = std::abs(n - impulseLength) < 64;
        if (early || nearEnd || n % stride == 0)
            positions.push_back(n);
    }
    return positions;
}

void PrintTo(const AccuracyCase& test, std::ostream* os)
{
    *os << test.name;
}

enum class LoadPath
{
    direct, // loadImpulse alone on a new convolver
    staged  // prepareImpulse, then loadImpulse, on a convolver whose earlier pieces are reused
};

class ConvolverAccuracy : public ::testing::TestWithParam<std::tuple<AccuracyCase, LoadPath>>
{
};

// Runs two other responses (of another length and channel count) through the convolver, so that
// the next staging reuses pieces that have been in use.
void useWithOtherResponses(PartitionedConvolver& convolver, int channels)
{
    const int otherChannels = channels % 4 + 1;
    for (const int length : {50000, 700})
    {
        Channels other;
        for (int c = 0; c < otherChannels; ++c)
            other.push_back(decayingNoise(length, 300u + static_cast<unsigned>(c)));
        ConvolverImpulse impulse;
        fill(impulse, other);
        convolver.loadImpulse(impulse);
        runBlocks(convolver, Channels(static_cast<std::size_t>(otherChannels), noise(1500, 9u)), {100});
    }
}

TEST_P(ConvolverAccuracy, MatchesDirectConvolutionFromTheFirstSample)
{
    const AccuracyCase& test = std::get<0>(GetParam());
    const Channels impulseChannels = makeImpulse(test);
    const int inputLength = std::max(test.impulseLength + 2000, 3000);
    const Channels input = makeInput(test, inputLength);

    ConvolverImpulse impulse;
    fill(impulse, impulseChannels);
    PartitionedConvolver convolver;
    if (std::get<1>(GetParam()) == LoadPath::staged)
    {
        useWithOtherResponses(convolver, test.channels);
        convolver.setMaxBlockSize(*std::max_element(test.blockSizes.begin(), test.blockSizes.end()));
        ASSERT_TRUE(convolver.prepareImpulse(impulse));
    }
    ASSERT_EQ(convolver.loadImpulse(impulse), 0);

    const Channels output = runBlocks(convolver, input, test.blockSizes);
    const std::vector<int> positions = positionsToCheck(test.impulseLength, inputLength);
    for (int c = 0; c < test.channels; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        const auto& h =
            test.impulseLength > 0 ? impulseChannels[static_cast<std::size_t>(c)] : std::vector<float>{};
        // An empty impulse passes the input through unchanged.
        const auto& reference = test.impulseLength > 0 ? h : std::vector<float>{1.0f};
        const Deviation deviation = compareWithDirect(
            output[static_cast<std::size_t>(c)], input[static_cast<std::size_t>(c)], reference, positions);
        ASSERT_GT(deviation.peak, 0.0);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak)
            << "worst at output " << deviation.worstPosition << ", peak " << deviation.peak;
    }
}

const std::vector<int> varyingBlocks{1, 64, 17, 500, 3, 128, 1024, 31, 256, 5, 2047};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolverAccuracy,
    ::testing::Combine(
        ::testing::Values(
            AccuracyCase{
                "empty_passes_input", 0, 2, ImpulseChannels::differing, InputChannels::independent, {64}},
            AccuracyCase{"len1_block1", 1, 1, ImpulseChannels::identical, InputChannels::independent, {1}},
            AccuracyCase{
                "len64_block7_4ch", 64, 4, ImpulseChannels::differing, InputChannels::independent, {7}},
            AccuracyCase{
                "len100_block1_shared", 100, 2, ImpulseChannels::differing, InputChannels::identical, {1}},
            AccuracyCase{
                "len128_block1000", 128, 4, ImpulseChannels::identical, InputChannels::independent, {1000}},
            AccuracyCase{
                "len129_block1_packed", 129, 2, ImpulseChannels::identical, InputChannels::independent, {1}},
            AccuracyCase{
                "len640_block64_shared", 640, 4, ImpulseChannels::differing, InputChannels::identical, {64}},
            AccuracyCase{"len641_block7_partly",
                         641,
                         2,
                         ImpulseChannels::differing,
                         InputChannels::partlyIdentical,
                         {7}},
            AccuracyCase{
                "len2560_block1", 2560, 1, ImpulseChannels::identical, InputChannels::independent, {1}},
            AccuracyCase{"len2561_varying_packed", 2561, 4, ImpulseChannels::identical,
                         InputChannels::partlyIdentical, varyingBlocks},
            AccuracyCase{"len10240_block256_shared",
                         10240,
                         2,
                         ImpulseChannels::differing,
                         InputChannels::identical,
                         {256}},
            AccuracyCase{
                "len10241_block7", 10241, 2, ImpulseChannels::differing, InputChannels::independent, {7}},
            AccuracyCase{"len40960_varying_partly", 40960, 2, ImpulseChannels::differing,
                         InputChannels::partlyIdentical, varyingBlocks},
            AccuracyCase{"len40961_block64_packed",
                         40961,
                         2,
                         ImpulseChannels::identical,
                         InputChannels::independent,
                         {64}},
            AccuracyCase{"len144000_block1000_shared",
                         144000,
                         4,
                         ImpulseChannels::differing,
                         InputChannels::identical,
                         {1000}},
            AccuracyCase{"len144000_varying_mono", 144000, 1, ImpulseChannels::identical,
                         InputChannels::independent, varyingBlocks}),
        ::testing::Values(LoadPath::direct, LoadPath::staged)),
    [](const ::testing::TestParamInfo<std::tuple<AccuracyCase, LoadPath>>& caseInfo)
    {
        return std::string(std::get<0>(caseInfo.param).name) +
               (std::get<1>(caseInfo.param) == LoadPath::staged ? "_staged" : "");
    });

// ---------------------------------------------------------------------------------------------
// Special inputs, reloads and the queue operations.

// A convolver loaded with a decaying two-channel impulse of the given length.
struct LoadedConvolver
{
    explicit LoadedConvolver(int length, unsigned seed = 5u)
        : h{decayingNoise(length, seed), decayingNoise(length, seed + 1)}
    {
        fill(impulse, h);
        convolver.loadImpulse(impulse);
    }

    Channels h;
    ConvolverImpulse impulse;
    PartitionedConvolver convolver;
};

// ---------------------------------------------------------------------------------------------
// Shared input: one input for every channel, kept once.

struct SharedInputCase
{
    const char* name;
    int impulseLength;
    int channels;
    int distinctChannels; // impulse channel c is channel c % distinctChannels' response
    std::vector<int> blockSizes;
};

void PrintTo(const SharedInputCase& test, std::ostream* os)
{
    *os << test.name;
}

class SharedInput : public ::testing::TestWithParam<SharedInputCase>
{
};

// A convolver told that its channels share one input reads channel 0 only and gives what a
// convolver fed channel 0 in every channel gives, within rounding (the other convolver puts two
// channels' inputs into one transform). Only channel 0 keeps an input history.
TEST_P(SharedInput, GivesWhatEveryChannelFedTheSameInputGives)
{
    const SharedInputCase& test = GetParam();
    Channels impulseChannels;
    for (int c = 0; c < test.channels; ++c)
        impulseChannels.push_back(
            decayingNoise(test.impulseLength, 40u + static_cast<unsigned>(c % test.distinctChannels)));
    // Even responses fall silent after a third: their spectra's later partitions hold the
    // imaginary part alone, which the products must not skip.
    for (int c = 0; c < test.channels; ++c)
        if (test.distinctChannels > 1 && c % test.distinctChannels % 2 == 0)
            std::fill(impulseChannels[static_cast<std::size_t>(c)].begin() + test.impulseLength / 3,
                      impulseChannels[static_cast<std::size_t>(c)].end(), 0.0f);
    ConvolverImpulse impulse;
    fill(impulse, impulseChannels);

    const int length = test.impulseLength + 3000;
    const Channels sameInput(static_cast<std::size_t>(test.channels), noise(length, 3u));
    Channels otherChannels = sameInput;
    for (int c = 1; c < test.channels; ++c)
        otherChannels[static_cast<std::size_t>(c)] = noise(length, 60u + static_cast<unsigned>(c));

    PartitionedConvolver separate;
    PartitionedConvolver shared;
    shared.setInputShared(true);
    for (PartitionedConvolver* convolver : {&separate, &shared})
    {
        convolver->setMaxBlockSize(*std::max_element(test.blockSizes.begin(), test.blockSizes.end()));
        ASSERT_EQ(convolver->loadImpulse(impulse), 0);
    }
    const Channels expected = runBlocks(separate, sameInput, test.blockSizes);
    const Channels output = runBlocks(shared, otherChannels, test.blockSizes);

    for (int c = 0; c < test.channels; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        const auto& want = expected[static_cast<std::size_t>(c)];
        const auto& got = output[static_cast<std::size_t>(c)];
        ASSERT_EQ(got.size(), want.size());
        double peak = 0.0;
        for (float sample : want)
            peak = std::max(peak, std::fabs(static_cast<double>(sample)));
        ASSERT_GT(peak, 0.0);
        for (std::size_t n = 0; n < want.size(); ++n)
            ASSERT_NEAR(got[n], want[n], relativeErrorBound * peak) << "at " << n;
    }
    for (int i = 0; i < shared.pieces.size(); ++i)
        for (int c = 1; c < shared.pieces[i]->channelStates.size(); ++c)
        {
            const UniformConvolver::ChannelState& state = *shared.pieces[i]->channelStates[c];
            EXPECT_EQ(state.spectrumHistory.sizeBytes, 0) << "piece " << i << ", channel " << c;
            EXPECT_EQ(state.history.sizeBytes, 0) << "piece " << i << ", channel " << c;
            EXPECT_EQ(state.inputQueue.freeBlocks.size() + state.inputQueue.blocks.size(), 0);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedInput,
                         ::testing::Values(SharedInputCase{"head_only", 100, 2, 2, {7}},
                                           SharedInputCase{"binaural_block64", 20000, 2, 2, {64}},
                                           SharedInputCase{"ambisonic_varying", 20000, 4, 4, varyingBlocks},
                                           SharedInputCase{"three_responses_for_four", 5000, 4, 3, {100}},
                                           SharedInputCase{"one_response_for_two", 5000, 2, 1, {64}},
                                           SharedInputCase{"mono_block256", 40961, 1, 1, {256}}),
                         [](const ::testing::TestParamInfo<SharedInputCase>& caseInfo)
                         { return std::string(caseInfo.param.name); });

TEST(PartitionedConvolver, SilenceGivesExactSilence)
{
    LoadedConvolver loaded(5000);
    const Channels input(2, std::vector<float>(12000, 0.0f));
    const Channels output = runBlocks(loaded.convolver, input, {256});
    for (const auto& channel : output)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST(PartitionedConvolver, DenormalInputStaysNegligibleAndFinite)
{
    LoadedConvolver loaded(5000);
    Channels input = {noise(12000, 3u, 1e-39f), noise(12000, 4u, std::numeric_limits<float>::denorm_min())};
    const Channels output = runBlocks(loaded.convolver, input, {100});
    for (const auto& channel : output)
        for (float sample : channel)
        {
            ASSERT_TRUE(std::isfinite(sample));
            ASSERT_LE(std::fabs(sample), 1e-36f);
        }
}

struct BadSampleCase
{
    const char* name;
    float value;
};

void PrintTo(const BadSampleCase& test, std::ostream* os)
{
    *os << test.name;
}

class NonFiniteInput : public ::testing::TestWithParam<BadSampleCase>
{
};

// The time-domain head sums what it is given, so a non-finite sample reaches the output for as many
// samples as the head has taps; the FFT pieces take it as 0, so it leaves no trace in their history
// and the output is the convolution with that sample zeroed from then on.
TEST_P(NonFiniteInput, AffectsOnlyTheHeadsReach)
{
    constexpr int length = 12000;
    constexpr int badPosition = 3000;
    constexpr int headTaps = 64;
    LoadedConvolver loaded(5000);
    Channels input = {noise(length, 3u), noise(length, 4u)};
    input[0][badPosition] = GetParam().value;
    const Channels output = runBlocks(loaded.convolver, input, {128});

    Channels cleaned = input;
    cleaned[0][badPosition] = 0.0f;
    std::vector<int> positions;
    for (int n = 0; n < length; n += (n < 5000 ? 1 : 7))
        if (n < badPosition || n >= badPosition + headTaps)
            positions.push_back(n);
    for (int c = 0; c < 2; ++c)
    {
        const Deviation deviation =
            compareWithDirect(output[static_cast<std::size_t>(c)], cleaned[static_cast<std::size_t>(c)],
                              loaded.h[static_cast<std::size_t>(c)], positions);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, NonFiniteInput,
                         ::testing::Values(BadSampleCase{"infinity", std::numeric_limits<float>::infinity()},
                                           BadSampleCase{"minus_infinity",
                                                         -std::numeric_limits<float>::infinity()},
                                           BadSampleCase{"nan", std::numeric_limits<float>::quiet_NaN()}),
                         [](const ::testing::TestParamInfo<BadSampleCase>& caseInfo)
                         { return std::string(caseInfo.param.name); });

TEST(PartitionedConvolver, ReloadKeepsPendingOutputAndForgetsOldInput)
{
    constexpr int firstBlock = 700;
    LoadedConvolver loaded(3000, 11u);
    const std::vector<float> oldInput = noise(firstBlock, 21u);
    const float* oldChannels[2] = {oldInput.data(), oldInput.data()};
    loaded.convolver.pushInput(oldChannels, firstBlock, 2);
    ASSERT_EQ(loaded.convolver.renderOutput(firstBlock), firstBlock);
    loaded.convolver.consumeOutput(200); // 500 samples of the old impulse still pending

    const Channels newImpulse = {decayingNoise(1500, 31u), decayingNoise(1500, 32u)};
    ConvolverImpulse impulse;
    fill(impulse, newImpulse);
    ASSERT_EQ(loaded.convolver.loadImpulse(impulse), 0);

    const Channels newInput = {noise(4000, 41u), noise(4000, 42u)};
    const Channels output = runBlocks(loaded.convolver, newInput, {250});

    // The queue first delivers the 500 pending samples, rendered before the load...
    for (int c = 0; c < 2; ++c)
    {
        std::vector<int> pendingPositions;
        for (int n = 200; n < firstBlock; ++n)
            pendingPositions.push_back(n);
        std::vector<float> pendingOutput(200, 0.0f);
        pendingOutput.insert(pendingOutput.end(), output[static_cast<std::size_t>(c)].begin(),
                             output[static_cast<std::size_t>(c)].begin() + 500);
        const Deviation old = compareWithDirect(pendingOutput, oldInput,
                                                loaded.h[static_cast<std::size_t>(c)], pendingPositions);
        EXPECT_LE(old.largestError, relativeErrorBound * old.peak) << "channel " << c;
    }
    // ...and after them the new impulse applied to the new input alone, from its first sample.
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> fresh(output[static_cast<std::size_t>(c)].begin() + 500,
                                       output[static_cast<std::size_t>(c)].end());
        std::vector<int> positions;
        for (int n = 0; n < static_cast<int>(fresh.size()); ++n)
            positions.push_back(n);
        const Deviation deviation = compareWithDirect(fresh, newInput[static_cast<std::size_t>(c)],
                                                      newImpulse[static_cast<std::size_t>(c)], positions);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak) << "channel " << c;
    }
}

TEST(PartitionedConvolver, ResetForgetsEverythingAndStartsOver)
{
    LoadedConvolver loaded(20000, 13u);
    const Channels before = {noise(30000, 1u), noise(30000, 2u)};
    runBlocks(loaded.convolver, before, {333});
    loaded.convolver.pushInput(nullptr, 100, 2); // leave something pending
    loaded.convolver.reset();
    EXPECT_EQ(loaded.convolver.renderOutput(64), 0) << "nothing pending after a reset";

    const Channels after = {noise(25000, 3u), noise(25000, 4u)};
    const Channels output = runBlocks(loaded.convolver, after, {64});
    const std::vector<int> positions = positionsToCheck(20000, 25000);
    for (int c = 0; c < 2; ++c)
    {
        const Deviation deviation =
            compareWithDirect(output[static_cast<std::size_t>(c)], after[static_cast<std::size_t>(c)],
                              loaded.h[static_cast<std::size_t>(c)], positions);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak) << "channel " << c;
    }
}

TEST(PartitionedConvolver, SingleTapImpulsesDelayExactly)
{
    for (const int tap : {0, 5000})
    {
        SCOPED_TRACE("tap at " + std::to_string(tap));
        ConvolverImpulse impulse;
        impulse.setSampleCount(20000);
        impulse.getChannel(0)->as<float>()[tap] = 1.0f;
        PartitionedConvolver convolver;
        convolver.loadImpulse(impulse);

        const Channels input = {noise(15000, 8u)};
        const Channels output = runBlocks(convolver, input, {97});
        for (int n = 0; n < 15000; ++n)
        {
            const float expected = n >= tap ? input[0][static_cast<std::size_t>(n - tap)] : 0.0f;
            ASSERT_NEAR(output[0][static_cast<std::size_t>(n)], expected, 1e-6f) << "at " << n;
        }
    }
}

TEST(PartitionedConvolver, UnloadedConvolverRendersSilence)
{
    PartitionedConvolver convolver;
    EXPECT_EQ(convolver.getLatency(), 0);
    EXPECT_EQ(convolver.queues.size(), 2);
    const Channels input = {noise(300, 1u), noise(300, 2u)};
    const Channels output = runBlocks(convolver, input, {100});
    for (const auto& channel : output)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST(PartitionedConvolver, RenderingBeforeThePushGivesTheEarlierOutput)
{
    LoadedConvolver loaded(3000);
    EXPECT_EQ(loaded.convolver.renderOutput(64), 0) << "the head has no output before a push";

    const Channels input = {noise(64, 1u), noise(64, 2u)};
    const float* channels[2] = {input[0].data(), input[1].data()};
    loaded.convolver.pushInput(channels, 64, 2);
    EXPECT_EQ(loaded.convolver.renderOutput(128), 64) << "at most what the pushes produced";
    EXPECT_EQ(loaded.convolver.renderOutput(32), 32);
}

// The room engine renders before it pushes: every block then carries the convolution of the
// block before it.
TEST(PartitionedConvolver, RenderingBeforePushingDeliversOneBlockLate)
{
    constexpr int blockSize = 256;
    constexpr int length = 30000;
    LoadedConvolver loaded(20000, 17u);
    const Channels input = {noise(length, 51u), noise(length, 51u)}; // a mono source on two channels
    Channels output(2);
    for (int position = 0; position < length; position += blockSize)
    {
        const int ready = loaded.convolver.renderOutput(blockSize);
        ASSERT_EQ(ready, position == 0 ? 0 : blockSize);
        const float* const* outputs = loaded.convolver.getOutputChannels();
        for (int c = 0; c < 2 && ready > 0; ++c)
            output[static_cast<std::size_t>(c)].insert(output[static_cast<std::size_t>(c)].end(), outputs[c],
                                                       outputs[c] + ready);
        loaded.convolver.consumeOutput(ready);
        const float* channels[2] = {input[0].data() + position, input[1].data() + position};
        loaded.convolver.pushInput(channels, std::min(blockSize, length - position), 2);
    }
    const std::vector<int> positions = positionsToCheck(20000, static_cast<int>(output[0].size()));
    for (int c = 0; c < 2; ++c)
    {
        const Deviation deviation =
            compareWithDirect(output[static_cast<std::size_t>(c)], input[static_cast<std::size_t>(c)],
                              loaded.h[static_cast<std::size_t>(c)], positions);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak) << "channel " << c;
    }
}

TEST(PartitionedConvolver, ConsumeMovesEveryQueueAlike)
{
    LoadedConvolver loaded(1000);
    loaded.convolver.pushInput(nullptr, 100, 2);
    ASSERT_EQ(loaded.convolver.renderOutput(100), 100);
    loaded.convolver.consumeOutput(30);
    const float* const* outputs = loaded.convolver.getOutputChannels();
    ASSERT_NE(outputs, nullptr);
    EXPECT_EQ(outputs[0], loaded.convolver.queues[0]->samples.as<float>() + 30);
    EXPECT_EQ(outputs[1], loaded.convolver.queues[1]->samples.as<float>() + 30);

    loaded.convolver.consumeOutput(1000);
    outputs = loaded.convolver.getOutputChannels();
    EXPECT_EQ(outputs[0], nullptr);
    EXPECT_EQ(outputs[1], nullptr);
    EXPECT_EQ(loaded.convolver.renderOutput(10), 0);
}

TEST(PartitionedConvolver, QueuesFollowTheChannelCount)
{
    LoadedConvolver loaded(3000);
    loaded.convolver.pushInput(nullptr, 64, 4);
    EXPECT_EQ(loaded.convolver.queues.size(), 4);
    EXPECT_EQ(loaded.convolver.renderOutput(64), 64);
    loaded.convolver.consumeOutput(64);
    loaded.convolver.pushInput(nullptr, 64, 1);
    EXPECT_EQ(loaded.convolver.queues.size(), 1);
    EXPECT_EQ(loaded.convolver.renderOutput(64), 64);
}

// A channel that joins while the others still hold unrendered or unread output starts with
// silence aligned to them: every queue then delivers its own channel's convolution, with the
// joining channel's input taken as silence up to its first push.
struct JoiningChannelStep
{
    int pushSamples;
    int pushChannels;
    int render; // 0: no render after this push
};

struct JoiningChannelCase
{
    const char* name;
    int impulseLength;
    std::vector<JoiningChannelStep> steps;
    // Samples of channel 0 that follow the plain convolution. Adding a channel restarts the FFT
    // pieces' histories, so channel 0 loses the tail of the blocks they had already transformed.
    int channel0Exact;
};

void PrintTo(const JoiningChannelCase& test, std::ostream* os)
{
    *os << test.name;
}

class JoiningChannel : public ::testing::TestWithParam<JoiningChannelCase>
{
};

TEST_P(JoiningChannel, StartsWithSilenceAlignedToTheOthers)
{
    const JoiningChannelCase& test = GetParam();
    const Channels h = {decayingNoise(test.impulseLength, 61u), decayingNoise(test.impulseLength, 62u)};
    ConvolverImpulse impulse;
    fill(impulse, h);
    PartitionedConvolver convolver;
    convolver.loadImpulse(impulse);

    // Every channel's input on one time line; a channel not yet pushed holds zeros.
    Channels input(2);
    int elapsed = 0;
    unsigned seed = 70u;
    for (const JoiningChannelStep& step : test.steps)
    {
        std::vector<const float*> pointers;
        for (int c = 0; c < step.pushChannels; ++c)
        {
            auto& channel = input[static_cast<std::size_t>(c)];
            channel.resize(static_cast<std::size_t>(elapsed), 0.0f);
            const std::vector<float> block = noise(step.pushSamples, seed++);
            channel.insert(channel.end(), block.begin(), block.end());
            pointers.push_back(channel.data() + elapsed);
        }
        convolver.pushInput(pointers.data(), step.pushSamples, step.pushChannels);
        elapsed += step.pushSamples;
        if (step.render > 0)
        {
            ASSERT_EQ(convolver.renderOutput(step.render), step.render);
        }
    }

    ASSERT_EQ(convolver.queues.size(), 2);
    const float* const* outputs = convolver.getOutputChannels();
    ASSERT_NE(outputs, nullptr);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        const PartitionedConvolver::OutputQueue& queue = *convolver.queues[c];
        ASSERT_EQ(SampleBuffers::pending(queue.samples, queue.readPosition), elapsed);
        ASSERT_NE(outputs[c], nullptr);
        const std::vector<float> output(outputs[c], outputs[c] + elapsed);
        std::vector<int> positions;
        for (int n = 0; n < (c == 0 ? test.channel0Exact : elapsed); ++n)
            positions.push_back(n);
        const Deviation deviation = compareWithDirect(output, input[static_cast<std::size_t>(c)],
                                                      h[static_cast<std::size_t>(c)], positions);
        ASSERT_GT(deviation.peak, 0.0);
        EXPECT_LE(deviation.largestError, relativeErrorBound * deviation.peak)
            << "worst at output " << deviation.worstPosition << ", peak " << deviation.peak;
    }
}

// {push samples, push channels, render}
INSTANTIATE_TEST_SUITE_P(
    Sequences, JoiningChannel,
    ::testing::Values(
        JoiningChannelCase{"unrendered_head_only", 100, {{5000, 1, 0}, {1, 2, 5001}}, 5001},
        JoiningChannelCase{"unrendered_with_fft_pieces", 3000, {{5000, 1, 0}, {1, 2, 5001}}, 5001},
        JoiningChannelCase{"unread_head_only", 100, {{300, 1, 200}, {100, 2, 200}}, 400},
        JoiningChannelCase{"unread_with_fft_pieces", 3000, {{300, 1, 200}, {100, 2, 200}}, 200}),
    [](const ::testing::TestParamInfo<JoiningChannelCase>& caseInfo)
    { return std::string(caseInfo.param.name); });

TEST(ConvolverImpulse, ChannelAndSampleCounts)
{
    ConvolverImpulse impulse;
    EXPECT_EQ(impulse.sampleRate, 44100.0);
    EXPECT_EQ(impulse.getChannelCount(), 1);
    EXPECT_EQ(impulse.getSampleCount(), 0);

    impulse.setChannelCount(0);
    EXPECT_EQ(impulse.getChannelCount(), 1);

    ASSERT_EQ(impulse.setSampleCount(300), 300);
    impulse.getChannel(0)->as<float>()[299] = 2.0f;
    impulse.setChannelCount(4);
    ASSERT_EQ(impulse.getChannelCount(), 4);
    for (int c = 1; c < 4; ++c)
    {
        ASSERT_EQ(impulse.getChannel(c)->count<float>(), 300);
        for (int n = 0; n < 300; ++n)
            ASSERT_EQ(impulse.getChannel(c)->as<float>()[n], 0.0f);
    }
    EXPECT_EQ(impulse.getChannel(7), impulse.getChannel(0));
    EXPECT_EQ(impulse.getChannel(-1), impulse.getChannel(0));

    ASSERT_EQ(impulse.setSampleCount(400), 400);
    EXPECT_EQ(impulse.getChannel(0)->as<float>()[299], 2.0f);
    EXPECT_EQ(impulse.getChannel(0)->as<float>()[399], 0.0f);

    impulse.setChannelCount(2);
    EXPECT_EQ(impulse.getChannelCount(), 2);
}
} // namespace
