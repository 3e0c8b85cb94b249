// The direct and reflection gains move linearly from the last host block's values to the new ones
// across the host block, whether the block comes whole, longer than prepared, or in pieces.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace EngineTest;
constexpr int preparedBlock = 64;

struct Engine
{
    Engine()
    {
        testing::internal::CaptureStdout();
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(48000.0, preparedBlock, 2));
        engine.update(smallRoom());
        ready = waitUntilHandedOver(engine);
        testing::internal::GetCapturedStdout();
    }
    BoxRoomIR engine;
    bool ready = false;
};

juce::AudioBuffer<float> noise(int numSamples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    juce::AudioBuffer<float> block(2, numSamples);
    for (int n = 0; n < numSamples; ++n)
    {
        const float v = value(random);
        block.setSample(0, n, v);
        block.setSample(1, n, v);
    }
    return block;
}

enum class Delivery
{
    whole,   // one process() call, however long the block
    inPieces // pieces of the prepared size with their offset in the host block, as the processor does
};

void render(BoxRoomIR& engine, juce::AudioBuffer<float>& block, Delivery delivery)
{
    if (delivery == Delivery::whole)
    {
        engine.process(block);
        return;
    }
    const int length = block.getNumSamples();
    for (int start = 0; start < length; start += preparedBlock)
    {
        juce::AudioBuffer<float> piece(block.getArrayOfWritePointers(), 2, start,
                                       std::min(preparedBlock, length - start));
        engine.process(piece, start, length);
    }
}
} // namespace

TEST(BoxRoomIRGain, RampsLinearlyAcrossTheHostBlock)
{
    struct Case
    {
        const char* name;
        int hostBlock;
        Delivery delivery;
    };
    const Case cases[] = {{"prepared size", preparedBlock, Delivery::whole},
                          {"longer than prepared, whole", 4 * preparedBlock + 9, Delivery::whole},
                          {"longer than prepared, in pieces", 4 * preparedBlock + 9, Delivery::inPieces}};
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // One engine at unit gains gives what each gain scales; the other steps its gains.
        Engine unit;
        Engine stepped;
        ASSERT_TRUE(unit.ready && stepped.ready);
        unit.engine.directGain = unit.engine.reflectionsGain = 1.0f;
        constexpr float from = 0.25f;
        constexpr float to = 1.75f;
        stepped.engine.directGain = stepped.engine.reflectionsGain = from;

        for (int b = 0; b < 3; ++b)
        {
            if (b == 2)
                stepped.engine.directGain = stepped.engine.reflectionsGain = to;
            auto reference = noise(testCase.hostBlock, 40u + static_cast<unsigned>(b));
            auto output = reference;
            render(unit.engine, reference, testCase.delivery);
            render(stepped.engine, output, testCase.delivery);
            const float peak = reference.getMagnitude(0, testCase.hostBlock);
            for (int n = 0; n < testCase.hostBlock; ++n)
            {
                const float gain = b < 2 ? from
                                         : from + (to - from) * static_cast<float>(n + 1) /
                                                      static_cast<float>(testCase.hostBlock);
                ASSERT_NEAR(output.getSample(0, n), gain * reference.getSample(0, n), 1e-5f * peak)
                    << "block " << b << ", sample " << n;
            }
        }
    }
}
