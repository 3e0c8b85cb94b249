// The VST3 modules loaded through the framework's own VST3 hosting, as a host application built
// on it would load them: description, audio at three sample rates and state between instances.
#include "ModuleExpectations.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <tuple>

using namespace ModuleExpectations;

namespace
{
// The block size for loading, preparing and every processBlock call.
constexpr int blockSize = 256;

/** The framework initialised once for the whole run: module code stays loaded between tests. */
class FrameworkEnvironment : public ::testing::Environment
{
public:
    // Holds one ScopedJuceInitialiser_GUI from before the first test until after the last, so the
    // message manager exists for every test.
    void SetUp() override { framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { framework.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};
// Registered during static initialisation; gtest takes ownership of the environment and calls its
// SetUp before any test runs.
const auto* const frameworkEnvironment = ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// Asks the VST3 format for the plug-in types in the edition's bundle. Anything other than exactly
// one type returns null, and the description is copied out because found deletes its entries.
std::unique_ptr<juce::PluginDescription> describe(const Edition& edition)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, juce::String(bundleOf(edition.vst3Binary)));
    if (found.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*found[0]);
}

// Uses a fresh format manager for each load, and the manager takes ownership of the format. On
// failure the framework's error text is reported and null is returned, so callers also assert on
// the result.
std::unique_ptr<juce::AudioPluginInstance> load(const juce::PluginDescription& description, double sampleRate)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::String error;
    auto instance = formats.createPluginInstance(description, sampleRate, blockSize, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

/** Output channel by channel for an impulse on one input (-1: none) followed by silence. */
std::vector<std::vector<float>> impulseResponse(juce::AudioPluginInstance& instance, int inputChannel,
                                                int numBlocks)
{
    // processBlock works in place: inputs fill the first channels and outputs replace them. The
    // buffer therefore needs the larger of the two counts, four for two inputs and four outputs.
    const int numChannels =
        juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    std::vector<std::vector<float>> response(static_cast<size_t>(instance.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int n = 0; n < numBlocks; ++n)
    {
        // Clearing drops the previous block's output, which is still in the buffer. Only block 0
        // then gets the impulse, and an inputChannel of -1 never does.
        block.clear();
        if (n == 0 && inputChannel >= 0)
            block.setSample(inputChannel, 0, 1.0f);
        instance.processBlock(block, midi);
        for (size_t channel = 0; channel < response.size(); ++channel)
        {
            // After processBlock, the same buffer holds the output, which is read channel by
            // channel.
            const auto* samples = block.getReadPointer(static_cast<int>(channel));
            response[channel].insert(response[channel].end(), samples, samples + blockSize);
        }
    }
    return response;
}

/** Energy of the samples from a position to the end, or of the first block only. */
double energy(const std::vector<float>& samples, size_t from = 0)
{
    double sum = 0.0;
    // from is clamped to the size, so a start past the end sums nothing and returns 0.
    for (auto i = samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size()));
         i != samples.end(); ++i)
        sum += static_cast<double>(*i) * static_cast<double>(*i);
    return sum;
}

// Energy of the first blockSize samples, or of all samples when there are fewer.
double firstBlockEnergy(const std::vector<float>& samples)
{
    return energy(
        {samples.begin(),
         samples.begin() + std::min<std::ptrdiff_t>(blockSize, static_cast<std::ptrdiff_t>(samples.size()))});
}

int flushBlocks(double sampleRate)
{
    // At 44100 Hz, 1.2 * 44100 / 256 = 206.7, which rounds up to 207 blocks.
    return static_cast<int>(
        std::ceil(1.2 * sampleRate / blockSize)); // longer than the default room's responses
}

/** Runs the message loop until an impulse leaves a reverberant tail, then lets it die away. */
bool waitForResponses(juce::AudioPluginInstance& instance, double sampleRate)
{
    // 1500 attempts with at least 20 ms of message loop each take at least 30 s before giving up.
    for (int attempt = 0; attempt < 1500; ++attempt)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        const auto response = impulseResponse(instance, 0, 8);
        // Only output 0 is tested here for a tail after the first block.
        if (energy(response[0], blockSize) > 0.0)
        {
            // Flushes the probe's tail so that later measurements start from silence.
            impulseResponse(instance, -1, flushBlocks(sampleRate));
            return true;
        }
    }
    return false;
}
} // namespace

class Vst3HostTest : public ::testing::TestWithParam<Edition>
{
};

TEST_P(Vst3HostTest, DescriptionAsTheHostListsIt)
{
    const auto& edition = GetParam();
    const auto description = describe(edition);
    ASSERT_NE(description, nullptr) << bundleOf(edition.vst3Binary);
    EXPECT_EQ(description->name, edition.pluginName);
    EXPECT_EQ(description->manufacturerName, "Halvorsk");
    EXPECT_EQ(description->version, "0.2");
    EXPECT_EQ(description->pluginFormatName, "VST3");
    EXPECT_EQ(description->category, "Fx|Reverb|Spatial");
    EXPECT_FALSE(description->isInstrument);
    EXPECT_EQ(description->numInputChannels, 2);
    EXPECT_EQ(description->numOutputChannels, edition.numOutputs);

    const auto instance = load(*description, 48000.0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getName(), edition.pluginName);
    // No MIDI in or out, an editor, and a reported tail length of zero seconds.
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
    EXPECT_TRUE(instance->hasEditor());
    EXPECT_EQ(instance->getTailLengthSeconds(), 0.0);
    const auto& parameters = instance->getParameters();
    // The hosted instance adds a bypass parameter after the edition's own parameters. The
    // edition's come first, and each must carry its id as its name when read with up to 100
    // characters.
    ASSERT_EQ(parameters.size(), edition.numParameters + 1) << "the parameters and the framework's bypass";
    for (int index = 0; index < edition.numParameters; ++index)
        EXPECT_EQ(parameters[index]->getName(100), edition.parameterIds[static_cast<size_t>(index)]);
}

class Vst3HostAudioTest : public ::testing::TestWithParam<std::tuple<Edition, double>>
{
};

TEST_P(Vst3HostAudioTest, ImpulsesComeBackAsTheRoomResponse)
{
    const auto& [edition, sampleRate] = GetParam();
    const auto description = describe(edition);
    ASSERT_NE(description, nullptr);
    const auto instance = load(*description, sampleRate);
    ASSERT_NE(instance, nullptr);
    // load passes the rate only for construction; processing is prepared here explicitly.
    instance->prepareToPlay(sampleRate, blockSize);
    ASSERT_EQ(instance->getTotalNumOutputChannels(), edition.numOutputs);

    ASSERT_TRUE(waitForResponses(*instance, sampleRate)) << "no responses after 30 s";
    const auto fromLeft = impulseResponse(*instance, 0, flushBlocks(sampleRate));
    const auto fromRight = impulseResponse(*instance, 1, flushBlocks(sampleRate));
    ASSERT_EQ(fromLeft.size(), static_cast<size_t>(edition.numOutputs));
    for (size_t channel = 0; channel < fromLeft.size(); ++channel)
    {
        SCOPED_TRACE("output channel " + std::to_string(channel));
        // The direct sound needs more than a block to arrive: the first block carries only the
        // convolvers' rounding, never the dry impulse (energy 1).
        EXPECT_LT(firstBlockEnergy(fromLeft[channel]), 1e-10) << "the dry impulse must not come through";
        EXPECT_GT(energy(fromLeft[channel]), 1e-6);
        EXPECT_GT(energy(fromRight[channel]), 1e-6);
    }
    EXPECT_NE(fromLeft, fromRight) << "the two inputs are sources at different places";
    // Releases the processing resources before the instance is destroyed.
    instance->releaseResources();
}

// A host rendering offline (faster than real time) gets the room from the very first block, though
// it starts rendering at once after prepareToPlay.
TEST_P(Vst3HostTest, OfflineRenderStartsWithTheRoom)
{
    const auto& edition = GetParam();
    const auto description = describe(edition);
    ASSERT_NE(description, nullptr);
    const auto instance = load(*description, 48000.0);
    ASSERT_NE(instance, nullptr);
    // Non-realtime mode is set before prepareToPlay, and rendering starts at once without running
    // the message loop, so the room must be present in the very first render.
    instance->setNonRealtime(true);
    instance->prepareToPlay(48000.0, blockSize);
    const auto fromLeft = impulseResponse(*instance, 0, flushBlocks(48000.0));
    for (size_t channel = 0; channel < fromLeft.size(); ++channel)
    {
        SCOPED_TRACE("output channel " + std::to_string(channel));
        EXPECT_LT(firstBlockEnergy(fromLeft[channel]), 1e-10) << "the impulse passed dry";
        EXPECT_GT(energy(fromLeft[channel]), 1e-6) << "no room in the render";
    }
    instance->releaseResources();
}

TEST_P(Vst3HostTest, StateMovesIntoASecondInstance)
{
    const auto& edition = GetParam();
    const auto description = describe(edition);
    ASSERT_NE(description, nullptr);
    const auto first = load(*description, 48000.0);
    const auto second = load(*description, 48000.0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (int index = 0; index < edition.numParameters; ++index)
        first->getParameters()[index]->setValueNotifyingHost(index % 2 == 0 ? 0.0f : 1.0f);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    // The saved state must not be empty before it is handed to the second instance.
    ASSERT_GT(state.getSize(), 0u);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Gives the message thread 50 ms so that any parameter updates it delivers after
    // setStateInformation are in place before the comparison.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    for (int index = 0; index < edition.numParameters; ++index)
        EXPECT_FLOAT_EQ(second->getParameters()[index]->getValue(), first->getParameters()[index]->getValue())
            << edition.parameterIds[static_cast<size_t>(index)];
}

INSTANTIATE_TEST_SUITE_P(Modules, Vst3HostTest, ::testing::ValuesIn(editions()), EditionName{});

// Names each case after the edition's short name and the rate as an integer, joined by an
// underscore, such as a suffix of _96000.
struct EditionAndRateName
{
    template<typename Info>
    std::string operator()(const Info& testInfo) const
    {
        return std::string(std::get<0>(testInfo.param).shortName) + "_" +
               std::to_string(static_cast<int>(std::get<1>(testInfo.param)));
    }
};
INSTANTIATE_TEST_SUITE_P(Modules, Vst3HostAudioTest,
                         ::testing::Combine(::testing::ValuesIn(editions()),
                                            ::testing::Values(44100.0, 48000.0, 96000.0)),
                         EditionAndRateName{});
