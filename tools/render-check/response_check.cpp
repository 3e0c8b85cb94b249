// How quickly and how cleanly the room follows a host's changes, measured from outside: loads built
// VST3 modules as a host would, plays signals in paced real time at 48 kHz on an audio thread while
// this thread runs the message loop (so the modules' timers run), and prints one table per
// scenario with a row per module:
//   latency    host parameter change -> first output sample that differs from an unchanged
//              instance fed the same input (median and worst over the runs)
//   automation SourceLX ramp 0.2 -> 0.8 over 4 s, one point per block: how far the heard position
//              lags the ramp (amplitude and phase of three tones in every channel, against the
//              steady output of a grid of positions), and the largest sample step against the
//              steady one
//   switch     single change during a 100 Hz sine: largest step, deepest 10 ms dip below the
//              quieter settled level, and the difference from an instance started with the new
//              settings, from the end of the crossfade on
//   rightroom  impulse onset in the first block after a real-time re-preparation 44.1 -> 96 ->
//              44.1 kHz, against the onset of a settled instance at that rate
//   cost       processBlock time per block (wall and the audio thread's CPU time), steady and
//              under continuous automation
// The audio thread runs at a real-time priority, as in hosts (--normal-priority to leave it);
// with RESPONSE_TRACE set, changes are marked among the modules' own log lines (standard error).
//
//   response_check [--runs N] [--only scenario,...] [--room name] label=<module.vst3> ...
// Several modules (e.g. before=... after=...) are measured in the same run, one row each.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
// All paced and reference renders run at this rate unless a scenario passes its own. samplesOf
// converts seconds with it, e.g. 0.01 s -> 480 samples.
constexpr double measureRate = 48000.0;
constexpr double pi = juce::MathConstants<double>::pi;
// An output sample "differs" from the reference when it is further from it than this (-100 dBFS).
constexpr float differenceThreshold = 1.0e-5f;

// One module under test, as named on the command line: label is the text before '=', description
// is the single plug-in type found in the file, and main sets ambisonic when that type has four
// output channels.
struct Module
{
    juce::String label;
    juce::PluginDescription description;
    bool ambisonic = false;
    // Returns one of two fixed edition names, chosen by the ambisonic flag; the tables print it
    // beside the label, and main sorts the modules by the same flag.
    juce::String edition() const { return ambisonic ? "Solvane" : "Kelm"; }
};

// One parameter assignment by display name. A Settings list is applied in order, so a later entry
// for the same name overrides an earlier one; runChange relies on that when it appends the changed
// values.
struct Setting
{
    const char* name;
    float value; // in the parameter's own units, as its text
};
using Settings = std::vector<Setting>;

// Compares each name as returned with up to 100 characters and returns the first parameter that is
// equal. When none matches it reports on standard error and returns nullptr, which create and
// runChange skip.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    std::fprintf(stderr, "no parameter %s\n", name.toRawUTF8());
    return nullptr;
}

// Converts a value in the parameter's own units to its normalised value by formatting it as text
// with four decimals and letting the parameter parse it, e.g. 0.25f -> "0.2500". The mapping
// therefore follows whatever text conversion the module defines.
float normalised(juce::AudioProcessorParameter& parameter, float value)
{
    return parameter.getValueForText(juce::String(value, 4));
}

// Owns the format manager that builds every instance; main registers the VST3 format on it before
// any scenario runs.
class Host
{
public:
    // Builds a fresh instance at the given rate and block size and applies the settings in list
    // order through setValueNotifyingHost. Failing to create it ends the whole process with status
    // 1, so callers never check for null. The instance is not prepared here; callers call
    // prepareToPlay themselves.
    std::unique_ptr<juce::AudioPluginInstance> create(const Module& module, const Settings& settings,
                                                      double rate, int block)
    {
        juce::String error;
        auto instance = formats.createPluginInstance(module.description, rate, block, error);
        if (instance == nullptr)
        {
            std::fprintf(stderr, "%s: %s\n", module.label.toRawUTF8(), error.toRawUTF8());
            std::exit(1);
        }
        for (const auto& setting : settings)
            if (auto* parameter = findParameter(*instance, setting.name))
                parameter->setValueNotifyingHost(normalised(*parameter, setting.value));
        return instance;
    }

    // Dispatches the JUCE message loop on the calling thread for up to ms milliseconds; used to
    // warm instances before a render and by play while the audio thread renders.
    static void runMessages(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

    juce::AudioPluginFormatManager formats;
};

// Signals; the left input only unless both are asked for.
juce::AudioBuffer<float> noise(double seconds, bool both, unsigned seed = 1234)
{
    // Uniform noise in ±0.25 from a fixed seed, so the same seed gives the same signal every call.
    // With both set, left and right draws interleave from one generator, so the left channel then
    // differs from the left-only signal of the same seed. The length truncates, e.g. 0.5 s ->
    // 24000 samples.
    const auto length = static_cast<int>(seconds * measureRate);
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
    for (int n = 0; n < length; ++n)
    {
        input.setSample(0, n, uniform(random));
        if (both)
            input.setSample(1, n, uniform(random));
    }
    return input;
}

juce::AudioBuffer<float> sine(double seconds, double frequency, double rate = measureRate)
{
    // A 0.5-amplitude sine on the left channel only; the right channel stays silent. The length
    // truncates seconds times rate.
    const auto length = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    for (int n = 0; n < length; ++n)
        input.setSample(0, n, 0.5f * static_cast<float>(std::sin(2.0 * pi * frequency * n / rate)));
    return input;
}

/** One instance in a paced render: what it gave back and how long each block took. */
struct Player
{
    // Not owned: the scenario keeps the unique_ptr alive for as long as play runs.
    juce::AudioPluginInstance* instance = nullptr;
    // play resizes and clears it to the instance's total output channels and the input's length,
    // then copies each block's output to that block's position.
    juce::AudioBuffer<float> output;
    std::vector<double> blockMs;    // wall time of each processBlock call
    std::vector<double> blockCpuMs; // the audio thread's CPU time in it: the work, without preemption
    std::vector<long> blockFaults;  // page faults the audio thread took in it (minor and major)
};

// Paced renders run their audio thread at a real-time priority, as hosts do, unless asked not to;
// whether the system granted it is reported with the cost table.
bool wantRealTimePriority = true;
// Incremented on the audio thread each time the raise to real-time priority fails; cost and main
// read it to report "refused" when any paced render was refused.
std::atomic<int> realTimePriorityRefusals{0};

// Asks for SCHED_FIFO at priority 70 for the calling thread only. A refusal is only counted, and
// the render goes on at normal priority.
void raiseToRealTimePriority()
{
    sched_param parameters{};
    parameters.sched_priority = 70;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0)
        ++realTimePriorityRefusals;
}

// Minor plus major page faults so far for the calling thread only (RUSAGE_THREAD); play takes the
// difference around each processBlock call.
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// CPU time used so far by the calling thread, in ms. Unlike steady_clock it does not advance while
// the thread is preempted or asleep, so a per-block difference counts only the work done.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1000.0 * static_cast<double>(now.tv_sec) + 1.0e-6 * static_cast<double>(now.tv_nsec);
}

// Tells play how to drive a render. The two callbacks run on the audio thread between blocks, not
// on the thread that called play.
struct Pacing
{
    // Used only to pace the sleeps. The instance's preparation sets the actual rate, so callers
    // set this to the rate they prepared at.
    double rate = measureRate;
    // Samples per processBlock call; the last block is shorter when the input length is not a
    // multiple of it.
    int block = 128;
    // false renders as fast as possible and also skips the priority raise.
    bool realTime = true;
    // Audio thread, before each block at `position`: automation. May be empty.
    std::function<void(int position)> beforeBlock;
    // Audio thread, after each block that ends at `end`: true ends the render early.
    std::function<bool(int end)> done;
};

/** Plays `input` through every player block by block on an audio thread, paced to the clock unless
    offline, while this thread runs the message loop. Each player must be prepared already. Returns
    the number of samples played. */
int play(std::vector<Player*> players, const juce::AudioBuffer<float>& input, const Pacing& pacing)
{
    // Resets each player's buffers and reserves one slot per block plus one, so push_back on the
    // audio thread does not reallocate during a full render; e.g. 10 s at block 256: 480000 / 256
    // + 1 = 1876 slots.
    const int total = input.getNumSamples();
    for (auto* player : players)
    {
        player->output.setSize(player->instance->getTotalNumOutputChannels(), total);
        player->output.clear();
        player->blockMs.clear();
        player->blockMs.reserve(static_cast<std::size_t>(total / pacing.block + 1));
        player->blockCpuMs.clear();
        player->blockCpuMs.reserve(static_cast<std::size_t>(total / pacing.block + 1));
        player->blockFaults.clear();
        player->blockFaults.reserve(static_cast<std::size_t>(total / pacing.block + 1));
    }
    // finished stops the message loop below. played carries the final position back, because done
    // can end the render early.
    std::atomic<bool> finished{false};
    std::atomic<int> played{0};
    std::thread audio(
        [&]
        {
            // The raise happens inside the new thread, so only the audio thread's scheduling
            // changes, and only for paced renders.
            if (pacing.realTime && wantRealTimePriority)
                raiseToRealTimePriority();
            // One scratch buffer serves every player. It is as wide as the widest output and never
            // narrower than 2 channels, because both input channels are copied into it.
            int channels = 2;
            for (auto* player : players)
                channels = std::max(channels, player->output.getNumChannels());
            juce::AudioBuffer<float> block(channels, pacing.block);
            juce::MidiBuffer midi;
            // Sleeps are timed from this start point and the total samples played, not from each
            // block's own duration. A slow block is made up by a shorter sleep, so drift does not
            // build up; a block that overruns simply skips its sleep.
            const auto start = std::chrono::steady_clock::now();
            int position = 0;
            while (position < total)
            {
                // The last block is cut to what is left, e.g. 1.1 s at 48 kHz (52800 samples) with
                // block 128 gives 412 full blocks and a final 64.
                const int length = std::min(pacing.block, total - position);
                // Called once per block with its first sample index, before any player renders the
                // block, so a change made here takes effect from the start of this block.
                if (pacing.beforeBlock)
                    pacing.beforeBlock(position);
                for (auto* player : players)
                {
                    // view aliases the scratch buffer with this player's channel count and the
                    // block's length. It is cleared and given the two input channels again for
                    // each player, because processBlock writes in place and the previous player's
                    // output is still there.
                    juce::AudioBuffer<float> view(block.getArrayOfWritePointers(),
                                                  player->output.getNumChannels(), 0, length);
                    view.clear();
                    for (int c = 0; c < 2; ++c)
                        view.copyFrom(c, 0, input, c, position, length);
                    // Wall time, page faults and thread CPU time are taken around processBlock
                    // only; the copy into output is outside the bracket.
                    const auto before = std::chrono::steady_clock::now();
                    const long faultsBefore = threadPageFaults();
                    const double cpuBefore = threadCpuMs();
                    player->instance->processBlock(view, midi);
                    player->blockCpuMs.push_back(threadCpuMs() - cpuBefore);
                    player->blockFaults.push_back(threadPageFaults() - faultsBefore);
                    const auto after = std::chrono::steady_clock::now();
                    player->blockMs.push_back(
                        std::chrono::duration<double, std::milli>(after - before).count());
                    // Stores the block at its place in the whole render, so the measures can
                    // compare players sample by sample.
                    for (int c = 0; c < player->output.getNumChannels(); ++c)
                        player->output.copyFrom(c, position, view, c, 0, length);
                }
                position += length;
                // done sees the end of the block just played. When it returns true, the rest of
                // each output stays silent and play returns the shorter length.
                if (pacing.done && pacing.done(position))
                    break;
                // Sleeps until the wall time at which the next block is due, position samples
                // after start, e.g. position 48000 at 48 kHz -> 1 s after start.
                if (pacing.realTime)
                    std::this_thread::sleep_until(start +
                                                  std::chrono::duration<double>(position / pacing.rate));
            }
            played = position;
            finished = true;
        });
    // The calling thread dispatches messages in 2 ms slices while the audio thread renders, so
    // module work done through the message loop also happens during a paced render. Callers here
    // call play from the main thread, which the JUCE initialiser in main makes the message thread.
    while (!finished)
        Host::runMessages(2);
    audio.join();
    return played;
}

// ---- measures ---------------------------------------------------------------------------------

// First sample at or after `from` (before `to`) where any channel of a and b differ; -1 if none.
int firstDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    // Walks sample by sample across all channels, so the earliest differing index wins whichever
    // channel it is in. Only channels present in both buffers are compared, and `to` must not
    // exceed either buffer's length.
    const int channels = std::min(a.getNumChannels(), b.getNumChannels());
    for (int n = from; n < to; ++n)
        for (int c = 0; c < channels; ++c)
            if (std::abs(a.getSample(c, n) - b.getSample(c, n)) > differenceThreshold)
                return n;
    return -1;
}

// Largest absolute difference between neighbouring samples in any channel over [from, to).
// Starting at index 1 or later keeps n - 1 in range, and a window of fewer than two samples gives
// 0.
float largestStep(const juce::AudioBuffer<float>& audio, int from, int to)
{
    float largest = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int n = std::max(1, from); n < to; ++n)
            largest = std::max(largest, std::abs(audio.getSample(c, n) - audio.getSample(c, n - 1)));
    return largest;
}

// Widens to double, so the sums in power, powerOfDifference and phasors accumulate in double
// precision.
double sampleAt(const juce::AudioBuffer<float>& audio, int channel, int n)
{
    return static_cast<double>(audio.getSample(channel, n));
}

// Mean square over all channels.
double power(const juce::AudioBuffer<float>& audio, int from, int to)
{
    // Divides by samples times channels, with a floor of 1, so an empty window gives 0 instead of
    // dividing by zero; e.g. 480 samples in 2 channels divide by 960.
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int n = from; n < to; ++n)
            sum += sampleAt(audio, c, n) * sampleAt(audio, c, n);
    return sum / std::max(1, (to - from) * audio.getNumChannels());
}

double powerOfDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from,
                         int to)
{
    // Normalised like power, so dB(powerOfDifference) - dB(power(reference)) is the difference's
    // level relative to the reference.
    double sum = 0.0;
    const int channels = std::min(a.getNumChannels(), b.getNumChannels());
    for (int c = 0; c < channels; ++c)
        for (int n = from; n < to; ++n)
        {
            const double d = sampleAt(a, c, n) - sampleAt(b, c, n);
            sum += d * d;
        }
    return sum / std::max(1, (to - from) * channels);
}

double dB(double powerValue)
{
    // The 1e-30 floor makes silence or an exact match read -300 dB instead of minus infinity.
    return 10.0 * std::log10(std::max(powerValue, 1.0e-30));
}

struct Spread
{
    // worst is simply the largest value and best the smallest. For measures where lower is worse,
    // such as the dip, callers read best.
    double median = 0.0, worst = 0.0, best = 0.0;
};

Spread spread(std::vector<double> values)
{
    // Sorts a copy. An even count averages the two middle values, e.g. {4, 1, 3, 2} -> 1 2 3 4:
    // median 2.5, worst 4, best 1. An empty list gives NaN in all three, which printf shows as
    // nan.
    if (values.empty())
        return {std::nan(""), std::nan(""), std::nan("")};
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    const double median =
        values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    return {median, values.back(), values.front()};
}

double percentile(std::vector<double> values, double fraction)
{
    // Nearest rank from below, without interpolation: sorts a copy and takes index floor(fraction
    // × (n − 1)), e.g. 1875 values at 0.999 -> index 1872.
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

int samplesOf(double seconds, double rate = measureRate)
{
    // Rounds to the nearest sample, unlike the truncating lengths in noise and sine; e.g. 0.05 s
    // at 48 kHz -> 2400, and 0.3 s at 44.1 kHz -> 13230.
    return static_cast<int>(std::lround(seconds * rate));
}

// The tables go to what was standard output at start; the modules' own log lines (which they write
// to standard output) are sent to standard error instead.
FILE* tables = stdout;

// The format attribute lets the compiler check each call's arguments against its format string.
void printRow(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes after every row, so each row appears as soon as its measurement is done.
void printRow(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(tables, format, arguments);
    va_end(arguments);
    std::fflush(tables);
}

// ---- a change against references ---------------------------------------------------------------

struct ChangeRun
{
    bool valid = false;           // the changed and unchanged instances agreed before the change
    double latencyMs = -1.0;      // change -> first differing sample; < 0: never heard
    double stepRatio = 0.0;       // largest step after the change / largest steady step
    double dipDb = 0.0;           // deepest 10 ms window after the change, against the quieter level
    double residualDb = 0.0;      // (changed - started new) / started new, from fade end for 0.5 s
    double worstResidualDb = 0.0; // the same in the worst 10 ms window
    double settledMs = -1.0;      // change heard -> every later 10 ms window within -60 dB of the new
};

struct ChangeSetup
{
    // Scenarios fill this struct with positional brace lists in declaration order, so inserting or
    // reordering a field changes what their values mean.
    Settings before;
    Settings after;           // what the host changes (the rest stays as in `before`)
    double changeSeconds;     // when the host changes it
    double maxSeconds;        // longest render
    double afterHeardSeconds; // how long to keep playing after the change is heard
    bool sineInput;           // 100 Hz sine, else noise
    bool withNewReference;    // also play an instance started with the new settings
    int warmMs = 1000;        // message loop after preparation, before the first block
    int block = 128;
};

// Renders the same input through two instances built with the before settings, and with
// withNewReference a third built with the new ones. The parameters change on the first instance
// only, at a block boundary. The unchanged instance shows when the change is first heard; the
// started one is the target for step, dip, residual and settling. Without it, only valid and
// latencyMs are filled.
ChangeRun runChange(Host& host, const Module& module, const ChangeSetup& setup)
{
    // The changes are appended to the before list, so applying it in order leaves the new values:
    // {SourceLX 0.25} + {SourceLX 0.35} ends at 0.35.
    Settings newSettings = setup.before;
    for (const auto& change : setup.after)
        newSettings.push_back(change);

    auto changed = host.create(module, setup.before, measureRate, setup.block);
    auto unchanged = host.create(module, setup.before, measureRate, setup.block);
    std::unique_ptr<juce::AudioPluginInstance> started;
    if (setup.withNewReference)
        started = host.create(module, newSettings, measureRate, setup.block);

    // Player order is fixed, and the measures below index by it: 0 changed, 1 unchanged, 2
    // started.
    std::vector<Player> players(setup.withNewReference ? 3 : 2);
    players[0].instance = changed.get();
    players[1].instance = unchanged.get();
    if (started != nullptr)
        players[2].instance = started.get();
    // Every instance is prepared before one shared message-loop warm-up, so all of them start the
    // render after the same wait.
    for (auto& player : players)
        player.instance->prepareToPlay(measureRate, setup.block);
    Host::runMessages(setup.warmMs);

    // Normalised targets are computed on this thread before the render, so the audio-thread
    // callback only calls setValue. They point at the changed instance's parameters only.
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> targets;
    for (const auto& change : setup.after)
        if (auto* parameter = findParameter(*changed, change.name))
            targets.emplace_back(parameter, normalised(*parameter, change.value));

    // Sized for the longest render; done usually stops sooner. The noise is left-only with the
    // default seed, so every run gets the same signal.
    const auto input = setup.sineInput ? sine(setup.maxSeconds, 100.0) : noise(setup.maxSeconds, false);
    // Rounded down to a block boundary, because automation applies only before whole blocks; e.g.
    // 0.6111 s -> 29333 samples -> 229 blocks of 128 -> 29312.
    const int changeAt = samplesOf(setup.changeSeconds) / setup.block * setup.block;
    // Written by done on the audio thread and read after the render. checkedUpTo lets each call
    // scan only the samples played since the previous call.
    std::atomic<int> heardAt{-1};
    int checkedUpTo = changeAt;
    Pacing pacing;
    pacing.block = setup.block;
    // With RESPONSE_TRACE set, the change and the moment it is heard are marked among the modules'
    // own log lines (both on standard error), to be timed by whatever reads them.
    const bool trace = std::getenv("RESPONSE_TRACE") != nullptr;
    // Fires only for the block that starts exactly at changeAt; that block always exists because
    // changeAt is a multiple of the block size.
    pacing.beforeBlock = [&](int position)
    {
        if (position == changeAt)
        {
            for (auto& [parameter, value] : targets)
                parameter->setValue(value);
            if (trace)
                std::cout << "TRACE host change" << std::endl;
        }
    };
    // Keeps rendering until the change is heard and then for afterHeardSeconds more. While the
    // change is unheard, each call scans only the new samples, so the search makes one pass in
    // total. A change that is never heard lets the render run to maxSeconds.
    pacing.done = [&](int end)
    {
        if (end <= changeAt)
            return false;
        if (heardAt < 0)
        {
            heardAt = firstDifference(players[0].output, players[1].output, checkedUpTo, end);
            checkedUpTo = end;
            if (trace && heardAt >= 0)
                std::cout << "TRACE heard " << 1000.0 * (heardAt - changeAt) / measureRate
                          << " ms after the change, " << 1000.0 * (end - heardAt) / measureRate
                          << " ms before this block's end" << std::endl;
            return false;
        }
        // e.g. heard at sample 30000 with 0.05 s (2400 samples) to follow: the render stops at the
        // first block end past 32400.
        return end - heardAt > samplesOf(setup.afterHeardSeconds);
    };
    std::vector<Player*> pointers;
    for (auto& player : players)
        pointers.push_back(&player);
    // played can be shorter than the input when done stopped early, and every measure below stays
    // within it.
    const int played = play(pointers, input, pacing);
    for (auto& player : players)
        player.instance->releaseResources();

    ChangeRun run;
    const auto& out = players[0].output;
    // A run counts only if the changed and unchanged outputs agreed within the threshold at every
    // sample before the change; otherwise a later difference cannot be put down to the change.
    run.valid = firstDifference(out, players[1].output, 0, changeAt) < 0;
    if (heardAt >= 0)
        run.latencyMs = 1000.0 * (heardAt - changeAt) / measureRate;
    if (!setup.withNewReference)
        return run;

    const auto& fresh = players[2].output;
    // The steady reference is the last 0.3 s before the change for the changed instance, and
    // everything from the same point on for the started one; with the change at 48000, that point
    // is 48000 − 14400 = 33600.
    const int settledFrom = changeAt - samplesOf(0.3);
    const double steadyStep =
        std::max(largestStep(out, settledFrom, changeAt), largestStep(fresh, settledFrom, played));
    // The 1e-12 floor guards against a silent reference. A ratio near 1 means the change made no
    // larger jump than the steady signals already had.
    run.stepRatio = static_cast<double>(largestStep(out, changeAt, played)) / std::max(steadyStep, 1.0e-12);

    // Uses the lower of the two settled levels, so a plain drop from the old level to the new one
    // is not counted as a dip.
    const double quieter = std::min(power(out, settledFrom, changeAt), power(fresh, settledFrom, played));
    const int window = samplesOf(0.01);
    double deepest = 0.0;
    // 10 ms windows (480 samples) hop by a quarter (120 samples) from the change to the end.
    // deepest starts at 0, so dipDb is never positive.
    for (int start = changeAt; start + window <= played; start += window / 4)
        deepest = std::min(deepest, dB(power(out, start, start + window)) - dB(quieter));
    run.dipDb = deepest;

    if (heardAt < 0)
        return run;
    // The first 50 ms after the change is heard count as the crossfade and are left out. The
    // residual then covers up to 0.5 s, cut short at the render's end.
    const int fadeEnd = heardAt + samplesOf(0.05);
    const int residualEnd = std::min(played, fadeEnd + samplesOf(0.5));
    run.residualDb =
        dB(powerOfDifference(out, fresh, fadeEnd, residualEnd)) - dB(power(fresh, fadeEnd, residualEnd));
    // Starts at -300, the floor that dB gives, which stays when no full window fits in the
    // residual span.
    run.worstResidualDb = -300.0;
    int lastLoud = heardAt;
    // Non-overlapping 10 ms windows from the fade end. Each window whose relative difference is
    // above -60 dB moves lastLoud to its end, so lastLoud ends at the end of the last loud window.
    for (int start = fadeEnd; start + window <= played; start += window)
    {
        const double error = dB(powerOfDifference(out, fresh, start, start + window)) -
                             dB(power(fresh, start, start + window));
        if (start + window <= residualEnd)
            run.worstResidualDb = std::max(run.worstResidualDb, error);
        if (error > -60.0)
            lastLoud = start + window;
    }
    // Windows inside the crossfade count for settling too, so a change that settles within the
    // fade still gets a lastLoud from its loud windows there.
    for (int start = heardAt; start < fadeEnd && start + window <= played; start += window)
        if (dB(powerOfDifference(out, fresh, start, start + window)) -
                dB(power(fresh, start, start + window)) >
            -60.0)
            lastLoud = std::max(lastLoud, start + window);
    // When the last loud window ends within one window of the render's end, settling was not seen
    // and -1 is stored. e.g. heard at 48240 and lastLoud 55440 -> 7200 samples -> 150 ms.
    run.settledMs = lastLoud + window >= played ? -1.0 : 1000.0 * (lastLoud - heardAt) / measureRate;
    return run;
}

// ---- scenarios ----------------------------------------------------------------------------------

const Settings defaultRoom{{"SourceLX", 0.25f}};

juce::String loadAverage()
{
    // Returns the first field of /proc/loadavg, the one-minute load average, as text for the table
    // headers.
    return juce::File("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf(" ", false, false);
}

// For each room, runs the SourceLX 0.25 -> 0.35 change without a started reference, modules
// alternating within each run, and prints median, worst and best latency per module. Invalid runs
// and runs whose change was never heard are counted apart and left out of the figures.
void latency(Host& host, const std::vector<Module>& modules, int runs, const juce::String& roomFilter)
{
    struct Room
    {
        const char* name;
        Settings settings;
        int warmMs;        // long enough for the slowest build's first responses
        double maxSeconds; // long enough for the slowest build to be heard
        int runs;
    };
    // Each room's list is its whole before-state, so each one names the SourceLX 0.25 that the
    // change starts from. The last room halves the runs with a floor of one, e.g. 10 -> 5 and 1 ->
    // 1.
    const std::vector<Room> rooms{
        {"default", defaultRoom, 1000, 4.0, runs},
        {"10x10x5 d0.1",
         {{"SourceLX", 0.25f},
          {"Room Size X", 10.0f},
          {"Room Size Y", 10.0f},
          {"Room Size Z", 5.0f},
          {"Damping", 0.1f}},
         3000,
         6.0,
         runs},
        // Seconds of computation per run: fewer runs.
        {"damping 0.02", {{"SourceLX", 0.25f}, {"Damping", 0.02f}}, 6000, 10.0, std::max(1, runs / 2)},
    };
    printRow(
        "\n== latency: SourceLX 0.25 -> 0.35, noise on the left input, block 128 (ms from the host's change "
        "to the first output sample that differs from an unchanged instance by > -100 dBFS); builds "
        "interleaved run by run; load average at start %s\n",
        loadAverage().toRawUTF8());
    printRow("%-14s %-8s %-8s %5s %8s %8s %8s %8s\n", "room", "edition", "build", "runs", "median", "worst",
             "best", "invalid");
    for (const auto& room : rooms)
    {
        // A case-sensitive substring match on the room name, e.g. --room damp selects only
        // "damping 0.02".
        if (roomFilter.isNotEmpty() && !juce::String(room.name).contains(roomFilter))
            continue;
        // One latency list and two counters per module, indexed like modules.
        std::vector<std::vector<double>> values(modules.size());
        std::vector<int> invalid(modules.size()), unheard(modules.size());
        for (int run = 0; run < room.runs; ++run)
            for (std::size_t m = 0; m < modules.size(); ++m)
            {
                // The change falls at a different phase of the module's timer in every run.
                const ChangeSetup setup{room.settings,
                                        {{"SourceLX", 0.35f}},
                                        0.6 + 0.0037 * run,
                                        room.maxSeconds,
                                        0.05,
                                        false,
                                        false,
                                        room.warmMs};
                // Each call creates, prepares and releases new instances, so no instance carries
                // over from one run to the next.
                const auto result = runChange(host, modules[m], setup);
                if (!result.valid)
                    ++invalid[m];
                else if (result.latencyMs < 0.0)
                    ++unheard[m];
                else
                    values[m].push_back(result.latencyMs);
            }
        for (std::size_t m = 0; m < modules.size(); ++m)
        {
            // When every run was invalid or unheard, the three figures print as nan.
            const auto figures = spread(values[m]);
            printRow("%-14s %-8s %-8s %5d %8.1f %8.1f %8.1f %8d%s\n", room.name,
                     modules[m].edition().toRawUTF8(), modules[m].label.toRawUTF8(), room.runs,
                     figures.median, figures.worst, figures.best, invalid[m],
                     unheard[m] > 0 ? (" unheard " + juce::String(unheard[m])).toRawUTF8() : "");
        }
    }
}

// Runs two changes on a 100 Hz sine with a started-with-new-settings reference; the change falls
// about 1 s in, and 0.9 s of audio is kept after it is heard, within a 4.5 s input. A run that is
// invalid or never heard counts only toward invalid.
void seamlessSwitch(Host& host, const std::vector<Module>& modules, int runs)
{
    const std::vector<std::tuple<const char*, Settings, Settings>> changes{
        {"SourceLX .25-.35", defaultRoom, {{"SourceLX", 0.35f}}},
        {"Room X 3-5 m", {{"Room Size X", 3.0f}}, {{"Room Size X", 5.0f}}},
    };
    printRow(
        "\n== switch: 100 Hz sine on the left input, block 128, %d runs; step = largest step after the "
        "change / steady largest; dip = deepest 10 ms window below the quieter settled level (dB); "
        "resid = changed - started-with-new-settings, relative to the latter, from 50 ms after the change is "
        "heard over 0.5 s (dB; win = its worst 10 ms window); settled = ms from the change heard until every "
        "later 10 ms window stays below -60 dB; load average at start %s\n",
        runs, loadAverage().toRawUTF8());
    printRow("%-17s %-8s %-8s %7s %7s %8s %8s %9s %9s %9s %9s %8s\n", "change", "edition", "build", "lat.med",
             "lat.max", "step.med", "step.max", "dip.worst", "resid.med", "resid.max", "win.max", "settled");
    for (const auto& [name, before, after] : changes)
    {
        struct Figures
        {
            std::vector<double> latencies, steps, dips, residuals, windows, settles;
            int invalid = 0;
        };
        std::vector<Figures> figures(modules.size());
        for (int run = 0; run < runs; ++run)
            for (std::size_t m = 0; m < modules.size(); ++m)
            {
                // warmMs and block keep their defaults of 1000 ms and 128; the change time again
                // moves by 3.7 ms per run.
                const ChangeSetup setup{before, after, 1.0 + 0.0037 * run, 4.5, 0.9, true, true};
                const auto result = runChange(host, modules[m], setup);
                auto& f = figures[m];
                if (!result.valid || result.latencyMs < 0.0)
                {
                    ++f.invalid;
                    continue;
                }
                f.latencies.push_back(result.latencyMs);
                f.steps.push_back(result.stepRatio);
                f.dips.push_back(result.dipDb);
                f.residuals.push_back(result.residualDb);
                f.windows.push_back(result.worstResidualDb);
                // A run that never settled is stored as 1e9, so the worst over runs shows it; the
                // row prints it as >end.
                f.settles.push_back(result.settledMs < 0.0 ? 1.0e9 : result.settledMs);
            }
        for (std::size_t m = 0; m < modules.size(); ++m)
        {
            const auto& f = figures[m];
            // Settling shows the worst run. The dip column uses best, the lowest value, because
            // dips are negative dB and the lowest is the deepest.
            const auto settle = spread(f.settles).worst;
            printRow("%-17s %-8s %-8s %7.1f %7.1f %8.2f %8.2f %9.2f %9.1f %9.1f %9.1f %8s%s\n", name,
                     modules[m].edition().toRawUTF8(), modules[m].label.toRawUTF8(),
                     spread(f.latencies).median, spread(f.latencies).worst, spread(f.steps).median,
                     spread(f.steps).worst, spread(f.dips).best, spread(f.residuals).median,
                     spread(f.residuals).worst, spread(f.windows).worst,
                     settle >= 1.0e9 ? ">end" : juce::String(settle, 0).toRawUTF8(),
                     f.invalid > 0 ? (" invalid " + juce::String(f.invalid)).toRawUTF8() : "");
        }
    }
}

/** Renders an instance with fixed settings offline (each block waits for its responses). */
juce::AudioBuffer<float> renderStatic(Host& host, const Module& module, const Settings& settings,
                                      const juce::AudioBuffer<float>& input, int block,
                                      double rate = measureRate, int settleMs = 300)
{
    // Non-realtime mode is set before preparation; the message loop then runs for settleMs before
    // an unpaced render. Only the output is returned: the instance is released and destroyed on
    // return.
    auto instance = host.create(module, settings, rate, block);
    instance->setNonRealtime(true);
    instance->prepareToPlay(rate, block);
    Host::runMessages(settleMs);
    Player player;
    player.instance = instance.get();
    Pacing pacing;
    pacing.rate = rate;
    pacing.block = block;
    pacing.realTime = false;
    play({&player}, input, pacing);
    instance->releaseResources();
    return player.output;
}

// Three tones, each a whole number of periods in 10 ms, on the left input.
constexpr std::array<double, 3> toneFrequencies{60.0, 100.0, 140.0};

juce::AudioBuffer<float> tones(double seconds)
{
    // The three tones at 0.2 each sum on the left channel only, so the peak can reach 0.6. The
    // length rounds to the nearest sample.
    const auto length = samplesOf(seconds);
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    for (int n = 0; n < length; ++n)
    {
        double value = 0.0;
        for (const double frequency : toneFrequencies)
            value += 0.2 * std::sin(2.0 * pi * frequency * n / measureRate);
        input.setSample(0, n, static_cast<float>(value));
    }
    return input;
}

// Amplitude and phase of every tone in every output channel over [start, start + length) (a whole
// number of 10 ms periods), against absolute time: a steady render gives the same values in every
// window.
using Phasors = std::vector<std::complex<double>>;

Phasors phasors(const juce::AudioBuffer<float>& audio, int start, int length)
{
    // For each channel and tone, correlates the window with a complex exponential of absolute
    // sample index n, not time within the window, so a steady output gives the same phasor
    // wherever the window sits. The 2/length scale turns the sum into the tone's amplitude; the 50
    // ms windows used here hold 3, 5 and 7 whole periods. Results are channel-major: channel 0's
    // three tones, then channel 1's.
    Phasors result;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (const double frequency : toneFrequencies)
        {
            std::complex<double> sum;
            for (int n = start; n < start + length; ++n)
                sum += sampleAt(audio, c, n) * std::polar(1.0, -2.0 * pi * frequency * n / measureRate);
            result.push_back(sum * (2.0 / length));
        }
    return result;
}

double distanceSquared(const Phasors& a, const Phasors& b)
{
    // Sum of squared magnitudes of the component differences; both lists must be equally long, as
    // they are when they come from the same module.
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::norm(a[i] - b[i]);
    return sum;
}

// Per module: offline renders on a grid of positions give the steady phasors, then one paced
// render plays the ramp. Each 50 ms window of it is mapped to the nearest point on the polyline
// through the grid, and lag is the window's time minus the time the ramp had that position.
void automation(Host& host, const std::vector<Module>& modules)
{
    constexpr int block = 128;
    constexpr double rampStart = 1.0, rampSeconds = 4.0, total = 6.5;
    constexpr double from = 0.2, to = 0.8, gridStep = 0.005;
    // 50 ms windows, 2400 samples, hopping by 25 ms.
    constexpr double window = 0.05;
    printRow(
        "\n== automation: SourceLX %.1f -> %.1f over %.0f s from %.1f s, one point per %d-sample block; "
        "tones "
        "of 60, 100 and 140 Hz on the left input. The position heard in each 50 ms window is the one whose "
        "steady output (offline renders on a grid of %.3f, linear between) is nearest in amplitude and phase "
        "of each tone in each channel; lag = window centre - when the ramp had that position (ms), windows "
        "centred from 150 ms into the ramp to its end; match = median distance to the nearest steady output "
        "(dB of the window's own level); settle = ms after the ramp until every window is within -40 dB of "
        "the "
        "end position's output; step = largest step from the ramp on / largest steady step of any grid "
        "position; load average at start %s\n",
        from, to, rampSeconds, rampStart, block, gridStep, loadAverage().toRawUTF8());
    printRow("%-8s %-8s %8s %8s %8s %7s %7s %9s %7s\n", "edition", "build", "lag.med", "lag.p95", "lag.max",
             "at s", "match", "settle ms", "step");
    const int length = samplesOf(window);
    const bool trace = std::getenv("RESPONSE_TRACE") != nullptr;
    for (const auto& module : modules)
    {
        const auto input = tones(total);

        // What each position sounds like when it stands still.
        std::vector<double> positions;
        std::vector<Phasors> steady;
        double steadyStep = 0.0;
        // A grid from 0.2 to 0.8 in steps of 0.005. The 1e-6 tolerance keeps the last point
        // despite rounding, giving 121 positions, each with its own offline render of the full 6.5
        // s.
        for (int k = 0; from + k * gridStep <= to + 1.0e-6; ++k)
        {
            const double x = from + k * gridStep;
            const auto still =
                renderStatic(host, module, {{"SourceLX", static_cast<float>(x)}}, input, block);
            positions.push_back(x);
            // Phasors are taken 2 s into each steady render. The largest steady step is taken from
            // 1 s to the end, as a maximum over every grid position.
            steady.push_back(phasors(still, samplesOf(2.0), length));
            steadyStep = std::max(steadyStep,
                                  static_cast<double>(largestStep(still, samplesOf(1.0), samplesOf(total))));
        }

        // The instance starts at the ramp's first position, so nothing changes before rampStart.
        auto instance = host.create(module, {{"SourceLX", static_cast<float>(from)}}, measureRate, block);
        instance->prepareToPlay(measureRate, block);
        Host::runMessages(1000);
        auto* parameter = findParameter(*instance, "SourceLX");
        std::vector<float> points;
        // One normalised point per block, computed on this thread before the render. t is clamped,
        // so blocks before the ramp hold 0.2 and blocks after it hold 0.8; e.g. the block at 3 s:
        // t = (3 − 1) / 4 = 0.5 -> SourceLX 0.5.
        for (int position = 0; position < input.getNumSamples(); position += block)
        {
            const double t = juce::jlimit(0.0, 1.0, (position / measureRate - rampStart) / rampSeconds);
            points.push_back(normalised(*parameter, static_cast<float>(from + (to - from) * t)));
        }
        Player heard;
        heard.instance = instance.get();
        Pacing pacing;
        pacing.block = block;
        // From rampStart on, setValue is called only when the point differs from the previous
        // block's, so the flat tail after the ramp sends nothing. The index 0 test keeps
        // points[index - 1] in range.
        pacing.beforeBlock = [&](int position)
        {
            const auto index = static_cast<std::size_t>(position / block);
            if (position >= samplesOf(rampStart) && (index == 0 || points[index] != points[index - 1]))
                parameter->setValue(points[index]);
            if (trace && (position == samplesOf(rampStart) || position == samplesOf(rampStart + rampSeconds)))
                std::cout << "TRACE ramp " << (position == samplesOf(rampStart) ? "start" : "end")
                          << std::endl;
        };
        play({&heard}, input, pacing);
        instance->releaseResources();

        // The position on the polyline through the steady outputs nearest to the window's, and the
        // distance relative to the window's level (dB).
        const auto nearest = [&](const Phasors& measured)
        {
            // For each grid segment, projects the measured phasors onto the straight line from a
            // to b across all tones and channels, clamps the fraction to the segment and keeps the
            // closest point. The position is interpolated with the same fraction, e.g. t = 0.4
            // between 0.300 and 0.305 gives 0.302.
            double best = 1.0e300, bestX = positions.front();
            for (std::size_t k = 0; k + 1 < steady.size(); ++k)
            {
                const auto& a = steady[k];
                const auto& b = steady[k + 1];
                double along = 0.0, span = 0.0;
                for (std::size_t i = 0; i < a.size(); ++i)
                {
                    // The real part of conj(b − a)·(m − a), summed over components, is the dot
                    // product with each complex value taken as two real coordinates; along / span
                    // is the projection fraction.
                    along += std::real(std::conj(b[i] - a[i]) * (measured[i] - a[i]));
                    span += std::norm(b[i] - a[i]);
                }
                // Two identical neighbouring grid outputs give span 0, and the segment's start is
                // then used.
                const double t = span > 0.0 ? juce::jlimit(0.0, 1.0, along / span) : 0.0;
                Phasors between(a.size());
                for (std::size_t i = 0; i < a.size(); ++i)
                    between[i] = a[i] + t * (b[i] - a[i]);
                const double distance = distanceSquared(measured, between);
                if (distance < best)
                {
                    best = distance;
                    bestX = positions[k] + t * (positions[k + 1] - positions[k]);
                }
            }
            const Phasors silence(measured.size());
            // Subtracts the window's own level (its distance to silence), so -40 means the nearest
            // steady output lies 40 dB below the window's level.
            return std::make_pair(bestX, dB(best) - dB(distanceSquared(measured, silence)));
        };
        // Inverts the ramp to the time it reached x, e.g. x = 0.5 -> 1 + 0.3 / 0.6 × 4 = 3.0 s.
        const auto rampTimeOf = [&](double x) { return rampStart + (x - from) / (to - from) * rampSeconds; };

        std::vector<double> lags, matches;
        double worstLag = -1.0e9, worstAt = 0.0;
        // Windows whose centre lies within the ramp: after it, the time to reach the end position is
        // the settle column.
        for (double centre = rampStart + 0.15; centre <= rampStart + rampSeconds + 1.0e-9;
             centre += window / 2)
        {
            // The window starts 1200 samples before its centre. A positive lag means the heard
            // position is one the ramp passed earlier; e.g. at centre 3.0 s, heard 0.47 (ramp time
            // 2.8 s) gives 200 ms.
            const auto [x, match] = nearest(phasors(heard.output, samplesOf(centre) - length / 2, length));
            const double lag = 1000.0 * (centre - rampTimeOf(x));
            // With RESPONSE_LAGS set, each window's figures go to the tables stream as extra
            // lines.
            if (std::getenv("RESPONSE_LAGS") != nullptr)
                std::fprintf(tables, "lag %s %.3f s  x %.4f  lag %6.1f ms  match %6.1f dB\n",
                             module.label.toRawUTF8(), centre, x, lag, match);
            lags.push_back(lag);
            matches.push_back(match);
            // On equal lags the earlier window is kept.
            if (lag > worstLag)
            {
                worstLag = lag;
                worstAt = centre;
            }
        }
        // Walks windows from the ramp's end to the render's end. Any window further than -40 dB
        // from the end position resets settle, so the result is the start of the final unbroken
        // stretch of close windows, or -1 when the last window is not close.
        double settle = -1.0;
        for (double centre = rampStart + rampSeconds; centre + window < total; centre += window / 2)
        {
            const auto measured = phasors(heard.output, samplesOf(centre) - length / 2, length);
            const bool atEnd = dB(distanceSquared(measured, steady.back())) -
                                   dB(distanceSquared(measured, Phasors(measured.size()))) <=
                               -40.0;
            if (!atEnd)
                settle = -1.0;
            else if (settle < 0.0)
                settle = (centre - rampStart - rampSeconds) * 1000.0;
        }
        // Measures steps from the ramp's start to the end of the render, against the largest step
        // of any grid render.
        const double step = static_cast<double>(largestStep(heard.output, samplesOf(rampStart),
                                                            heard.output.getNumSamples())) /
                            std::max(steadyStep, 1.0e-12);
        printRow("%-8s %-8s %8.0f %8.0f %8.0f %7.2f %7.1f %9s %7.2f\n", module.edition().toRawUTF8(),
                 module.label.toRawUTF8(), spread(lags).median, percentile(lags, 0.95), worstLag, worstAt,
                 spread(matches).median, settle < 0.0 ? ">end" : juce::String(settle, 0).toRawUTF8(), step);
        juce::String lagTrace;
        // Takes every fourth lag, 100 ms apart since windows hop by 25 ms, or every lag when
        // RESPONSE_TRACE is set; the trace goes to standard error.
        const std::size_t every = trace ? 1 : 4;
        for (std::size_t i = 0; i < lags.size(); i += every)
            lagTrace << juce::String(lags[i], 0) << " ";
        std::fprintf(stderr, "lag trace %s %s (every %d ms from %.0f ms into the ramp): %s\n",
                     module.edition().toRawUTF8(), module.label.toRawUTF8(),
                     static_cast<int>(every * 1000.0 * window / 2), 150.0, lagTrace.toRawUTF8());
    }
}

// First sample above -80 dBFS in any channel, in ms; -1 when none.
double onsetMs(const juce::AudioBuffer<float>& audio, double rate)
{
    // Scans sample by sample across channels, so the earliest index in any channel wins; e.g. a
    // first loud sample at 441 at 44.1 kHz -> 10 ms.
    for (int n = 0; n < audio.getNumSamples(); ++n)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs(audio.getSample(c, n)) > 1.0e-4f)
                return 1000.0 * n / rate;
    return -1.0;
}

// Per module, measures the onset of offline renders at 44.1 and 96 kHz after 1.5 s of settling.
// Then one instance goes through three real-time preparations in turn, each followed by an
// impulse, then noise, then release.
void rightRoom(Host& host, const std::vector<Module>& modules)
{
    constexpr int block = 256;
    printRow(
        "\n== rightroom: real-time preparations 44.1 kHz (cold) -> 96 kHz -> 44.1 kHz, an impulse in the "
        "first block after each; onset ms (0: the impulse came through dry) against a settled instance's "
        "onset at that rate\n");
    printRow("%-8s %-8s %16s %16s %16s %20s\n", "edition", "build", "cold 44.1", "-> 96", "-> 44.1",
             "settled 44.1 / 96");
    for (const auto& module : modules)
    {
        // A 0.3 s buffer at the given rate with a single full-scale sample at the start of the
        // left channel, so the onset equals the time to the first output above -80 dBFS.
        const auto impulseAt = [](double rate)
        {
            juce::AudioBuffer<float> input(2, samplesOf(0.3, rate));
            input.clear();
            input.setSample(0, 0, 1.0f);
            return input;
        };
        std::map<double, double> settled;
        for (const double rate : {44100.0, 96000.0})
            settled[rate] = onsetMs(renderStatic(host, module, {}, impulseAt(rate), block, rate, 1500), rate);

        // One instance serves all three preparations. Unlike runChange, no message loop runs
        // between prepareToPlay and the first block except what play itself runs.
        auto instance = host.create(module, {}, 44100.0, block);
        juce::String cells[3];
        int step = 0;
        for (const double rate : {44100.0, 96000.0, 44100.0})
        {
            instance->prepareToPlay(rate, block); // the host starts playing right away
            Player player;
            player.instance = instance.get();
            Pacing pacing;
            pacing.rate = rate;
            pacing.block = block;
            auto input = impulseAt(rate);
            play({&player}, input, pacing);
            // Two decimals, e.g. "10.00"; -1.00 means nothing passed -80 dBFS within the 0.3 s.
            cells[step++] = juce::String(onsetMs(player.output, rate), 2);
            // Some audio at this rate before the host changes it again.
            play({&player}, noise(0.5, true), pacing);
            instance->releaseResources();
        }
        printRow("%-8s %-8s %16s %16s %16s %20s\n", module.edition().toRawUTF8(), module.label.toRawUTF8(),
                 cells[0].toRawUTF8(), cells[1].toRawUTF8(), cells[2].toRawUTF8(),
                 (juce::String(settled[44100.0], 2) + " / " + juce::String(settled[96000.0], 2)).toRawUTF8());
    }
}

void cost(Host& host, const std::vector<Module>& modules)
{
    printRow(
        "\n== cost: processBlock ms per block at 48 kHz, noise on both inputs, 10 s each; automation = "
        "SourceLX sweeping 0.2 <-> 0.8 every 2 s, one point per block; wall time (over = blocks longer than "
        "the period) and the audio thread's CPU time; faults = page faults the audio thread took in "
        "processBlock, "
        "f@max = in the block of the largest CPU time; audio thread at real-time priority: %s; load average "
        "at start %s\n",
        !wantRealTimePriority          ? "not asked"
        : realTimePriorityRefusals > 0 ? "refused"
                                       : "yes",
        loadAverage().toRawUTF8());
    printRow("%-8s %-8s %6s %-10s %8s %8s %8s %7s %6s %8s %8s %8s %6s %7s %7s\n", "edition", "build", "block",
             "case", "mean", "p99.9", "max", "/period", "over", "cpu.mean", "cpu.p999", "cpu.max", "at s",
             "faults", "f@max");
    for (const auto& module : modules)
        for (const int block : {64, 256})
            for (const bool automated : {false, true})
            {
                auto instance = host.create(module, {{"SourceLX", 0.2f}}, measureRate, block);
                instance->prepareToPlay(measureRate, block);
                Host::runMessages(1000);
                auto* parameter = findParameter(*instance, "SourceLX");
                std::vector<float> points;
                const auto input = noise(10.0, true, 5);
                for (int position = 0; position < input.getNumSamples(); position += block)
                {
                    // A triangle sweep with a 4 s period: phase runs from 0 to 2 over 4 s, so x
                    // rises 0.2 -> 0.8 over 2 s and falls back over the next 2; e.g. 1 s -> phase
                    // 0.5 -> 0.5, and 3 s -> phase 1.5 -> 0.5.
                    const double phase = std::fmod(position / measureRate / 2.0, 2.0);
                    const double x = 0.2 + 0.6 * (phase < 1.0 ? phase : 2.0 - phase);
                    points.push_back(normalised(*parameter, static_cast<float>(x)));
                }
                Player player;
                player.instance = instance.get();
                Pacing pacing;
                pacing.block = block;
                // Unlike the automation scenario, every block sets the value, even when it is
                // unchanged.
                if (automated)
                    pacing.beforeBlock = [&](int position)
                    { parameter->setValue(points[static_cast<std::size_t>(position / block)]); };
                play({&player}, input, pacing);
                instance->releaseResources();
                // The mean covers every block, including the first ones after preparation.
                const double mean = std::accumulate(player.blockMs.begin(), player.blockMs.end(), 0.0) /
                                    static_cast<double>(player.blockMs.size());
                const double worst = *std::max_element(player.blockMs.begin(), player.blockMs.end());
                const double cpuMean =
                    std::accumulate(player.blockCpuMs.begin(), player.blockCpuMs.end(), 0.0) /
                    static_cast<double>(player.blockCpuMs.size());
                const auto cpuWorstAt = std::max_element(player.blockCpuMs.begin(), player.blockCpuMs.end());
                const double cpuWorst = *cpuWorstAt;
                // The index of the block with the largest CPU time, times the block length, gives
                // its time in the render, e.g. block 1000 at 256 samples -> 1000 × 256 / 48000 ≈
                // 5.33 s.
                const double cpuWorstSeconds =
                    static_cast<double>(cpuWorstAt - player.blockCpuMs.begin()) * block / measureRate;
                // The real-time budget per block: 1.333 ms at 64 and 5.333 ms at 256. Blocks with
                // a wall time above it count as over, and worst / period shows the largest as a
                // fraction of it.
                const double period = 1000.0 * block / measureRate;
                const auto over = std::count_if(player.blockMs.begin(), player.blockMs.end(),
                                                [period](double ms) { return ms > period; });
                const long faults = std::accumulate(player.blockFaults.begin(), player.blockFaults.end(), 0L);
                // Takes the faults of the block with the largest CPU time, at the same index,
                // because the three per-block lists are filled in step.
                const long faultsAtWorst =
                    player.blockFaults[static_cast<std::size_t>(cpuWorstAt - player.blockCpuMs.begin())];
                printRow(
                    "%-8s %-8s %6d %-10s %8.4f %8.4f %8.3f %7.3f %6d %8.4f %8.4f %8.3f %6.2f %7ld %7ld\n",
                    module.edition().toRawUTF8(), module.label.toRawUTF8(), block,
                    automated ? "automation" : "steady", mean, percentile(player.blockMs, 0.999), worst,
                    worst / period, static_cast<int>(over), cpuMean, percentile(player.blockCpuMs, 0.999),
                    cpuWorst, cpuWorstSeconds, faults, faultsAtWorst);
            }
}
} // namespace

// Parses the arguments, loads one plug-in type per label=path, sorts the modules, and runs the
// wanted scenarios in a fixed order, whatever order --only gives.
int main(int argc, char* argv[])
{
    // The order matters: flushing first sends anything already buffered to the original
    // destination. tables then keeps a duplicate of that descriptor, and descriptor 1 is pointed
    // at standard error, so module output written to standard output lands there.
    std::fflush(stdout);
    tables = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Sets up the message manager on this thread, which runMessages and play dispatch.
    juce::ScopedJuceInitialiser_GUI framework;
    Host host;
    // The format manager takes ownership of the format object.
    host.formats.addFormat(new juce::VST3PluginFormat());
    std::vector<Module> modules;
    int runs = 10;
    juce::StringArray only;
    juce::String roomFilter;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        // The count is read with getIntValue, so text that is not a number gives 0: latency and
        // switch then do no runs, except the damping room, which still gets one.
        if (argument == "--runs" && i + 1 < argc)
            runs = juce::String(argv[++i]).getIntValue();
        else if (argument == "--normal-priority")
            wantRealTimePriority = false;
        else if (argument == "--room" && i + 1 < argc)
            roomFilter = argv[++i];
        else if (argument == "--only" && i + 1 < argc)
            only.addTokens(argv[++i], ",", "");
        else if (argument.contains("="))
        {
            // Any other argument containing '=' is a module: the text before the first '=' is its
            // label and the text after it the file. The file must hold exactly one plug-in type,
            // otherwise the program stops with status 1.
            juce::OwnedArray<juce::PluginDescription> found;
            juce::VST3PluginFormat().findAllTypesForFile(found,
                                                         argument.fromFirstOccurrenceOf("=", false, false));
            if (found.size() != 1)
            {
                std::fprintf(stderr, "no single plug-in in %s\n", argv[i]);
                return 1;
            }
            Module module;
            module.label = argument.upToFirstOccurrenceOf("=", false, false);
            module.description = *found.getFirst();
            // Four outputs select the ambisonic edition; any other count selects the other
            // edition.
            module.ambisonic = module.description.numOutputChannels == 4;
            modules.push_back(module);
        }
        else
        {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--only latency,automation,switch,rightroom,cost] [--room "
                         "name] [--normal-priority] "
                         "label=<module.vst3> ...\n",
                         argv[0]);
            return 2;
        }
    }
    // With no module given, exits with status 2, like bad usage, but prints no usage text.
    if (modules.empty())
        return 2;
    // Modules of one edition side by side in each table.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const Module& a, const Module& b) { return a.ambisonic < b.ambisonic; });

    // An empty --only list selects every scenario; otherwise names must match exactly.
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only.contains(name); };
    if (wanted("latency"))
        latency(host, modules, runs, roomFilter);
    if (wanted("automation"))
        automation(host, modules);
    if (wanted("switch"))
        seamlessSwitch(host, modules, runs);
    if (wanted("rightroom"))
        rightRoom(host, modules);
    if (wanted("cost"))
        cost(host, modules);
    // Repeats the priority outcome at the end, for every scenario run, since the refusal count
    // accumulates across them.
    printRow("\naudio thread of the paced renders at real-time priority: %s\n",
             !wantRealTimePriority          ? "not asked"
             : realTimePriorityRefusals > 0 ? "refused"
                                            : "yes");
    return 0;
}
