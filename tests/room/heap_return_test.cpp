// The engine keeps large blocks out of the heap's arenas: a freed large block must not let the
// next ones into an arena, where their pages would stay resident after they are freed. Its own
// process, so the setting reaches no other test.
#include "room/BoxRoomIR.h"
#include "room/HeapReturn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool heapReplaced = true;
#else
constexpr bool heapReplaced = false;
#endif

std::size_t mappedBlocks()
{
    return mallinfo2().hblks;
}

TEST(HeapReturn, AnInitialisedEngineKeepsLargeBlocksInMappingsOfTheirOwn)
{
    if (heapReplaced)
        GTEST_SKIP() << "the sanitizer's allocator stands in for the heap";
    BoxRoomIR engine;
    engine.initialize({4, 3});

    // Freeing a block this large would raise the heap's bound to its size.
    void* volatile huge = std::malloc(16 * 1024 * 1024);
    std::free(huge);

    for (const std::size_t bytes : {HeapReturn::largeBlockBytes, 4 * HeapReturn::largeBlockBytes})
    {
        const std::size_t before = mappedBlocks();
        void* volatile block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mappedBlocks(), before + 1) << bytes << " bytes";
        std::free(block);
        EXPECT_EQ(mappedBlocks(), before) << bytes << " bytes";
    }
}
} // namespace
