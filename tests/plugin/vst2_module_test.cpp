// The VST2 modules hosted by a minimal host of our own (the VST2 interface from fst-dev): entry,
// identity answers, audio through processReplacing and state moved through the chunk opcodes.
#include "ModuleExpectations.h"

#include <pluginterfaces/fst/aeffectx.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

using namespace ModuleExpectations;

namespace
{
// One block size for everything: the host callback reports it, start() announces it and every
// processReplacing call uses it.
constexpr int blockSize = 256;
constexpr int effectMagic = 0x56737450; // "VstP"

// Read by the host callback and by flushBlocks. start() updates it before telling the plug-in the
// rate, so a query made during that call already sees the new value.
double hostSampleRate = 48000.0;

// The host side of the VST2 interface. It answers only version, sample rate, block size and the
// two name strings, writing the names into the buffer the plug-in passes; every other request gets
// 0.
VstIntPtr hostCallback(AEffect*, int opcode, int, VstIntPtr, void* ptr, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(hostSampleRate);
        case audioMasterGetBlockSize:
            return blockSize;
        case audioMasterGetVendorString:
            std::strcpy(static_cast<char*>(ptr), "Zelt test host");
            return 1;
        case audioMasterGetProductString:
            std::strcpy(static_cast<char*>(ptr), "VST2 module test");
            return 1;
        default:
            return 0; // no time info, no automation, nothing else offered
    }
}

using PluginMain = AEffect* (*)(audioMasterCallback);

/** One module mapped into the process; it stays mapped, as hosts keep modules. */
void* openModule(const char* path, std::string& error)
{
    // RTLD_NOW resolves every symbol at load time, so a module with an unresolved symbol fails
    // here, and the loader's message goes into error.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        error = dlerror();
    return handle;
}

/** One plug-in instance, opened and closed through the dispatcher. */
class Instance
{
public:
    // Calls the module's main with the host callback and sends effOpen only if an effect came
    // back. Callers must check effect before using anything else.
    explicit Instance(PluginMain main) : effect(main(hostCallback))
    {
        if (effect != nullptr)
            dispatch(effOpen);
    }
    // Switches processing off before closing, the reverse of start().
    ~Instance()
    {
        if (effect != nullptr)
        {
            dispatch(effMainsChanged, 0, 0);
            dispatch(effClose);
        }
    }

    // Passes straight to the plug-in's dispatcher without checking effect for null.
    VstIntPtr dispatch(int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // A zeroed 256-byte buffer means a plug-in that writes nothing reads back as an empty string;
    // the returned text stops at the first NUL.
    std::string text(int opcode)
    {
        char buffer[256] = {};
        dispatch(opcode, 0, 0, buffer);
        return buffer;
    }

    // The VST2 start order is sample rate, then block size, then mains on (value 1); only after
    // that are processReplacing calls made.
    void start(double sampleRate)
    {
        hostSampleRate = sampleRate;
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        dispatch(effSetBlockSize, 0, blockSize);
        dispatch(effMainsChanged, 0, 1);
    }

    /** One block: inputs[channel][sample] in, every output channel out. */
    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& inputs)
    {
        // One zero-filled block per output the plug-in declares, so the result's size follows
        // numOutputs.
        std::vector<std::vector<float>> outputs(static_cast<size_t>(effect->numOutputs),
                                                std::vector<float>(blockSize, 0.0f));
        std::vector<float*> in, out;
        // processReplacing takes non-const channel pointers, so the inputs are copied and the
        // copy's buffers are handed over. The caller must supply as many channels as the plug-in
        // reads, and impulseBlock supplies two.
        auto copy = inputs;
        for (auto& channel : copy)
            in.push_back(channel.data());
        for (auto& channel : outputs)
            out.push_back(channel.data());
        effect->processReplacing(effect, in.data(), out.data(), blockSize);
        return outputs;
    }

    AEffect* effect;
};

// Two input channels of silence with a unit sample at position 0 of the given channel; -1 leaves
// both channels silent.
std::vector<std::vector<float>> impulseBlock(int channel)
{
    std::vector<std::vector<float>> block(2, std::vector<float>(blockSize, 0.0f));
    if (channel >= 0)
        block[static_cast<size_t>(channel)][0] = 1.0f;
    return block;
}

/** The output, channel by channel, for an impulse on one input followed by silence. */
std::vector<std::vector<float>> impulseResponse(Instance& instance, int inputChannel, int numBlocks)
{
    // Concatenates numBlocks blocks per output channel, with the impulse only in block 0; 8 blocks
    // give 2048 samples per channel.
    std::vector<std::vector<float>> response(static_cast<size_t>(instance.effect->numOutputs));
    for (int block = 0; block < numBlocks; ++block)
    {
        const auto output = instance.process(impulseBlock(block == 0 ? inputChannel : -1));
        for (size_t channel = 0; channel < output.size(); ++channel)
            response[channel].insert(response[channel].end(), output[channel].begin(), output[channel].end());
    }
    return response;
}

// Sum of squares from index from to the end. Passing blockSize skips the first block, which must
// hold no direct sound.
double energy(const std::vector<float>& samples, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return sum;
}

/** Blocks longer than any response of the default room (under 0.8 s), so that what comes out
    next depends only on what goes in next. */
int flushBlocks()
{
    // Reads the global rate, so call it after start(). At 48000 Hz, 1.2 * 48000 / 256 = 225
    // blocks; at 44100 Hz, 206.7 rounds up to 207; at 96000 Hz it is 450.
    return static_cast<int>(std::ceil(1.2 * hostSampleRate / blockSize));
}

/** Pumps the plug-in's message loop (its 200 ms timer) until an impulse leaves a reverberant
    tail, which only happens once both responses are loaded; then lets the tail die away. */
bool waitForResponses(Instance& instance)
{
    // Gives up after 30 s of wall-clock time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // effEditIdle gives the plug-in's message loop a turn; the responses are loaded only
        // through that loop.
        instance.dispatch(effEditIdle);
        const auto response = impulseResponse(instance, 0, 8);
        // Energy after the first block on both output 0 and output 1 is the sign that a
        // reverberant tail exists for each.
        if (energy(response[0], blockSize) > 0.0 && energy(response[1], blockSize) > 0.0)
        {
            // Runs a flush's length of silence so the probe's tail has died before the caller
            // measures.
            impulseResponse(instance, -1, flushBlocks());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
} // namespace

// Maps the edition's VST2 module and looks up its entry point before each test; the handle is
// never closed.
class Vst2ModuleTest : public ::testing::TestWithParam<Edition>
{
protected:
    void SetUp() override
    {
        std::string error;
        handle = openModule(GetParam().vst2Module, error);
        ASSERT_NE(handle, nullptr) << error;
        main = reinterpret_cast<PluginMain>(dlsym(handle, "VSTPluginMain"));
        ASSERT_NE(main, nullptr);
    }

    void* handle = nullptr;
    PluginMain main = nullptr;
};

TEST_P(Vst2ModuleTest, EffectDescribesTheEdition)
{
    const auto& edition = GetParam();
    Instance instance(main);
    ASSERT_NE(instance.effect, nullptr);
    const AEffect& effect = *instance.effect;
    // Checks the VST2 effect magic and the edition's own code as unique ID; the flags must be
    // exactly these four and no others.
    EXPECT_EQ(effect.magic, effectMagic);
    EXPECT_EQ(static_cast<std::uint32_t>(effect.uniqueID), edition.pluginCode);
    EXPECT_EQ(effect.version, 512);
    EXPECT_EQ(effect.numPrograms, 1);
    EXPECT_EQ(effect.numParams, edition.numParameters);
    EXPECT_EQ(effect.numInputs, 2);
    EXPECT_EQ(effect.numOutputs, edition.numOutputs);
    EXPECT_EQ(effect.flags,
              effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsNoSoundInStop);
    EXPECT_NE(effect.processReplacing, nullptr);

    EXPECT_EQ(instance.text(effGetEffectName), edition.pluginName);
    EXPECT_EQ(instance.text(effGetProductString), edition.pluginName);
    EXPECT_EQ(instance.text(effGetVendorString), "Halvorsk");
    EXPECT_EQ(instance.text(effGetProgramName), "") << "the single program has no name in VST2";
    EXPECT_EQ(instance.dispatch(effGetVendorVersion), 200);
    EXPECT_EQ(instance.dispatch(effGetPlugCategory), kPlugCategEffect);
    // Each MIDI-related canDo query must be answered with -1, which in VST2 means the plug-in
    // cannot do it.
    for (const char* canDo : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents",
                              "sendVstEvents", "sendVstMidiEvent", "sendVstMidiEvents"})
        EXPECT_EQ(instance.dispatch(effCanDo, 0, 0, const_cast<char*>(canDo)), -1) << canDo;

    // VST2 parameter names may be shorter than the ids, so each must be a prefix of the expected
    // id. rfind(name, 0) == 0 tests the prefix, and the length check rules out the empty string,
    // which is a prefix of anything.
    for (int index = 0; index < effect.numParams; ++index)
    {
        char name[256] = {};
        instance.dispatch(effGetParamName, index, 0, name);
        const std::string expected = edition.parameterIds[static_cast<size_t>(index)];
        EXPECT_EQ(expected.rfind(name, 0), 0u) << "parameter " << index << " reads " << name;
        EXPECT_GT(std::strlen(name), 0u);
    }
}

// Names each case after the edition's short name and the rate as an integer, joined by an
// underscore, such as a suffix of _44100.
struct EditionAndRateName
{
    template<typename Info>
    std::string operator()(const Info& testInfo) const
    {
        return std::string(std::get<0>(testInfo.param).shortName) + "_" +
               std::to_string(static_cast<int>(std::get<1>(testInfo.param)));
    }
};

// No fixture here: the parameter is an edition and rate pair, so the test opens the module itself.
class Vst2AudioTest : public ::testing::TestWithParam<std::tuple<Edition, double>>
{
};

TEST_P(Vst2AudioTest, ImpulsesComeBackAsTheRoomResponse)
{
    const auto& [edition, sampleRate] = GetParam();
    std::string error;
    void* handle = openModule(edition.vst2Module, error);
    ASSERT_NE(handle, nullptr) << error;
    auto main = reinterpret_cast<PluginMain>(dlsym(handle, "VSTPluginMain"));
    ASSERT_NE(main, nullptr);

    Instance instance(main);
    ASSERT_NE(instance.effect, nullptr);
    instance.start(sampleRate);
    ASSERT_TRUE(waitForResponses(instance)) << "no responses after 30 s";
    // Each measurement runs for a flush's length, so the left tail has died before the right
    // impulse goes in.
    const auto fromLeft = impulseResponse(instance, 0, flushBlocks());
    const auto fromRight = impulseResponse(instance, 1, flushBlocks());
    ASSERT_EQ(fromLeft.size(), static_cast<size_t>(edition.numOutputs));
    for (size_t channel = 0; channel < fromLeft.size(); ++channel)
    {
        SCOPED_TRACE("output channel " + std::to_string(channel));
        // The direct sound needs more than a block to arrive: the first block carries only the
        // convolvers' rounding, never the dry impulse (energy 1).
        EXPECT_LT(energy({fromLeft[channel].begin(), fromLeft[channel].begin() + blockSize}), 1e-10)
            << "the dry impulse must not come through";
        // The whole response, tail included, must carry energy on every output for either input.
        EXPECT_GT(energy(fromLeft[channel]), 1e-6);
        EXPECT_GT(energy(fromRight[channel]), 1e-6);
        // ASSERT stops at the first non-finite sample instead of reporting thousands of them.
        for (float sample : fromLeft[channel])
            ASSERT_TRUE(std::isfinite(sample));
    }
    // Compares whole responses: the two inputs must not give identical output on every channel.
    EXPECT_NE(fromLeft, fromRight) << "the two inputs are sources at different places";
}

TEST_P(Vst2ModuleTest, ChunkStateMovesIntoASecondInstance)
{
    Instance first(main);
    Instance second(main);
    ASSERT_NE(first.effect, nullptr);
    ASSERT_NE(second.effect, nullptr);
    const int numParams = first.effect->numParams;
    // Alternating 0 and 1 moves each parameter to one end of its normalised range.
    for (int index = 0; index < numParams; ++index)
        first.effect->setParameter(first.effect, index, index % 2 == 0 ? 0.0f : 1.0f); // exact for every kind

    void* chunk = nullptr;
    // effGetChunk stores a pointer to the plug-in's own memory in chunk and returns the size in
    // bytes; the bytes are copied into saved, which the test owns.
    const auto size = first.dispatch(effGetChunk, 0, 0, &chunk);
    ASSERT_GT(size, 0);
    ASSERT_NE(chunk, nullptr);
    const std::vector<char> saved(static_cast<char*>(chunk), static_cast<char*>(chunk) + size);

    // The chunk size travels in value and the bytes in ptr.
    second.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(saved.size()), const_cast<char*>(saved.data()));
    for (int index = 0; index < numParams; ++index)
        EXPECT_FLOAT_EQ(second.effect->getParameter(second.effect, index),
                        first.effect->getParameter(first.effect, index))
            << "parameter " << index;

    // A corrupt chunk leaves the second instance as it is.
    std::vector<char> garbage(saved.size(), '\x7f');
    // A block of 0x7f bytes the same size as a valid chunk; the checks below compare against the
    // first instance again.
    second.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(garbage.size()), garbage.data());
    for (int index = 0; index < numParams; ++index)
        EXPECT_FLOAT_EQ(second.effect->getParameter(second.effect, index),
                        first.effect->getParameter(first.effect, index));
}

// One module case per edition; the audio suite below runs every edition at each of three rates.
INSTANTIATE_TEST_SUITE_P(Modules, Vst2ModuleTest, ::testing::ValuesIn(editions()), EditionName{});
INSTANTIATE_TEST_SUITE_P(Modules, Vst2AudioTest,
                         ::testing::Combine(::testing::ValuesIn(editions()),
                                            ::testing::Values(44100.0, 48000.0, 96000.0)),
                         EditionAndRateName{});
