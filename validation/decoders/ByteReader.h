// A thin view of a borrowed FILE* for the hand-written decoders: every read says whether it got
// all its bytes, so a short read becomes the format's code at the line that made it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

class CByteReader
{
public:
    explicit CByteReader(FILE* pFile) : m_pFile(pFile) {}

    bool Read(uint8_t* p, size_t n)
    {
        size_t got = std::fread(p, 1, n, m_pFile);
        m_nConsumed += got;
        return got == n;
    }

    template <size_t N> bool Read(std::array<uint8_t, N>& bytes) { return Read(bytes.data(), N); }

    bool ReadByte(uint8_t& b)
    {
        int c = std::getc(m_pFile);
        if (c == EOF)
            return false;
        b = static_cast<uint8_t>(c);
        ++m_nConsumed;
        return true;
    }

    // Seeks from the start of the file; false when the stream refuses (a negative offset).
    bool Seek(long offset)
    {
        if (std::fseek(m_pFile, offset, SEEK_SET) != 0)
            return false;
        m_nConsumed = static_cast<uint64_t>(offset);
        return true;
    }

    // Seeks relative to the end of the file.
    bool SeekFromEnd(long offset) { return std::fseek(m_pFile, offset, SEEK_END) == 0; }

    // Bytes consumed since the last Seek (or the start).
    uint64_t Consumed() const { return m_nConsumed; }

    // The stream's own end-of-file flag, for rules phrased that way.
    bool AtEnd() const { return std::feof(m_pFile) != 0; }

    FILE* Stream() const { return m_pFile; }

private:
    FILE* m_pFile;
    uint64_t m_nConsumed = 0;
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
