#pragma once

#include <cstddef>

// The heap keeps the pages of freed blocks for later allocations of the process; a computation
// frees many large buffers at once (the calculators' parts, the copies made for a hand-over), and
// where the heap does not hand such pages back by itself they would stay resident for as long as
// the instance lives. Message or preparation thread, never the audio thread: both calls take the
// heap's locks.
namespace HeapReturn
{
// Blocks from this size on get pages of their own, which go back to the system when the block is
// freed.
constexpr std::size_t largeBlockBytes = 1024 * 1024;

// Keeps large blocks out of the heap's arenas for good. By default the heap raises that bound to
// the size of each large block freed, up to 32 MB, and then lets every thread's arena keep up to
// twice the bound of free pages: the calculators' threads, each freeing a part of a long response,
// would leave tens of megabytes resident that no trim returns. Idempotent; a no-op where the heap
// has no such rule.
void keepLargeBlocksApart() noexcept;

// Gives the pages of free heap memory back to the system (a no-op where the heap does so itself).
void returnFreePages() noexcept;
} // namespace HeapReturn
