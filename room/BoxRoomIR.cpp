#include "room/BoxRoomIR.h"

#include "room/ApproximatelyEqual.h"
#include "room/BoxRoomMath.h"
#include "room/EngineLog.h"
#include "room/ThreadStopping.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace
{
constexpr float degreesToRadians = 0.017453292f;
// process() handles at most this many channels (the editions use 2 or 4).
constexpr int maxProcessChannels = 8;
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
    haltForPreparation();

    initialised = false;
    EngineLog::line("In BoxRoomIR::initialize()");

    reflectionsTransfer.setSpinLock(&spinLock);
    directTransfer.setSpinLock(&spinLock);

    EngineLog::line("Number of CPUs : ", counts.logical);
    EngineLog::line("Number of physical CPUs : ", counts.physical);
    numThreads = BoxRoomMath::workerCount(counts.physical);
    EngineLog::line("Number of threads : ", numThreads);

    for (int i = 0; i < numThreads; ++i)
    {
        IrBoxCalculator& calculator = boxCalculators[static_cast<std::size_t>(i)];
        calculator.setRunningFlag(&calculatorRunning[static_cast<std::size_t>(i)]);
        calculator.setOutput(&partialIRs[static_cast<std::size_t>(i)]);
        calculator.setIncludeDirect(false);
        calculator.setHrirInfo(&hrirLength, &hrtfRate);
    }

    reflectionsTransfer.setRunningFlags(&calculatorRunning[0]);
    reflectionsTransfer.setSources(&partialIRs[0]);
    reflectionsTransfer.setNumSources(std::min(numThreads, maxBoxCalculators));
    reflectionsTransfer.setTarget(&reflectionsConvolver);

    directCalculator.setIncludeDirect(true);
    directCalculator.setRunningFlag(&calculatorRunning[directIndex]);
    directCalculator.setOutput(&directIR);
    directCalculator.setHrirInfo(&hrirLength, &hrtfRate);

    directTransfer.setSources(&directIR);
    directTransfer.setTarget(&directConvolver);
    directTransfer.setRunningFlags(&calculatorRunning[directIndex]);
    directTransfer.setNumSources(1);

    initialised = true;
}

void BoxRoomIR::prepare(const PlaybackSpec& spec)
{
    // Running calculators read the table rate and length chosen below.
    haltForPreparation();

    const int numChannels = std::max(0, spec.numChannels);
    const int blockSize = std::max(0, spec.blockSize);
    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize(numChannels, blockSize);

    EngineLog::line("Actual sampleRate : ", spec.sampleRate, " Hz.");

    const BoxRoomMath::HrirChoice table = BoxRoomMath::chooseHrirTable(spec.sampleRate);
    hrtfRate = table.rate;
    hrirLength = table.length;
    if (table.exact)
    {
        EngineLog::line("Sample rate : ", hrtfRate, " Hz");
        EngineLog::line("HRTF size : ", hrirLength);
    }
    else
    {
        EngineLog::line("Warning : sample rate of ", spec.sampleRate,
                        " Hz not in possible sample rates, using HRTF at ", hrtfRate, " Hz.");
    }

    {
        const juce::SpinLock::ScopedLockType lock(spinLock);
        reflectionsTransfer.setSampleRate(spec.sampleRate);
        reflectionsConvolver.reset();
        // Storage for the host's blocks, so that the audio thread allocates nothing after a load.
        reflectionsConvolver.setMaxBlockSize(blockSize);
    }
    {
        const juce::SpinLock::ScopedLockType lock(spinLock);
        directTransfer.setSampleRate(spec.sampleRate);
        directConvolver.reset();
        directConvolver.setMaxBlockSize(blockSize);
    }

    if (spec.sampleRate > 0.0)
        smoothedOrientation.reset(spec.sampleRate, orientationSmoothingSeconds);

    for (juce::AudioBuffer<float>* buffer : {&cosBuffer, &sinBuffer, &negSinBuffer})
    {
        buffer->setSize(1, blockSize, false, false, true);
        buffer->clear();
    }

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
    const bool changed = setParameters(record);

    // Without wiring or a head-related table the calculators cannot run; the first update after
    // preparation computes.
    if (!initialised || hrirLength <= 0)
    {
        restartPending = true;
        return;
    }
    if (!changed && !restartPending)
        return;
    restartPending = false;

    stopWorkers();
    startComputation(record);
}

void BoxRoomIR::startComputation(const RoomParameters& record)
{
    for (int i = 0; i < numThreads; ++i)
        boxCalculators[static_cast<std::size_t>(i)].setParameters(record);
    directCalculator.setParameters(record);

    const int maxOrder = BoxRoomMath::maximumOrder(record.damping);
    const float diagonal = BoxRoomMath::roomDiagonal(record);
    const int reflectionLength =
        BoxRoomMath::reflectionLength(diagonal, maxOrder, record.sampleRate, hrirLength);

    for (int i = 0; i < numThreads; ++i)
    {
        IrBoxCalculator& calculator = boxCalculators[static_cast<std::size_t>(i)];
        const BoxRoomMath::Slice slice = BoxRoomMath::sliceFor(i, numThreads, maxOrder);
        calculator.maxOrder = maxOrder;
        calculator.xStart = slice.xStart;
        calculator.xEnd = slice.xEnd;
        calculator.irLength = reflectionLength;
        calculator.resetProgress();
    }

    directCalculator.irLength = BoxRoomMath::directLength(diagonal, record.sampleRate, hrirLength);
    directCalculator.maxOrder = 1;
    directCalculator.xStart = 0;
    directCalculator.xEnd = 1;
    directCalculator.resetProgress();

    // Every flag of this computation is up before the transfers start, so their first reading
    // cannot take a calculator that has not begun for one that has finished.
    for (int i = 0; i < numThreads; ++i)
    {
        EngineLog::line("Start box thread no ", i);
        calculatorRunning[static_cast<std::size_t>(i)].store(true, std::memory_order_release);
        boxCalculators[static_cast<std::size_t>(i)].startThread(juce::Thread::Priority::normal);
    }
    EngineLog::line("Start direct path thread");
    calculatorRunning[directIndex].store(true, std::memory_order_release);
    directCalculator.startThread(juce::Thread::Priority::normal);

    reflectionsTransfer.startThread(juce::Thread::Priority::normal);
    directTransfer.startThread(juce::Thread::Priority::normal);
}

void BoxRoomIR::stopWorkers()
{
    // Which workers run is decided once; all of them are asked to exit before the first wait, so
    // a transfer is told before its calculators drop their flags and never hands over the
    // half-filled buffers of a stopped computation.
    std::array<bool, maxBoxCalculators> boxRunning{};
    for (int i = 0; i < numThreads; ++i)
        boxRunning[static_cast<std::size_t>(i)] =
            boxCalculators[static_cast<std::size_t>(i)].isThreadRunning();
    const bool directRunning = directCalculator.isThreadRunning();
    const bool reflectionsTransferRunning = reflectionsTransfer.isThreadRunning();
    const bool directTransferRunning = directTransfer.isThreadRunning();

    for (int i = 0; i < numThreads; ++i)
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
    for (int i = 0; i < numThreads; ++i)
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
}

void BoxRoomIR::haltForPreparation()
{
    if (!anyWorkerRunning())
        return;
    haltAllWorkers();
    restartPending = true;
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
    for (int i = 0; i < numThreads; ++i)
        if (calculatorRunning[static_cast<std::size_t>(i)].load(std::memory_order_acquire))
            return true;
    return false;
}

void BoxRoomIR::process(juce::AudioBuffer<float>& block) noexcept
{
    smoothedOrientation.setTargetValue(playbackOrientation.load(std::memory_order_relaxed));

    const juce::SpinLock::ScopedLockType lock(spinLock);
    if (!isReady())
        return;

    const int numChannels =
        std::min({block.getNumChannels(), dryBuffer.getNumChannels(), maxProcessChannels});
    const int capacity = dryBuffer.getNumSamples();
    if (numChannels <= 0 || capacity <= 0)
        return;

    // A host block longer than announced is rendered in pieces the prepared buffers can hold.
    float* const* channels = block.getArrayOfWritePointers();
    const int total = block.getNumSamples();
    std::array<float*, maxProcessChannels> chunk{};
    for (int start = 0; start < total; start += capacity)
    {
        for (int c = 0; c < numChannels; ++c)
            chunk[static_cast<std::size_t>(c)] = channels[c] + start;
        renderChunk(chunk.data(), numChannels, std::min(capacity, total - start));
    }
}

namespace
{
// Adds gain * the first k rendered samples of every queue to the block, then consumes them.
void addRendered(PartitionedConvolver& convolver, int k, float gain, float* const* block,
                 int numChannels) noexcept
{
    if (k <= 0)
        return;
    if (!zelt::approximatelyEqual(gain, 0.0f))
    {
        if (const float* const* rendered = convolver.getOutputChannels())
        {
            const int channels = std::min(numChannels, convolver.queues.size());
            for (int c = 0; c < channels; ++c)
                if (rendered[c] != nullptr)
                    juce::FloatVectorOperations::addWithMultiply(block[c], rendered[c], gain, k);
        }
    }
    convolver.consumeOutput(k);
}
} // namespace

void BoxRoomIR::renderChunk(float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::copy(dryBuffer.getWritePointer(c), channels[c], numSamples);

    // Each convolver is asked for its output before the block is pushed: the rendered signal is
    // one block behind the input.
    const int reflectionsReady = std::min(numSamples, reflectionsConvolver.renderOutput(numSamples));
    reflectionsConvolver.pushInput(channels, numSamples, numChannels);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear(channels[c], numSamples);
    addRendered(reflectionsConvolver, reflectionsReady, reflectionsGain, channels, numChannels);

    const int directReady = std::min(numSamples, directConvolver.renderOutput(numSamples));
    directConvolver.pushInput(dryBuffer.getArrayOfReadPointers(), numSamples, numChannels);
    addRendered(directConvolver, directReady, directGain, channels, numChannels);

    if (playbackMode.load(std::memory_order_relaxed) == toInt(RenderMode::ambisonic) && numChannels >= 4)
        rotateSoundField(channels, numSamples);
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
    float* copyY = dryBuffer.getWritePointer(y);
    float* copyX = dryBuffer.getWritePointer(x);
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
    if (numThreads == 0)
        return 0.0f;

    float sum = 0.0f;
    for (int i = 0; i < numThreads; ++i)
        sum += boxCalculators[static_cast<std::size_t>(i)].getProgress();
    return sum / static_cast<float>(numThreads);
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
