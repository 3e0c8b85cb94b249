#include "room/IrTransfer.h"

#include "room/EngineLog.h"

#include <algorithm>
#include <cstring>
#include <new>

IrTransfer::IrTransfer() : juce::Thread("transfer")
{
}

IrTransfer::~IrTransfer()
{
    // No time limit: the thread reads the engine's buffers and holds its lock while loading.
    stopThread(-1);
}

void IrTransfer::setSources(juce::AudioBuffer<float>* first) noexcept
{
    sources = first;
}

void IrTransfer::setTarget(PartitionedConvolver* convolver) noexcept
{
    target = convolver;
}

void IrTransfer::setSlots(ResponseSlots* newSlots, int path) noexcept
{
    slots = newSlots;
    slotPath = path;
}

void IrTransfer::setComputation(std::uint32_t newComputation) noexcept
{
    computation = newComputation;
}

void IrTransfer::setRunningFlags(std::atomic<bool>* first) noexcept
{
    runningFlags = first;
}

void IrTransfer::setNumSources(int n) noexcept
{
    numSources = std::min(n, maxSources);
}

void IrTransfer::setSampleRate(double rate) noexcept
{
    sampleRate = rate;
}

void IrTransfer::setSpinLock(juce::SpinLock* lock) noexcept
{
    spinLock = lock;
}

double IrTransfer::getSampleRate() const noexcept
{
    return sampleRate;
}

bool IrTransfer::isDone() const noexcept
{
    return done.load(std::memory_order_acquire);
}

bool IrTransfer::isHandingOver() const noexcept
{
    return handingOver.load(std::memory_order_acquire);
}

void IrTransfer::run()
{
    EngineLog::line("In IrTransfer::run()  ", "Num of threads: ", numSources);

    // A stop that arrived after the previous run had left its wait leaves the thread's wake-up
    // event signalled; drain it so the first poll still sleeps its full period.
    wait(0);

    if (!waitForCalculators())
        return;

    // From here on the exit request is no longer looked at: the hand-over always completes.
    handingOver.store(true, std::memory_order_release);
    sumSources();
    EngineLog::line("Start transfer", "Num of threads: ", numSources);

    const bool wasDone = done.load(std::memory_order_relaxed);
    done.store(false, std::memory_order_release);
    const HandOverResult result = handOver();
    EngineLog::line("End of IrTransfer::run()");

    // An impulse that could not be built loads nothing: the target still holds its previous
    // response, complete if the previous hand-over was.
    const bool targetComplete =
        result == HandOverResult::loaded || (result == HandOverResult::skipped && wasDone);
    done.store(targetComplete, std::memory_order_release);
    handingOver.store(false, std::memory_order_release);
}

bool IrTransfer::waitForCalculators()
{
    bool anyRunning = true;
    while (anyRunning)
    {
        if (threadShouldExit())
            return false;

        anyRunning = false;
        for (int i = 0; runningFlags != nullptr && i < numSources; ++i)
            anyRunning = runningFlags[i].load(std::memory_order_acquire) || anyRunning;

        wait(pollIntervalMs);
    }
    return !threadShouldExit();
}

void IrTransfer::sumSources()
{
    if (sources == nullptr || numSources < 1)
    {
        sum.setSize(0, 0, false, false, true);
        return;
    }

    sum.makeCopyOf(sources[0], true);
    const int numChannels = sum.getNumChannels();
    for (int i = 1; i < numSources; ++i)
    {
        const juce::AudioBuffer<float>& source = sources[i];
        const int channels = std::min(numChannels, source.getNumChannels());
        const int samples = std::min(sum.getNumSamples(), source.getNumSamples());
        for (int c = 0; c < channels; ++c)
            sum.addFrom(c, 0, source, c, 0, samples);
    }
}

IrTransfer::HandOverResult IrTransfer::handOver()
{
    try
    {
        ConvolverImpulse impulse;
        const int numChannels = std::max(1, sum.getNumChannels());
        const int numSamples = sum.getNumSamples();

        impulse.setChannelCount(numChannels);
        if (impulse.getChannelCount() != numChannels || impulse.setSampleCount(numSamples) != numSamples)
            return HandOverResult::skipped;

        for (int c = 0; c < sum.getNumChannels(); ++c)
        {
            GrowableBuffer* channel = impulse.channels.get(c);
            if (channel == nullptr)
                return HandOverResult::skipped;
            if (numSamples > 0)
                std::memcpy(channel->as<float>(), sum.getReadPointer(c),
                            sizeof(float) * static_cast<size_t>(numSamples));
        }

        if (slots != nullptr && spinLock != nullptr)
            return loadIntoSlots(impulse);
        if (target != nullptr && spinLock != nullptr)
        {
            // The pieces are built, transformed and given their storage here, outside the lock,
            // while the audio thread keeps rendering the old response; the locked load only swaps
            // them in. A staging that could not get all its storage loads nothing.
            if (!target->prepareImpulse(impulse))
                return HandOverResult::skipped;
            const juce::SpinLock::ScopedLockType lock(*spinLock);
            target->loadImpulse(impulse);
        }
        return HandOverResult::loaded;
    }
    catch (const std::bad_alloc&)
    {
        return HandOverResult::skipped;
    }
}

IrTransfer::HandOverResult IrTransfer::loadIntoSlots(const ConvolverImpulse& impulse)
{
    // A crossfade plays both convolvers of the path for a few tens of milliseconds; the new
    // response waits for it rather than cutting it short. A crossfade can also start between the
    // staging and the lock (from a response handed over earlier); the load is then refused and
    // tried again on the convolver that is free afterwards.
    constexpr int crossfadePollMs = 2;
    for (;;)
    {
        PartitionedConvolver* free = slots->freeConvolver(slotPath);
        if (free == nullptr)
        {
            if (threadShouldExit())
                return HandOverResult::skipped;
            wait(crossfadePollMs);
            continue;
        }
        if (!free->prepareImpulse(impulse))
            return HandOverResult::skipped;
        const juce::SpinLock::ScopedLockType lock(*spinLock);
        if (slots->loadIfStillFree(slotPath, free, impulse, computation))
            return HandOverResult::loaded;
    }
}
