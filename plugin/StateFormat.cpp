/*
 * Checks saved state against the binary value-tree layout before the framework's reader sees it. A
 * Reader walks forward through the bytes: a tree is a non-empty type name, a counted list of
 * properties (each a non-empty name and a size-prefixed var), then a counted list of child trees
 * read the same way. An array var is read by a second Reader limited to that var's payload. Every
 * step checks the bytes left before it reads, and recursion is capped by maxDepth.
 */
#include "plugin/StateFormat.h"

#include <cstdint>
#include <cstring>

namespace StateFormat
{
namespace
{
// Markers of the framework's binary var format.
enum Marker : std::uint8_t
{
    intMarker = 1,
    boolTrueMarker = 2,
    boolFalseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9
};

// The root tree is depth 0, so depth 32 still passes; deeper trees or arrays are refused, which
// bounds recursion on the stack.
constexpr int maxDepth = 32;

/** Walks the data the way the framework's reader does, refusing anything the reader would
    misread or that would make it allocate or loop beyond the data's size. */
class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) noexcept : position(data), end(data + size) {}

    bool valueTree(int depth) noexcept
    {
        if (depth > maxDepth || !nonEmptyText())
            return false;
        int numProperties = 0;
        if (!count(numProperties))
            return false;
        for (int i = 0; i < numProperties; ++i)
            if (!nonEmptyText() || !var(depth))
                return false;
        int numChildren = 0;
        if (!count(numChildren))
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (!valueTree(depth + 1))
                return false;
        return true;
    }

private:
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end - position); }

    bool nonEmptyText() noexcept
    {
        // The search for the terminator stops at the end of the data; a terminator right at
        // position would be an empty text, which is refused.
        const auto* terminator = static_cast<const std::uint8_t*>(std::memchr(position, 0, remaining()));
        if (terminator == nullptr || terminator == position)
            return false;
        position = terminator + 1;
        return true;
    }

    bool compressedInt(int& value) noexcept
    {
        if (remaining() < 1)
            return false;
        const std::uint8_t sizeByte = *position++;
        // The low seven bits give how many little-endian bytes follow (0 to 4), and the top bit
        // makes the value negative: 0x82 0x10 0x00 reads two bytes, magnitude 16, value -16.
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || remaining() < static_cast<std::size_t>(numBytes))
            return false;
        std::uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= static_cast<std::uint32_t>(*position++) << (8 * i);
        // A larger magnitude would not fit in int, and negating it would overflow.
        if (magnitude > 0x7fffffffu)
            return false;
        value = (sizeByte & 0x80) != 0 ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
        return true;
    }

    /** A count of items that each take at least one byte: it cannot exceed what is left. */
    bool count(int& value) noexcept
    {
        return compressedInt(value) && value >= 0 && static_cast<std::size_t>(value) <= remaining();
    }

    bool var(int depth) noexcept
    {
        int numBytes = 0;
        // The size counts the marker byte plus the payload; a size of zero is an empty var with no
        // marker.
        if (!compressedInt(numBytes) || numBytes < 0 || static_cast<std::size_t>(numBytes) > remaining())
            return false;
        if (numBytes == 0)
            return true; // an empty var
        const std::uint8_t* const payloadEnd = position + numBytes;
        const std::uint8_t marker = *position++;
        const auto payload = static_cast<std::size_t>(numBytes - 1);
        switch (marker)
        {
            case intMarker:
                return fixedPayload(payload, 4);
            case int64Marker:
            case doubleMarker:
                return fixedPayload(payload, 8);
            case boolTrueMarker:
            case boolFalseMarker:
            case undefinedMarker:
                return fixedPayload(payload, 0);
            case arrayMarker:
            {
                // The elements are read only within this var's payload, so a bad element count
                // cannot reach the bytes after it.
                Reader elements(position, payload);
                int numElements = 0;
                if (depth > maxDepth || !elements.count(numElements))
                    return false;
                for (int i = 0; i < numElements; ++i)
                    if (!elements.var(depth + 1))
                        return false;
                // The elements must fill the payload exactly, with no bytes left over or missing.
                if (elements.position != payloadEnd)
                    return false;
                position = payloadEnd;
                return true;
            }
            case stringMarker:
            case binaryMarker:
            default: // the framework skips payloads of markers it does not know
                // The content of these payloads is not checked, only that their size lies within
                // the data.
                position = payloadEnd;
                return true;
        }
    }

    bool fixedPayload(std::size_t payload, std::size_t expected) noexcept
    {
        if (payload != expected)
            return false;
        position += payload;
        return true;
    }

    const std::uint8_t* position;
    const std::uint8_t* end;
};
} // namespace

bool isWellFormedValueTree(const void* data, std::size_t size) noexcept
{
    // Null or empty data never holds a tree.
    if (data == nullptr || size == 0)
        return false;
    Reader reader(static_cast<const std::uint8_t*>(data), size);
    return reader.valueTree(0);
}
} // namespace StateFormat
