// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF decoder: the first image of a GIF87a or GIF89a file, through its own LZW decoder over
// a buffered stream. The file is judged by its structure up to the first image's colour tables;
// damaged compressed data only ends the image early, unless the strict check is on: then image
// data that ends, or breaks, before the last pixel of any image of the file (every frame of an
// animation) makes the file invalid.
#include "validation/decoders/GifDecoder.h"

#include "validation/decoders/ByteReader.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

static_assert(std::is_standard_layout_v<CGifDecoder> && offsetof(CGifDecoder, m_nError) == 0);

namespace
{
// Header: "GIF" and a 3-character version.
constexpr size_t kHeaderBytes = 6;
constexpr size_t kOffVersion = 3;

// Logical screen descriptor: width (2), height (2), packed, background index, aspect ratio.
constexpr size_t kScreenBytes = 7;
constexpr size_t kOffScreenPacked = 4; // bit 7 global table present, bits 0-2 its size

// Image descriptor after the ',': left (2), top (2), width (2), height (2), packed.
constexpr size_t kDescriptorBytes = 9;
constexpr size_t kOffImageWidth = 4;
constexpr size_t kOffImageHeight = 6;
constexpr size_t kOffImagePacked = 8; // bit 7 local table present, bit 6 interlaced, bits 0-2 size

constexpr uint8_t kTablePresentBit = 0x80;
constexpr uint8_t kInterlacedBit = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;

constexpr uint8_t kExtensionIntroducer = 0x21; // '!'
constexpr uint8_t kImageSeparator = 0x2C;      // ','
constexpr uint8_t kGraphicControlLabel = 0xF9;

constexpr size_t kColourEntries = 256;
constexpr size_t kEntryBytes = 3; // red, green, blue

// The sub-block buffer: the last two bytes of the previous sub-block, then the current one.
constexpr size_t kSubBlockBufferBytes = 280;
constexpr int kCarryBytes = 2;
constexpr size_t kMaxSubBlockBytes = 255;
static_assert(kSubBlockBufferBytes - kCarryBytes >= kMaxSubBlockBytes);

constexpr int kMaxCodeWidth = 12;
constexpr int kTableEntries = 1 << kMaxCodeWidth;
constexpr int kStackBytes = 8192;
// The largest minimum code size whose clear code, end code and first code width fit the tables.
constexpr int kMaxMinCodeSize = kMaxCodeWidth - 1;

constexpr int kEndOfData = -1;

// A colour table as three planes indexed by colour index; a uint8_t index is always in range.
struct CColourTable
{
    std::array<uint8_t, kColourEntries> red;
    std::array<uint8_t, kColourEntries> green;
    std::array<uint8_t, kColourEntries> blue;
};

// One per thread, not per read: the global colour table is kept for the thread's later reads,
// and reads on other threads never touch it or the tables the read in progress works in.
struct CGifStorage
{
    CColourTable globalTable = {};
    CColourTable localTable = {};
    bool bTerminator = false; // the last sub-block whose count byte was read had count 0
    bool bStrict = false;     // the strict check of the read in progress

    // Bit reader.
    std::array<uint8_t, kSubBlockBufferBytes> buffer = {};
    int nBitPosition = kCarryBytes * 8;
    int nBitsHeld = kCarryBytes * 8; // never below the two carried-over bytes
    bool bTerminatorReached = false;

    // LZW decoder.
    std::array<uint16_t, kTableEntries> prefix = {};
    std::array<uint8_t, kTableEntries> suffix = {};
    std::array<uint8_t, kStackBytes> stack = {};
    int nStackTop = 0;
    int nMinCodeSize = 0;
    int nClearCode = 0;
    int nEndCode = 0;
    int nCodeWidth = 0;
    int nNextFree = 0;
    int nWidthLimit = 0;
    int nFirstCode = 0;
    int nPreviousCode = 0;
    bool bFresh = false;
};

// The calling thread's storage, made at its first GIF read and freed when the thread ends. Only
// the pointer lives in thread-local storage, which has little room to spare.
struct CThreadGifStorage
{
    CGifStorage* pStorage = nullptr;
    ~CThreadGifStorage() { delete pStorage; }
};
KELVASH_THREAD_LOCAL CThreadGifStorage t_gif;

// The storage of this thread, or null when it cannot be made.
CGifStorage* ThreadStorage()
{
    if (t_gif.pStorage == nullptr)
        t_gif.pStorage = new (std::nothrow) CGifStorage();
    return t_gif.pStorage;
}

void ResetReadState(CGifStorage& g)
{
    g.bTerminator = false;
}

bool IsGifHeader(const std::array<uint8_t, kHeaderBytes>& header)
{
    const uint8_t* version = header.data() + kOffVersion;
    return std::memcmp(header.data(), "GIF", 3) == 0 &&
           (std::memcmp(version, "87a", 3) == 0 || std::memcmp(version, "89a", 3) == 0);
}

// Reads `entries` colours of 3 bytes each; false when the file ends first.
bool ReadColourTable(CByteReader& reader, size_t entries, CColourTable& table)
{
    assert(entries <= kColourEntries); // from a 3-bit size field
    for (size_t i = 0; i < entries; ++i)
    {
        std::array<uint8_t, kEntryBytes> rgb;
        if (!reader.Read(rgb))
            return false;
        table.red[i] = rgb[0];
        table.green[i] = rgb[1];
        table.blue[i] = rgb[2];
    }
    return true;
}

// Where a sub-block's data goes: behind the two carried-over bytes of the buffer.
uint8_t* SubBlockData(CGifStorage& g)
{
    return g.buffer.data() + kCarryBytes;
}

// Reads one data sub-block into `data` (room for 255 bytes). The count (0 for the terminator),
// or -1 when the count byte or the data cannot be read; the terminator flag follows every
// count byte that was read.
int ReadSubBlock(CGifStorage& g, CByteReader& reader, uint8_t* data)
{
    uint8_t count = 0;
    if (!reader.ReadByte(count))
        return -1;
    g.bTerminator = count == 0;
    if (count > 0 && !reader.Read(data, count))
        return -1;
    return count;
}

// Consumes sub-blocks up to the terminator; false when the file ends (or a read fails) first.
bool SkipSubBlocks(CGifStorage& g, CByteReader& reader)
{
    int count = 0;
    while ((count = ReadSubBlock(g, reader, SubBlockData(g))) > 0)
    {
    }
    return count == 0;
}

// Consumes an extension's sub-blocks; nothing of any extension is used. False when the file
// ends inside them.
bool SkipExtension(CGifStorage& g, CByteReader& reader, uint8_t label)
{
    // A graphic control extension's first sub-block is taken as its data even when it is the
    // terminator, in which case the skipping below eats the bytes that follow.
    if (label == kGraphicControlLabel && ReadSubBlock(g, reader, SubBlockData(g)) < 0)
        return false;
    return SkipSubBlocks(g, reader);
}

// The bit reader over the data sub-blocks, in the thread's storage.
// Readies it for an image's data: as if two zero bytes were held and consumed, so that the
// first code refills at once and the carry-over always has two bytes to move.
void ResetBitReader(CGifStorage& g)
{
    g.buffer[0] = 0;
    g.buffer[1] = 0;
    g.nBitsHeld = kCarryBytes * 8;
    g.nBitPosition = g.nBitsHeld;
    g.bTerminatorReached = false;
}

// The next code of `width` bits, least significant bit first, or kEndOfData once the terminator
// was reached by an earlier refill.
int NextCode(CGifStorage& g, CByteReader& reader, int width)
{
    assert(width >= 1 && width <= kMaxCodeWidth);

    if (g.nBitPosition + width >= g.nBitsHeld)
    {
        if (g.bTerminatorReached)
            return kEndOfData;
        // One refill per code: the last two bytes held move to the front, the next sub-block
        // goes behind them. A sub-block that cannot be read counts as the terminator.
        auto endByte = static_cast<size_t>(g.nBitsHeld / 8); // at least 2
        g.buffer[0] = g.buffer[endByte - 2];
        g.buffer[1] = g.buffer[endByte - 1];
        int count = ReadSubBlock(g, reader, SubBlockData(g));
        if (count <= 0)
        {
            g.bTerminatorReached = true;
            count = 0;
        }
        g.nBitPosition = g.nBitPosition - g.nBitsHeld + kCarryBytes * 8;
        g.nBitsHeld = (kCarryBytes + count) * 8;
        // At the end of the data, bits too few for a whole code are padding, not a code.
        if (g.bTerminatorReached && g.nBitPosition + width > g.nBitsHeld)
            return kEndOfData;
    }

    // A code may still want more bits than are held (a 1-byte sub-block after too few
    // carried-over bits). Its missing bits are 0 and the position stops at the end of what is
    // held, so no byte outside the held ones is read and the position never drifts out of the
    // buffer.
    assert(g.nBitPosition >= 0 && g.nBitPosition <= g.nBitsHeld);
    auto firstByte = static_cast<size_t>(g.nBitPosition / 8);
    auto heldBytes = static_cast<size_t>(g.nBitsHeld / 8);
    uint32_t window = 0; // 12 bits from any bit position lie within 3 bytes
    for (size_t k = 0; k < 3 && firstByte + k < heldBytes; ++k)
        window |= static_cast<uint32_t>(g.buffer[firstByte + k]) << (8 * k);
    auto code = static_cast<int>((window >> (g.nBitPosition % 8)) & ((1u << width) - 1));
    g.nBitPosition += width;
    if (g.nBitPosition > g.nBitsHeld)
        g.nBitPosition = g.nBitsHeld;
    return code;
}

// Clears the string table: roots below the clear code (their suffix is the root's low 8 bits,
// which matters only for minimum code sizes above 8), nothing above; codes back to s + 1 bits.
void ResetTable(CGifStorage& g)
{
    for (int i = 0; i < kTableEntries; ++i)
    {
        g.prefix[static_cast<size_t>(i)] = 0;
        g.suffix[static_cast<size_t>(i)] = i < g.nClearCode ? static_cast<uint8_t>(i) : uint8_t{0};
    }
    g.nCodeWidth = g.nMinCodeSize + 1;
    g.nWidthLimit = 2 * g.nClearCode;
    g.nNextFree = g.nClearCode + 2;
    g.nStackTop = 0;
}

// False when the stack is full: only a table with a cycle through several entries expands that
// far (the longest real string has 4096 bytes).
bool Push(CGifStorage& g, int value)
{
    if (g.nStackTop >= kStackBytes)
        return false;
    // A first code above 255 (only in damaged data) enters the stack by its low 8 bits.
    g.stack[static_cast<size_t>(g.nStackTop++)] = static_cast<uint8_t>(value);
    return true;
}

// The end code: the rest of the image data is consumed up to its terminator, unless the last
// sub-block read was the terminator already.
int EndOfImageData(CGifStorage& g, CByteReader& reader)
{
    if (!g.bTerminator)
        SkipSubBlocks(g, reader);
    return kEndOfData;
}

// The first code of the image or after a clear code: returned as the pixel it is, and the
// start of the next string. Further clear codes are skipped and an end code ends the data, so
// that neither is taken for a pixel.
int FirstCodeOfString(CGifStorage& g, CByteReader& reader)
{
    int code = 0;
    do
    {
        code = NextCode(g, reader, g.nCodeWidth);
    } while (code == g.nClearCode);
    if (code < 0)
        return kEndOfData;
    if (code == g.nEndCode)
        return EndOfImageData(g, reader);
    // A string starts with a root: a code above the end code is defined by nothing yet, which
    // only damaged data holds. The strict check ends the data there.
    if (g.bStrict && code > g.nEndCode)
        return kEndOfData;
    g.nFirstCode = code;
    g.nPreviousCode = code;
    return code;
}

// The LZW decoder, in the thread's storage, over the bit reader.
// Readies it, and the bit reader, for an image's data of a minimum code size of at most 11.
void ResetLzw(CGifStorage& g, int minCodeSize)
{
    assert(minCodeSize >= 0 && minCodeSize <= kMaxMinCodeSize);
    g.nMinCodeSize = minCodeSize;
    g.nClearCode = 1 << minCodeSize;
    g.nEndCode = g.nClearCode + 1;
    ResetTable(g);
    ResetBitReader(g);
    g.bFresh = true;
}

// Decodes the next code: returns the first colour index of its string (above 255 only for a
// damaged first code of a string), or kEndOfData, and leaves the rest of the string on the
// stack, to be taken from the top before the next call.
int NextString(CGifStorage& g, CByteReader& reader)
{
    assert(g.nStackTop == 0);
    if (g.bFresh)
    {
        g.bFresh = false;
        return FirstCodeOfString(g, reader);
    }

    int code = NextCode(g, reader, g.nCodeWidth);
    if (code < 0)
        return kEndOfData;
    if (code == g.nClearCode)
    {
        ResetTable(g);
        return FirstCodeOfString(g, reader);
    }
    if (code == g.nEndCode)
        return EndOfImageData(g, reader);

    // Every code and every prefix entry has at most 12 bits, so each indexes the 4096 entries.
    int incoming = code;
    // Beyond the string being defined no code is defined yet: only damaged data holds one. The
    // strict check ends the data there.
    if (g.bStrict && code > g.nNextFree)
        return kEndOfData;
    if (code >= g.nNextFree)
    {
        // The string being defined (or, in damaged data, a code beyond it): the previous
        // string followed by its own first byte.
        if (!Push(g, g.nFirstCode))
            return kEndOfData;
        code = g.nPreviousCode;
    }
    while (code >= g.nClearCode)
    {
        auto entry = static_cast<size_t>(code);
        if (!Push(g, g.suffix[entry]))
            return kEndOfData;
        if (g.prefix[entry] == code) // an entry that refers to itself
            return kEndOfData;
        code = g.prefix[entry];
    }
    g.nFirstCode = g.suffix[static_cast<size_t>(code)];
    if (!Push(g, g.nFirstCode))
        return kEndOfData;

    if (g.nNextFree < kTableEntries)
    {
        auto entry = static_cast<size_t>(g.nNextFree);
        g.prefix[entry] = static_cast<uint16_t>(g.nPreviousCode);
        g.suffix[entry] = static_cast<uint8_t>(g.nFirstCode);
        ++g.nNextFree;
        if (g.nNextFree >= g.nWidthLimit && g.nWidthLimit < kTableEntries)
        {
            g.nWidthLimit *= 2;
            ++g.nCodeWidth;
        }
    }
    g.nPreviousCode = incoming;
    return g.stack[static_cast<size_t>(--g.nStackTop)];
}

// Moves to the next row in storage order; false when the image is complete. Interlaced rows come
// in four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
bool NextRow(uint32_t& row, uint32_t& pass, uint32_t height, bool interlaced)
{
    if (!interlaced)
        return ++row < height;
    constexpr uint32_t kPasses = 4;
    constexpr uint32_t kStep[kPasses] = {8, 8, 4, 2};
    constexpr uint32_t kStart[kPasses] = {0, 4, 2, 1};
    row += kStep[pass];
    while (row >= height)
    {
        if (++pass == kPasses)
            return false;
        row = kStart[pass];
    }
    return true;
}

// Where the next pixel goes: the row in storage order and the column within it. Without a block
// (a later frame, which is only checked) pixels are counted, not stored.
class CPixelCursor
{
public:
    CPixelCursor(const CImageBlock* pBlock, uint32_t width, uint32_t height, bool interlaced)
        : m_pBlock(pBlock), m_nWidth(width), m_nHeight(height), m_bInterlaced(interlaced),
          m_pRow(pBlock != nullptr ? pBlock->Row(0) : nullptr)
    {
    }

    // Stores the pixel's colour and moves on; false when that completed the image. A colour
    // index above 255 has no entry and stays black.
    bool Put(int pixel, const CColourTable& table)
    {
        if (m_pRow != nullptr && pixel < static_cast<int>(kColourEntries))
        {
            auto index = static_cast<size_t>(pixel);
            uint8_t* out = m_pRow + static_cast<size_t>(m_nColumn) * 3;
            out[0] = table.red[index];
            out[1] = table.green[index];
            out[2] = table.blue[index];
        }
        if (++m_nColumn < m_nWidth)
            return true;
        m_nColumn = 0;
        if (!NextRow(m_nRow, m_nPass, m_nHeight, m_bInterlaced))
            return false;
        if (m_pBlock != nullptr)
            m_pRow = m_pBlock->Row(m_nRow); // below the height: NextRow says so
        return true;
    }

private:
    const CImageBlock* m_pBlock;
    uint32_t m_nWidth;
    uint32_t m_nHeight;
    bool m_bInterlaced;
    uint32_t m_nPass = 0;
    uint32_t m_nRow = 0;
    uint32_t m_nColumn = 0;
    uint8_t* m_pRow;
};

// Decodes the image data into the block (or, without one, only through it). A missing minimum
// code size fails (READ_ERR_READ); wherever the data ends, the pixels not reached stay black.
// With the strict check, data that ends before the image is complete fails too
// (READ_ERR_INCOMPLETE).
int ReadImage(CGifStorage& g, CByteReader& reader, const CImageBlock* pBlock, uint32_t width, uint32_t height,
              const CColourTable& table, bool interlaced)
{
    uint8_t minCodeSize = 0;
    if (!reader.ReadByte(minCodeSize))
        return READ_ERR_READ;
    // Above 11 the clear code or the first codes would not fit in 12 bits: the data cannot be
    // decoded, and like any other damage to the compressed data that ends the image at once.
    if (minCodeSize > kMaxMinCodeSize)
        return g.bStrict ? READ_ERR_INCOMPLETE : READ_OK;

    ResetLzw(g, minCodeSize);
    CPixelCursor cursor(pBlock, width, height, interlaced);
    bool complete = false;
    for (int pixel = NextString(g, reader); pixel >= 0; pixel = NextString(g, reader))
    {
        complete = !cursor.Put(pixel, table);
        // The rest of the string, from the top of the stack. Kept in a local: the block's bytes
        // may alias the storage.
        int top = g.nStackTop;
        while (top > 0 && !complete)
            complete = !cursor.Put(g.stack[static_cast<size_t>(--top)], table);
        g.nStackTop = top;
        if (complete)
            break;
    }
    return complete || !g.bStrict ? READ_OK : READ_ERR_INCOMPLETE;
}
// The strict check after the first image: the rest of its data up to the terminator, then every
// later image (the frames of an animation) decoded without being stored, up to the trailer. An
// image whose headers or data are cut short or corrupt, or an extension that the end of the file
// cuts, is READ_ERR_INCOMPLETE. The file may end without a trailer after a complete image.
int CheckLaterImages(CGifStorage& g, CByteReader& reader)
{
    constexpr uint8_t kTrailer = 0x3B;
    if (!g.bTerminator)
        SkipSubBlocks(g, reader);
    for (;;)
    {
        uint8_t introducer = 0;
        if (!reader.ReadByte(introducer) || introducer == kTrailer)
            return READ_OK;
        if (introducer == kExtensionIntroducer)
        {
            uint8_t label = 0;
            if (!reader.ReadByte(label) || !SkipExtension(g, reader, label))
                return READ_ERR_INCOMPLETE;
            continue;
        }
        if (introducer != kImageSeparator)
            continue; // passed over, as before the first image

        std::array<uint8_t, kDescriptorBytes> descriptor;
        if (!reader.Read(descriptor))
            return READ_ERR_INCOMPLETE;
        uint32_t imageWidth = LoadLE16(descriptor, kOffImageWidth);
        uint32_t imageHeight = LoadLE16(descriptor, kOffImageHeight);
        uint8_t imagePacked = descriptor[kOffImagePacked];
        if ((imagePacked & kTablePresentBit) != 0 &&
            !ReadColourTable(reader, size_t{1} << ((imagePacked & kTableSizeMask) + 1), g.localTable))
            return READ_ERR_INCOMPLETE;
        if (imageWidth == 0 || imageHeight == 0)
        {
            // No pixel to decode: only its data is passed over.
            uint8_t minCodeSize = 0;
            if (!reader.ReadByte(minCodeSize) || !SkipSubBlocks(g, reader))
                return READ_ERR_INCOMPLETE;
            continue;
        }
        int code =
            ReadImage(g, reader, nullptr, imageWidth, imageHeight, g.localTable, (imagePacked & kInterlacedBit) != 0);
        if (code != READ_OK)
            return READ_ERR_INCOMPLETE; // a missing minimum code size included
        if (!g.bTerminator)
            SkipSubBlocks(g, reader);
    }
}
} // namespace

HGLOBAL CGifDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    // A null path has no name either.
    if (path == nullptr || path[0] == '\0')
        return FailRead(*this, READ_ERR_NO_NAME, width, height);
    return ReadFromFile(*this, path, width, height);
}

namespace
{
// Decodes the file on the stream into block; the read's code.
int DecodeStream(FILE* pFile, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CGifStorage& g = *t_gif.pStorage; // made by ReadStream
    ResetReadState(g);
    CByteReader reader(pFile);

    std::array<uint8_t, kHeaderBytes> header;
    if (!reader.Read(header) || !IsGifHeader(header))
        return READ_ERR_GIF_FORMAT;

    std::array<uint8_t, kScreenBytes> screen;
    if (!reader.Read(screen))
        return READ_ERR_GIF_FORMAT;
    uint8_t screenPacked = screen[kOffScreenPacked];
    // The global table is overwritten only by a file that has one; otherwise it keeps what an
    // earlier read left in it.
    if ((screenPacked & kTablePresentBit) != 0 &&
        !ReadColourTable(reader, size_t{2} << (screenPacked & kTableSizeMask), g.globalTable))
        return READ_ERR_GIF_FORMAT;

    // Extensions are skipped, any byte other than '!' and ',' is passed over.
    uint8_t introducer = 0;
    if (!reader.ReadByte(introducer))
        return READ_ERR_READ;
    while (introducer != kImageSeparator)
    {
        if (introducer == kExtensionIntroducer)
        {
            uint8_t label = 0;
            if (!reader.ReadByte(label))
                return READ_ERR_READ;
            SkipExtension(g, reader, label);
        }
        if (!reader.ReadByte(introducer))
            return READ_ERR_READ;
    }

    std::array<uint8_t, kDescriptorBytes> descriptor;
    if (!reader.Read(descriptor))
        return READ_ERR_READ;
    uint32_t imageWidth = LoadLE16(descriptor, kOffImageWidth);
    uint32_t imageHeight = LoadLE16(descriptor, kOffImageHeight);
    uint8_t imagePacked = descriptor[kOffImagePacked];

    if (!block.Allocate(imageWidth, imageHeight))
        return READ_ERR_MEMORY;

    const CColourTable* table = &g.globalTable;
    if ((imagePacked & kTablePresentBit) != 0)
    {
        // The local table belongs to this read: entries the file does not give stay black.
        g.localTable = {};
        if (!ReadColourTable(reader, size_t{1} << ((imagePacked & kTableSizeMask) + 1), g.localTable))
            return READ_ERR_GIF_FORMAT;
        table = &g.localTable;
    }

    int code = ReadImage(g, reader, &block, imageWidth, imageHeight, *table, (imagePacked & kInterlacedBit) != 0);
    if (code != READ_OK)
        return code;
    if (g.bStrict && (code = CheckLaterImages(g, reader)) != READ_OK)
        return code;

    // Without the strict check nothing after the first image is read.
    *width = imageWidth;
    *height = imageHeight;
    return READ_OK;
}
} // namespace

HGLOBAL CGifDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    CGifStorage* pStorage = ThreadStorage();
    if (pStorage == nullptr)
        return FailRead(*this, READ_ERR_MEMORY, width, height);
    pStorage->bStrict = m_bStrict;
    return RunRead(*this, DecodeStream, pFile, width, height);
}
