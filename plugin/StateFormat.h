#pragma once

#include <cstddef>

// Saved state arrives from hosts and project files, so it may be truncated or corrupt. The
// framework's value-tree reader trusts the counts it finds in the data (a corrupt child count can
// ask for gigabytes, a missing terminator turns any text into a tree type), so restored data is
// checked against the binary value-tree format first.
namespace StateFormat
{
/** True when the bytes begin with one complete, well-formed value tree in the framework's binary
    format: every text terminated, every count and size within the data, nesting bounded. Bytes
    after the tree are allowed. */
bool isWellFormedValueTree(const void* data, std::size_t size) noexcept;
} // namespace StateFormat
