/*
 * Checks that onePoleLowPassLanes, which filters onePoleLaneCount signals in one call with one
 * input pointer, output pointer and coefficient per lane, gives exactly the samples of a plain
 * one-pole low-pass run one sample at a time. It also checks that lanes may read the same input
 * buffer.
 */
#include "room/OnePoleLanes.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace
{
// The recursion one input at a time, as the kernel low-pass defines it.
std::vector<float> oneAtATime(const std::vector<float>& input, float d)
{
    std::vector<float> output(input.size());
    if (input.empty())
        return output;
    // The filter starts from a zero state, so the first output keeps only the input term.
    output[0] = (1.0f - d) * input[0];
    for (size_t i = 1; i < input.size(); ++i)
        output[i] = d * output[i - 1] + (1.0f - d) * input[i];
    return output;
}
} // namespace

TEST(OnePoleLanes, EveryLaneEqualsTheOneAtATimeRecursionBitForBit)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
    std::uniform_real_distribution<float> coefficient(0.0f, 0.999f);

    // The lengths include zero and lengths just around 4 and 8, so partial remainders get
    // exercised as well as the four tap counts used by the response tables.
    for (const int length : {0, 1, 3, 4, 5, 8, 128, 139, 256, 279})
    {
        std::array<std::vector<float>, onePoleLaneCount> inputs, outputs;
        const float* inputPointers[onePoleLaneCount];
        float* outputPointers[onePoleLaneCount];
        float coefficients[onePoleLaneCount];
        for (int lane = 0; lane < onePoleLaneCount; ++lane)
        {
            inputs[lane].resize(static_cast<size_t>(length));
            for (auto& v : inputs[lane])
                v = sample(generator);
            // The -99 fill makes any sample the kernel fails to write show up as a mismatch.
            outputs[lane].assign(static_cast<size_t>(length), -99.0f);
            inputPointers[lane] = inputs[lane].data();
            outputPointers[lane] = outputs[lane].data();
            coefficients[lane] = coefficient(generator);
        }
        // With d = 0 each output is 1 * input + 0 * previous, which is exact, so lane 3 can be
        // compared with the input itself.
        coefficients[3] = 0.0f; // no smoothing at all: the output is the input

        onePoleLowPassLanes(inputPointers, outputPointers, coefficients, length);

        // Vector equality compares floats with == and no tolerance, so the kernel must round
        // exactly as the serial recursion does.
        for (int lane = 0; lane < onePoleLaneCount; ++lane)
            EXPECT_EQ(outputs[lane], oneAtATime(inputs[lane], coefficients[lane]))
                << "length " << length << " lane " << lane;
        EXPECT_EQ(outputs[3], inputs[3]) << "length " << length;
    }
}

TEST(OnePoleLanes, LanesMayShareAnInput)
{
    const std::vector<float> impulse{0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::array<std::vector<float>, onePoleLaneCount> outputs;
    const float* inputs[onePoleLaneCount];
    float* outputPointers[onePoleLaneCount];
    float coefficients[onePoleLaneCount];
    for (int lane = 0; lane < onePoleLaneCount; ++lane)
    {
        outputs[lane].resize(impulse.size());
        inputs[lane] = impulse.data();
        outputPointers[lane] = outputs[lane].data();
        coefficients[lane] = 0.5f;
    }
    onePoleLowPassLanes(inputs, outputPointers, coefficients, static_cast<int>(impulse.size()));
    // With d = 0.5 the impulse at index 2 gives 0.5, and each later sample halves the one before;
    // all are powers of two, so they are exact.
    const std::vector<float> expected{0, 0, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f};
    for (const auto& output : outputs)
        EXPECT_EQ(output, expected);
}
