/*
 * Keeps a byte queue as a list of heap blocks, each one allocation of header plus payload. push
 * appends to the newest block or, when that lacks room, to the most recently freed block or a new
 * one. advance consumes from the front through readOffset and passes emptied blocks to recycle,
 * which keeps them in freeBlocks up to maxFreeBlocks. reserve allocates ahead so that later pushes
 * can reuse blocks.
 */
#include "dsp/BlockFifo.h"

#include "dsp/HeapCalls.h"

#include <algorithm>
#include <cstring>
#include <limits>

void BlockFifo::BlockDeleter::operator()(Block* block) const noexcept
{
    HeapCalls::release(block);
}

BlockFifo::BlockFifo(int minBlockSizeBytes, int maxFreeBlockCount) noexcept
    : minBlockSize(minBlockSizeBytes), maxFreeBlocks(maxFreeBlockCount)
{
}

void* BlockFifo::push(const void* src, int count) noexcept
{
    if (count < 1)
        return nullptr;

    Block* target = blocks.get(blocks.size() - 1);
    // The sum is taken in 64 bits so that a block near the int32 limit cannot overflow the room
    // test.
    if (target == nullptr || static_cast<std::int64_t>(target->used) + count > target->capacity)
    {
        target = nullptr;
        // Only the last free block is tried; one too small for count is released rather than put
        // back on the list.
        if (Block* reused = freeBlocks.get(freeBlocks.size() - 1))
        {
            freeBlocks.removeAt(freeBlocks.size() - 1);
            if (reused->capacity >= count)
            {
                reused->used = 0;
                if (blocks.add(reused) == nullptr)
                {
                    // The free list just gave up this slot, so putting it back cannot fail.
                    freeBlocks.add(reused);
                    return nullptr;
                }
                target = reused;
            }
            else
            {
                HeapCalls::release(reused);
            }
        }
        if (target == nullptr)
        {
            // With the default minBlockSize of 0xFFC0, a 100-byte push allocates 65472 payload
            // bytes, and 654 such pushes fit in that one block.
            Block* fresh = allocateBlock(std::max(count, minBlockSize));
            if (fresh == nullptr)
                return nullptr;
            if (blocks.add(fresh) == nullptr)
            {
                HeapCalls::release(fresh);
                return nullptr;
            }
            target = fresh;
        }
    }

    unsigned char* destination = target->payload() + target->used;
    if (src != nullptr)
        std::memcpy(destination, src, static_cast<std::size_t>(count));
    else
        std::memset(destination, 0, static_cast<std::size_t>(count));
    target->used += count;
    available += count;
    return destination;
}

int BlockFifo::read(void* dest, int count, int skip) const noexcept
{
    auto* out = static_cast<unsigned char*>(dest);
    int copied = 0;
    // readOffset applies only to the first block; every later block is read from its start, hence
    // offset is set to 0 after each block.
    int offset = readOffset;
    skip = std::max(skip, 0);
    for (int i = 0; i < blocks.size() && copied < count; ++i)
    {
        Block* block = blocks[i];
        const int inBlock = block->used - offset;
        // Whole blocks covered by skip are passed over: with readOffset 10, a first block of 30
        // used bytes and skip 25, its 20 unread bytes are passed and reading starts at byte 5 of
        // the next block.
        if (skip >= inBlock)
        {
            skip -= std::max(inBlock, 0);
            offset = 0;
            continue;
        }
        offset += skip;
        skip = 0;
        const int chunk = std::min(block->used - offset, count - copied);
        if (chunk > 0)
        {
            std::memcpy(out + copied, block->payload() + offset, static_cast<std::size_t>(chunk));
            copied += chunk;
        }
        offset = 0;
    }
    return copied;
}

void BlockFifo::advance(int count) noexcept
{
    // A negative count would raise `available` above what is queued; consuming less than nothing
    // is treated as consuming nothing.
    if (count <= 0)
        return;

    readOffset = static_cast<std::int32_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(readOffset) + count, std::numeric_limits<std::int32_t>::max()));
    available = std::max(available - count, 0);

    // Fully consumed blocks leave the list and are recycled, their length taken off readOffset:
    // with blocks of 30 and 40 bytes and readOffset 10, advance(25) gives 35, so the first block
    // goes and 5 is left.
    while (Block* first = blocks.get(0))
    {
        if (readOffset < first->used)
            break;
        readOffset -= first->used;
        blocks.removeAt(0);
        recycle(first);
    }
    // The offset must not carry over into a block pushed after the queue ran empty.
    if (blocks.size() == 0 || readOffset < 0)
        readOffset = 0;
}

void BlockFifo::clear() noexcept
{
    // Removing from the end keeps the remaining indices valid; the oldest block is recycled last,
    // so push, which takes from the end of freeBlocks, reuses it first.
    for (int i = blocks.size() - 1; i >= 0; --i)
    {
        Block* block = blocks[i];
        blocks.removeAt(i);
        recycle(block);
    }
    readOffset = 0;
    available = 0;
}

void BlockFifo::recycle(Block* block) noexcept
{
    if (block == nullptr)
        return;
    if (maxFreeBlocks < 0 || freeBlocks.size() < maxFreeBlocks)
    {
        if (freeBlocks.add(block) != nullptr)
            return;
    }
    HeapCalls::release(block);
}

BlockFifo::Block* BlockFifo::allocateBlock(int capacity) noexcept
{
    auto* block =
        static_cast<Block*>(HeapCalls::allocate(sizeof(Block) + static_cast<std::size_t>(capacity)));
    if (block != nullptr)
    {
        block->capacity = capacity;
        block->used = 0;
    }
    return block;
}

bool BlockFifo::reserve(int blockCount, int blockCapacity) noexcept
{
    blockCapacity = std::max(blockCapacity, 1);
    // Storage for the pointers first, so that no add below or on the audio thread grows a list.
    const std::int64_t pointerBytes = static_cast<std::int64_t>(std::max(blockCount, 0)) * sizeof(Block*);
    if (pointerBytes > std::numeric_limits<std::int32_t>::max())
        return false;
    // Each list is resized to pointerBytes and then back to its old size, which keeps its pointers
    // as they were; a list that fails to grow makes reserve return before any block changes.
    for (BlockList* list : {&blocks, &freeBlocks})
    {
        if (list->allocatedBytes >= pointerBytes)
            continue;
        const int size = list->sizeBytes;
        list->resize(static_cast<int>(pointerBytes), false);
        const bool grown = list->sizeBytes == pointerBytes;
        list->resize(size, false);
        if (!grown)
            return false;
    }

    for (int i = freeBlocks.size() - 1; i >= 0; --i)
        if (freeBlocks[i]->capacity < blockCapacity)
        {
            Block* small = freeBlocks[i];
            freeBlocks.removeAt(i);
            HeapCalls::release(small);
        }
    // A single queued block below blockCapacity is enough to move all queued bytes into one new
    // block.
    for (int i = 0; i < blocks.size(); ++i)
        if (blocks[i]->capacity < blockCapacity)
        {
            if (!moveQueuedBytesIntoOneBlock(blockCapacity))
                return false;
            break;
        }
    while (blocks.size() + freeBlocks.size() < blockCount)
    {
        Block* block = allocateBlock(blockCapacity);
        if (block == nullptr)
            return false;
        if (freeBlocks.add(block) == nullptr)
        {
            HeapCalls::release(block);
            return false;
        }
    }
    return true;
}

bool BlockFifo::moveQueuedBytesIntoOneBlock(int capacity) noexcept
{
    // The block is sized for every unconsumed byte even when that exceeds capacity; read starts at
    // readOffset, so consumed bytes stay behind, which is why readOffset becomes 0.
    Block* whole = allocateBlock(std::max(capacity, available));
    if (whole == nullptr)
        return false;
    whole->used = read(whole->payload(), available);
    for (int i = blocks.size() - 1; i >= 0; --i)
    {
        Block* old = blocks[i];
        blocks.removeAt(i);
        HeapCalls::release(old);
    }
    // The list just gave up its pointers, so this add cannot fail.
    blocks.add(whole);
    readOffset = 0;
    return true;
}
