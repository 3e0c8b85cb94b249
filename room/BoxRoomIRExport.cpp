#include "room/BoxRoomIR.h"

#include "room/EngineLog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>

namespace
{
void addAllSamples(juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source)
{
    const int channels = std::min(destination.getNumChannels(), source.getNumChannels());
    const int samples = std::min(destination.getNumSamples(), source.getNumSamples());
    for (int c = 0; c < channels; ++c)
        destination.addFrom(c, 0, source, c, 0, samples);
}
} // namespace

bool BoxRoomIR::responsesAreFinal() const noexcept
{
    // The transfers' sums are what the convolvers were loaded from; they are written at the start
    // of a hand-over, so they are read only while no worker runs.
    return isReady() && !anyWorkerRunning() && !buffersCutShort;
}

bool BoxRoomIR::copyResponses(juce::AudioBuffer<float>& reflections, juce::AudioBuffer<float>& direct) const
{
    const std::lock_guard<std::mutex> access(bufferAccess);
    if (!responsesAreFinal())
        return false;
    reflections.makeCopyOf(reflectionsTransfer.getSum());
    direct.makeCopyOf(directTransfer.getSum());
    return true;
}

void BoxRoomIR::exportIR(juce::File file)
{
    // The transfers' sums may be read only while no worker runs: a hand-over writes them, so even
    // their channel count is not read before the check. Preparation on another thread cannot
    // restart the workers meanwhile.
    const std::lock_guard<std::mutex> access(bufferAccess);
    const bool buffersFinal = responsesAreFinal();
    const juce::AudioBuffer<float>& reflections = reflectionsTransfer.getSum();
    const juce::AudioBuffer<float>& direct = directTransfer.getSum();
    const int numChannels = buffersFinal ? reflections.getNumChannels() : 0;
    // The lengths the computation gave the first box share and the direct share: the calculators
    // copy them while they run, the shares are written under bufferAccess.
    const int numSamples = buffersFinal ? std::max(reflections.getNumSamples(), direct.getNumSamples())
                                        : std::max(lanes.lane(1).irLength, lanes.lane(0).irLength);
    EngineLog::line("Box buffer length : ", numSamples);
    if (!buffersFinal)
    {
        EngineLog::line("Buffers not ready");
        return;
    }

    juce::AudioBuffer<float> exportBuffer(numChannels, numSamples);
    exportBuffer.clear();
    addAllSamples(exportBuffer, reflections);
    addAllSamples(exportBuffer, direct);

    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    if (stream->openedOk())
    {
        // The stream opens an existing file at its end: empty it, so that the new file replaces it.
        stream->setPosition(0);
        stream->truncate();
    }

    juce::WavAudioFormat wavFormat;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wavFormat.createWriterFor(stream.get(), reflectionsTransfer.getSampleRate(),
                                  juce::AudioChannelSet::canonicalChannelSet(numChannels), 24, {}, 0));
    if (writer == nullptr)
    {
        EngineLog::line("Writer = nullptr");
        return; // the stream is released on return
    }
    stream.release(); // the writer owns it now, and closes it when it is deleted

    EngineLog::line("fullBuffer length : ", numSamples);
    writer->writeFromFloatArrays(exportBuffer.getArrayOfReadPointers(), numChannels, numSamples);
    writer->flush();
}
