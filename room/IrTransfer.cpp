#include "room/IrTransfer.h"

#include "room/EngineLog.h"

#include <algorithm>
#include <array>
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

void IrTransfer::setWaitFlagCount(int n) noexcept
{
    waitFlagCount = n;
}

void IrTransfer::setPriming(const SourceHistory* newHistory, int blockSize, int numChannels) noexcept
{
    history = newHistory;
    primingBlockSize = blockSize;
    primingChannels = numChannels;
}

void IrTransfer::setReleaseSourcesAfterSum(bool release) noexcept
{
    releaseSources = release;
}

const juce::AudioBuffer<float>& IrTransfer::getSum() const noexcept
{
    return sum;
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

    if (!waitForCalculators())
        return;

    // From here on the exit request is no longer looked at: the hand-over always completes.
    handingOver.store(true, std::memory_order_release);
    sumSources();
    if (releaseSources)
        for (int i = 0; sources != nullptr && i < numSources; ++i)
            sources[i].setSize(0, 0); // summed: the calculators size them again for the next run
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
    const int count = waitFlagCount < 0 ? numSources : waitFlagCount;
    const auto anyRunning = [this, count]
    {
        for (int i = 0; runningFlags != nullptr && i < count; ++i)
            if (runningFlags[i].load(std::memory_order_acquire))
                return true;
        return false;
    };

    // A calculator notifies after dropping its flag, and the wake-up stays set until this thread
    // waits, so reading the flags before every wait misses no finish.
    while (anyRunning())
    {
        if (threadShouldExit())
            return false;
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
            target->loadStagedImpulse();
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
    // A switch plays both convolvers of the path for a few tens of milliseconds; the new response
    // waits for it rather than cutting it short. A switch can also start between the staging and
    // the claim (from a response published earlier); the claim is then refused and tried again on
    // the convolver that is free afterwards.
    constexpr int switchPollMs = 1;
    for (;;)
    {
        PartitionedConvolver* free = slots->freeConvolver(slotPath);
        if (free == nullptr)
        {
            if (threadShouldExit())
                return HandOverResult::skipped;
            wait(switchPollMs);
            continue;
        }
        if (!free->prepareImpulse(impulse))
            return HandOverResult::skipped;
        {
            const juce::SpinLock::ScopedLockType lock(*spinLock);
            if (!slots->claim(slotPath, free))
                continue;
        }

        // Claimed: the audio thread does not touch this convolver until it is published.
        free->loadStagedImpulse();
        free->reset();
        if (!waitForPartner())
            return HandOverResult::skipped;
        const std::int64_t primedUpTo = prime(*free, impulse.getSampleCount());
        if (primedUpTo < 0)
            return HandOverResult::skipped;

        {
            const juce::SpinLock::ScopedLockType lock(*spinLock);
            slots->publish(slotPath, computation, primedUpTo);
        }
        announcePublished();
        return HandOverResult::loaded;
    }
}

void IrTransfer::setPrimesAfter(IrTransfer* first) noexcept
{
    primesAfter = first;
    if (first != nullptr)
        first->waiter = this;
}

bool IrTransfer::hasPublished(std::uint32_t which) const noexcept
{
    return publishedComputation.load(std::memory_order_acquire) == which;
}

void IrTransfer::announcePublished() noexcept
{
    publishedComputation.store(computation, std::memory_order_release);
    if (waiter != nullptr)
        waiter->notify();
}

bool IrTransfer::waitForPartner()
{
    // The partner notifies after publishing; a partner that has ended without publishing (stopped,
    // or out of memory) is not waited for.
    if (primesAfter == nullptr)
        return true;
    while (!primesAfter->hasPublished(computation) && primesAfter->isThreadRunning())
    {
        if (threadShouldExit())
            return false;
        wait(pollIntervalMs);
    }
    return !threadShouldExit();
}

std::int64_t IrTransfer::prime(PartitionedConvolver& convolver, int responseLength)
{
    if (history == nullptr || history->capacity() == 0 || primingBlockSize <= 0 || primingChannels <= 0)
        return history != nullptr ? history->end() : 0;

    primingBuffer.resize(static_cast<std::size_t>(primingBlockSize));
    std::array<const float*, 8> channels{};
    const int numChannels = std::min(primingChannels, static_cast<int>(channels.size()));
    channels.fill(primingBuffer.data());

    // Input older than one response length no longer sounds; it is heard from there on. The audio
    // thread keeps writing meanwhile, so the end is read again until less than a block remains
    // (or a few rounds have passed, for a host that renders faster than real time); the audio
    // thread feeds the rest itself before the switch.
    constexpr int maxRounds = 8;
    std::int64_t position = std::max<std::int64_t>(0, history->end() - responseLength);
    for (int round = 0;; ++round)
    {
        const std::int64_t end = history->end();
        if (end - position < primingBlockSize || round == maxRounds)
            return position;
        while (position < end)
        {
            if (threadShouldExit())
                return -1;
            const int count = static_cast<int>(std::min<std::int64_t>(primingBlockSize, end - position));
            if (!history->read(position, primingBuffer.data(), count))
            {
                // Overwritten before it was read (the ring is far longer than any response, so only a
                // stalled thread gets here): what was lost is heard as silence.
                std::fill(primingBuffer.begin(), primingBuffer.begin() + count, 0.0f);
            }
            convolver.pushInput(channels.data(), count, numChannels);
            const int rendered = convolver.renderOutput(count);
            convolver.consumeOutput(rendered);
            position += count;
        }
    }
}
