// The audio thread must make no heap calls once the first block has sized the buffers: every
// allocation entry point of the process is replaced here and counted on the calling thread.
#include "ProcessorTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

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
    explicit HostBuffers(int numChannels) : block(numChannels, blockSize)
    {
        // Resizing lays the buffer out with a few bytes more than construction does; let the one
        // reallocation that costs happen here, before any counting.
        block.setSize(numChannels, 0, false, false, true);
        block.setSize(numChannels, blockSize, false, false, true);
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

TEST_F(ProcessorRealtimeTest, NoHeapCallsInSteadyStateWhileComputingAndWithResponsesLoaded)
{
    testing::internal::CaptureStdout();
    processor->prepareToPlay(48000.0, blockSize);
    testing::internal::GetCapturedStdout();
    HostBuffers host(processor->getTotalNumOutputChannels());
    processBlocks(*processor, host, 1, blockSize); // sizes rightInputBuffer

    processor->timerCallback(); // the responses are computed while blocks keep coming
    {
        HeapCallCounter counter;
        processBlocks(*processor, host, 20, blockSize);
        processBlocks(*processor, host, 20, 100);
        EXPECT_EQ(counter.calls(), 0) << "while the responses were computed";
    }
    ASSERT_TRUE(waitUntilEnginesReady(*processor));
    // Counted from the first block with the responses loaded: the hand-over prepared the
    // convolvers' per-channel state and storage for this block size before it swapped them in.
    // Two seconds of blocks take every partition of the responses into use.
    {
        HeapCallCounter counter;
        processBlocks(*processor, host, 400, blockSize);
        processBlocks(*processor, host, 50, 17);
        processBlocks(*processor, host, 50, 0);
        EXPECT_EQ(counter.calls(), 0) << "with the responses loaded";
    }
}
