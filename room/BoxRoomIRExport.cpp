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
    const bool directRunning = calculatorRunning[directIndex].load(std::memory_order_acquire);
    return isReady() && !isCalculating() && !directRunning && !buffersCutShort;
}

bool BoxRoomIR::copyResponses(juce::AudioBuffer<float>& reflections, juce::AudioBuffer<float>& direct) const
{
    const std::lock_guard<std::mutex> access(bufferAccess);
    const int threads = numThreads.load(std::memory_order_relaxed);
    if (!responsesAreFinal())
        return false;

    reflections.setSize(partialIRs[0].getNumChannels(), partialIRs[0].getNumSamples());
    reflections.clear();
    for (int i = 0; i < threads; ++i)
        addAllSamples(reflections, partialIRs[static_cast<std::size_t>(i)]);
    direct.makeCopyOf(directIR);
    return true;
}

void BoxRoomIR::exportIR(juce::File file)
{
    // The calculators' buffers may be read only once they have finished: while one runs, it is
    // resizing and filling its buffer, so even its channel count is not read before the check.
    // Preparation on another thread cannot restart them meanwhile.
    const std::lock_guard<std::mutex> access(bufferAccess);
    const int threads = numThreads.load(std::memory_order_relaxed);
    const bool buffersFinal = responsesAreFinal();
    const int numChannels = buffersFinal ? partialIRs[0].getNumChannels() : 0;
    const int numSamples = std::max(boxCalculators[0].irLength, directCalculator.irLength);
    EngineLog::line("Box buffer length : ", numSamples);
    if (!buffersFinal)
    {
        EngineLog::line("Buffers not ready");
        return;
    }

    juce::AudioBuffer<float> exportBuffer(numChannels, numSamples);
    exportBuffer.clear();
    for (int i = 0; i < threads; ++i)
        addAllSamples(exportBuffer, partialIRs[static_cast<std::size_t>(i)]);
    addAllSamples(exportBuffer, directIR);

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
