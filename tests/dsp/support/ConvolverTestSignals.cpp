/*
 * Helpers the convolver tests share: reproducible noise, noise under a decay, copying channels
 * into an impulse, a double-precision direct convolution as reference, a driver that streams input
 * through a PartitionedConvolver block by block, and a comparison of that output with the
 * reference at chosen positions. A test typically builds the impulse with fill, streams input with
 * runBlocks, then checks the returned channels with compareWithDirect.
 */
#include "ConvolverTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace ConvolverTestSignals
{
std::vector<float> noise(int length, unsigned seed, float amplitude)
{
    std::mt19937 generator(seed);
    // A negative length gives an empty vector.
    std::vector<float> samples(static_cast<std::size_t>(std::max(length, 0)));
    for (float& sample : samples)
    {
        // Built from the raw 32-bit output so the values do not depend on the library's distributions.
        const double unit = static_cast<double>(generator()) / 4294967296.0;
        // generator() is at most 2^32 - 1, so unit lies in [0, 1) and the sample in [-amplitude,
        // amplitude); a raw value of 2^31 gives unit 0.5 and sample 0.
        sample = static_cast<float>((2.0 * unit - 1.0) * amplitude);
    }
    return samples;
}

std::vector<float> decayingNoise(int length, unsigned seed)
{
    std::vector<float> samples = noise(length, seed);
    // exp(-decayPerSample * length) is 1/1000, 60 dB down at the end; for length 200 the rate is
    // about 0.0345 and sample 100 is scaled by about 0.0316. max(length, 1) avoids dividing by
    // zero for an empty length.
    const double decayPerSample = std::log(1000.0) / std::max(length, 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(samples[i] * std::exp(-decayPerSample * static_cast<double>(i)));
    return samples;
}

void fill(ConvolverImpulse& impulse, const Channels& channels)
{
    impulse.setChannelCount(static_cast<int>(channels.size()));
    // Every channel is copied with channel 0's length; the assertion ends fill, failing the test,
    // when the impulse does not take that many samples.
    const int length = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    ASSERT_EQ(impulse.setSampleCount(length), length);
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (length > 0)
            std::memcpy(impulse.getChannel(static_cast<int>(c))->data, channels[c].data(),
                        static_cast<std::size_t>(length) * sizeof(float));
}

double directConvolutionAt(const std::vector<float>& x, const std::vector<float>& h, int n)
{
    const int xLength = static_cast<int>(x.size());
    // m ranges where both h[m] and x[n - m] exist; with x of 100, h of 50 and n = 120, m runs from
    // 21 to 49. Past the end, or for negative n, the range is empty and the sum is 0.
    const int first = std::max(0, n - xLength + 1);
    const int last = std::min(static_cast<int>(h.size()) - 1, n);
    double sum = 0.0;
    for (int m = first; m <= last; ++m)
        sum += static_cast<double>(h[static_cast<std::size_t>(m)]) *
               static_cast<double>(x[static_cast<std::size_t>(n - m)]);
    return sum;
}

Channels runBlocks(PartitionedConvolver& convolver, const Channels& input, const std::vector<int>& blockSizes)
{
    const int channelCount = static_cast<int>(input.size());
    const int length = channelCount > 0 ? static_cast<int>(input[0].size()) : 0;
    Channels output(input.size());
    for (auto& channel : output)
        channel.reserve(static_cast<std::size_t>(length));

    std::vector<const float*> pointers(input.size());
    std::size_t nextSize = 0;
    for (int position = 0; position < length;)
    {
        // Sizes cycle through the list and the last block is cut to what remains: {64, 100} over
        // 200 samples gives 64, 100, then 36. The list must not be empty.
        const int blockSize = std::min(blockSizes[nextSize++ % blockSizes.size()], length - position);
        for (int c = 0; c < channelCount; ++c)
            pointers[static_cast<std::size_t>(c)] = input[static_cast<std::size_t>(c)].data() + position;
        convolver.pushInput(pointers.data(), blockSize, channelCount);
        const int rendered = convolver.renderOutput(blockSize);
        EXPECT_EQ(rendered, blockSize) << "at input position " << position;
        if (rendered != blockSize)
            return output;
        // The outputs are copied out before consumeOutput releases them.
        const float* const* outputs = convolver.getOutputChannels();
        EXPECT_NE(outputs, nullptr);
        if (outputs == nullptr)
            return output;
        for (int c = 0; c < channelCount; ++c)
            output[static_cast<std::size_t>(c)].insert(output[static_cast<std::size_t>(c)].end(), outputs[c],
                                                       outputs[c] + blockSize);
        convolver.consumeOutput(blockSize);
        position += blockSize;
    }
    return output;
}

Deviation compareWithDirect(const std::vector<float>& output, const std::vector<float>& x,
                            const std::vector<float>& h, const std::vector<int>& positions)
{
    Deviation deviation;
    for (int n : positions)
    {
        // Positions outside the output count toward neither value; with none inside, the result
        // stays 0, 0 and -1.
        if (n < 0 || n >= static_cast<int>(output.size()))
            continue;
        const double expected = directConvolutionAt(x, h, n);
        const double error = std::fabs(static_cast<double>(output[static_cast<std::size_t>(n)]) - expected);
        deviation.peak = std::max(deviation.peak, std::fabs(expected));
        if (std::isnan(deviation.largestError))
            continue; // a NaN stays reported
        // The negated test is also true for a NaN error, so a NaN replaces any finite largest
        // error; equal errors keep the earlier position.
        if (!(error <= deviation.largestError))
        {
            deviation.largestError = error;
            deviation.worstPosition = n;
        }
    }
    return deviation;
}
} // namespace ConvolverTestSignals
