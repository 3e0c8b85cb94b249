#pragma once

#include "dsp/PointerArray.h"

#include <cstdint>

// A byte queue made of heap blocks. Blocks that empty are kept in `freeBlocks` and reused, so a
// steady stream of pushes and advances stops allocating after the first few blocks. One push is
// never split across blocks: the pointer it returns addresses all of its bytes.
//
// Not safe for concurrent use.
struct BlockFifo
{
    // One heap allocation: this header, then `capacity` payload bytes.
    struct Block
    {
        std::int32_t capacity; // payload bytes
        std::int32_t used;     // payload bytes written

        unsigned char* payload() noexcept { return reinterpret_cast<unsigned char*>(this + 1); }
    };

    struct BlockDeleter
    {
        void operator()(Block* block) const noexcept;
    };

    using BlockList = PointerArray<Block, BlockDeleter>;

    // maxFreeBlocks negative keeps every emptied block for reuse.
    explicit BlockFifo(int minBlockSizeBytes = 0xFFC0, int maxFreeBlockCount = -1) noexcept;
    BlockFifo(const BlockFifo&) = delete;
    BlockFifo& operator=(const BlockFifo&) = delete;

    // Appends count bytes copied from src (zeros when src is null). Returns where they were
    // written, or null when count < 1 or no block could be had (nothing queued then).
    void* push(const void* src, int count) noexcept;

    // Copies up to count queued bytes, from skip bytes past the front, into dest without
    // consuming them; returns how many.
    int read(void* dest, int count, int skip = 0) const noexcept;

    // Consumes count bytes from the front; blocks that empty are recycled.
    void advance(int count) noexcept;

    // Drops everything queued; every block is recycled.
    void clear() noexcept;

    // Not for a real-time thread: makes the queue own at least blockCount blocks (queued or free),
    // each of at least blockCapacity bytes, and room in its lists for all of them, so that pushes
    // that keep at most that many blocks in use allocate nothing. The queued bytes stay; they move
    // into one new block when one of theirs is smaller. Returns false when memory ran out (the
    // queue is still whole and usable).
    bool reserve(int blockCount, int blockCapacity) noexcept;

    BlockList blocks;            // blocks holding queued bytes, oldest first
    BlockList freeBlocks;        // emptied blocks kept for reuse, the most recently emptied last
    std::int32_t readOffset = 0; // bytes already consumed from the first block
    std::int32_t available = 0;  // bytes queued and not yet consumed
    std::int32_t minBlockSize;   // smallest payload of a newly allocated block
    std::int32_t maxFreeBlocks;  // most blocks kept in freeBlocks; negative keeps every block

private:
    void recycle(Block* block) noexcept;
    static Block* allocateBlock(int capacity) noexcept;
    bool moveQueuedBytesIntoOneBlock(int capacity) noexcept;
};
