#include "room/SourceHistory.h"

#include <algorithm>

void SourceHistory::setCapacity(std::int64_t wanted)
{
    std::int64_t rounded = 1;
    while (rounded < wanted)
        rounded <<= 1;
    if (rounded != size)
    {
        samples = std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(rounded));
        size = rounded;
        mask = rounded - 1;
    }
    clear();
}

void SourceHistory::clear() noexcept
{
    for (std::int64_t i = 0; i < size; ++i)
        samples[i].store(0.0f, std::memory_order_relaxed);
    writePosition.store(0, std::memory_order_release);
}

void SourceHistory::write(const float* input, int numSamples) noexcept
{
    if (size == 0 || numSamples <= 0)
        return;
    const std::int64_t start = writePosition.load(std::memory_order_relaxed);
    for (int n = 0; n < numSamples; ++n)
        samples[(start + n) & mask].store(input != nullptr ? input[n] : 0.0f, std::memory_order_relaxed);
    writePosition.store(start + numSamples, std::memory_order_release);
}

std::int64_t SourceHistory::oldest() const noexcept
{
    return std::max<std::int64_t>(0, end() - size);
}

bool SourceHistory::read(std::int64_t from, float* dest, int numSamples) const noexcept
{
    if (numSamples <= 0)
        return true;
    const std::int64_t firstPlayed = std::max<std::int64_t>(from, 0);
    if (size == 0 || from + numSamples > end() || firstPlayed < oldest())
        return false;

    // Before position 0 nothing was played.
    const int silent = static_cast<int>(std::clamp<std::int64_t>(-from, 0, numSamples));
    std::fill(dest, dest + silent, 0.0f);
    for (int n = silent; n < numSamples; ++n)
        dest[n] = samples[(from + n) & mask].load(std::memory_order_relaxed);

    // The writer may have lapped the range while it was copied.
    return firstPlayed >= oldest();
}
