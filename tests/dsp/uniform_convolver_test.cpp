/*
 * Tests UniformConvolver: how loadImpulse picks transform and partition sizes and lays out
 * partitions, how pushInput, renderOutput and consumeOutput move samples through the queues, and
 * how two channels are packed into one complex transform, one as the real and one as the imaginary
 * part, sharing one spectrum and one input history. Several tests write NaN into a spectrum or
 * history slot that silence flags should make the convolver skip, then check that the output is
 * still the convolution, or zero. Convolution results are checked against the direct sum in double
 * precision.
 */
#include "dsp/ConvolverImpulse.h"
#include "dsp/UniformConvolver.h"
#include "support/ConvolverTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace ConvolverTestSignals;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Pushes the channels in one block and renders everything that can be rendered; returns the pending
// output of every channel and consumes it.
Channels pushAndDrain(UniformConvolver& piece, const Channels& input)
{
    std::vector<const float*> pointers;
    for (const auto& channel : input)
        pointers.push_back(channel.data());
    const int length = static_cast<int>(input[0].size());
    piece.pushInput(pointers.data(), length, static_cast<int>(input.size()));
    const int ready = piece.renderOutput(std::numeric_limits<int>::max());
    Channels output(input.size());
    const float* const* outputs = piece.getOutputChannels();
    for (std::size_t c = 0; c < input.size(); ++c)
        if (ready > 0)
            output[c].assign(outputs[c], outputs[c] + ready);
    piece.consumeOutput(ready);
    return output;
}

// Every output position is compared, with the allowed error scaled by the largest reference value.
void expectConvolution(const std::vector<float>& output, const std::vector<float>& x,
                       const std::vector<float>& h)
{
    std::vector<int> positions;
    for (int n = 0; n < static_cast<int>(output.size()); ++n)
        positions.push_back(n);
    const Deviation deviation = compareWithDirect(output, x, h, positions);
    EXPECT_LE(deviation.largestError, 2e-6 * deviation.peak) << "worst at " << deviation.worstPosition;
}

TEST(UniformConvolver, PartitionsTheSegmentByHalfTheTransform)
{
    ConvolverImpulse impulse;
    impulse.setSampleCount(192);
    UniformConvolver piece;
    // A transform of 128 gives partitions of 64, the returned value, and 192 samples make 3
    // partitions, hence 3 flag bytes.
    EXPECT_EQ(piece.loadImpulse(impulse, 128, 0, 0, false), 64);
    EXPECT_EQ(piece.fftSize, 128);
    EXPECT_EQ(piece.impulseLength, 192);
    EXPECT_EQ(piece.numChannels, -1);
    // P + 1 is 65 bins, rounded up to 68; at 8 bytes per complex bin the three partitions take 3 *
    // 2 * 68 * 8 bytes.
    EXPECT_EQ(piece.spectra[0]->partitionFlags.sizeBytes, 3);
    // Per partition two half spectra of P + 1 bins, padded to a multiple of four.
    EXPECT_EQ(piece.spectra[0]->spectrum.sizeBytes, 3 * 2 * 68 * 8);

    // Offset 100 and length 50 take a slice of the impulse, while the partition size still follows
    // the transform size.
    EXPECT_EQ(piece.loadImpulse(impulse, 128, 100, 50, false), 64) << "samples [100, 150)";
    EXPECT_EQ(piece.impulseLength, 50);
    // With the last argument true no transform is set up: fftSize 0 and a returned partition size
    // of 0.
    EXPECT_EQ(piece.loadImpulse(impulse, 128, 0, 0, true), 0);
    EXPECT_EQ(piece.fftSize, 0);
}

TEST(UniformConvolver, ChoosesItsTransformSize)
{
    ConvolverImpulse impulse;
    impulse.setSampleCount(1000);
    UniformConvolver piece;
    // With transform size 0 the size follows the impulse: 1000 samples fit one partition of 1024,
    // in a transform of 2048.
    EXPECT_EQ(piece.loadImpulse(impulse, 0, 0, 0, false), 1024);
    EXPECT_EQ(piece.fftSize, 2048);
    // A negative value limits the transform size instead: a limit of 128 forces partitions of 64.
    EXPECT_EQ(piece.loadImpulse(impulse, -64, 0, 0, false), 64);
    EXPECT_EQ(piece.fftSize, 128) << "limit 128";
    EXPECT_EQ(piece.loadImpulse(impulse, -8, 0, 0, false), 1024) << "above -16 the limit is 32768";
}

TEST(UniformConvolver, EmptyImpulsePassesInputThroughInBothModes)
{
    ConvolverImpulse impulse;
    const Channels input = {noise(300, 1u), noise(300, 2u)};
    for (const bool timeDomain : {true, false})
    {
        SCOPED_TRACE(timeDomain ? "time-domain" : "FFT");
        UniformConvolver piece;
        piece.loadImpulse(impulse, 128, 0, 0, timeDomain);
        const Channels output = pushAndDrain(piece, input);
        EXPECT_EQ(output, input);
    }
}

TEST(UniformConvolver, RenderBeforeAnyPush)
{
    ConvolverImpulse impulse;
    impulse.setSampleCount(100);
    UniformConvolver fftPiece;
    fftPiece.loadImpulse(impulse, 128, 0, 0, false);
    // The FFT piece reports the 77 samples asked for though nothing was pushed, while the
    // time-domain piece reports none.
    EXPECT_EQ(fftPiece.renderOutput(77), 77);
    UniformConvolver headPiece;
    headPiece.loadImpulse(impulse, 0, 0, 0, true);
    EXPECT_EQ(headPiece.renderOutput(77), 0);
}

TEST(UniformConvolver, RendersWholeBlocksOnlyAsFarAsWanted)
{
    ConvolverImpulse impulse;
    fill(impulse, {decayingNoise(200, 3u)});
    UniformConvolver piece;
    piece.loadImpulse(impulse, 128, 0, 0, false); // P = 64
    const std::vector<float> x = noise(200, 4u);
    const float* channels[1] = {x.data()};

    piece.pushInput(channels, 50, 1);
    // With P = 64, 50 queued samples make no whole block, so nothing renders.
    EXPECT_EQ(piece.renderOutput(10), 0) << "no complete block";
    piece.pushInput(channels, 150, 1);
    // With 200 queued, one block gives 64 pending samples, already at least the 10 wanted, so
    // rendering stops; 136 floats stay queued, counted in bytes.
    EXPECT_EQ(piece.renderOutput(10), 64) << "one block reaches 10 samples";
    EXPECT_EQ(piece.channelStates[0]->inputQueue.available, 136 * 4);
    // The result is the whole pending count: one more block makes 128, which reaches 100.
    EXPECT_EQ(piece.renderOutput(100), 128);
    // A third block leaves 8 queued samples, fewer than a block, so it stops at 192 pending.
    EXPECT_EQ(piece.renderOutput(1000), 192) << "stops when no complete block is queued";
}

TEST(UniformConvolver, ConsumeIsClampedToWhatIsPending)
{
    ConvolverImpulse impulse;
    impulse.setSampleCount(10);
    UniformConvolver piece;
    piece.loadImpulse(impulse, 0, 0, 0, true);
    piece.pushInput(nullptr, 40, 2);
    // A negative count consumes nothing; after a count far above what is pending, the render
    // reports nothing and both channel pointers are null.
    piece.consumeOutput(-5);
    EXPECT_EQ(piece.channelStates[0]->outputReadPosition, 0);
    piece.consumeOutput(1000);
    EXPECT_EQ(piece.renderOutput(1), 0);
    const float* const* outputs = piece.getOutputChannels();
    ASSERT_NE(outputs, nullptr);
    EXPECT_EQ(outputs[0], nullptr);
    EXPECT_EQ(outputs[1], nullptr);
}

TEST(UniformConvolver, IdenticalImpulseChannelsShareOneSpectrumAndPackTheInput)
{
    const std::vector<float> h = decayingNoise(500, 5u);
    ConvolverImpulse impulse;
    fill(impulse, {h, h});
    UniformConvolver piece;
    piece.loadImpulse(impulse, 256, 0, 0, false);
    // The spectrum count is half the impulse channels rounded up, so a pair always gives one.
    ASSERT_EQ(piece.spectra.size(), 1);

    const Channels input = {noise(2048, 6u), noise(2048, 7u)};
    const Channels output = pushAndDrain(piece, input);
    ASSERT_EQ(output[0].size(), 2048u);
    expectConvolution(output[0], input[0], h);
    expectConvolution(output[1], input[1], h);

    // Packed: the partner's history is never written, its input went through channel 0's slots.
    const GrowableBuffer& partnerHistory = piece.channelStates[1]->spectrumHistory;
    for (int i = 0; i < partnerHistory.sizeBytes; ++i)
        ASSERT_EQ(partnerHistory.data[i], 0) << "byte " << i;
}

// Two channels share one transform and one history whatever their input: the same, then different.
TEST(UniformConvolver, TwoChannelsShareOneTransformWhateverTheirInput)
{
    const Channels h = {decayingNoise(500, 8u), decayingNoise(500, 9u)};
    ConvolverImpulse impulse;
    fill(impulse, h);
    UniformConvolver piece;
    piece.loadImpulse(impulse, 256, 0, 0, false);
    ASSERT_EQ(piece.spectra.size(), 1);

    const std::vector<float> x = noise(2048, 10u);
    const Channels output = pushAndDrain(piece, {x, x});
    expectConvolution(output[0], x, h[0]);
    expectConvolution(output[1], x, h[1]);

    Channels different = {noise(2048, 11u), noise(2048, 12u)};
    const Channels separate = pushAndDrain(piece, different);
    // The older blocks within reach of the partitions were the same on both channels.
    for (int c = 0; c < 2; ++c)
        different[static_cast<std::size_t>(c)].insert(different[static_cast<std::size_t>(c)].begin(),
                                                      x.begin(), x.end());
    // Each channel's two outputs are joined and checked against the whole input it received: x,
    // then its own second signal.
    for (int c = 0; c < 2; ++c)
    {
        std::vector<float> whole = output[static_cast<std::size_t>(c)];
        whole.insert(whole.end(), separate[static_cast<std::size_t>(c)].begin(),
                     separate[static_cast<std::size_t>(c)].end());
        expectConvolution(whole, different[static_cast<std::size_t>(c)], h[static_cast<std::size_t>(c)]);
    }

    // 500 samples in partitions of 128 give 4 history slots; each carries flag 1 after both
    // passes, while the partner's own history stays all zero.
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(piece.channelStates[0]->blockFlags.data[slot], 1) << "slot " << slot;
    const GrowableBuffer& partnerHistory = piece.channelStates[1]->spectrumHistory;
    for (int i = 0; i < partnerHistory.sizeBytes; ++i)
        ASSERT_EQ(partnerHistory.data[i], 0) << "byte " << i;
}

TEST(UniformConvolver, SharedAndSeparateBlocksMixCorrectly)
{
    // Identical input, then different, then identical again, on four channels with four impulses.
    const Channels h = {decayingNoise(700, 20u), decayingNoise(700, 21u), decayingNoise(700, 22u),
                        decayingNoise(700, 23u)};
    ConvolverImpulse impulse;
    fill(impulse, h);
    UniformConvolver piece;
    // 700 samples in partitions of 128 make 6 partitions; input goes in 100 samples at a time, so
    // blocks of 128 straddle pushes.
    piece.loadImpulse(impulse, 256, 0, 0, false);

    const std::vector<float> common = noise(3000, 24u);
    Channels x(4, common);
    const std::vector<float> other = noise(3000, 25u);
    // Channel 1 alone differs over [1000, 1500).
    for (int n = 1000; n < 1500; ++n)
        x[1][static_cast<std::size_t>(n)] = other[static_cast<std::size_t>(n)];
    for (int n = 2000; n < 2100; ++n)
        x[3][static_cast<std::size_t>(n)] = nan; // NaN never borrows the partner's sample
    // While the blocks are still shared, one block (of 128) silent on channel 0 alone, then
    // identical input again: the blocks after it reach that block with their partitions, where
    // the two channels differ.
    for (int n = 384; n < 512; ++n)
        x[0][static_cast<std::size_t>(n)] = 0.0f;

    Channels output(4);
    for (int start = 0; start < 3000; start += 100)
    {
        Channels block(4);
        for (int c = 0; c < 4; ++c)
            block[c].assign(x[c].begin() + start, x[c].begin() + start + 100);
        const Channels rendered = pushAndDrain(piece, block);
        for (int c = 0; c < 4; ++c)
            output[c].insert(output[c].end(), rendered[c].begin(), rendered[c].end());
    }
    for (int n = 2000; n < 2100; ++n)
        x[3][static_cast<std::size_t>(n)] = 0.0f; // what a NaN counts as in the transforms
    for (int c = 0; c < 4; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        expectConvolution(output[c], x[c], h[c]);
    }
}

TEST(UniformConvolver, SilentBlockIsNeitherTransformedNorRead)
{
    ConvolverImpulse impulse;
    fill(impulse, {decayingNoise(128, 30u)});
    UniformConvolver piece;
    piece.loadImpulse(impulse, 128, 0, 0, false); // P = 64, K = 2

    std::vector<float> quiet(64);
    // Values of magnitude 1e-12 are quiet enough to count as a silent block.
    for (std::size_t j = 0; j < quiet.size(); ++j)
        quiet[j] = (j % 2 == 0 ? 1e-12f : -1e-12f);
    const float* channels[1] = {quiet.data()};
    piece.pushInput(channels, 64, 1);

    // Poison the slot the block will land in: a silent block must leave it unread.
    UniformConvolver::ChannelState& state = *piece.channelStates[0];
    // The history has K = 2 slots and the next block lands in the one after historyPosition;
    // slotFloats is one slot's share of the floats.
    const int slot = (state.historyPosition + 1) % 2;
    const int slotFloats = state.spectrumHistory.count<float>() / 2;
    auto* slotValues = state.spectrumHistory.as<float>() + slot * slotFloats;
    for (int i = 0; i < slotFloats; ++i)
        slotValues[i] = nan;

    ASSERT_EQ(piece.renderOutput(64), 64);
    // Flag 0 marks the block silent, and an exactly zero output shows the NaN in the slot was
    // never read.
    EXPECT_EQ(state.blockFlags.data[slot], 0);
    const float* output = piece.getOutputChannels()[0];
    for (int j = 0; j < 64; ++j)
        ASSERT_EQ(output[j], 0.0f) << j;
}

TEST(UniformConvolver, SilentPartitionIsNeverMultiplied)
{
    std::vector<float> h = decayingNoise(192, 31u);
    for (int j = 64; j < 128; ++j)
        h[static_cast<std::size_t>(j)] = (j % 2 == 0 ? 9e-16f : -9e-16f); // at most 1e-15
    ConvolverImpulse impulse;
    fill(impulse, {h});
    UniformConvolver piece;
    piece.loadImpulse(impulse, 128, 0, 0, false);
    const unsigned char* flags = piece.spectra[0]->partitionFlags.data;
    // With one channel the nonzero partitions 0 and 2 get flag 2 and the quiet partition 1 gets 0.
    EXPECT_EQ(flags[0], 2);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 2);

    // Poison the silent partition's spectrum: it must never enter a product.
    const int partitionFloats = piece.spectra[0]->spectrum.count<float>() / 3;
    auto* partition = piece.spectra[0]->spectrum.as<float>() + partitionFloats;
    for (int i = 0; i < partitionFloats; ++i)
        partition[i] = nan;
    const std::vector<float> x = noise(1024, 32u);
    const Channels output = pushAndDrain(piece, {x});
    // The reference drops the quiet samples, matching a partition that is skipped.
    for (int j = 64; j < 128; ++j)
        h[static_cast<std::size_t>(j)] = 0.0f;
    expectConvolution(output[0], x, h);
}

TEST(UniformConvolver, PartnerOnlyPartitionServesSharedBlocksOnly)
{
    // Channel 0 is silent in partition 1 where channel 1 is not: the flag says "imaginary only".
    std::vector<float> h0 = decayingNoise(192, 33u);
    const std::vector<float> h1 = decayingNoise(192, 34u);
    for (int j = 64; j < 128; ++j)
        h0[static_cast<std::size_t>(j)] = 0.0f;
    ConvolverImpulse impulse;
    fill(impulse, {h0, h1});
    UniformConvolver piece;
    piece.loadImpulse(impulse, 128, 0, 0, false);
    EXPECT_EQ(piece.spectra[0]->partitionFlags.data[1], 1);

    const std::vector<float> x = noise(1024, 35u);
    // With the same input on both channels the blocks are shared, and channel 1 still needs
    // partition 1.
    const Channels shared = pushAndDrain(piece, {x, x});
    expectConvolution(shared[0], x, h0);
    expectConvolution(shared[1], x, h1);

    // A fresh piece, so the differing input meets no history left from the shared run.
    UniformConvolver separate;
    separate.loadImpulse(impulse, 128, 0, 0, false);
    const std::vector<float> y = noise(1024, 36u);
    const Channels output = pushAndDrain(separate, {x, y});
    expectConvolution(output[0], x, h0);
    expectConvolution(output[1], y, h1);
}

// Each spectrum holds two impulse channels; input channels beyond the impulse's wrap around, so an
// even input channel can meet an odd impulse channel, whose spectrum it must not share with its
// partner even when their input is the same.
TEST(UniformConvolver, EachSpectrumServesTwoImpulseChannels)
{
    struct Case
    {
        int impulseChannels;
        int inputChannels;
        int sameInputFrom; // channels from here on get the same input
    };
    // With 3 impulse channels and 6 inputs, input c uses impulse c % 3: inputs 4 and 5 carry the
    // same signal but meet impulses 1 and 2, which sit in different spectra.
    for (const Case test : {Case{2, 2, 2}, Case{3, 6, 4}, Case{4, 5, 5}, Case{5, 6, 6}})
    {
        SCOPED_TRACE(std::to_string(test.impulseChannels) + " impulse channels, " +
                     std::to_string(test.inputChannels) + " inputs");
        Channels h;
        for (int c = 0; c < test.impulseChannels; ++c)
            h.push_back(decayingNoise(300, 40u + static_cast<unsigned>(c)));
        // A partition silent in the real part only: the imaginary channel alone still needs it.
        for (int j = 128; j < 256; ++j)
            h[0][static_cast<std::size_t>(j)] = 0.0f;
        ConvolverImpulse impulse;
        fill(impulse, h);
        UniformConvolver piece;
        piece.loadImpulse(impulse, 256, 0, 0, false);
        // Two impulse channels per spectrum, rounded up: 3 give 2, 5 give 3.
        EXPECT_EQ(piece.spectra.size(), (test.impulseChannels + 1) / 2);

        Channels x;
        for (int c = 0; c < test.inputChannels; ++c)
            x.push_back(c < test.sameInputFrom ? noise(1024, 50u + static_cast<unsigned>(c)) : x.back());
        const Channels output = pushAndDrain(piece, x);
        for (int c = 0; c < test.inputChannels; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            ASSERT_EQ(output[static_cast<std::size_t>(c)].size(), 1024u);
            expectConvolution(output[static_cast<std::size_t>(c)], x[static_cast<std::size_t>(c)],
                              h[static_cast<std::size_t>(c % test.impulseChannels)]);
        }
    }
}

TEST(UniformConvolver, TinyAndNonFiniteInputEntersTheTransformAsZero)
{
    ConvolverImpulse impulse;
    fill(impulse, {decayingNoise(64, 37u)});
    UniformConvolver piece;
    piece.loadImpulse(impulse, 128, 0, 0, false);
    // Samples of 2^-55, infinities, a NaN and the smallest denormal all count as zero, so the
    // whole block is silent.
    const float tiny = std::ldexp(1.0f, -55);
    std::vector<float> x = {tiny,
                            -tiny,
                            std::numeric_limits<float>::infinity(),
                            nan,
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min()};
    x.resize(64, tiny);
    const Channels output = pushAndDrain(piece, {x});
    ASSERT_EQ(output[0].size(), 64u);
    for (float sample : output[0])
        ASSERT_EQ(sample, 0.0f);
    // After the render historyPosition points at the slot this block landed in, and its flag 0
    // marks it silent.
    EXPECT_EQ(piece.channelStates[0]->blockFlags.data[piece.channelStates[0]->historyPosition], 0);
}

} // namespace
