// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-written decoders' reader of a borrowed FILE*, a buffer at a time so that a call per
// byte costs little: every read says whether it got all its bytes, so a short read becomes the
// format's code at the line that made it. A byte is refused exactly where the stream would
// refuse it (at its end or on a read error).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

class CByteReader
{
public:
    explicit CByteReader(FILE* pFile) : m_pFile(pFile) {}
    CByteReader(const CByteReader&) = delete;
    CByteReader& operator=(const CByteReader&) = delete;

    bool Read(uint8_t* p, size_t n)
    {
        size_t held = m_nHeld - m_nNext;
        if (n <= held)
        {
            std::memcpy(p, m_buffer.data() + m_nNext, n);
            m_nNext += n;
            return true;
        }
        std::memcpy(p, m_buffer.data() + m_nNext, held);
        m_nNext = m_nHeld;
        p += held;
        n -= held;
        if (n >= m_buffer.size())
            return std::fread(p, 1, n, m_pFile) == n; // a large read goes straight to its target
        while (n > 0)
        {
            if (!Refill())
                return false;
            size_t take = n < m_nHeld ? n : m_nHeld;
            std::memcpy(p, m_buffer.data(), take);
            m_nNext = take;
            p += take;
            n -= take;
        }
        return true;
    }

    template <size_t N> bool Read(std::array<uint8_t, N>& bytes) { return Read(bytes.data(), N); }

    bool ReadByte(uint8_t& b)
    {
        if (m_nNext == m_nHeld && !Refill())
            return false;
        b = m_buffer[m_nNext++];
        return true;
    }

    // Seeks from the start of the file; false when the stream refuses (a negative offset).
    bool Seek(long offset)
    {
        Discard();
        return std::fseek(m_pFile, offset, SEEK_SET) == 0;
    }

    // Seeks relative to the end of the file.
    bool SeekFromEnd(long offset)
    {
        Discard();
        return std::fseek(m_pFile, offset, SEEK_END) == 0;
    }

private:
    bool Refill()
    {
        m_nHeld = std::fread(m_buffer.data(), 1, m_buffer.size(), m_pFile);
        m_nNext = 0;
        return m_nHeld > 0;
    }

    // What is buffered belongs to the old position.
    void Discard()
    {
        m_nNext = 0;
        m_nHeld = 0;
    }

    FILE* m_pFile;
    std::array<uint8_t, 16 * 1024> m_buffer;
    size_t m_nNext = 0; // the next buffered byte
    size_t m_nHeld = 0; // bytes in the buffer
};

inline uint16_t LoadLE16(const uint8_t* bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t LoadLE32(const uint8_t* bytes, size_t offset)
{
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

template <size_t N> uint16_t LoadLE16(const std::array<uint8_t, N>& bytes, size_t offset)
{
    static_assert(N >= 2);
    return LoadLE16(bytes.data(), offset);
}

template <size_t N> uint32_t LoadLE32(const std::array<uint8_t, N>& bytes, size_t offset)
{
    static_assert(N >= 4);
    return LoadLE32(bytes.data(), offset);
}
