#include "EngineTestSupport.h"
#include "tests/support/ResponseAlignment.h"
#include "tests/support/TestFolder.h"

#include "room/BoxRoomIR.h"
#include "room/BoxRoomMath.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace EngineTest;

namespace
{
// Every test writes into a folder of its own (see TestFolder); a folder that cannot be made stops
// the test before it exports anything.
class BoxRoomIRExport : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(files.isValid()) << "no test folder"; }

    TestFolder files;
};

struct Prepared
{
    explicit Prepared(const RoomParameters& record)
    {
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(record.sampleRate, blockSize, channelsFor(record)));
    }

    static constexpr int blockSize = 256;
    BoxRoomIR engine;
};

std::string exportAndCapture(BoxRoomIR& engine, const juce::File& file)
{
    testing::internal::CaptureStdout();
    engine.exportIR(file);
    return testing::internal::GetCapturedStdout();
}

std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(stream.release(), true));
}

// What the engine renders for a unit impulse on every channel with both gains at 1: its
// reflections plus its direct response as the convolvers hold them, followed by silence. Silent
// blocks come first, so that nothing of an earlier block or gain change is still sounding.
juce::AudioBuffer<float> renderImpulse(BoxRoomIR& engine, int channels, int frames)
{
    engine.directGain = 1.0f;
    engine.reflectionsGain = 1.0f;
    const int blockSize = Prepared::blockSize;
    const int lead = 40 * blockSize;
    juce::AudioBuffer<float> input(channels, lead + frames + 4 * blockSize);
    input.clear();
    for (int c = 0; c < channels; ++c)
        input.setSample(c, lead, 1.0f);
    const juce::AudioBuffer<float> output = processInBlocks(engine, input, blockSize);
    EXPECT_LT(output.getMagnitude(0, lead), 1.0e-6f) << "silence in, sound out";
    juce::AudioBuffer<float> afterImpulse(channels, output.getNumSamples() - lead);
    for (int c = 0; c < channels; ++c)
        afterImpulse.copyFrom(c, 0, output, c, lead, afterImpulse.getNumSamples());
    return afterImpulse;
}

// The file holds the engine's reflections plus direct response, at 24-bit precision. The expected
// samples come from the engine's audio path (the transfers' sums in the convolvers), not from the
// calculators' buffers that the export itself sums.
void expectFileHoldsResponse(const juce::File& file, BoxRoomIR& engine, int channels, int frames)
{
    const auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, static_cast<unsigned int>(channels));
    EXPECT_EQ(reader->lengthInSamples, frames);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_FALSE(reader->usesFloatingPointData);

    juce::AudioBuffer<float> read(channels, frames);
    ASSERT_TRUE(reader->read(&read, 0, frames, 0, true, true));
    const float peak = read.getMagnitude(0, frames);
    ASSERT_GT(peak, 0.0f);

    const juce::AudioBuffer<float> rendered = renderImpulse(engine, channels, frames);
    const int lag = ResponseAlignment::findLag(read, rendered);
    ASSERT_GE(lag, 0) << "the rendering does not line up with the file";
    const float tolerance = 2.0f / 8388608.0f + 1.0e-5f * peak;
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < frames; ++n)
            ASSERT_NEAR(read.getSample(c, n), rendered.getSample(c, lag + n), tolerance)
                << "channel " << c << ", frame " << n;
    for (int c = 0; c < channels; ++c)
        EXPECT_LE(rendered.getMagnitude(c, 0, lag), tolerance) << "channel " << c << " before the response";
}

// The fields of a WAV file's "fmt " chunk that say how its channels are laid out.
struct WavLayout
{
    int formatTag = 0;
    int channels = 0;
    std::uint32_t channelMask = 0;
};

WavLayout readWavLayout(const juce::File& file)
{
    juce::MemoryBlock bytes;
    WavLayout layout;
    if (!file.loadFileAsData(bytes) || bytes.getSize() < 12)
        return layout;
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
    const auto read16 = [data](std::size_t at) { return data[at] | (data[at + 1] << 8); };
    const auto read32 = [data](std::size_t at)
    {
        return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)) |
               (static_cast<std::uint32_t>(data[at + 3]) << 24);
    };
    for (std::size_t chunk = 12; chunk + 8 <= bytes.getSize();)
    {
        const std::uint32_t size = read32(chunk + 4);
        if (std::memcmp(data + chunk, "fmt ", 4) == 0 && chunk + 8 + size <= bytes.getSize())
        {
            const std::size_t fields = chunk + 8;
            layout.formatTag = read16(fields);
            layout.channels = read16(fields + 2);
            if (layout.formatTag == 0xfffe && size >= 24)
                layout.channelMask = read32(fields + 20);
            break;
        }
        chunk += 8 + size + (size & 1);
    }
    return layout;
}
} // namespace

TEST_F(BoxRoomIRExport, BeforeAnyComputationWritesNothing)
{
    const juce::File file = files.getChildFile("early.wav");

    BoxRoomIR unprepared;
    EXPECT_EQ(exportAndCapture(unprepared, file), "Box buffer length : 0\nBuffers not ready\n");

    Prepared prepared(defaultRoom());
    EXPECT_EQ(exportAndCapture(prepared.engine, file), "Box buffer length : 0\nBuffers not ready\n");
    EXPECT_FALSE(file.exists());
}

// While a computation runs, the first one or one replacing a response the convolvers still hold,
// the buffers are being rewritten: nothing is written. An export counts only when some worker was
// still running once it returned, so that it surely ran during the computation; a loaded machine
// may otherwise let a computation end before the export starts (and the export then writes it).
TEST_F(BoxRoomIRExport, DuringAComputationWritesNothing)
{
    const juce::File file = files.getChildFile("busy.wav");
    Prepared prepared(smallRoom());
    const auto exportDuring = [&](const RoomParameters& record)
    {
        auto moved = record;
        moved.roomX += 0.5f; // a change again at every attempt
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            prepared.engine.update(attempt % 2 == 0 ? record : moved);
            const auto said = exportAndCapture(prepared.engine, file);
            const bool overlapped = !prepared.engine.isIdle();
            EXPECT_TRUE(waitUntilHandedOver(prepared.engine));
            if (overlapped)
                return said;
            // The computation ended before the export began, which then wrote the finished one.
            file.deleteFile();
        }
        ADD_FAILURE() << "no export overlapped a computation";
        return std::string();
    };

    EXPECT_NE(exportDuring(defaultRoom()).find("Buffers not ready\n"), std::string::npos);
    EXPECT_FALSE(file.exists());

    ASSERT_TRUE(prepared.engine.isReady());
    EXPECT_NE(exportDuring(defaultRoom(RenderMode::planar)).find("Buffers not ready\n"), std::string::npos);
    EXPECT_FALSE(file.exists());
}

TEST_F(BoxRoomIRExport, DefaultRoomInTwoAndFourChannels)
{
    for (const RenderMode mode : {RenderMode::spatial, RenderMode::ambisonic})
    {
        const RoomParameters record = defaultRoom(mode);
        const int channels = channelsFor(record);
        SCOPED_TRACE(testing::Message() << channels << " channels");
        Prepared prepared(record);
        prepared.engine.update(record);
        ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

        const juce::File file = files.getChildFile("room_" + std::to_string(channels) + ".wav");
        EXPECT_EQ(exportAndCapture(prepared.engine, file),
                  "Box buffer length : 32969\nfullBuffer length : 32969\n");
        expectFileHoldsResponse(file, prepared.engine, channels, 32969);

        // Stereo is a plain PCM file; four channels are an extensible file whose mask names the
        // quadraphonic speakers: front left and right, back left and right.
        const WavLayout layout = readWavLayout(file);
        EXPECT_EQ(layout.channels, channels);
        EXPECT_EQ(layout.formatTag, channels == 2 ? 1 : 0xfffe);
        EXPECT_EQ(layout.channelMask, channels == 2 ? 0x0u : 0x33u);
    }
}

// Maximum order 0: the reflection buffers are silent and the file has the direct path's length.
TEST_F(BoxRoomIRExport, HighDampingHoldsTheDirectPathAlone)
{
    RoomParameters record = defaultRoom();
    record.damping = 0.98f;
    Prepared prepared(record);
    prepared.engine.update(record);
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(prepared.engine.copyResponses(reflections, direct));
    EXPECT_EQ(reflections.getMagnitude(0, reflections.getNumSamples()), 0.0f);
    EXPECT_EQ(direct.getNumSamples(), 1913);
    EXPECT_GT(direct.getMagnitude(0, direct.getNumSamples()), 0.0f);

    const juce::File file = files.getChildFile("direct.wav");
    EXPECT_EQ(exportAndCapture(prepared.engine, file),
              "Box buffer length : 1913\nfullBuffer length : 1913\n");
    expectFileHoldsResponse(file, prepared.engine, 2, 1913);
}

TEST_F(BoxRoomIRExport, ReplacesAnExistingFile)
{
    Prepared prepared(smallRoom());
    prepared.engine.update(smallRoom());
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

    const juce::File fresh = files.getChildFile("fresh.wav");
    const juce::File existing = files.getChildFile("existing.wav");
    juce::MemoryBlock junk(1 << 20);
    junk.fillWith(0x5a);
    ASSERT_TRUE(existing.replaceWithData(junk.getData(), junk.getSize()));

    exportAndCapture(prepared.engine, fresh);
    exportAndCapture(prepared.engine, existing);
    juce::MemoryBlock freshBytes;
    juce::MemoryBlock existingBytes;
    ASSERT_TRUE(fresh.loadFileAsData(freshBytes));
    ASSERT_TRUE(existing.loadFileAsData(existingBytes));
    EXPECT_GT(freshBytes.getSize(), 44u);
    EXPECT_EQ(existingBytes, freshBytes);
}

// A file that cannot be opened: no crash, nothing reported, nothing created or changed.
TEST_F(BoxRoomIRExport, UnwritableDestinationChangesNothing)
{
    Prepared prepared(smallRoom());
    prepared.engine.update(smallRoom());
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

    const juce::File missingFolder = files.getChildFile("missing").getChildFile("out.wav");
    exportAndCapture(prepared.engine, missingFolder);
    EXPECT_FALSE(missingFolder.exists());
    EXPECT_FALSE(missingFolder.getParentDirectory().exists());

    // A "folder" that is a plain file.
    const juce::File plainFile = files.getChildFile("plain.txt");
    ASSERT_TRUE(plainFile.replaceWithText("keep me"));
    const juce::File underFile = plainFile.getChildFile("out.wav");
    exportAndCapture(prepared.engine, underFile);
    EXPECT_EQ(plainFile.loadFileAsString(), "keep me");
    EXPECT_FALSE(underFile.exists());
}
