#pragma once

#include "dsp/PartitionedConvolver.h"
#include "room/HrirTableSet.h"
#include "room/IrBoxCalculator.h"
#include "room/IrTransfer.h"
#include "room/ResponseSlots.h"
#include "room/RoomParameters.h"
#include "room/SourceHistory.h"
#include "room/WorkLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The room engine of one sound source. For every room record it is handed it decides whether the
// room changed; if so it starts a new computation: up to eight box calculators and a direct-path
// calculator share out the direct image and one slice of the image grid per box calculator
// (whoever is free takes the next share, so a calculator the system runs late holds nothing up),
// and two transfers sum the shares' buffers and load them into the reflections and direct
// convolvers. The audio thread renders the source through both convolvers
// without latency (each block is pushed, then rendered), each path scaled by its own gain, ramped
// across the host's block; in the ambisonic render mode the sound field is then turned by the
// listener's orientation.
//
// A new response never cuts in: it is primed with the source's recent input (room/SourceHistory.h),
// so it starts as if it had always been loaded, and a short crossfade leads from the old response to
// the new one (room/ResponseSlots.h); until the first response the input passes unchanged. A
// transfer hands over as soon as its calculators finish (they wake it). Under continuous change the
// engine works toward the newest record: a running computation is finished and handed over unless
// the newest one is much cheaper than what remains of it, and the newest starts as soon as the
// engine is free.
//
// Threading contract:
// - Message thread: construction, destruction, update(), getProgress(), isCalculating(),
//   isReady(), isIdle(), exportIR(), copyResponses().
// - initialize() and prepare(): the host's prepareToPlay thread (which may not be the message
//   thread), while no block is processed. A computation in flight is stopped first (the
//   calculators read the head-related table choice that prepare() changes); the next update()
//   restarts it. They exclude the export and update() through an internal mutex, and
//   getProgress() reads only atomic values, so the editor may call it at any time.
// - Audio thread: process(); directGain and reflectionsGain are written just before it on the
//   same thread. process() never allocates and never waits: it takes the spin lock only with a
//   try, for a constant amount of work, and otherwise goes on with the response that sounds.
//   waitForComputation() is for offline renders only.
// - Workers: the calculators and transfers hold pointers into the engine, set by initialize(). The
//   destructor stops every worker, waiting for each, before any member is released.
// - No worker is ever killed: a worker that misses its stop timeout is waited for until it ends.
class BoxRoomIR
{
public:
    static constexpr int maxBoxCalculators = 8;
    static constexpr int boxStopTimeoutMs = 1000;
    static constexpr int otherStopTimeoutMs = 500;
    static constexpr double orientationSmoothingSeconds = 0.05;
    // Length of the crossfade from one response to the next.
    static constexpr double crossfadeSeconds = 0.025;

    // Processor counts as the framework reports them; injectable so the worker count can be tested.
    struct ProcessorCounts
    {
        int logical = 1;
        int physical = 1;
        static ProcessorCounts fromSystem();
    };

    BoxRoomIR();
    ~BoxRoomIR();

    // Worker count from the system's physical cores, and the wiring of calculators and transfers.
    void initialize();
    void initialize(ProcessorCounts counts);
    // Buffer sizes, head-related table, convolver reset and orientation smoothing.
    void prepare(const PlaybackSpec& spec);

    // Stores the record; true when it differs from the one stored before.
    bool setParameters(const RoomParameters& record);
    // Recomputes the impulse responses when the record changed. Message thread. A record that
    // arrives while a computation runs may wait for it: a later update() (the processor calls it on
    // every timer tick) starts the newest record once the engine is free.
    void update(const RoomParameters& record);
    // True while the stored record waits to be computed (message thread).
    bool isComputationPending() const noexcept { return restartPending; }

    // Renders the block in place (2 or 4 channels). Every channel carries the source (the processor
    // copies it into all of them); channel 0 is what the responses hear. Audio thread; never
    // allocates or waits.
    void process(juce::AudioBuffer<float>& block) noexcept;
    // The same for a piece of a host block that the caller renders in pieces: the piece starts at
    // hostOffset within a host block of hostLength samples, and the gains ramp across the whole
    // host block. Pieces come in order, the first at offset 0.
    void process(juce::AudioBuffer<float>& block, int hostOffset, int hostLength) noexcept;

    // Preparation thread: waits up to timeoutMs until no computation is in flight, so that the
    // responses for the prepared rate are handed over and sound from the first block. True when
    // they are.
    bool waitForResponses(int timeoutMs) const noexcept;

    // For offline renders (the host is not real time): returns once no computation is in progress
    // whose response could still be handed over before the next block, so that the block is
    // rendered with it. Sleeps while it waits; never call it from a real-time audio thread.
    void waitForComputation() const noexcept;

    // Number of switches to a new response started since construction (any thread).
    std::uint32_t getResponseSwitchCount() const noexcept;
    // The number of the computation whose responses sound (or fade in); 0 before the first. Any
    // thread; for tests.
    std::uint32_t getSoundingComputation() const noexcept;
    // The history position (samples since preparation) at which the last crossfade to a new
    // response began; -1 before the first. Any thread; for tests.
    std::int64_t getLastCrossfadeStart() const noexcept;
    // The number of the last computation started. Message thread; for tests.
    std::uint32_t getStartedComputation() const noexcept { return computationCount; }

    // 0 ... 1: 1 once the last computation has been handed over, otherwise the mean progress of
    // the box calculators in use.
    float getProgress() const noexcept;
    // True while any box calculator in use runs.
    bool isCalculating() const noexcept;
    // True when both transfers report done (neither is in the middle of a hand-over).
    bool isReady() const noexcept;
    // True when no worker thread runs: the last computation has ended, handed over or stopped.
    // Message thread; for tests and benchmarks, which must tell a new hand-over from the last one.
    bool isIdle() const noexcept;

    // Writes the current response (reflections plus direct path) as a 24-bit WAV file at the host
    // sample rate. Does nothing (logs "Buffers not ready") while not ready or computing.
    void exportIR(juce::File file);

    // The responses the convolvers were loaded from: the sum of the box calculators' buffers and
    // the direct calculator's buffer. False (buffers untouched) when exportIR would refuse.
    // Message thread; for tests and diagnostics.
    bool copyResponses(juce::AudioBuffer<float>& reflections, juce::AudioBuffer<float>& direct) const;

    // Linear gains, written by the processor on the audio thread before every process().
    float directGain = 0.0f;
    float reflectionsGain = 0.0f;
    // Set by initialize(); the processor hands records to update() only while it is set.
    bool initialised = false;

    // How long the engine lets a running computation go on for a newer record: it is abandoned only
    // when more than this remains of it and the newest one would take less than half of that.
    static constexpr double abandonAfterSeconds = 0.15;
    // How long the room must stand still before the heap's free pages go back to the system.
    static constexpr double heapReturnQuietMs = 1000.0;

private:
    bool anyBoxCalculatorRunning() const noexcept;
    bool anyCalculatorRunning() const noexcept;
    // Whether the computation in flight should make way for the newest record (see above).
    bool shouldAbandonRunningComputation() const;
    bool anyWorkerRunning() const noexcept;
    // A share flag is up or a transfer runs: the last computation has not been handed over yet.
    bool isComputing() const noexcept;
    // Some calculator has ended and can take the next computation.
    bool anyCalculatorFree() const noexcept;
    // Once every worker has ended: no share of the last computation can be claimed any more, and
    // every share flag is down.
    void dropUnclaimedShares() noexcept;
    // True when the calculators' buffers hold what the convolvers hold: both transfers done, no
    // calculator running, and no computation cut short by preparation.
    bool responsesAreFinal() const noexcept;
    // Stops the running workers in the start order, logging each, for a new computation.
    void stopWorkers();
    // Once a switch has ended and no worker runs, frees the storage that only a later hand-over
    // would reuse: the free convolvers, the pieces kept aside, the retired history ring.
    void releaseSpareStorage();
    // Hands the heap's free pages back to the system once no switch has happened for
    // heapReturnQuietMs since the last release of spare storage.
    void returnHeapPagesOnceQuiet();
    // Input history a response of the record needs for its priming, with room to spare.
    std::int64_t historyLengthFor(const RoomParameters& record) const noexcept;
    // Gives the calculators the record, slices and lengths, raises the flags and starts everything.
    void startComputation(const RoomParameters& record);
    // Asks every worker to exit, then waits for each without a time limit. Logs nothing.
    void haltAllWorkers();
    // Stops a computation before preparation changes what the workers read; the next update()
    // then restarts it.
    void haltForPreparation();
    // Gains of one block, ramped from the values of the previous block to the new ones.
    struct GainRamp
    {
        float start = 0.0f;
        float end = 0.0f;
        int offset = 0; // first sample of the chunk within the block
        int blockLength = 0;
        bool isSilent() const noexcept;
        void fill(float* gains, int numSamples) const noexcept;
    };
    void renderChunk(float* const* channels, int numChannels, int numSamples, GainRamp reflections,
                     GainRamp direct, int& catchUpBudget) noexcept;
    // Feeds the incoming convolvers of a switch the input they have not heard, up to history
    // position `upTo`, at most `budget` samples each; starts the crossfade once both have.
    void catchUpIncoming(std::int64_t upTo, int numChannels, int& budget) noexcept;
    // Pushes the input into one convolver, renders it and adds it to the block, sample n weighted
    // by weights[n].
    void renderPath(PartitionedConvolver& convolver, float* const* channels, int numChannels, int numSamples,
                    const float* weights, bool silent) noexcept;
    void rotateSoundField(float* const* channels, int numSamples) noexcept;

    juce::SpinLock spinLock;
    juce::AudioBuffer<float> dryBuffer;
    SourceHistory history;
    ResponseSlots responses;
    std::array<IrBoxCalculator, maxBoxCalculators> boxCalculators;
    IrBoxCalculator directCalculator;
    // The shares of the computation in flight (room/WorkLanes.h), taken by whichever calculator is
    // free: slice i reports through calculatorRunning[i] and shareProgress[i], the direct image
    // through the last entries.
    WorkLanes lanes;
    std::array<std::atomic<bool>, maxBoxCalculators + 1> calculatorRunning{};
    std::array<std::atomic<float>, maxBoxCalculators + 1> shareProgress{};
    std::array<juce::AudioBuffer<float>, maxBoxCalculators> partialIRs;
    juce::AudioBuffer<float> directIR;
    IrTransfer reflectionsTransfer;
    IrTransfer directTransfer;

    RoomParameters parameters;
    std::atomic<int> numThreads{0};
    int hrirLength = 0;
    // The calculators' head-related tables at the prepared rate, resampled when it has no table.
    HrirTableSet hrirTables;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedOrientation;
    juce::AudioBuffer<float> cosBuffer;
    juce::AudioBuffer<float> sinBuffer;
    juce::AudioBuffer<float> negSinBuffer;
    // Per-sample weights (gain ramp, fade out, fade in, product) and the rotation's copies of X
    // and Y; sized by prepare().
    juce::AudioBuffer<float> workBuffer;
    // Audio thread: the gains the last block ended with, and whether a block has been processed
    // since preparation (a response that arrives before the first block sounds without a fade).
    float lastDirectGain = 0.0f;
    float lastReflectionsGain = 0.0f;
    float rampStartDirectGain = 0.0f;
    float rampStartReflectionsGain = 0.0f;
    bool processedSincePrepare = false;
    // Input samples each incoming convolver may be fed per block to catch up before a switch.
    int catchUpBudgetPerBlock = 0;
    double preparedSampleRate = 0.0;
    std::atomic<std::int64_t> lastCrossfadeStart{-1};
    // Message thread: numbers the computations, so that a switch pairs the two paths' responses.
    std::uint32_t computationCount = 0;

    // What process() reads of `parameters`, as atomic 32-bit values (relaxed).
    std::atomic<float> playbackOrientation{0.0f};
    std::atomic<std::int32_t> playbackMode{0};
    // Set when the stored record has not been computed yet (changed, or a computation was stopped by
    // preparation): the next update() that finds the engine free starts it.
    bool restartPending = false;
    std::uint32_t spareReleasedAfterSwitch = 0;
    // When the spare storage was last released, and whether the heap's free pages are still to be
    // handed back (message thread).
    double spareReleasedAtMs = 0.0;
    bool heapReturnPending = false;
    // Set when preparation stopped a computation half way: the calculators' buffers then hold no
    // whole response until the next computation has run.
    bool buffersCutShort = false;
    // The record of the computation in flight and when it started (message thread).
    RoomParameters runningRecord;
    double runningSinceMs = 0.0;
    // Held while the calculators' buffers are read by the export, and while preparation or a start
    // rewires, resizes or restarts what writes them.
    mutable std::mutex bufferAccess;

    static constexpr int directIndex = maxBoxCalculators;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxRoomIR)
};
