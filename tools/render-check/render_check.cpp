// Offline listening check: loads a built VST3 module as a host would, plays test signals through
// it at several sample rates and block schedules while parameters move, and writes each render as
// a WAV file with a one-line summary (peak, RMS per 100 ms, largest sample jump, onset, NaN/inf,
// blocks that came back dry or silent).
//
//   render_check <module.vst3> <output folder> [name filter]
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace
{
// The test signals signalSample can produce; each case plays one of them on the left input, or on
// both inputs when the case asks for stereo input.
enum class Signal
{
    impulse,
    sine,
    noise,
    impulses // one impulse every 250 ms
};

// A parameter change by name and text; render turns the text into a value with the parameter's own
// getValueForText. A move is applied at the start of the first block that begins at or after
// seconds × sample rate, so with 4096-sample blocks it can land up to a block late.
struct ParameterMove
{
    double seconds;
    const char* name;
    const char* text; // value as the parameter's text, e.g. "0.3" or "Binaural"
};

// Filled by aggregate initialisation in cases() and stateCheck, so the field order is part of
// every case list: name, rate, block size, signal, length, offline, warm, stereo input, moves,
// setup.
struct Case
{
    std::string name;
    double sampleRate;
    int blockSize; // 0: random schedule of 1..4096
    Signal signal;
    double seconds;
    bool offline;     // setNonRealtime(true) and no pacing
    bool warm;        // let the engine compute its responses before the first block
    bool stereoInput; // the signal on both inputs (else the left one only)
    std::vector<ParameterMove> moves;
    std::vector<ParameterMove> setup = {}; // set before playback starts
};

// n counts samples from the start of the render. Noise draws from the caller's generator, so the
// input repeats only if samples are asked for in order with the same seed. Example: impulses at
// 48000 Hz give 1 at n = 0, 12000, 24000 and 0 elsewhere.
float signalSample(Signal signal, std::int64_t n, double sampleRate, std::mt19937& random)
{
    switch (signal)
    {
        case Signal::impulse:
            return n == 0 ? 1.0f : 0.0f;
        case Signal::impulses:
            return n % static_cast<std::int64_t>(0.25 * sampleRate) == 0 ? 1.0f : 0.0f;
        case Signal::sine:
            return 0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 *
                                                      static_cast<double>(n) / sampleRate));
        case Signal::noise:
            return std::uniform_real_distribution<float>(-0.25f, 0.25f)(random);
    }
    // Reached only for a value outside the enumerators.
    return 0.0f;
}

// Linear search over the instance's parameters by name (up to 100 characters); the first match
// wins, and nullptr means the caller skips that move.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

// input and output hold the whole render; blocks keeps the block schedule so summarise can judge
// each block as the plug-in saw it.
struct Render
{
    juce::AudioBuffer<float> input;          // 2 channels
    juce::AudioBuffer<float> output;         // the module's output channels
    std::vector<std::pair<int, int>> blocks; // start, length
    double wallSeconds = 0.0;
    double worstBlockMs = 0.0;
    double totalBlockMs = 0.0;
    std::vector<double> blockMs; // every processBlock call's wall time
};

// Builds the whole input, applies the setup, prepares the instance, then plays it on a second
// thread while this thread keeps the message loop running; it must be called on the message
// thread.
Render render(juce::AudioPluginInstance& instance, const Case& testCase)
{
    // Truncated to whole samples, e.g. 1.5 s at 44100 Hz gives 66150.
    const auto totalSamples = static_cast<int>(testCase.seconds * testCase.sampleRate);
    // A random schedule draws lengths up to 4096, so the instance is prepared for that maximum.
    const int maxBlock = testCase.blockSize > 0 ? testCase.blockSize : 4096;
    const int numOutputs = instance.getTotalNumOutputChannels();
    Render result;
    result.input.setSize(2, totalSamples);
    result.output.setSize(numOutputs, totalSamples);
    std::mt19937 random(1234);
    for (int n = 0; n < totalSamples; ++n)
    {
        const float value = signalSample(testCase.signal, n, testCase.sampleRate, random);
        result.input.setSample(0, n, value);
        result.input.setSample(1, n, testCase.stereoInput ? value : 0.0f);
    }

    // Setup values go in through setValueNotifyingHost before prepareToPlay; moves during playback
    // use setValue from the audio thread instead.
    for (const auto& move : testCase.setup)
        if (auto* parameter = findParameter(instance, move.name))
            parameter->setValueNotifyingHost(parameter->getValueForText(move.text));
    instance.setNonRealtime(testCase.offline);
    instance.prepareToPlay(testCase.sampleRate, maxBlock);
    // Warm cases run the message loop for 2.5 s before the first block; cold cases start
    // processing at once.
    if (testCase.warm)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2500);

    // The audio runs on its own thread while this (message) thread keeps the event loop going,
    // as in a host.
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            // At least two channels, so both input channels can be copied in even when the module
            // has fewer outputs.
            juce::AudioBuffer<float> block(juce::jmax(2, numOutputs), maxBlock);
            juce::MidiBuffer midi;
            // Its own seed, apart from the signal's generator, so a random schedule gives the same
            // block lengths on every run.
            std::mt19937 schedule(99);
            size_t nextMove = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int position = 0; position < totalSamples;)
            {
                int length = testCase.blockSize > 0 ? testCase.blockSize
                                                    : std::uniform_int_distribution<int>(1, 4096)(schedule);
                // The last block is cut to what remains.
                length = std::min(length, totalSamples - position);
                // Applies every move due by this block's start, so several moves can fall into one
                // block.
                while (nextMove < testCase.moves.size() &&
                       testCase.moves[nextMove].seconds * testCase.sampleRate <= position)
                {
                    const auto& move = testCase.moves[nextMove++];
                    if (auto* parameter = findParameter(instance, move.name))
                    {
                        // The value is read back as text for the log, which shows what the plug-in
                        // made of the requested text.
                        parameter->setValue(parameter->getValueForText(move.text));
                        std::fprintf(stderr, "%.2f s: %s -> %s\n", move.seconds, move.name,
                                     parameter->getText(parameter->getValue(), 100).toRawUTF8());
                    }
                    else
                        std::fprintf(stderr, "no parameter %s\n", move.name);
                }
                // Keeps the allocation made for maxBlock and only changes the block's length, so
                // the audio thread does not allocate per block; the clear leaves any channels past
                // the two inputs silent.
                block.setSize(block.getNumChannels(), length, false, false, true);
                block.clear();
                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom(channel, 0, result.input, channel, position, length);
                const auto before = std::chrono::steady_clock::now();
                // Processing is in place: block carries the input in and the output back.
                instance.processBlock(block, midi);
                const auto after = std::chrono::steady_clock::now();
                const double blockMs = std::chrono::duration<double, std::milli>(after - before).count();
                result.worstBlockMs = std::max(result.worstBlockMs, blockMs);
                result.totalBlockMs += blockMs;
                result.blockMs.push_back(blockMs);
                // Only output channels are copied into the result.
                for (int channel = 0; channel < numOutputs; ++channel)
                    result.output.copyFrom(channel, position, block, channel, 0, length);
                result.blocks.emplace_back(position, length);
                position += length;
                // Paced cases sleep until the wall time of the position reached, so blocks arrive
                // no faster than real time; when a block runs late, sleep_until returns at once
                // and no time is made up.
                if (!testCase.offline)
                    std::this_thread::sleep_until(
                        start + std::chrono::duration<double>(position / testCase.sampleRate));
            }
            result.wallSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            finished = true;
        });
    // Runs the message loop in 5 ms slices until the audio thread is done, so message-thread work
    // goes on during playback as in a host.
    while (!finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    audio.join();
    // Only after the join, so no block is being processed while resources are released.
    instance.releaseResources();
    return result;
}

// One summary line, then each channel's largest sample and the RMS of each 100 ms window over all
// channels.
juce::String summarise(const Case& testCase, const Render& result)
{
    const auto& out = result.output;
    const double rate = testCase.sampleRate;
    float peak = 0.0f, biggestJump = 0.0f;
    int jumpAt = 0, onset = -1, nonFinite = 0;
    for (int channel = 0; channel < out.getNumChannels(); ++channel)
    {
        const auto* samples = out.getReadPointer(channel);
        for (int n = 0; n < out.getNumSamples(); ++n)
        {
            // Non-finite samples are counted and kept out of peak and onset.
            if (!std::isfinite(samples[n]))
            {
                ++nonFinite;
                continue;
            }
            peak = std::max(peak, std::abs(samples[n]));
            // The onset is the earliest frame on any channel above 1e-4, that is −80 dBFS.
            if (std::abs(samples[n]) > 1e-4f && (onset < 0 || n < onset))
                onset = n;
            // The largest step between neighbouring samples of one channel; jumpAt is a frame and
            // is printed in seconds.
            if (n > 0 && std::abs(samples[n] - samples[n - 1]) > biggestJump)
            {
                biggestJump = std::abs(samples[n] - samples[n - 1]);
                jumpAt = n;
            }
        }
    }
    // Blocks whose every output channel carries an input unchanged (dry), or that are silent
    // while the input plays (more than 50 ms in).
    int dryBlocks = 0, silentBlocks = 0;
    for (const auto& [start, length] : result.blocks)
    {
        bool inputSounds = false, dry = true, silent = true;
        for (int n = start; n < start + length; ++n)
        {
            const float left = result.input.getSample(0, n), right = result.input.getSample(1, n);
            inputSounds = inputSounds || left != 0.0f || right != 0.0f;
            for (int channel = 0; channel < out.getNumChannels(); ++channel)
            {
                const float sample = out.getSample(channel, n);
                // Exact float comparison: any processing of the input breaks it. With left-only
                // input, right is 0, so a silent block also passes this test, which is why dry
                // counting below also requires !silent.
                dry = dry && (sample == left || sample == right || sample == left + right);
                silent = silent && sample == 0.0f;
            }
        }
        if (inputSounds && dry && !silent)
            ++dryBlocks;
        // Blocks starting within the first 50 ms and all cases of the repeating-impulse signal are
        // left out of the silent count.
        if (inputSounds && silent && start > 0.05 * rate && testCase.signal != Signal::impulses)
            ++silentBlocks;
    }
    std::vector<double> sortedMs(result.blockMs);
    std::sort(sortedMs.begin(), sortedMs.end());
    // Index floor(0.999 × (count − 1)) of the sorted times, e.g. 998 for 1000 blocks.
    const double percentile999 =
        sortedMs.empty()
            ? 0.0
            : sortedMs[static_cast<std::size_t>(0.999 * static_cast<double>(sortedMs.size() - 1))];
    // max with 1 keeps an empty render from dividing by zero.
    const double meanMs =
        result.totalBlockMs / static_cast<double>(std::max<std::size_t>(result.blocks.size(), 1));
    juce::String line;
    line << testCase.name << ": peak " << juce::String(juce::Decibels::gainToDecibels(peak, -200.0f), 1)
         << " dBFS, jump " << juce::String(biggestJump, 4) << " at " << juce::String(jumpAt / rate, 4)
         << " s, onset "
         << (onset < 0 ? juce::String("none") : juce::String(onset / rate * 1000.0, 2) + " ms")
         << ", non-finite " << nonFinite << ", dry blocks " << dryBlocks << ", silent blocks " << silentBlocks
         << ", worst block " << juce::String(result.worstBlockMs, 3) << " ms (mean "
         << juce::String(meanMs, 4) << ", 99.9th percentile " << juce::String(percentile999, 4) << ")";
    // Only for fixed block sizes, where the block period is known: 64 samples at 48000 Hz is 1.333
    // ms. over() counts blocks that took strictly longer than the given time, found with
    // upper_bound on the sorted times.
    if (testCase.blockSize > 0)
    {
        const double periodMs = 1000.0 * testCase.blockSize / rate;
        const auto over = [&sortedMs](double ms)
        { return sortedMs.end() - std::upper_bound(sortedMs.begin(), sortedMs.end(), ms); };
        line << ", worst block / block period " << juce::String(result.worstBlockMs / periodMs, 3)
             << ", blocks over half the period " << static_cast<int>(over(0.5 * periodMs))
             << ", over the period " << static_cast<int>(over(periodMs));
    }
    line << ", wall " << juce::String(result.wallSeconds, 2) << " s\n  largest sample per channel:";
    for (int channel = 0; channel < out.getNumChannels(); ++channel)
    {
        const auto* samples = out.getReadPointer(channel);
        // Largest by magnitude, printed with its sign.
        const auto* largest = std::max_element(samples, samples + out.getNumSamples(),
                                               [](float a, float b) { return std::abs(a) < std::abs(b); });
        line << " " << juce::String(*largest, 4);
    }
    line << "\n  rms/100ms dB:";
    // 4800 samples at 48000 Hz; a trailing partial window is dropped. Non-finite samples add
    // nothing but still count in the divisor.
    const int window = static_cast<int>(0.1 * rate);
    for (int start = 0; start + window <= out.getNumSamples(); start += window)
    {
        double sum = 0.0;
        for (int channel = 0; channel < out.getNumChannels(); ++channel)
            for (int n = start; n < start + window; ++n)
            {
                const auto sample = static_cast<double>(out.getSample(channel, n));
                if (std::isfinite(sample))
                    sum += sample * sample;
            }
        const double rms = std::sqrt(sum / (window * out.getNumChannels()));
        line << " " << juce::roundToInt(juce::Decibels::gainToDecibels(rms, -200.0));
    }
    return line;
}

// Deletes the old file first so the new WAV is not written after an older file's contents. Nothing
// is written, and nothing reported, when no writer can be made.
void writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), sampleRate,
                               static_cast<unsigned>(audio.getNumChannels()), 32, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Cases for an ambisonic module (four outputs) leave out every "Reverb type" setting and the
// Dimension move.
std::vector<Case> cases(bool ambisonic)
{
    std::vector<Case> all;
    // 3 rates × 6 schedules = 18 offline impulse renders with warm-up; block 0 is the random
    // schedule.
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int block : {1, 7, 64, 512, 4096, 0})
        {
            const auto blockName = block > 0 ? juce::String(block) : juce::String("random");
            all.push_back(
                {("impulse-warm-" + juce::String(static_cast<int>(rate)) + "-" + blockName).toStdString(),
                 rate,
                 block,
                 Signal::impulse,
                 1.5,
                 true,
                 true,
                 false,
                 {}});
        }
    // Cold and offline: repeated impulses from the very first block, with no time to compute
    // beforehand.
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        all.push_back({"impulses-cold-offline-" + std::to_string(static_cast<int>(rate)),
                       rate,
                       512,
                       Signal::impulses,
                       2.0,
                       true,
                       false,
                       false,
                       {}});
    // 8192-sample blocks, larger than any random block, at the lowest, a middle and the highest
    // rate.
    for (const double rate : {22050.0, 48000.0, 192000.0})
    {
        all.push_back({"impulse-warm-" + std::to_string(static_cast<int>(rate)) + "-8192",
                       rate,
                       8192,
                       Signal::impulse,
                       1.5,
                       true,
                       true,
                       false,
                       {}});
        if (!ambisonic)
            all.push_back({"binaural-warm-" + std::to_string(static_cast<int>(rate)) + "-8192",
                           rate,
                           8192,
                           Signal::impulse,
                           1.5,
                           true,
                           true,
                           false,
                           {},
                           {{0, "Reverb type", "Binaural"}}});
    }
    // Paced and cold, with noise on both inputs.
    all.push_back({"noise-realtime-48000-64", 48000.0, 64, Signal::noise, 3.0, false, false, true, {}});
    // Cost per block in real time, block by block, as a host's audio thread meets it.
    for (const int block : {32, 64, 128, 256})
        all.push_back({"timing-noise-48000-" + std::to_string(block),
                       48000.0,
                       block,
                       Signal::noise,
                       20.0,
                       false,
                       true,
                       true,
                       {}});
    for (const int block : {32, 64})
        all.push_back({"timing-noise-damping-0.02-48000-" + std::to_string(block),
                       48000.0,
                       block,
                       Signal::noise,
                       20.0,
                       false,
                       true,
                       true,
                       {},
                       {{0, "Damping", "0.02"}}});

    // Moves from 1 s to 7 s (10 s with the reverb-type moves); the eleven-second renders leave a
    // second after the last move.
    std::vector<ParameterMove> moves{
        {1.0, "ListenerX", "0.3"},  {2.0, "SourceLY", "0.2"},     {3.0, "Damping", "0.5"},
        {4.0, "HF Damping", "0.2"}, {5.0, "Direct Level", "-20"}, {5.5, "Reflections Level", "-6"},
        {6.0, "ListenerO", "90"},   {7.0, "Room Size X", "8"},
    };
    if (!ambisonic)
    {
        moves.push_back({8.0, "Reverb type", "Binaural"});
        moves.push_back({9.0, "Dimension", "2"});
        moves.push_back({10.0, "Reverb type", "XY"});
    }
    // 2 signals × 3 schedules = 6 paced cases that share the same moves.
    for (const auto signal : {Signal::sine, Signal::impulses})
        for (const int block : {64, 512, 0})
            all.push_back({std::string("moves-") + (signal == Signal::sine ? "sine" : "impulses") +
                               "-realtime-48000-" +
                               (block > 0 ? std::to_string(block) : std::string("random")),
                           48000.0, block, signal, 11.0, false, true, false, moves});

    // A source almost at the listener's place.
    all.push_back({"near-field",
                   48000.0,
                   512,
                   Signal::impulse,
                   1.0,
                   true,
                   true,
                   false,
                   {},
                   {{0, "ListenerX", "0.5"},
                    {0, "ListenerY", "0.5"},
                    {0, "ListenerZ", "0.5"},
                    {0, "SourceLX", "0.5"},
                    {0, "SourceLY", "0.5"},
                    {0, "SourceLZ", "0.5"}}});

    // Direct sound only, from one direction: which channel carries what.
    const std::vector<std::pair<const char*, std::vector<ParameterMove>>> directions{
        {"left", {{0, "SourceLX", "0.1"}, {0, "SourceLY", "0.5"}, {0, "SourceLZ", "0.5"}}},
        {"right", {{0, "SourceLX", "0.9"}, {0, "SourceLY", "0.5"}, {0, "SourceLZ", "0.5"}}},
        {"ahead", {{0, "SourceLX", "0.5"}, {0, "SourceLY", "0.9"}, {0, "SourceLZ", "0.5"}}},
        {"above", {{0, "SourceLX", "0.5"}, {0, "SourceLY", "0.5"}, {0, "SourceLZ", "0.9"}}},
        {"ahead-turned-right",
         {{0, "SourceLX", "0.5"}, {0, "SourceLY", "0.9"}, {0, "SourceLZ", "0.5"}, {0, "ListenerO", "90"}}},
    };
    // The listener sits in the room's centre and reflections are at −90 so that only the direct
    // sound remains; every placement renders once per reverb type (XY and Binaural), or once for
    // an ambisonic module.
    for (const auto& [direction, placement] : directions)
    {
        std::vector<ParameterMove> setup{{0, "ListenerX", "0.5"},
                                         {0, "ListenerY", "0.5"},
                                         {0, "ListenerZ", "0.5"},
                                         {0, "Reflections Level", "-90"}};
        setup.insert(setup.end(), placement.begin(), placement.end());
        // For ambisonic modules one empty type keeps the loop to a single pass and the name
        // without a suffix, e.g. "direction-left" instead of "direction-left-XY".
        const std::vector<const char*> types =
            ambisonic ? std::vector<const char*>{""} : std::vector<const char*>{"XY", "Binaural"};
        for (const auto* type : types)
        {
            auto withType = setup;
            if (!ambisonic)
                withType.push_back({0, "Reverb type", type});
            all.push_back({std::string("direction-") + direction + (ambisonic ? "" : "-") + type,
                           48000.0,
                           512,
                           Signal::impulse,
                           0.5,
                           true,
                           true,
                           false,
                           {},
                           withType});
        }
    }
    return all;
}

/** Renders an impulse in an instance set up by the parameters and in a second instance that got
    the first one's saved state: the two should sound the same. */
juce::String stateCheck(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                        const juce::File& outputFolder)
{
    // Several non-default settings, so a state that failed to restore them would show as a
    // difference.
    const Case testCase{"state",
                        48000.0,
                        512,
                        Signal::impulse,
                        1.5,
                        true,
                        true,
                        false,
                        {},
                        {{0, "Room Size X", "6"},
                         {0, "ListenerX", "0.4"},
                         {0, "SourceLY", "0.6"},
                         {0, "Damping", "0.3"},
                         {0, "Direct Level", "-6"}}};
    juce::String error;
    // Both instances are made before rendering; error holds the last failure message.
    auto first = formats.createPluginInstance(description, testCase.sampleRate, testCase.blockSize, error);
    auto second = formats.createPluginInstance(description, testCase.sampleRate, testCase.blockSize, error);
    if (first == nullptr || second == nullptr)
        return "state: " + error;
    // The first instance's state is read after its render has finished.
    const auto original = render(*first, testCase);
    juce::MemoryBlock state;
    first->getStateInformation(state);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    auto restoredCase = testCase;
    // Setup is cleared so the second instance gets its settings only from the restored state.
    restoredCase.setup.clear();
    const auto restored = render(*second, restoredCase);
    writeWav(outputFolder.getChildFile("state-original.wav"), original.output, testCase.sampleRate);
    writeWav(outputFolder.getChildFile("state-restored.wav"), restored.output, testCase.sampleRate);
    float largestDifference = 0.0f;
    double differenceEnergy = 0.0, originalEnergy = 0.0;
    for (int channel = 0; channel < original.output.getNumChannels(); ++channel)
        for (int n = 0; n < original.output.getNumSamples(); ++n)
        {
            const float a = original.output.getSample(channel, n), b = restored.output.getSample(channel, n);
            largestDifference = std::max(largestDifference, std::abs(a - b));
            differenceEnergy += static_cast<double>(a - b) * static_cast<double>(a - b);
            originalEnergy += static_cast<double>(a) * static_cast<double>(a);
        }
    // The energy ratio is given as a positive dB figure, e.g. a difference with 1/1000 of the
    // original's RMS reads 60 dB.
    return "state: restored instance differs by at most " + juce::String(largestDifference, 6) +
           ", difference energy " +
           juce::String(-juce::Decibels::gainToDecibels(std::sqrt(differenceEnergy / originalEnergy), -200.0),
                        1) +
           " dB below the original";
}
} // namespace

// Exits with 2 on bad arguments, 1 when the module or an instance cannot be loaded, 0 otherwise.
int main(int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s <module.vst3> <output folder> [name filter]\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::String modulePath(argv[1]);
    // A relative output folder is taken from the current working directory.
    const juce::File outputFolder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    const juce::String filter = argc > 3 ? argv[3] : "";
    outputFolder.createDirectory();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, modulePath);
    // Exactly one plug-in type must be found in the module.
    if (found.size() != 1)
    {
        std::fprintf(stderr, "no single plug-in in %s\n", argv[1]);
        return 1;
    }
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    const auto description = *found.getFirst();
    // Four output channels mark the module as ambisonic and choose the case list.
    const bool ambisonic = description.numOutputChannels == 4;

    juce::String summary;
    for (const auto& testCase : cases(ambisonic))
    {
        // The filter matches any substring of the case name.
        if (filter.isNotEmpty() && !juce::String(testCase.name).contains(filter))
            continue;
        juce::String error;
        // A fresh instance per case, created with the case's rate and maximum block, so no case
        // inherits another's state.
        auto instance = formats.createPluginInstance(
            description, testCase.sampleRate, testCase.blockSize > 0 ? testCase.blockSize : 4096, error);
        if (instance == nullptr)
        {
            std::fprintf(stderr, "%s: %s\n", testCase.name.c_str(), error.toRawUTF8());
            return 1;
        }
        const auto result = render(*instance, testCase);
        writeWav(outputFolder.getChildFile(testCase.name + ".wav"), result.output, testCase.sampleRate);
        const auto line = summarise(testCase, result);
        std::printf("%s\n", line.toRawUTF8());
        // Flushed so that progress shows at once when the output is piped.
        std::fflush(stdout);
        summary << line << "\n";
    }
    // The state check runs with no filter or when the filter is exactly "state".
    if (filter.isEmpty() || filter == "state")
    {
        const auto line = stateCheck(formats, description, outputFolder);
        std::printf("%s\n", line.toRawUTF8());
        summary << line << "\n";
    }
    // Written only at the end; an early return on failure leaves no summary file.
    outputFolder.getChildFile("summary.txt").replaceWithText(summary);
    return 0;
}
