// SPDX-License-Identifier: GPL-3.0-or-later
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
// After a failure width and height are not meaningful: they hold 0 or the size the decoder had
// read when it failed (BMP once the pixel data is located, or for a JPEG or PNG image it
// carries as that decoder stores it; PCX once the header is accepted, JPEG once the block is
// allocated, PNG once the rows are decoded, WebP, HEIF, AVIF and JPEG XL once the block is
// allocated; GIF and TIFF store it only on success).
// Each decoder lists in `static constexpr int kCodes[]` every code such a read can give.
//
// A decoder's own decoding is a function of its file that returns the READ_ code and fills a
// CImageBlock; RunRead around it is the one way a read starts and ends. The TIFF decoder's Read
// is the exception to reading through ReadStream: libtiff opens a named file itself (TIFFOpen),
// and its ReadStream hands the same decoding a stream through libtiff's client procedures.
//
// A decoder with a strict check (JPEG, TIFF, GIF, WebP, HEIF, AVIF, JPEG XL, and BMP for the JPEG images it
// carries) has `bool m_bStrict` (false once constructed) beside the code: with it set, a file that would decode is
// READ_ERR_INCOMPLETE when its image data is cut short or corrupt; the strict check never changes any other code, and
// kCodes leaves READ_ERR_INCOMPLETE out.
#pragma once

#include "include/Kelvash.h"
#include "common/FileStream.h"
#include "common/GlobalMemory.h"
#include "validation/decoders/RegularFile.h"

#include <cstdint>
#include <type_traits>
#include <utility>

// State of the calling thread (reads on several threads of one process share nothing they
// change). Natively it is put in the static TLS block although the library is loaded at run
// time: LeakSanitizer misreads dynamically allocated slots at exit. The static block has little
// room to spare, so only small values live there; larger state is reached through a pointer.
#if defined(_WIN32)
#define KELVASH_THREAD_LOCAL thread_local
#else
#define KELVASH_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#endif

// Whether a decoder has a strict check.
template <class TDecoder, class = void> struct HasStrictCheck : std::false_type
{
};
template <class TDecoder>
struct HasStrictCheck<TDecoder, std::void_t<decltype(std::declval<TDecoder&>().m_bStrict)>> : std::true_type
{
};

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

// Whether a decoder can give the code for a file that opens: one of its kCodes.
template <class TDecoder> bool IsDecoderCode(int code)
{
    for (int known : TDecoder::kCodes)
    {
        if (known == code)
            return true;
    }
    return false;
}

// The same with the strict check, which adds READ_ERR_INCOMPLETE.
template <class TDecoder> bool IsStrictDecoderCode(int code)
{
    return code == READ_ERR_INCOMPLETE || IsDecoderCode<TDecoder>(code);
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
        return true;
    }

    uint32_t RowBytes() const { return m_nRowBytes; }

    // Row y of the image; y must be below the height (checked by the caller's loop bound).
    uint8_t* Row(uint32_t y) const { return m_pBytes + static_cast<size_t>(y) * m_nRowBytes; }

    // Takes over the unlocked, finished block of another read (a format that carries an image
    // of another format decodes it with that format's decoder).
    void Adopt(HGLOBAL hBlock)
    {
        m_lock.Reset();
        m_pBytes = nullptr;
        m_nRowBytes = 0;
        m_block.Reset(hBlock);
    }

    // Releases the block, so that a read that starts over allocates it again.
    void Free()
    {
        m_lock.Reset();
        m_pBytes = nullptr;
        m_nRowBytes = 0;
        m_block.Reset();
    }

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
};

// A read that ends before any decoding (no name, no file): the code, no block, a size of 0.
template <class TDecoder> HGLOBAL FailRead(TDecoder& decoder, int code, uint32_t* width, uint32_t* height)
{
    decoder.m_nError = code;
    *width = 0;
    *height = 0;
    return nullptr;
}

// One read: the size reset, the decoding of source into a block (which stores the size when
// its format says), then the code kept in m_nError and the block handed back exactly on
// READ_OK, released otherwise.
template <class TDecoder, class TSource>
HGLOBAL RunRead(TDecoder& decoder, int (*decode)(TSource, uint32_t*, uint32_t*, CImageBlock&), TSource source,
                uint32_t* width, uint32_t* height)
{
    *width = 0;
    *height = 0;
    CImageBlock block;
    decoder.m_nError = decode(source, width, height, block);
    return decoder.m_nError == READ_OK ? block.Detach() : nullptr;
}

// Read for the decoders that read through a C stream: the file opened in binary mode
// (READ_ERR_OPEN when it does not open, a null path included, and when it is no regular file;
// READ_ERR_ACCESS when the system refuses it, see OpenFailureCode), then the decoder's
// ReadStream on it; the stream is closed on every exit.
template <class TDecoder> HGLOBAL ReadFromFile(TDecoder& decoder, const char* path, uint32_t* width, uint32_t* height)
{
    CFileStream file(OpenRegularFileStream(path));
    if (!file)
        return FailRead(decoder, OpenFailureCode(path), width, height);
    return decoder.ReadStream(file.Get(), width, height);
}
