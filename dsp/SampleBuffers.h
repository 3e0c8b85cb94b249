#pragma once

#include "dsp/GrowableBuffer.h"

#include <cstdint>
#include <cstring>

// The append and consume rules shared by every float sample buffer with a read position (piece
// outputs, time-domain histories, convolver output queues). Appending to a fully consumed buffer
// restarts it empty; consuming past half of the buffer moves the unread samples to the front.
// Storage is never shrunk, so a steady stream allocates nothing once the buffer has grown.
namespace SampleBuffers
{
// Unread samples.
inline int pending(const GrowableBuffer& buffer, std::int32_t readPosition) noexcept
{
    return (buffer.sizeBytes - readPosition) / static_cast<int>(sizeof(float));
}

inline const float* firstUnread(const GrowableBuffer& buffer, std::int32_t readPosition) noexcept
{
    if (readPosition < 0 || readPosition >= buffer.sizeBytes)
        return nullptr;
    return reinterpret_cast<const float*>(buffer.data + readPosition);
}

// Appends count samples that the caller writes at once through the returned pointer. Returns null
// when count < 1 or the buffer could not grow (nothing appended then).
inline float* extend(GrowableBuffer& buffer, std::int32_t& readPosition, int count) noexcept
{
    if (count < 1)
        return nullptr;
    if (readPosition >= buffer.sizeBytes)
    {
        readPosition = 0;
        buffer.resize(0, false);
    }
    const std::int64_t oldBytes = buffer.sizeBytes;
    const std::int64_t newBytes =
        oldBytes + static_cast<std::int64_t>(count) * static_cast<int>(sizeof(float));
    if (newBytes > INT32_MAX)
        return nullptr;
    buffer.resize(static_cast<int>(newBytes), false);
    if (buffer.sizeBytes != newBytes)
        return nullptr;
    return reinterpret_cast<float*>(buffer.data + oldBytes);
}

// Appends count samples copied from source, or zeros when source is null. Returns the first new
// sample, or null when count < 1 or the buffer could not grow (nothing appended then).
inline float* append(GrowableBuffer& buffer, std::int32_t& readPosition, const float* source,
                     int count) noexcept
{
    float* destination = extend(buffer, readPosition, count);
    if (destination == nullptr)
        return nullptr;
    const auto bytes = static_cast<std::size_t>(count) * sizeof(float);
    if (source != nullptr)
        std::memcpy(destination, source, bytes);
    else
        std::memset(destination, 0, bytes);
    return destination;
}

// Drops n samples from the front (a negative n moves back, never before the start).
inline void consume(GrowableBuffer& buffer, std::int32_t& readPosition, int n) noexcept
{
    std::int64_t position = readPosition + static_cast<std::int64_t>(n) * static_cast<int>(sizeof(float));
    position = position < 0 ? 0 : (position > buffer.sizeBytes ? buffer.sizeBytes : position);
    readPosition = static_cast<std::int32_t>(position);
    if (readPosition > buffer.sizeBytes / 2)
    {
        const int unreadBytes = buffer.sizeBytes - readPosition;
        if (unreadBytes > 0)
            std::memmove(buffer.data, buffer.data + readPosition, static_cast<std::size_t>(unreadBytes));
        buffer.resize(unreadBytes, false);
        readPosition = 0;
    }
}

// Makes the storage hold at least `bytes` bytes without changing the size or the contents, and
// writes the new part once so that its pages are mapped before a real-time thread writes there.
// Returns false when the storage could not grow. For loading threads, never the audio thread.
inline bool reserveBytes(GrowableBuffer& buffer, std::int64_t bytes) noexcept
{
    if (bytes <= buffer.allocatedBytes)
        return true;
    if (bytes > INT32_MAX)
        return false;
    const int size = buffer.sizeBytes;
    buffer.resize(static_cast<int>(bytes), false);
    if (buffer.sizeBytes != bytes)
        return false;
    std::memset(buffer.data + size, 0, static_cast<std::size_t>(bytes - size));
    buffer.resize(size, false);
    return true;
}

// reserveBytes for `count` float samples.
inline bool reserve(GrowableBuffer& buffer, std::int64_t count) noexcept
{
    return reserveBytes(buffer, count * static_cast<std::int64_t>(sizeof(float)));
}

// Gives the buffer exactly `bytes` bytes, shrinking its storage when it holds more. Returns false
// when that size cannot be had (negative, beyond 32 bits, or no memory); the buffer is then shorter.
inline bool resizeExactly(GrowableBuffer& buffer, std::int64_t bytes) noexcept
{
    if (bytes < 0 || bytes > INT32_MAX)
        return false;
    buffer.resize(static_cast<int>(bytes), true);
    return buffer.sizeBytes == bytes;
}

// Forgets every sample; the storage stays.
inline void empty(GrowableBuffer& buffer, std::int32_t& readPosition) noexcept
{
    buffer.resize(0, false);
    readPosition = 0;
}
} // namespace SampleBuffers
