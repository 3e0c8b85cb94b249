#pragma once

#include <cstdint>

// A resizable heap block of bytes, used as a typed array (floats, complex values, pointers or
// bytes). It grows with head room and shrinks only when asked to and only below half its block,
// so alternating sizes do not reallocate. It never throws: when the heap refuses memory the old
// contents and the old size stay, and the caller sees the failure in `sizeBytes`.
//
// Not safe for concurrent use; the owner serialises access.
struct GrowableBuffer
{
    GrowableBuffer() noexcept = default;
    explicit GrowableBuffer(std::int32_t growthStep) noexcept : granularity(growthStep) {}
    ~GrowableBuffer();
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;

    // Sets the size to newSizeBytes (negative counts as 0), reallocating when the size leaves the
    // block or, with allowShrink, falls below the shrink threshold. Bytes kept across a
    // reallocation are preserved; new bytes are not initialised. Returns `data` when the size
    // that results is non-zero, null when it is 0; after a failed growth `sizeBytes` still holds
    // the old size.
    void* resize(int newSizeBytes, bool allowShrink) noexcept;

    template<typename T>
    T* as() const noexcept
    {
        return reinterpret_cast<T*>(data);
    }

    // Elements of type T in use.
    template<typename T>
    int count() const noexcept
    {
        return sizeBytes / static_cast<int>(sizeof(T));
    }

    unsigned char* data = nullptr; // null exactly when allocatedBytes is 0
    std::int32_t allocatedBytes = 0;
    std::int32_t sizeBytes = 0;      // 0 <= sizeBytes <= allocatedBytes
    std::int32_t granularity = 4096; // smallest growth step in bytes
};

// The growth step of the small buffers a convolver reads on every block and sizes before it
// plays (pointer arrays, flags, tails, scratch): a few cache lines each, so that they share pages
// instead of taking a page apiece.
constexpr std::int32_t compactGranularity = 64;

// Exchanges the storage (block, sizes and granularity) of two buffers; allocates nothing. Lets a
// loading thread build contents aside and hand them over in constant time.
void swapStorage(GrowableBuffer& a, GrowableBuffer& b) noexcept;
