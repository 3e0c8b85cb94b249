#include "room/BoxRoomIR.h"

#include "room/ApproximatelyEqual.h"
#include "room/BoxRoomMath.h"
#include "room/EngineLog.h"
#include "room/HeapReturn.h"
#include "room/ThreadStopping.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <functional>

namespace
{
constexpr float degreesToRadians = 0.017453292f;
// process() handles at most this many channels (the editions use 2 or 4).
constexpr int maxProcessChannels = 8;
// Channels of the work buffer.
constexpr int gainChannel = 0;
constexpr int fadeOutChannel = 1;
constexpr int fadeInChannel = 2;
constexpr int weightChannel = 3;
constexpr int rotationYChannel = 4;
constexpr int rotationXChannel = 5;
constexpr int historyChannel = 6;
constexpr int workChannels = 7;
// Input an incoming convolver may be fed per block to catch up with the source before a switch:
// two blocks' worth, so that a block's extra work stays within twice its own. Both paths are
// primed up to nearly the newest input, so a switch waits only a block or two.
constexpr int catchUpBlocksPerBlock = 2;
constexpr int minimumCatchUpSamples = 64;
// History kept beyond the response in use, so that a transfer reading it while the audio thread
// writes is never overtaken; and kept before the first record is known.
constexpr double historySlackSeconds = 0.5;
constexpr double historyBeforeFirstRecordSeconds = 1.0;

double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

BoxRoomIR::ProcessorCounts BoxRoomIR::ProcessorCounts::fromSystem()
{
    return {juce::SystemStats::getNumCpus(), juce::SystemStats::getNumPhysicalCpus()};
}

BoxRoomIR::BoxRoomIR() = default;

BoxRoomIR::~BoxRoomIR()
{
    // Every worker stops and is waited for before any member goes: they read the flags, buffers,
    // convolvers and lock below. All are asked first, so that they end side by side.
    haltAllWorkers();
}

void BoxRoomIR::initialize()
{
    initialize(ProcessorCounts::fromSystem());
}

void BoxRoomIR::initialize(ProcessorCounts counts)
{
    // The wiring below is read by running workers; a computation in flight is stopped first.
    const std::lock_guard<std::mutex> access(bufferAccess);
    haltForPreparation();

    initialised = false;
    EngineLog::line("In BoxRoomIR::initialize()");
    // Before the first computation: its parts must not leave pages behind in the workers' arenas.
    HeapReturn::keepLargeBlocksApart();

    reflectionsTransfer.setSpinLock(&spinLock);
    directTransfer.setSpinLock(&spinLock);

    EngineLog::line("Number of CPUs : ", counts.logical);
    EngineLog::line("Number of physical CPUs : ", counts.physical);
    const int workers = BoxRoomMath::workerCount(counts.physical);
    numThreads.store(workers, std::memory_order_relaxed);
    EngineLog::line("Number of threads : ", workers);

    // A finishing calculator wakes both transfers; each reads the flags it waits for.
    const auto wakeTransfers = [this]
    {
        reflectionsTransfer.notify();
        directTransfer.notify();
    };
    // Each computation's shares name the buffer, flag and progress a calculator fills (see
    // startComputation()); every calculator, the direct one too, can take any of them.
    for (int i = 0; i < workers; ++i)
    {
        IrBoxCalculator& calculator = boxCalculators[static_cast<std::size_t>(i)];
        calculator.setHrirTables(&hrirTables);
        calculator.setFinishedCallback(wakeTransfers);
    }
    directCalculator.setHrirTables(&hrirTables);
    directCalculator.setFinishedCallback(wakeTransfers);

    // Both transfers wait for every share of a computation, so that both paths are primed with
    // nearly the same input and switch together.
    constexpr int allCalculators = maxBoxCalculators + 1;
    reflectionsTransfer.setRunningFlags(&calculatorRunning[0]);
    reflectionsTransfer.setWaitFlagCount(allCalculators);
    reflectionsTransfer.setSources(&partialIRs[0]);
    reflectionsTransfer.setNumSources(std::min(workers, maxBoxCalculators));
    reflectionsTransfer.setSlots(&responses, ResponseSlots::reflectionsPath);
    // The transfers keep the sums the export writes; the calculators' buffers go once summed.
    reflectionsTransfer.setReleaseSourcesAfterSum(true);
    directTransfer.setReleaseSourcesAfterSum(true);

    directTransfer.setSources(&directIR);
    directTransfer.setSlots(&responses, ResponseSlots::directPath);
    directTransfer.setRunningFlags(&calculatorRunning[0]);
    directTransfer.setWaitFlagCount(allCalculators);
    directTransfer.setNumSources(1);
    // The direct response is short and primed in a moment: it goes second, so that both paths
    // reach the audio thread together, primed up to nearly the same input.
    directTransfer.setPrimesAfter(&reflectionsTransfer);

    initialised = true;
}

void BoxRoomIR::prepare(const PlaybackSpec& spec)
{
    // Running calculators read the tables prepared below.
    const std::lock_guard<std::mutex> access(bufferAccess);
    haltForPreparation();

    const int numChannels = std::max(0, spec.numChannels);
    const int blockSize = std::max(0, spec.blockSize);
    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize(numChannels, blockSize);

    EngineLog::line("Actual sampleRate : ", spec.sampleRate, " Hz.");

    hrirTables.prepare(spec.sampleRate);
    hrirLength = hrirTables.tapCount();
    if (hrirTables.isResampled())
    {
        EngineLog::line("Warning : sample rate of ", spec.sampleRate,
                        " Hz not in possible sample rates, resampling HRTF from ", hrirTables.sourceRate(),
                        " Hz.");
        EngineLog::line("HRTF size : ", hrirLength);
    }
    else if (BoxRoomMath::chooseHrirTable(spec.sampleRate).exact)
    {
        EngineLog::line("Sample rate : ", hrirTables.rate(), " Hz");
        EngineLog::line("HRTF size : ", hrirLength);
    }
    else
    {
        EngineLog::line("Warning : sample rate of ", spec.sampleRate,
                        " Hz not in possible sample rates, using HRTF at ", hrirTables.rate(), " Hz.");
    }

    // The input history starts again from silence, long enough for the stored record's response at
    // this rate; each computation makes it as long as its response needs.
    const double rate = std::max(0.0, spec.sampleRate);
    RoomParameters atThisRate = parameters;
    atThisRate.sampleRate = rate;
    history.reserve(parameters.roomX > 0.0f
                        ? historyLengthFor(atThisRate)
                        : static_cast<std::int64_t>(rate * historyBeforeFirstRecordSeconds));
    history.clear();

    {
        const juce::SpinLock::ScopedLockType lock(spinLock);
        reflectionsTransfer.setSampleRate(spec.sampleRate);
        directTransfer.setSampleRate(spec.sampleRate);
        reflectionsTransfer.setPriming(&history, blockSize, numChannels);
        directTransfer.setPriming(&history, blockSize, numChannels);
        // A response computed for another rate never plays at this one: it goes, and the input
        // passes unchanged until the response for this rate is handed over.
        const bool sameRate = std::equal_to<double>()(spec.sampleRate, preparedSampleRate);
        preparedSampleRate = spec.sampleRate;
        // Every convolver gets storage for the host's blocks now, the second of each path included,
        // so that the audio thread allocates nothing after a load or during a crossfade.
        responses.reset(static_cast<int>(rate * crossfadeSeconds), sameRate);
        responses.setMaxBlockSize(blockSize);
        processedSincePrepare = false;
        lastCrossfadeStart.store(-1, std::memory_order_relaxed);
        catchUpBudgetPerBlock = std::max(minimumCatchUpSamples, catchUpBlocksPerBlock * blockSize);
    }

    if (spec.sampleRate > 0.0)
        smoothedOrientation.reset(spec.sampleRate, orientationSmoothingSeconds);

    for (juce::AudioBuffer<float>* buffer : {&cosBuffer, &sinBuffer, &negSinBuffer})
    {
        buffer->setSize(1, blockSize, false, false, true);
        buffer->clear();
    }
    workBuffer.setSize(workChannels, blockSize, false, false, true);

    EngineLog::line("BoxRoomIR::prepare has finished.");
}

bool BoxRoomIR::setParameters(const RoomParameters& record)
{
    const bool changed = !areEquivalent(record, parameters);
    parameters = record;
    playbackOrientation.store(record.orientation, std::memory_order_relaxed);
    playbackMode.store(record.mode, std::memory_order_relaxed);
    return changed;
}

void BoxRoomIR::update(const RoomParameters& record)
{
    const std::lock_guard<std::mutex> access(bufferAccess);
    if (setParameters(record))
        restartPending = true;

    if (!isComputing())
    {
        releaseSpareStorage();
        returnHeapPagesOnceQuiet();
    }

    // Without wiring or a head-related table the calculators cannot run; the first update after
    // preparation computes.
    if (!initialised || hrirLength <= 0 || !restartPending)
        return;

    // One computation at a time: the newest record waits for the one in flight unless that one
    // should make way for it. A later update() starts it once the engine is free.
    if (isComputing())
    {
        if (!shouldAbandonRunningComputation())
            return;
        stopWorkers();
    }
    // A calculator the system has not yet run for an earlier computation (its shares went to the
    // others) is not reused until it has ended; with none free, a later update() starts.
    if (!anyCalculatorFree())
        return;
    restartPending = false;
    startComputation(parameters);
}

bool BoxRoomIR::shouldAbandonRunningComputation() const
{
    // A computation whose calculators have finished is being handed over: it is always heard.
    if (!anyCalculatorRunning())
        return false;

    const double runningWork = BoxRoomMath::computationWork(runningRecord, hrirLength);
    const double newestWork = BoxRoomMath::computationWork(parameters, hrirLength);
    const double workRatio = runningWork > 0.0 ? newestWork / runningWork : 1.0;
    const double progress = getProgress();
    if (progress <= 0.01)
        return workRatio < 0.5; // barely begun: only a much cheaper record is worth the restart

    const double elapsed = (nowMs() - runningSinceMs) * 0.001;
    const double total = elapsed / progress;
    const double remaining = total - elapsed;
    const double newestEstimate = total * workRatio;
    return remaining > abandonAfterSeconds && newestEstimate < 0.5 * remaining;
}

void BoxRoomIR::releaseSpareStorage()
{
    const std::uint32_t switches = responses.getSwitchCount();
    if (switches == spareReleasedAfterSwitch)
        return;
    bool settled = false;
    {
        // The audio thread only tries the lock, so holding it here never makes it wait.
        const juce::SpinLock::ScopedLockType lock(spinLock);
        settled = responses.isSettled();
    }
    // No transfer runs (the caller's condition) and nothing is published, so no switch can start
    // until a new computation is handed over.
    if (!settled)
        return;
    responses.releaseSpareStorage();
    history.releaseRetired();
    spareReleasedAfterSwitch = switches;
    spareReleasedAtMs = nowMs();
    heapReturnPending = true;
}

void BoxRoomIR::returnHeapPagesOnceQuiet()
{
    // The calculators' parts and the hand-over's copies were freed when the responses were loaded.
    // Walking the heap takes its locks, which every thread of the host process allocates under, so
    // it is done once the room has stood still for a while, not after every switch of a movement.
    if (!heapReturnPending || nowMs() - spareReleasedAtMs < heapReturnQuietMs)
        return;
    heapReturnPending = false;
    HeapReturn::returnFreePages();
}

std::int64_t BoxRoomIR::historyLengthFor(const RoomParameters& record) const noexcept
{
    // Twice the response: a change to a response up to twice as long still finds all the input it
    // sounds (a longer one hears the input older than that as silence, far down its tail).
    const int length = BoxRoomMath::reflectionLength(BoxRoomMath::roomDiagonal(record),
                                                     BoxRoomMath::maximumOrder(record.damping),
                                                     record.sampleRate, hrirLength);
    return 2 * static_cast<std::int64_t>(length) +
           static_cast<std::int64_t>(std::max(0.0, record.sampleRate) * historySlackSeconds);
}

void BoxRoomIR::startComputation(const RoomParameters& record)
{
    // No transfer reads the history now: it grows to what the new response needs (the audio
    // thread adopts the longer ring at its next block).
    history.reserve(historyLengthFor(record));

    runningRecord = record;
    runningSinceMs = nowMs();
    buffersCutShort = false;
    const int threads = numThreads.load(std::memory_order_relaxed);
    const int maxOrder = BoxRoomMath::maximumOrder(record.damping);
    const float diagonal = BoxRoomMath::roomDiagonal(record);
    const int reflectionLength =
        BoxRoomMath::reflectionLength(diagonal, maxOrder, record.sampleRate, hrirLength);

    // The shares: the direct image first (it is short and both paths wait for it), then one slice
    // of the grid per worker count, whoever computes them.
    WorkLane& direct = lanes.lane(0);
    direct.xStart = 0;
    direct.xEnd = 1;
    direct.maxOrder = 1;
    direct.irLength = BoxRoomMath::directLength(diagonal, record.sampleRate, hrirLength);
    direct.includeDirect = true;
    direct.output = &directIR;
    direct.runningFlag = &calculatorRunning[directIndex];
    direct.progress = &shareProgress[directIndex];
    for (int i = 0; i < threads; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        const BoxRoomMath::Slice slice = BoxRoomMath::sliceFor(i, threads, maxOrder);
        WorkLane& lane = lanes.lane(i + 1);
        lane.xStart = slice.xStart;
        lane.xEnd = slice.xEnd;
        lane.maxOrder = maxOrder;
        lane.irLength = reflectionLength;
        lane.includeDirect = false;
        lane.output = &partialIRs[index];
        lane.runningFlag = &calculatorRunning[index];
        lane.progress = &shareProgress[index];
    }

    // Both transfers tag their responses with this computation, so that a switch never pairs the
    // reflections of one computation with the direct path of another.
    computationCount = computationCount == UINT32_MAX ? 1 : computationCount + 1;
    reflectionsTransfer.setComputation(computationCount);
    directTransfer.setComputation(computationCount);

    // Every flag of this computation is up before the transfers start, so their first reading
    // cannot take a share that has not begun for one that has finished.
    for (int i = 0; i < threads; ++i)
    {
        shareProgress[static_cast<std::size_t>(i)].store(0.0f, std::memory_order_relaxed);
        calculatorRunning[static_cast<std::size_t>(i)].store(true, std::memory_order_release);
    }
    shareProgress[directIndex].store(0.0f, std::memory_order_relaxed);
    calculatorRunning[directIndex].store(true, std::memory_order_release);
    const std::uint32_t generation = lanes.open(threads + 1);

    // Only calculators that have ended are given the record; one still waiting to run for an
    // earlier computation finds that computation's shares gone and ends without touching any.
    const auto startCalculator = [&](IrBoxCalculator& calculator)
    {
        if (calculator.isThreadRunning())
            return;
        calculator.setParameters(record);
        calculator.setLanes(&lanes, generation);
        calculator.startThread(juce::Thread::Priority::normal);
    };
    for (int i = 0; i < threads; ++i)
    {
        EngineLog::line("Start box thread no ", i);
        startCalculator(boxCalculators[static_cast<std::size_t>(i)]);
    }
    EngineLog::line("Start direct path thread");
    startCalculator(directCalculator);

    reflectionsTransfer.startThread(juce::Thread::Priority::normal);
    directTransfer.startThread(juce::Thread::Priority::normal);
}

bool BoxRoomIR::anyCalculatorFree() const noexcept
{
    const int threads = numThreads.load(std::memory_order_relaxed);
    for (int i = 0; i < threads; ++i)
        if (!boxCalculators[static_cast<std::size_t>(i)].isThreadRunning())
            return true;
    return !directCalculator.isThreadRunning();
}

bool BoxRoomIR::isComputing() const noexcept
{
    return anyCalculatorRunning() || reflectionsTransfer.isThreadRunning() ||
           directTransfer.isThreadRunning();
}

void BoxRoomIR::dropUnclaimedShares() noexcept
{
    // Called once every worker has ended: a share nobody claimed keeps its flag up otherwise.
    lanes.close();
    for (auto& flag : calculatorRunning)
        flag.store(false, std::memory_order_release);
}

void BoxRoomIR::stopWorkers()
{
    const int threads = numThreads.load(std::memory_order_relaxed);
    // Which workers run is decided once; all of them are asked to exit before the first wait, so
    // a transfer is told before its calculators drop their flags and never hands over the
    // half-filled buffers of a stopped computation.
    std::array<bool, maxBoxCalculators> boxRunning{};
    for (int i = 0; i < threads; ++i)
        boxRunning[static_cast<std::size_t>(i)] =
            boxCalculators[static_cast<std::size_t>(i)].isThreadRunning();
    const bool directRunning = directCalculator.isThreadRunning();
    const bool reflectionsTransferRunning = reflectionsTransfer.isThreadRunning();
    const bool directTransferRunning = directTransfer.isThreadRunning();

    for (int i = 0; i < threads; ++i)
        if (boxRunning[static_cast<std::size_t>(i)])
            signalThreadToStop(boxCalculators[static_cast<std::size_t>(i)]);
    if (directRunning)
        signalThreadToStop(directCalculator);
    if (reflectionsTransferRunning)
        signalThreadToStop(reflectionsTransfer);
    if (directTransferRunning)
        signalThreadToStop(directTransfer);

    // A worker that misses its timeout is waited for rather than killed (room/ThreadStopping.h),
    // so each one named running here is stopped once its wait returns.
    for (int i = 0; i < threads; ++i)
    {
        if (!boxRunning[static_cast<std::size_t>(i)])
            continue;
        EngineLog::line("Thread no ", i, " running");
        stopThreadWithoutForce(boxCalculators[static_cast<std::size_t>(i)], boxStopTimeoutMs);
        EngineLog::line("Thread no ", i, " stopped");
    }
    if (directRunning)
    {
        EngineLog::line("Thread direct running");
        stopThreadWithoutForce(directCalculator, otherStopTimeoutMs);
        EngineLog::line("Thread direct stopped");
    }
    if (reflectionsTransferRunning)
    {
        EngineLog::line("Box IR thread running");
        stopThreadWithoutForce(reflectionsTransfer, otherStopTimeoutMs);
        EngineLog::line("Thread box IR stopped");
    }
    if (directTransferRunning)
    {
        EngineLog::line("Thread direct running");
        stopThreadWithoutForce(directTransfer, otherStopTimeoutMs);
        EngineLog::line("Thread direct IR stopped");
    }
    dropUnclaimedShares();
}

void BoxRoomIR::haltAllWorkers()
{
    std::array<juce::Thread*, maxBoxCalculators + 3> workers{};
    for (std::size_t i = 0; i < boxCalculators.size(); ++i)
        workers[i] = &boxCalculators[i];
    workers[maxBoxCalculators] = &directCalculator;
    workers[maxBoxCalculators + 1] = &reflectionsTransfer;
    workers[maxBoxCalculators + 2] = &directTransfer;

    for (juce::Thread* worker : workers)
        signalThreadToStop(*worker);
    for (juce::Thread* worker : workers)
        worker->waitForThreadToExit(-1);
    dropUnclaimedShares();
}

void BoxRoomIR::haltForPreparation()
{
    if (!anyWorkerRunning())
        return;
    // A calculator that only ends late, after its computation was handed over, cuts nothing short.
    const bool computing = isComputing();
    haltAllWorkers();
    if (!computing)
        return;
    restartPending = true;
    buffersCutShort = true;
}

bool BoxRoomIR::anyWorkerRunning() const noexcept
{
    const bool anyBox =
        std::any_of(boxCalculators.begin(), boxCalculators.end(),
                    [](const IrBoxCalculator& calculator) { return calculator.isThreadRunning(); });
    return anyBox || directCalculator.isThreadRunning() || reflectionsTransfer.isThreadRunning() ||
           directTransfer.isThreadRunning();
}

bool BoxRoomIR::anyBoxCalculatorRunning() const noexcept
{
    const int threads = numThreads.load(std::memory_order_relaxed);
    for (int i = 0; i < threads; ++i)
        if (calculatorRunning[static_cast<std::size_t>(i)].load(std::memory_order_acquire))
            return true;
    return false;
}

bool BoxRoomIR::anyCalculatorRunning() const noexcept
{
    return anyBoxCalculatorRunning() || calculatorRunning[directIndex].load(std::memory_order_acquire);
}

void BoxRoomIR::process(juce::AudioBuffer<float>& block) noexcept
{
    process(block, 0, block.getNumSamples());
}

void BoxRoomIR::process(juce::AudioBuffer<float>& block, int hostOffset, int hostLength) noexcept
{
    // Nothing has sounded since preparation, so there is no field to turn from: the first block
    // starts at the orientation the listener already has instead of gliding from the last one.
    const float orientation = playbackOrientation.load(std::memory_order_relaxed);
    if (processedSincePrepare)
        smoothedOrientation.setTargetValue(orientation);
    else
        smoothedOrientation.setCurrentAndTargetValue(orientation);

    const int numChannels =
        std::min({block.getNumChannels(), dryBuffer.getNumChannels(), maxProcessChannels});
    const int capacity = std::min(dryBuffer.getNumSamples(), workBuffer.getNumSamples());
    const int total = block.getNumSamples();
    if (numChannels <= 0 || capacity <= 0 || total <= 0)
        return;

    // The gains move from where the last host block left them to the new values across the host
    // block, whether it comes whole or in pieces.
    if (!processedSincePrepare)
    {
        lastReflectionsGain = reflectionsGain;
        lastDirectGain = directGain;
    }
    if (hostOffset <= 0 || !processedSincePrepare)
    {
        rampStartReflectionsGain = lastReflectionsGain;
        rampStartDirectGain = lastDirectGain;
    }
    const int rampLength = std::max(hostLength, hostOffset + total);
    GainRamp reflections{rampStartReflectionsGain, reflectionsGain, hostOffset, rampLength};
    GainRamp direct{rampStartDirectGain, directGain, hostOffset, rampLength};
    lastReflectionsGain = reflectionsGain;
    lastDirectGain = directGain;

    // New responses are taken over at a block boundary, under the lock if it is free at once; a
    // transfer holds it only for a constant amount of work, and a block that finds it taken goes
    // on with what sounds. With nothing rendered since preparation there is nothing to fade from.
    if (spinLock.tryEnter())
    {
        responses.takeOver(processedSincePrepare);
        spinLock.exit();
    }
    processedSincePrepare = true;

    // A host block longer than announced is rendered in pieces the prepared buffers can hold.
    int catchUpBudget = catchUpBudgetPerBlock;
    float* const* channels = block.getArrayOfWritePointers();
    std::array<float*, maxProcessChannels> chunk{};
    for (int start = 0; start < total; start += capacity)
    {
        for (int c = 0; c < numChannels; ++c)
            chunk[static_cast<std::size_t>(c)] = channels[c] + start;
        reflections.offset = direct.offset = hostOffset + start;
        renderChunk(chunk.data(), numChannels, std::min(capacity, total - start), reflections, direct,
                    catchUpBudget);
    }
}

bool BoxRoomIR::GainRamp::isSilent() const noexcept
{
    return zelt::approximatelyEqual(start, 0.0f) && zelt::approximatelyEqual(end, 0.0f);
}

void BoxRoomIR::GainRamp::fill(float* gains, int numSamples) const noexcept
{
    const float step = (end - start) / static_cast<float>(std::max(1, blockLength));
    for (int n = 0; n < numSamples; ++n)
        gains[n] = start + step * static_cast<float>(offset + n + 1);
}

void BoxRoomIR::renderPath(PartitionedConvolver& convolver, float* const* channels, int numChannels,
                           int numSamples, const float* weights, bool silent) noexcept
{
    // Pushed before it is rendered: the block's own convolution, without latency.
    convolver.pushInput(dryBuffer.getArrayOfReadPointers(), numSamples, numChannels);
    const int ready = std::min(numSamples, convolver.renderOutput(numSamples));
    if (ready <= 0)
        return;
    if (!silent)
    {
        if (const float* const* rendered = convolver.getOutputChannels())
        {
            const int renderedChannels = std::min(numChannels, convolver.queues.size());
            for (int c = 0; c < renderedChannels; ++c)
                if (rendered[c] != nullptr)
                    juce::FloatVectorOperations::addWithMultiply(channels[c], rendered[c], weights, ready);
        }
    }
    convolver.consumeOutput(ready);
}

void BoxRoomIR::catchUpIncoming(std::int64_t upTo, int numChannels, int& budget) noexcept
{
    float* input = workBuffer.getWritePointer(historyChannel);
    const int pushSize = workBuffer.getNumSamples();
    std::array<const float*, maxProcessChannels> inputs{};
    inputs.fill(input);

    bool caughtUp = true;
    int mostFed = 0;
    for (const int path : {ResponseSlots::reflectionsPath, ResponseSlots::directPath})
    {
        PartitionedConvolver& convolver = responses.incoming(path);
        // Input the history no longer holds (a stalled block) is skipped: it is long past.
        std::int64_t position = std::max(responses.incomingPosition(path), history.oldest());
        int fed = 0;
        while (position < upTo && fed < budget)
        {
            const int count =
                static_cast<int>(std::min<std::int64_t>({upTo - position, pushSize, budget - fed}));
            if (!history.read(position, input, count))
                juce::FloatVectorOperations::clear(input, count);
            convolver.pushInput(inputs.data(), count, numChannels);
            convolver.consumeOutput(convolver.renderOutput(count));
            position += count;
            fed += count;
        }
        responses.setIncomingPosition(path, position);
        caughtUp = caughtUp && position >= upTo;
        mostFed = std::max(mostFed, fed);
    }
    budget -= mostFed;
    if (caughtUp)
    {
        responses.finishCatchingUp();
        lastCrossfadeStart.store(upTo, std::memory_order_relaxed);
    }
}

std::int64_t BoxRoomIR::getLastCrossfadeStart() const noexcept
{
    return lastCrossfadeStart.load(std::memory_order_relaxed);
}

void BoxRoomIR::renderChunk(float* const* channels, int numChannels, int numSamples, GainRamp reflections,
                            GainRamp direct, int& catchUpBudget) noexcept
{
    // The source's input goes into the history before anything is rendered, so that a response
    // handed over later hears it; an incoming response first hears what came before this chunk.
    const std::int64_t chunkStart = history.end();
    history.write(channels[0], numSamples);
    if (responses.isCatchingUp())
        catchUpIncoming(chunkStart, numChannels, catchUpBudget);

    const bool crossfading = responses.isCrossfading();
    if (!responses.isSounding() && !crossfading)
        return; // no response yet: the input passes unchanged

    for (int c = 0; c < numChannels; ++c)
    {
        juce::FloatVectorOperations::copy(dryBuffer.getWritePointer(c), channels[c], numSamples);
        juce::FloatVectorOperations::clear(channels[c], numSamples);
    }

    float* gains = workBuffer.getWritePointer(gainChannel);
    float* fadeOut = workBuffer.getWritePointer(fadeOutChannel);
    float* fadeIn = workBuffer.getWritePointer(fadeInChannel);
    float* weights = workBuffer.getWritePointer(weightChannel);
    const bool fromPassThrough = responses.isFadingFromPassThrough();
    if (crossfading)
        responses.fillFadeWeights(fadeOut, fadeIn, numSamples);

    // Both responses of a crossfade are fed the same input; the old one fades out with the tail of
    // the earlier input, the new one fades in.
    const std::pair<int, GainRamp> paths[] = {{ResponseSlots::reflectionsPath, reflections},
                                              {ResponseSlots::directPath, direct}};
    for (const auto& [path, ramp] : paths)
    {
        ramp.fill(gains, numSamples);
        const bool silent = ramp.isSilent();
        if (!fromPassThrough)
        {
            const float* soundingWeights = gains;
            if (crossfading)
            {
                juce::FloatVectorOperations::multiply(weights, gains, fadeOut, numSamples);
                soundingWeights = weights;
            }
            renderPath(responses.sounding(path), channels, numChannels, numSamples, soundingWeights, silent);
        }
        if (crossfading)
        {
            juce::FloatVectorOperations::multiply(weights, gains, fadeIn, numSamples);
            renderPath(responses.incoming(path), channels, numChannels, numSamples, weights, silent);
        }
    }

    if (playbackMode.load(std::memory_order_relaxed) == toInt(RenderMode::ambisonic) && numChannels >= 4)
        rotateSoundField(channels, numSamples);

    // The first response fades in over the unchanged input it replaces.
    if (fromPassThrough)
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::addWithMultiply(channels[c], dryBuffer.getReadPointer(c), fadeOut,
                                                         numSamples);
    responses.advanceFade(numSamples);
}

void BoxRoomIR::waitForComputation() const noexcept
{
    // A transfer that waits for a switch in progress needs further blocks to go on, so a switch
    // ends the wait as well.
    constexpr int pollMs = 1;
    while (isComputing() && !responses.isCatchingUp() && !responses.isCrossfading())
        juce::Thread::sleep(pollMs);
}

bool BoxRoomIR::waitForResponses(int timeoutMs) const noexcept
{
    constexpr int pollMs = 1;
    const double deadline = nowMs() + timeoutMs;
    while (isComputing())
    {
        if (nowMs() > deadline)
            return false;
        juce::Thread::sleep(pollMs);
    }
    return true;
}

std::uint32_t BoxRoomIR::getSoundingComputation() const noexcept
{
    return responses.getSoundingComputation();
}

std::uint32_t BoxRoomIR::getResponseSwitchCount() const noexcept
{
    return responses.getSwitchCount();
}

void BoxRoomIR::rotateSoundField(float* const* channels, int numSamples) noexcept
{
    float* cosTheta = cosBuffer.getWritePointer(0);
    float* sinTheta = sinBuffer.getWritePointer(0);
    float* negSinTheta = negSinBuffer.getWritePointer(0);
    for (int n = 0; n < numSamples; ++n)
    {
        const float theta = smoothedOrientation.getNextValue() * degreesToRadians;
        cosTheta[n] = juce::dsp::FastMathApproximations::cos(theta);
        sinTheta[n] = juce::dsp::FastMathApproximations::sin(theta);
        negSinTheta[n] = -sinTheta[n];
    }

    // W (0) and Z (2) stay; X (3) and Y (1) turn, computed from unrotated copies.
    constexpr int y = 1;
    constexpr int x = 3;
    float* copyY = workBuffer.getWritePointer(rotationYChannel);
    float* copyX = workBuffer.getWritePointer(rotationXChannel);
    juce::FloatVectorOperations::copy(copyY, channels[y], numSamples);
    juce::FloatVectorOperations::copy(copyX, channels[x], numSamples);

    juce::FloatVectorOperations::multiply(channels[x], copyX, cosTheta, numSamples);
    juce::FloatVectorOperations::addWithMultiply(channels[x], copyY, negSinTheta, numSamples);
    juce::FloatVectorOperations::multiply(channels[y], copyX, sinTheta, numSamples);
    juce::FloatVectorOperations::addWithMultiply(channels[y], copyY, cosTheta, numSamples);
}

float BoxRoomIR::getProgress() const noexcept
{
    if (!anyBoxCalculatorRunning() && isReady())
        return 1.0f;
    const int threads = numThreads.load(std::memory_order_relaxed);
    if (threads == 0)
        return 0.0f;

    float sum = 0.0f;
    for (int i = 0; i < threads; ++i)
        sum += shareProgress[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    return sum / static_cast<float>(threads);
}

bool BoxRoomIR::isCalculating() const noexcept
{
    return anyBoxCalculatorRunning();
}

bool BoxRoomIR::isIdle() const noexcept
{
    return !anyWorkerRunning();
}

bool BoxRoomIR::isReady() const noexcept
{
    return reflectionsTransfer.isDone() && directTransfer.isDone();
}
