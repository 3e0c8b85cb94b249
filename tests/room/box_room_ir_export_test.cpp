#include "EngineTestSupport.h"

#include "room/BoxRoomIR.h"
#include "room/BoxRoomMath.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace EngineTest;

namespace
{
// A fresh folder for the files of one test, removed afterwards.
struct ExportFolder
{
    ExportFolder()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("engine_export", "");
        EXPECT_TRUE(folder.createDirectory().wasOk());
    }
    ~ExportFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

struct Prepared
{
    explicit Prepared(const RoomParameters& record)
    {
        engine.initialize(twoCalculators());
        engine.prepare(playbackSpec(record.sampleRate, 256, channelsFor(record)));
    }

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
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(file.createInputStream().release(), true));
}

// The file holds reflections + direct response, at 24-bit precision.
void expectFileHoldsResponse(const juce::File& file, const BoxRoomIR& engine, int channels, int frames)
{
    juce::AudioBuffer<float> reflections;
    juce::AudioBuffer<float> direct;
    ASSERT_TRUE(engine.copyResponses(reflections, direct));

    const auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, static_cast<unsigned int>(channels));
    EXPECT_EQ(reader->lengthInSamples, frames);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_FALSE(reader->usesFloatingPointData);

    juce::AudioBuffer<float> read(channels, frames);
    ASSERT_TRUE(reader->read(&read, 0, frames, 0, true, true));
    for (int c = 0; c < channels; ++c)
    {
        for (int n = 0; n < frames; ++n)
        {
            const float reflection = n < reflections.getNumSamples() ? reflections.getSample(c, n) : 0.0f;
            const float directPath = n < direct.getNumSamples() ? direct.getSample(c, n) : 0.0f;
            const float expected = reflection + directPath;
            ASSERT_NEAR(read.getSample(c, n), expected, 1.5f / 8388608.0f + 2.0e-7f * std::abs(expected))
                << "channel " << c << ", frame " << n;
        }
    }
}
} // namespace

TEST(BoxRoomIRExport, BeforeAnyComputationWritesNothing)
{
    ExportFolder files;
    const juce::File file = files.folder.getChildFile("early.wav");

    BoxRoomIR unprepared;
    EXPECT_EQ(exportAndCapture(unprepared, file), "Box buffer length : 0\nBuffers not ready\n");

    Prepared prepared(defaultRoom());
    EXPECT_EQ(exportAndCapture(prepared.engine, file), "Box buffer length : 0\nBuffers not ready\n");
    EXPECT_FALSE(file.exists());
}

// While a new computation runs the convolvers still hold the previous response, but the buffers
// are being rewritten: nothing is written.
TEST(BoxRoomIRExport, DuringAComputationWritesNothing)
{
    ExportFolder files;
    const juce::File file = files.folder.getChildFile("busy.wav");
    Prepared prepared(smallRoom());

    prepared.engine.update(smallRoom());
    EXPECT_NE(exportAndCapture(prepared.engine, file).find("Buffers not ready\n"), std::string::npos);
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

    prepared.engine.update(defaultRoom()); // long enough to be still computing
    EXPECT_TRUE(prepared.engine.isCalculating());
    EXPECT_TRUE(prepared.engine.isReady());
    EXPECT_NE(exportAndCapture(prepared.engine, file).find("Buffers not ready\n"), std::string::npos);
    EXPECT_FALSE(file.exists());
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));
}

TEST(BoxRoomIRExport, DefaultRoomInTwoAndFourChannels)
{
    ExportFolder files;
    for (const RenderMode mode : {RenderMode::spatial, RenderMode::ambisonic})
    {
        const RoomParameters record = defaultRoom(mode);
        const int channels = channelsFor(record);
        SCOPED_TRACE(testing::Message() << channels << " channels");
        Prepared prepared(record);
        prepared.engine.update(record);
        ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

        const juce::File file = files.folder.getChildFile("room_" + std::to_string(channels) + ".wav");
        EXPECT_EQ(exportAndCapture(prepared.engine, file),
                  "Box buffer length : 32969\nfullBuffer length : 32969\n");
        expectFileHoldsResponse(file, prepared.engine, channels, 32969);
    }
}

// Maximum order 0: the reflection buffers are silent and the file has the direct path's length.
TEST(BoxRoomIRExport, HighDampingHoldsTheDirectPathAlone)
{
    ExportFolder files;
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

    const juce::File file = files.folder.getChildFile("direct.wav");
    EXPECT_EQ(exportAndCapture(prepared.engine, file),
              "Box buffer length : 1913\nfullBuffer length : 1913\n");
    expectFileHoldsResponse(file, prepared.engine, 2, 1913);
}

TEST(BoxRoomIRExport, ReplacesAnExistingFile)
{
    ExportFolder files;
    Prepared prepared(smallRoom());
    prepared.engine.update(smallRoom());
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

    const juce::File fresh = files.folder.getChildFile("fresh.wav");
    const juce::File existing = files.folder.getChildFile("existing.wav");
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
TEST(BoxRoomIRExport, UnwritableDestinationChangesNothing)
{
    ExportFolder files;
    Prepared prepared(smallRoom());
    prepared.engine.update(smallRoom());
    ASSERT_TRUE(waitUntilHandedOver(prepared.engine));

    const juce::File missingFolder = files.folder.getChildFile("missing").getChildFile("out.wav");
    exportAndCapture(prepared.engine, missingFolder);
    EXPECT_FALSE(missingFolder.exists());
    EXPECT_FALSE(missingFolder.getParentDirectory().exists());

    // A "folder" that is a plain file.
    const juce::File plainFile = files.folder.getChildFile("plain.txt");
    ASSERT_TRUE(plainFile.replaceWithText("keep me"));
    const juce::File underFile = plainFile.getChildFile("out.wav");
    exportAndCapture(prepared.engine, underFile);
    EXPECT_EQ(plainFile.loadFileAsString(), "keep me");
    EXPECT_FALSE(underFile.exists());
}
