/*
 * Checks three containers. For GrowableBuffer it covers growth, shrinking and failure; for
 * PointerArray, which pointers it deletes and in what order; for BlockFifo, how it queues, reads
 * and recycles blocks. Heap probes count or fail allocations to show which calls reach the heap,
 * and what each container keeps when an allocation fails. Expected sizes are exact byte counts for
 * the default 4096-byte granularity.
 */
#include "dsp/BlockFifo.h"
#include "dsp/GrowableBuffer.h"
#include "dsp/PointerArray.h"
#include "support/HeapCallProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One growth expectation: the bytes requested from an empty buffer and the allocatedBytes that
// must result.
struct GrowthCase
{
    int requestBytes;
    int expectedAllocation;
};

// Lets googletest name each parameter case by its request size in failure output.
void PrintTo(const GrowthCase& test, std::ostream* os)
{
    *os << test.requestBytes << " bytes";
}

class GrowableBufferGrowth : public ::testing::TestWithParam<GrowthCase>
{
};

TEST_P(GrowableBufferGrowth, FirstResizeAllocatesWithHeadRoomToWholePages)
{
    GrowableBuffer buffer;
    void* result = buffer.resize(GetParam().requestBytes, false);
    EXPECT_EQ(buffer.allocatedBytes, GetParam().expectedAllocation);
    EXPECT_EQ(buffer.sizeBytes, GetParam().requestBytes);
    EXPECT_EQ(result, buffer.data);
    EXPECT_NE(buffer.data, nullptr);
}

// Every expected allocation exceeds its request and is 96 bytes short of a whole number of
// 4096-byte pages, e.g. 4000 = 4096 - 96 and 196512 = 48 * 4096 - 96.
INSTANTIATE_TEST_SUITE_P(Granularity4096, GrowableBufferGrowth,
                         ::testing::Values(GrowthCase{100, 4000}, GrowthCase{4000, 8096},
                                           GrowthCase{10000, 12192}, GrowthCase{20000, 24480},
                                           GrowthCase{131072, 196512}, GrowthCase{10485760, 14679968}));

TEST(GrowableBuffer, StartsEmptyWithPageGranularity)
{
    GrowableBuffer buffer;
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.allocatedBytes, 0);
    EXPECT_EQ(buffer.sizeBytes, 0);
    EXPECT_EQ(buffer.granularity, 4096);
}

TEST(GrowableBuffer, SmallGranularityGrowsByHalfTheSize)
{
    GrowableBuffer buffer;
    buffer.granularity = 16;
    buffer.resize(10, false);
    EXPECT_EQ(buffer.allocatedBytes, 26); // 10 + max(5, 16)
    // 100 no longer fits in 26, so the buffer grows to 100 + max(50, 16) = 150.
    buffer.resize(100, false);
    EXPECT_EQ(buffer.allocatedBytes, 150);
}

TEST(GrowableBuffer, ShrinksOnlyWhenAskedAndBelowHalfTheBlock)
{
    GrowableBuffer buffer;
    buffer.resize(131072, false);
    ASSERT_EQ(buffer.allocatedBytes, 196512);

    // Without allowShrink the block stays even when the size falls far below half of it.
    buffer.resize(1000, false);
    EXPECT_EQ(buffer.allocatedBytes, 196512) << "no shrink without allowShrink";
    buffer.resize(131072, false);

    // 98256 is exactly half of 196512; the block shrinks only for sizes strictly below half.
    buffer.resize(98256, true);
    EXPECT_EQ(buffer.allocatedBytes, 196512) << "98256 is the threshold itself";
    EXPECT_EQ(buffer.sizeBytes, 98256);

    // One byte under half reallocates to a smaller block.
    buffer.resize(98255, true);
    EXPECT_EQ(buffer.sizeBytes, 98255);
    EXPECT_LT(buffer.allocatedBytes, 196512);
}

TEST(GrowableBuffer, KeepsBytesAcrossGrowthAndShrink)
{
    GrowableBuffer buffer;
    auto* bytes = static_cast<unsigned char*>(buffer.resize(3000, false));
    for (int i = 0; i < 3000; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    // Both the growth to 50000 and the shrink back to 2000 keep the leading bytes, checked against
    // the i * 7 pattern truncated to a byte.
    buffer.resize(50000, false);
    buffer.resize(2000, true);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(buffer.data[i], static_cast<unsigned char>(i * 7)) << i;
}

TEST(GrowableBuffer, NegativeSizeCountsAsZeroAndSameSizeNeverReallocates)
{
    GrowableBuffer buffer;
    buffer.resize(5000, false);
    const HeapCallCounter counter;
    // 5000 is more than half of 8096 (4048), so the same size with allowShrink neither shrinks nor
    // calls the heap.
    EXPECT_EQ(buffer.resize(5000, true), buffer.data);
    EXPECT_EQ(counter.sinceStart().total(), 0);

    // A negative size counts as 0: the call returns nullptr as for an empty buffer, while data
    // still holds the old block.
    EXPECT_EQ(buffer.resize(-7, false), nullptr);
    EXPECT_EQ(buffer.sizeBytes, 0);
    EXPECT_NE(buffer.data, nullptr) << "emptying without allowShrink keeps the block";
    EXPECT_EQ(buffer.allocatedBytes, 8096);
}

TEST(GrowableBuffer, EmptyingWithShrinkFreesTheBlock)
{
    GrowableBuffer buffer;
    buffer.resize(5000, false);
    // With allowShrink, size 0 frees the block and resets data, allocatedBytes and sizeBytes.
    EXPECT_EQ(buffer.resize(0, true), nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.allocatedBytes, 0);
    EXPECT_EQ(buffer.sizeBytes, 0);
}

TEST(GrowableBuffer, FailedReallocFallsBackToMallocAndCopy)
{
    GrowableBuffer buffer;
    auto* bytes = static_cast<unsigned char*>(buffer.resize(100, false));
    std::memset(bytes, 0x5A, 100);
    {
        // Only realloc is made to fail here. Growth still succeeds through a fresh allocation,
        // keeps the 0x5A bytes and ends at the same 12192 as an unfailed 10000-byte request.
        const ScopedHeapFailure failure(false, true);
        buffer.resize(10000, false);
    }
    EXPECT_EQ(buffer.sizeBytes, 10000);
    EXPECT_EQ(buffer.allocatedBytes, 12192);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(buffer.data[i], 0x5A);
}

TEST(GrowableBuffer, FailedGrowthKeepsEverything)
{
    GrowableBuffer buffer;
    buffer.resize(100, false);
    unsigned char* oldData = buffer.data;
    {
        // With both allocation paths failing, resize returns the old pointer and leaves data, size
        // and block untouched.
        const ScopedHeapFailure failure(true, true);
        EXPECT_EQ(buffer.resize(10000, false), oldData);
    }
    EXPECT_EQ(buffer.data, oldData);
    EXPECT_EQ(buffer.allocatedBytes, 4000);
    EXPECT_EQ(buffer.sizeBytes, 100);

    // An empty buffer that cannot allocate returns nullptr and stays empty.
    GrowableBuffer empty;
    const ScopedHeapFailure failure(true, true);
    EXPECT_EQ(empty.resize(100, false), nullptr);
    EXPECT_EQ(empty.sizeBytes, 0);
    EXPECT_EQ(empty.data, nullptr);
}

TEST(GrowableBuffer, SizeBeyondThirtyTwoBitsFailsLikeAnAllocation)
{
    GrowableBuffer buffer;
    buffer.resize(100, false);
    // The request fits in an int yet is refused, so size and block stay at 100 and 4000.
    buffer.resize(2147483000, false);
    EXPECT_EQ(buffer.sizeBytes, 100);
    EXPECT_EQ(buffer.allocatedBytes, 4000);
}

// Appends its identity to a shared log when destroyed, so the tests see which elements were
// deleted and in what order.
struct Counted
{
    explicit Counted(std::vector<int>& log, int id) : destroyed(log), identity(id) {}
    ~Counted() { destroyed.push_back(identity); }
    std::vector<int>& destroyed;
    int identity;
};

TEST(PointerArray, AddsReadsAndRemovesWithoutDeleting)
{
    std::vector<int> destroyed;
    PointerArray<Counted> array;
    Counted* items[3];
    for (int i = 0; i < 3; ++i)
    {
        items[i] = new Counted(destroyed, i);
        ASSERT_EQ(array.add(items[i]), items[i]);
    }
    EXPECT_EQ(array.size(), 3);
    // Out-of-range indices read as nullptr, and removeAt ignores them below.
    EXPECT_EQ(array.get(-1), nullptr);
    EXPECT_EQ(array.get(3), nullptr);

    array.removeAt(-1);
    array.removeAt(3);
    EXPECT_EQ(array.size(), 3);

    // removeAt shifts the later pointers down and does not delete the removed element, which the
    // test deletes itself.
    array.removeAt(1);
    EXPECT_EQ(array.size(), 2);
    EXPECT_EQ(array.get(0), items[0]);
    EXPECT_EQ(array.get(1), items[2]);
    EXPECT_TRUE(destroyed.empty());
    delete items[1];
}

TEST(PointerArray, DeleteAllDestroysLastFirstAndKeepsStorage)
{
    std::vector<int> destroyed;
    PointerArray<Counted> array;
    for (int i = 0; i < 4; ++i)
        array.add(new Counted(destroyed, i));
    // A null entry must not trip deleteAll.
    array.add(nullptr);
    const int allocated = array.allocatedBytes;

    // Elements are destroyed from last to first, and the pointer storage stays allocated for
    // reuse.
    array.deleteAll();
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(array.size(), 0);
    EXPECT_EQ(array.allocatedBytes, allocated);
    EXPECT_EQ(array.get(0), nullptr);
}

TEST(PointerArray, TruncateDestroysTheTailLastFirstAndKeepsTheRest)
{
    std::vector<int> destroyed;
    PointerArray<Counted> array;
    Counted* items[4];
    for (int i = 0; i < 4; ++i)
        array.add(items[i] = new Counted(destroyed, i));
    const int allocated = array.allocatedBytes;

    // Truncating to the current size or beyond changes nothing.
    array.truncate(4);
    array.truncate(9);
    EXPECT_EQ(array.size(), 4);
    EXPECT_TRUE(destroyed.empty());

    // Only entries from index 2 on are destroyed, last first.
    array.truncate(2);
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2}));
    EXPECT_EQ(array.size(), 2);
    EXPECT_EQ(array.get(0), items[0]);
    EXPECT_EQ(array.get(1), items[1]);
    EXPECT_EQ(array.allocatedBytes, allocated);
}

TEST(PointerArray, DestructorDestroysLastFirst)
{
    std::vector<int> destroyed;
    {
        PointerArray<Counted> array;
        for (int i = 0; i < 3; ++i)
            array.add(new Counted(destroyed, i));
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 0}));
}

TEST(PointerArray, FailedAddLeavesTheArrayUnchanged)
{
    PointerArray<int> array;
    // Fill the first block exactly (4000 bytes hold 500 pointers), so the next add must grow.
    std::vector<int> values(501);
    for (int i = 0; i < 500; ++i)
        ASSERT_NE(array.add(&values[static_cast<std::size_t>(i)]), nullptr);
    ASSERT_EQ(array.allocatedBytes, 4000);
    {
        const ScopedHeapFailure failure(true, true);
        // When growth fails, add returns nullptr and the 500 pointers already held stay in place.
        EXPECT_EQ(array.add(&values[500]), nullptr);
    }
    EXPECT_EQ(array.size(), 500);
    EXPECT_EQ(array.get(499), &values[499]);
    for (int i = 0; i < 500; ++i)
        array.removeAt(0); // the ints are not the array's to delete
}

// A default-constructible element that counts the live ones.
struct Live
{
    Live() noexcept { ++count; }
    ~Live() { --count; }
    static inline int count = 0;
};

// addNew() in both forms: the new element is appended, or destroyed again when the array cannot
// grow, leaving the array as it was.
TEST(PointerArray, AddNewAppendsOrDestroysTheNewElement)
{
    // Runs the same script through the throwing addNew() and the std::nothrow overload.
    for (const bool nothrow : {false, true})
    {
        SCOPED_TRACE(nothrow ? "nothrow" : "throwing");
        const auto addNew = [nothrow](PointerArray<Live>& array)
        { return nothrow ? array.addNew(std::nothrow) : array.addNew(); };
        PointerArray<Live> array;
        for (int i = 0; i < 500; ++i)
            ASSERT_NE(addNew(array), nullptr);
        ASSERT_EQ(array.allocatedBytes, 4000) << "full: the next add must grow";
        ASSERT_EQ(Live::count, 500);
        {
            const ScopedHeapFailure failure(true, true);
            // Growth fails and addNew returns nullptr. The live count staying at 500 shows that
            // the element it built was destroyed again.
            EXPECT_EQ(addNew(array), nullptr);
        }
        EXPECT_EQ(Live::count, 500) << "the element that could not be added was not destroyed";
        EXPECT_EQ(array.size(), 500);
        // After the failure the array grows normally, and the next element lands at index 500.
        Live* added = addNew(array);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(array.get(500), added);
        array.deleteAll();
        EXPECT_EQ(Live::count, 0);
    }
}

std::vector<unsigned char> bytesFrom(int first, int count)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(first + i);
    return bytes;
}

TEST(BlockFifo, PushesReadsAndAdvancesAcrossBlocks)
{
    // Blocks of 16 bytes; with -1 every retired block is kept on the free list, as the five-block
    // test below shows.
    BlockFifo fifo(16, -1);
    const auto first = bytesFrom(0, 10);
    const auto second = bytesFrom(10, 10); // does not fit behind the first: a second block
    ASSERT_NE(fifo.push(first.data(), 10), nullptr);
    ASSERT_NE(fifo.push(second.data(), 10), nullptr);
    EXPECT_EQ(fifo.blocks.size(), 2);
    EXPECT_EQ(fifo.available, 20);

    unsigned char out[32] = {};
    EXPECT_EQ(fifo.read(out, 32), 20) << "asking for more copies only what is queued";
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(out[i], i);

    // Advancing 13 consumes the whole first block of 10, which moves to the free list, plus 3
    // bytes of the second, which becomes the front with readOffset 3.
    fifo.advance(13);
    EXPECT_EQ(fifo.available, 7);
    EXPECT_EQ(fifo.blocks.size(), 1);
    EXPECT_EQ(fifo.freeBlocks.size(), 1);
    EXPECT_EQ(fifo.readOffset, 3);
    EXPECT_EQ(fifo.read(out, 4), 4);
    EXPECT_EQ(out[0], 13);
    EXPECT_EQ(out[3], 16);
}

// Reading from a point past the front, across block boundaries and from a partly consumed first
// block: every (skip, count) gives the queued bytes from there on, never more than are queued.
TEST(BlockFifo, ReadsFromAnOffsetPastTheFront)
{
    BlockFifo fifo(16, -1);
    for (int start = 0; start < 40; start += 10)
        ASSERT_NE(fifo.push(bytesFrom(start, 10).data(), 10), nullptr);
    fifo.advance(3); // bytes 3..39 are queued, over four blocks

    for (const int skip : {0, 1, 6, 7, 8, 17, 30, 36, 37, 50})
        for (const int count : {1, 5, 13, 40})
        {
            SCOPED_TRACE("skip " + std::to_string(skip) + ", count " + std::to_string(count));
            unsigned char out[64] = {};
            // The bytes queued after the skip point number 37 - skip, capped by count: skip 36
            // with count 5 gives 1, and skip 50 gives 0.
            const int expected = std::max(0, std::min(count, 37 - skip));
            ASSERT_EQ(fifo.read(out, count, skip), expected);
            for (int i = 0; i < expected; ++i)
                ASSERT_EQ(out[i], 3 + skip + i);
        }
    EXPECT_EQ(fifo.available, 37) << "reading consumes nothing";
}

TEST(BlockFifo, NonPositiveCountsAndNullSources)
{
    BlockFifo fifo(16, -1);
    // Non-positive counts queue nothing and return nullptr.
    EXPECT_EQ(fifo.push("x", 0), nullptr);
    EXPECT_EQ(fifo.push("x", -3), nullptr);
    EXPECT_EQ(fifo.available, 0);

    unsigned char out[8];
    EXPECT_EQ(fifo.read(out, 8), 0);

    // A null source queues the bytes as zeros and returns where they lie.
    auto* zeros = static_cast<unsigned char*>(fifo.push(nullptr, 5));
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(fifo.read(out, 8), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], 0);

    fifo.advance(-4); // consuming less than nothing consumes nothing
    EXPECT_EQ(fifo.available, 5);
    EXPECT_EQ(fifo.readOffset, 0);
}

TEST(BlockFifo, LargePushGetsABlockOfItsOwnSizeAndTooSmallFreeBlocksAreDropped)
{
    BlockFifo fifo(16, -1);
    // Pushing and consuming 8 bytes leaves one 16-byte block on the free list.
    fifo.push(nullptr, 8);
    fifo.advance(8);
    ASSERT_EQ(fifo.freeBlocks.size(), 1);

    const auto big = bytesFrom(0, 40);
    const HeapCallCounter counter;
    // 40 bytes exceed the 16-byte block size, so the push gets one block of exactly 40. The free
    // block is too small and is released: one allocation and one release.
    auto* where = static_cast<unsigned char*>(fifo.push(big.data(), 40));
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(std::memcmp(where, big.data(), 40), 0) << "one push is never split";
    EXPECT_EQ(fifo.freeBlocks.size(), 0) << "the 16-byte free block was too small and is freed";
    EXPECT_EQ(fifo.blocks[0]->capacity, 40);
    EXPECT_EQ(counter.sinceStart().releases, 1);
    EXPECT_EQ(counter.sinceStart().allocations, 1);
}

// A reservation for larger pushes while bytes are queued in small blocks: the queued bytes stay
// readable in order, and a stream of the larger pushes that keeps at most the reserved number of
// blocks in use allocates nothing, even after the small blocks would have come back.
TEST(BlockFifo, ReserveKeepsTheQueuedBytesAndCoversLargerPushes)
{
    BlockFifo fifo(16, -1);
    const auto queued = bytesFrom(0, 30);
    fifo.push(queued.data(), 10);
    fifo.push(queued.data() + 10, 10);
    fifo.push(queued.data() + 20, 10);
    fifo.advance(3);
    ASSERT_EQ(fifo.blocks.size(), 3);

    // Asks for at least four blocks of at least 100 bytes while 27 bytes still sit in blocks of
    // 16.
    ASSERT_TRUE(fifo.reserve(4, 100));
    std::vector<unsigned char> read(27);
    ASSERT_EQ(fifo.read(read.data(), 27), 27);
    EXPECT_EQ(read, std::vector<unsigned char>(queued.begin() + 3, queued.end()));
    for (int i = 0; i < fifo.blocks.size(); ++i)
        EXPECT_GE(fifo.blocks[i]->capacity, 100);
    EXPECT_GE(fifo.blocks.size() + fifo.freeBlocks.size(), 4);

    const HeapCallCounter counter;
    // 90-byte pushes, consumed 180 at a time, must be served from the reserved blocks alone.
    for (int i = 0; i < 200; ++i)
    {
        fifo.push(nullptr, 90);
        if (fifo.available >= 180)
            fifo.advance(180);
    }
    EXPECT_EQ(counter.sinceStart().total(), 0);
}

TEST(BlockFifo, AdvancingPastEverythingRecyclesAllBlocks)
{
    BlockFifo fifo(16, -1);
    // 12 + 12 exceeds 16, so each push opens its own block: five blocks.
    for (int i = 0; i < 5; ++i)
        fifo.push(nullptr, 12);
    ASSERT_EQ(fifo.blocks.size(), 5);
    // Advancing past everything consumes only the 60 bytes that are queued and recycles all five
    // blocks.
    fifo.advance(1000);
    EXPECT_EQ(fifo.available, 0);
    EXPECT_EQ(fifo.readOffset, 0);
    EXPECT_EQ(fifo.blocks.size(), 0);
    EXPECT_EQ(fifo.freeBlocks.size(), 5);
}

TEST(BlockFifo, SteadyStreamStopsAllocatingAfterWarmUp)
{
    // In 64-byte blocks two 24-byte pushes fit and a third opens a new block. The first 20 rounds
    // fill the free list up to what the loop needs.
    BlockFifo fifo(64, -1);
    for (int i = 0; i < 20; ++i)
    {
        fifo.push(nullptr, 24);
        if (fifo.available >= 50)
            fifo.advance(50);
    }
    const HeapCallCounter counter;
    for (int i = 0; i < 1000; ++i)
    {
        fifo.push(nullptr, 24);
        if (fifo.available >= 50)
            fifo.advance(50);
    }
    EXPECT_EQ(counter.sinceStart().total(), 0);
}

TEST(BlockFifo, ClearReusesTheOldestBlockFirst)
{
    BlockFifo fifo(16, -1);
    void* first = fifo.push(nullptr, 16);
    void* second = fifo.push(nullptr, 16);
    ASSERT_NE(first, second);
    fifo.clear();
    EXPECT_EQ(fifo.available, 0);
    EXPECT_EQ(fifo.freeBlocks.size(), 2);
    // The block retired first is handed out again first.
    EXPECT_EQ(fifo.push(nullptr, 4), first);
}

TEST(BlockFifo, FreeListLimit)
{
    // A limit of 0 keeps no free blocks; a limit of 1 keeps a single one.
    BlockFifo keepNone(16, 0);
    keepNone.push(nullptr, 16);
    keepNone.push(nullptr, 16);
    keepNone.clear();
    EXPECT_EQ(keepNone.freeBlocks.size(), 0);

    BlockFifo keepOne(16, 1);
    keepOne.push(nullptr, 16);
    keepOne.push(nullptr, 16);
    keepOne.advance(32);
    EXPECT_EQ(keepOne.freeBlocks.size(), 1);
}

TEST(BlockFifo, FailedBlockAllocationQueuesNothing)
{
    BlockFifo fifo(16, -1);
    fifo.push(nullptr, 10);
    // The next 10 bytes do not fit in the 6 left in the first block. The new block they need fails
    // to allocate, and the queue stays as it was.
    const ScopedHeapFailure failure(true, true);
    EXPECT_EQ(fifo.push(nullptr, 10), nullptr);
    EXPECT_EQ(fifo.available, 10);
    EXPECT_EQ(fifo.blocks.size(), 1);
    EXPECT_NE(fifo.push(nullptr, 6), nullptr) << "what still fits the last block needs no heap";
}

TEST(BlockFifo, BlockThatCannotBeRecordedIsFreed)
{
    BlockFifo fifo(16, -1);
    // Fill the block list's storage exactly (500 pointers in 4000 bytes), so recording one more
    // block needs the list to grow.
    for (int i = 0; i < 500; ++i)
        ASSERT_NE(fifo.push(nullptr, 16), nullptr);
    ASSERT_EQ(fifo.blocks.allocatedBytes, 4000);

    const HeapCallCounter counter;
    {
        // The block's own allocation succeeds; the list's realloc and malloc fail.
        const ScopedHeapFailure failure(true, true, 1);
        // The new block cannot be recorded in the full list, so push returns nullptr and frees the
        // block instead of keeping it untracked.
        EXPECT_EQ(fifo.push(nullptr, 16), nullptr);
    }
    EXPECT_EQ(fifo.blocks.size(), 500);
    EXPECT_EQ(fifo.available, 500 * 16);
    EXPECT_EQ(counter.sinceStart().allocations, 2);
    EXPECT_EQ(counter.sinceStart().releases, 1) << "the unrecorded block is freed";

    // Once the failure scope ends, the same push succeeds.
    EXPECT_NE(fifo.push(nullptr, 16), nullptr);
    EXPECT_EQ(fifo.available, 501 * 16);
}
} // namespace
