// The contract every format decoder follows, and the one place that sizes, allocates and locks
// a decoded image block. Included by the decoders and, through their headers, by dispatch.
//
// A decoder is a standard-layout class whose first member is `int m_nError` (READ_OK once
// constructed) with one non-virtual operation
//     HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);
// that opens the file and hands the stream to the decoder's stream-level ReadStream, so that
// tests and fuzzers can feed a memory stream. Read returns the unlocked block of width x height
// x 3 bytes (rows top-down, red, green, blue) with m_nError READ_OK, or null with the failing
// code; on every exit it has released the file and all work memory of the read.
#pragma once

#include "Kelvash.h"
#include "common/FileStream.h"
#include "common/GlobalMemory.h"
#include "RegularFile.h"

#include <cstdint>

// True when width x height x 3 bytes fit in an unsigned 32-bit size.
inline bool BlockBytesFit(uint64_t width, uint64_t height, uint32_t* pBytes)
{
    if (width > UINT32_MAX || height > UINT32_MAX)
        return false;
    uint64_t pixels = width * height;
    if (pixels > UINT32_MAX / 3)
        return false;
    *pBytes = static_cast<uint32_t>(pixels * 3);
    return true;
}

// The decoded image block of one read: allocated movable and zero-filled, locked while the
// decoder writes it, handed back unlocked on success and released on every other exit.
class CImageBlock
{
public:
    // Sizes the block for width x height pixels, allocates and locks it. False (READ_ERR_MEMORY
    // for the caller) when the size does not fit in 32 bits, or the allocation or the lock
    // fails; an empty image allocates but cannot be locked, so it fails here too.
    bool Allocate(uint64_t width, uint64_t height)
    {
        uint32_t bytes = 0;
        if (!BlockBytesFit(width, height, &bytes))
            return false;
        m_block.Reset(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes));
        if (m_block.Get() == nullptr || !m_lock.Lock(m_block.Get()))
            return false;
        m_pBytes = m_lock.As<uint8_t>();
        m_nRowBytes = static_cast<uint32_t>(width * 3);
        m_nHeight = static_cast<uint32_t>(height);
        return true;
    }

    uint8_t* Bytes() const { return m_pBytes; }
    uint32_t RowBytes() const { return m_nRowBytes; }
    uint32_t Height() const { return m_nHeight; }

    // Row y of the image; y must be below the height (checked by the caller's loop bound).
    uint8_t* Row(uint32_t y) const { return m_pBytes + static_cast<size_t>(y) * m_nRowBytes; }

    // Unlocks the finished block and hands it to the caller.
    HGLOBAL Detach()
    {
        m_lock.Reset();
        m_pBytes = nullptr;
        return m_block.Detach();
    }

private:
    CGlobalBlock m_block;
    CGlobalLock m_lock; // declared after the block: released first
    uint8_t* m_pBytes = nullptr;
    uint32_t m_nRowBytes = 0;
    uint32_t m_nHeight = 0;
};

// The opening steps of Read for the decoders that read through a C stream: the code and the
// size reset, the file opened in binary mode (READ_ERR_OPEN when it does not open, a null path
// included, and when it is no regular file), then the decoder's ReadStream on it; the stream
// is closed on every exit.
template <class TDecoder> HGLOBAL ReadFromFile(TDecoder& decoder, const char* path, uint32_t* width, uint32_t* height)
{
    decoder.m_nError = READ_OK;
    *width = 0;
    *height = 0;
    CFileStream file(OpenRegularFileStream(path));
    if (file.Get() == nullptr)
    {
        decoder.m_nError = READ_ERR_OPEN;
        return nullptr;
    }
    return decoder.ReadStream(file.Get(), width, height);
}
