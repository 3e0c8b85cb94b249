/*
 * Hands out the shares of one computation through a single 64-bit atomic that holds the
 * generation, the share count and the next index. A claim is then one compare-and-swap, and
 * reopening shuts out every older claimer at once.
 */
#include "room/WorkLanes.h"

#include <algorithm>

namespace
{
constexpr std::uint64_t fieldMask = 0xFFFF;

std::uint64_t pack(std::uint32_t generation, int count, int next) noexcept
{
    return (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(count) << 16) |
           static_cast<std::uint64_t>(next);
}
} // namespace

std::uint32_t WorkLanes::open(int count) noexcept
{
    // close() also advances the generation, so a calculator started for the closed generation
    // claims nothing.
    const auto generation = static_cast<std::uint32_t>(state.load(std::memory_order_relaxed) >> 32) + 1;
    // Release: a claimer that sees the generation sees the shares written before it.
    state.store(pack(generation, std::clamp(count, 0, maxLanes), 0), std::memory_order_release);
    return generation;
}

void WorkLanes::close() noexcept
{
    const auto generation = static_cast<std::uint32_t>(state.load(std::memory_order_relaxed) >> 32) + 1;
    state.store(pack(generation, 0, 0), std::memory_order_release);
}

int WorkLanes::claim(std::uint32_t generation) noexcept
{
    std::uint64_t current = state.load(std::memory_order_acquire);
    for (;;)
    {
        const auto next = static_cast<int>(current & fieldMask);
        const auto count = static_cast<int>((current >> 16) & fieldMask);
        if (static_cast<std::uint32_t>(current >> 32) != generation || next >= count)
            return -1;
        // Adding 1 bumps only the next field, since next < count <= 16 cannot carry into count. A
        // failed exchange reloads current and checks it again.
        if (state.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return next;
    }
}
