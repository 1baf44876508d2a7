// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes of a file being built or edited: little-endian stores and appends, and the cut that
// turns a good file into a short one. Used by the image writers, the tests, the fuzz seeds, the
// samples tool and the benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>; // red, green, blue

// The first size bytes (all of them when there are fewer).
inline Bytes Truncate(Bytes bytes, size_t size)
{
    bytes.resize(size < bytes.size() ? size : bytes.size());
    return bytes;
}

inline void PutLE16(Bytes& bytes, size_t offset, uint32_t value)
{
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendLE16(Bytes& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLE32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
