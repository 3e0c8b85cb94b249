// The audio thread must make no heap calls from the first block after prepareToPlay on: every
// allocation entry point of the process is replaced here and counted on the calling thread.
#include "ProcessorTestSupport.h"
#include "plugin/ParameterIds.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* pointer, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void __libc_free(void* pointer);
}

namespace
{
thread_local bool countingOnThisThread = false;
std::atomic<int> heapCalls{0};

inline void noteHeapCall() noexcept
{
    if (countingOnThisThread)
        heapCalls.fetch_add(1, std::memory_order_relaxed);
}

/** Counts the heap calls the current thread makes while it is alive. */
class HeapCallCounter
{
public:
    HeapCallCounter() noexcept
    {
        heapCalls = 0;
        countingOnThisThread = true;
    }
    ~HeapCallCounter() { countingOnThisThread = false; }
    int calls() const noexcept { return heapCalls.load(); }
};
} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        noteHeapCall();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        noteHeapCall();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, size_t size)
    {
        noteHeapCall();
        return __libc_realloc(pointer, size);
    }
    void free(void* pointer)
    {
        if (pointer != nullptr)
            noteHeapCall();
        __libc_free(pointer);
    }
    void* memalign(size_t alignment, size_t size)
    {
        noteHeapCall();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        noteHeapCall();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        noteHeapCall();
        *result = __libc_memalign(alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}

void* operator new(size_t size)
{
    noteHeapCall();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void operator delete(void* pointer) noexcept
{
    free(pointer);
}
void operator delete[](void* pointer) noexcept
{
    free(pointer);
}
void operator delete(void* pointer, size_t) noexcept
{
    free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept
{
    free(pointer);
}

using namespace ProcessorTestSupport;

namespace
{
constexpr int blockSize = 256;

/** Host-side buffers, made before counting starts. */
struct HostBuffers
{
    explicit HostBuffers(int numChannels, int largestBlock = 8192) : block(numChannels, largestBlock)
    {
        // Resizing lays the buffer out with a few bytes more than construction does; let the one
        // reallocation that costs happen here, before any counting.
        block.setSize(numChannels, 0, false, false, true);
        block.setSize(numChannels, largestBlock, false, false, true);
    }
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

void processBlocks(ReverbAudioProcessor& processor, HostBuffers& host, int numBlocks, int numSamples)
{
    auto& block = host.block;
    for (int n = 0; n < numBlocks; ++n)
    {
        block.setSize(block.getNumChannels(), numSamples, false, false, true);
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.setSample(channel, 0, 0.5f);
        processor.processBlock(block, host.midi);
    }
}
} // namespace

TEST(ProcessorRealtime, CounterSeesHeapCalls)
{
    HeapCallCounter counter;
    auto* p = new int(3);
    delete p;
    void* raw = std::malloc(8);
    std::free(raw);
    EXPECT_EQ(counter.calls(), 4);
}

class ProcessorRealtimeTest : public ProcessorTest
{
};

TEST_F(ProcessorRealtimeTest, NoHeapCallsFromTheFirstBlockOnWhileComputingSwitchingAndReprepared)
{
    HostBuffers host(processor->getTotalNumOutputChannels());
    processor->prepareToPlay(48000.0, blockSize);
    {
        HeapCallCounter counter;
        processBlocks(*processor, host, 20, blockSize);
        processBlocks(*processor, host, 20, 100);
        processBlocks(*processor, host, 2, 3 * blockSize + 5); // longer than prepared: in pieces
        EXPECT_EQ(counter.calls(), 0) << "from the first block on";
    }

    // A moved source: the new responses are computed, handed over and crossfaded while blocks
    // keep coming. Two seconds of blocks take every partition of the responses into use.
    set(ParameterIds::sourceLX, 0.4f);
    set(ParameterIds::sourceRY, 0.4f);
    processor->timerCallback();
    {
        HeapCallCounter counter;
        for (int n = 0; n < 400; ++n)
        {
            processBlocks(*processor, host, 1, blockSize);
            if (n < 200)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        processBlocks(*processor, host, 50, 17);
        processBlocks(*processor, host, 50, 0);
        EXPECT_EQ(counter.calls(), 0) << "while the responses were computed and switched";
    }
    EXPECT_TRUE(waitUntilEnginesReady(*processor));
    EXPECT_GT(processor->leftRoomIR.getResponseSwitchCount(), 1u);

    // The host prepares again with larger blocks, the room and rate unchanged.
    for (const int largerBlock : {1024, 4096})
    {
        SCOPED_TRACE(largerBlock);
        processor->prepareToPlay(48000.0, largerBlock);
        HeapCallCounter counter;
        processBlocks(*processor, host, 30, largerBlock);
        EXPECT_EQ(counter.calls(), 0) << "after a re-prepare";
    }
}
