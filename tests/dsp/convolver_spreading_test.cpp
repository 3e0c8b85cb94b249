// How the partitioned convolver spreads the work of its large pieces over the audio blocks. The
// work is counted in steps (a slice of a transform, or the products of up to two partitions over
// a chunk of bins), not timed: the speed itself is the benchmarks' business.
#include "dsp/ConvolverImpulse.h"
#include "dsp/PartitionedConvolver.h"
#include "support/ConvolverTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace ConvolverTestSignals;

namespace
{
// Steps one block of a piece takes for each channel, its share of its pair's.
int stepsPerChannel(const UniformConvolver& piece)
{
    const int partitions = piece.spectra[0]->partitionFlags.sizeBytes;
    const int bins = (piece.fftSize / 2 + 4) / 4 * 4;
    const auto chunks = [bins](int most) { return std::max((bins + most - 1) / most, 1); };
    const int sampleChunks = std::max(piece.fftSize / 2 / SlicedFft::sliceSize, 1);
    // Staging and overlap-add in chunks of samples, the transforms, taking the transform apart
    // and putting it together, and the products of two partitions at a time in chunks of bins.
    return 2 * sampleChunks + piece.transform.forwardSteps() + piece.transform.inverseSteps() +
           2 * chunks(SlicedFft::sliceSize) + (partitions + 1) / 2 * chunks(SlicedFft::sliceSize);
}

struct SpreadCase
{
    int impulseLength;
    int channels;
    bool sameInput; // a mono source on every channel: one transform serves a pair
    int blockSize;
};

void PrintTo(const SpreadCase& test, std::ostream* os)
{
    *os << test.impulseLength << " samples, " << test.channels << (test.sameInput ? " alike" : " own")
        << " channels, blocks of " << test.blockSize;
}

class WorkPerBlock : public ::testing::TestWithParam<SpreadCase>
{
};

// Through a long stretch of noise, every render call keeps up with the input (no latency) and no
// piece that spreads its work does more than its share of a block's steps in one call: the steps
// of a block over the block period, with a step or two of rounding.
TEST_P(WorkPerBlock, NoRenderDoesMoreThanItsShare)
{
    const SpreadCase& test = GetParam();
    Channels h;
    for (int c = 0; c < test.channels; ++c)
        h.push_back(decayingNoise(test.impulseLength, 40u + static_cast<unsigned>(c)));
    ConvolverImpulse impulse;
    fill(impulse, h);
    PartitionedConvolver convolver;
    convolver.setMaxBlockSize(test.blockSize);
    convolver.loadImpulse(impulse);

    const int length = test.impulseLength + 40000;
    Channels input;
    for (int c = 0; c < test.channels; ++c)
        input.push_back(test.sameInput && c > 0 ? input[0] : noise(length, 60u + static_cast<unsigned>(c)));

    const int pieceCount = convolver.pieces.size();
    std::vector<int> mostSteps(static_cast<std::size_t>(pieceCount), 0);
    std::vector<long> allSteps(static_cast<std::size_t>(pieceCount), 0);
    std::vector<const float*> channels(static_cast<std::size_t>(test.channels));
    for (int position = 0; position + test.blockSize <= length; position += test.blockSize)
    {
        for (int c = 0; c < test.channels; ++c)
            channels[static_cast<std::size_t>(c)] = input[static_cast<std::size_t>(c)].data() + position;
        convolver.pushInput(channels.data(), test.blockSize, test.channels);
        ASSERT_EQ(convolver.renderOutput(test.blockSize), test.blockSize) << "at " << position;
        convolver.consumeOutput(test.blockSize);
        for (int i = 0; i < pieceCount; ++i)
        {
            const int steps = convolver.pieces[i]->stepsInLastRender;
            mostSteps[static_cast<std::size_t>(i)] = std::max(mostSteps[static_cast<std::size_t>(i)], steps);
            allSteps[static_cast<std::size_t>(i)] += steps;
        }
    }

    for (int i = 0; i < pieceCount; ++i)
    {
        const UniformConvolver& piece = *convolver.pieces[i];
        if (!piece.spreadsWork())
            continue;
        SCOPED_TRACE("piece " + std::to_string(i) + ", fftSize " + std::to_string(piece.fftSize));
        const int blockLength = piece.fftSize / 2;
        const int stepsPerBlock = test.channels * stepsPerChannel(piece);
        const int share = (stepsPerBlock * test.blockSize + blockLength - 1) / blockLength;
        EXPECT_LE(mostSteps[static_cast<std::size_t>(i)], share + 2);
        // The piece did work: a block's steps for every block period that passed.
        EXPECT_GE(allSteps[static_cast<std::size_t>(i)], length / blockLength - 2);
    }
    // The largest piece: a whole block is well over a hundred steps, and with small blocks no
    // call does a twentieth of them.
    const UniformConvolver& last = *convolver.pieces[pieceCount - 1];
    ASSERT_EQ(last.fftSize, 32768);
    EXPECT_GE(stepsPerChannel(last), 100);
    if (test.blockSize <= 64)
    {
        EXPECT_LE(mostSteps.back() * 20, stepsPerChannel(last));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkPerBlock,
                         // From blocks of 64 on, the immediate head and longer pieces put the
                         // largest piece further out.
                         ::testing::Values(SpreadCase{144000, 2, false, 32}, SpreadCase{240000, 2, false, 64},
                                           SpreadCase{240000, 4, true, 64}, SpreadCase{60000, 1, false, 33},
                                           SpreadCase{144000, 2, false, 512}));

// A channel count that changes while a block is being computed: the block is finished for the
// channels it belongs to, so the pieces stay aligned with the input. After the response's length
// of silence the output is again exactly the convolution of what was pushed.
TEST(ConvolverSpreading, ChannelCountChangeMidBlockKeepsThePiecesAligned)
{
    constexpr int impulseLength = 20000;
    constexpr int blockSize = 61;
    constexpr int switchAt = 30012; // blocks of 8192-piece and 2048-piece are in progress
    constexpr int length = switchAt + impulseLength + 30000;
    const Channels h = {decayingNoise(impulseLength, 70u), decayingNoise(impulseLength, 71u)};
    ConvolverImpulse impulse;
    fill(impulse, h);
    PartitionedConvolver convolver;
    convolver.loadImpulse(impulse);

    // Noise, silence from the switch for a response's length, then noise again.
    std::vector<float> x = noise(length, 72u);
    std::fill(x.begin() + switchAt, x.begin() + switchAt + impulseLength, 0.0f);
    std::vector<float> output;
    for (int position = 0; position < length; position += blockSize)
    {
        const int count = std::min(blockSize, length - position);
        const int channelCount = position < switchAt ? 2 : 1;
        const float* channels[2] = {x.data() + position, x.data() + position};
        convolver.pushInput(channels, count, channelCount);
        ASSERT_EQ(convolver.renderOutput(count), count) << "at " << position;
        const float* const* outputs = convolver.getOutputChannels();
        output.insert(output.end(), outputs[0], outputs[0] + count);
        convolver.consumeOutput(count);
    }

    std::vector<int> positions;
    for (int n = switchAt + impulseLength; n < length; n += 7)
        positions.push_back(n);
    const Deviation deviation = compareWithDirect(output, x, h[0], positions);
    ASSERT_GT(deviation.peak, 0.0);
    EXPECT_LE(deviation.largestError, 2e-6 * deviation.peak) << "worst at " << deviation.worstPosition;
}
// A burst after silence that starts inside a block of a piece whose blocks are staged in several
// chunks: the leading chunks are silent, the later ones loud. The block's slot, reused from an
// older loud block, must still be zero-padded in full, so the output is exact from the burst on.
struct BurstCase
{
    int impulseLength;
    int noiseUntil; // every history slot of the largest piece has held a loud block by then
    int burstAt;    // inside a block of the largest piece, past its first chunk
};

void PrintTo(const BurstCase& test, std::ostream* os)
{
    *os << test.impulseLength << " samples, burst at " << test.burstAt;
}

class BurstAfterSilence : public ::testing::TestWithParam<BurstCase>
{
};

TEST_P(BurstAfterSilence, StartsExactlyInsideALargeBlock)
{
    const BurstCase& test = GetParam();
    const std::vector<float> h = decayingNoise(test.impulseLength, 80u);
    ConvolverImpulse impulse;
    fill(impulse, {h});
    PartitionedConvolver convolver;
    // Prepared for blocks below 64: the pieces start after the time-domain head.
    convolver.setMaxBlockSize(32);
    convolver.loadImpulse(impulse);
    const UniformConvolver& last = *convolver.pieces[convolver.pieces.size() - 1];
    const int blockLength = last.fftSize / 2;
    ASSERT_GT(blockLength, SlicedFft::sliceSize) << "the largest piece stages its blocks in one chunk";
    ASSERT_GT(test.burstAt % blockLength, SlicedFft::sliceSize);

    const int length = test.burstAt + test.impulseLength + 1000;
    std::vector<float> x = noise(length, 81u);
    std::fill(x.begin() + test.noiseUntil, x.begin() + test.burstAt, 0.0f);
    const Channels output = runBlocks(convolver, {x}, {64});

    std::vector<int> positions;
    for (int n = test.burstAt; n < length; n += 3)
        positions.push_back(n);
    const Deviation deviation = compareWithDirect(output[0], x, h, positions);
    ASSERT_GT(deviation.peak, 0.0);
    EXPECT_LE(deviation.largestError, 2e-6 * deviation.peak) << "worst at " << deviation.worstPosition;
}

INSTANTIATE_TEST_SUITE_P(Cases, BurstAfterSilence,
                         ::testing::Values(BurstCase{20000, 16384, 6 * 4096 + 2048 + 300},
                                           BurstCase{60000, 32768, 3 * 16384 + 5 * 2048 + 100}));
} // namespace
