#pragma once

// The heap keeps the pages of freed blocks for later allocations of the process; a computation
// frees many large buffers at once (the calculators' parts, the copies made for a hand-over), and
// where the heap does not hand such pages back by itself they would stay resident for as long as
// the instance lives. Message or preparation thread, never the audio thread: it walks the heap
// under its locks.
namespace HeapReturn
{
// Gives the pages of free heap memory back to the system (a no-op where the heap does so itself).
void returnFreePages() noexcept;
} // namespace HeapReturn
