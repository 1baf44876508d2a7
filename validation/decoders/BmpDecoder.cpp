// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP decoder: Windows bitmaps (BITMAPINFOHEADER and its successors) and OS/2 bitmaps, rows
// stored bottom row first or top row first. Uncompressed at 1, 4, 8, 16, 24 and 32 bits per
// pixel, with bit fields at 16 and 32, run-length encoded at 8 and 4, and the JPEG and PNG images
// a bitmap may carry, which the JPEG and PNG decoders judge. Read front to back through a
// buffered stream with one seek to the pixel data.
#include "validation/decoders/BmpDecoder.h"

#include "validation/decoders/ByteReader.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/PngDecoder.h"
#include "common/HeapBuffer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

static_assert(std::is_standard_layout_v<CBmpDecoder> && offsetof(CBmpDecoder, m_nError) == 0);

namespace
{
// File header (BITMAPFILEHEADER).
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kOffSignature = 0; // 'B', 'M'
constexpr size_t kOffOffBits = 10;  // bfOffBits, signed offset of the pixel rows

// The info header begins with its own size, which tells the kinds apart.
constexpr size_t kSizeFieldBytes = 4;
constexpr uint32_t kCoreHeaderBytes = 12;   // BITMAPCOREHEADER (OS/2 1.x)
constexpr uint32_t kInfoHeaderBytes = 40;   // BITMAPINFOHEADER
constexpr uint32_t kV2HeaderBytes = 52;     // adds the red, green and blue masks
constexpr uint32_t kV3HeaderBytes = 56;     // adds the alpha mask
constexpr uint32_t kOs2MinHeaderBytes = 16; // OS/2 2.x: 16 to 64 bytes, fields beyond it are 0
constexpr uint32_t kOs2MaxHeaderBytes = 64;
constexpr uint32_t kV4HeaderBytes = 108;
constexpr uint32_t kV5HeaderBytes = 124;
constexpr size_t kLargestHeaderBytes = kV5HeaderBytes;

// BITMAPCOREHEADER: sizes are unsigned 16-bit numbers, the colour table has 3-byte entries.
constexpr size_t kOffCoreWidth = 4;
constexpr size_t kOffCoreHeight = 6;
constexpr size_t kOffCoreBitCount = 10;
constexpr size_t kCoreEntryBytes = 3; // blue, green, red

// BITMAPINFOHEADER and the headers that extend it.
constexpr size_t kOffWidth = 4;        // biWidth, signed; negative is refused
constexpr size_t kOffHeight = 8;       // biHeight, signed; negative: the top row is stored first
constexpr size_t kOffBitCount = 14;    // biBitCount
constexpr size_t kOffCompression = 16; // biCompression
constexpr size_t kOffClrUsed = 32;     // biClrUsed, colour-table entries
constexpr size_t kOffRedMask = 40;     // in headers of 52 bytes and more: red, green, blue masks
constexpr size_t kMaskBytes = 4;
constexpr size_t kEntryBytes = 4; // blue, green, red, reserved

// biCompression. OS/2 2.x headers give 3 and 4 other meanings (Huffman 1D, RLE24).
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitFields = 6;

// Rows are read through this buffer in pieces; a multiple of 12 so that no 2-, 3- or 4-byte
// pixel straddles two pieces.
constexpr size_t kChunkBytes = 12 * 1024;

struct Rgb
{
    uint8_t red, green, blue;
};
using CPalette = std::array<Rgb, 256>;

// One colour channel of a bit-field pixel: its bits, where they start and the largest value
// they hold, scaled to 0..255.
struct CChannel
{
    uint32_t nMask = 0;
    unsigned nShift = 0;
    uint32_t nMax = 0;  // the mask shifted down
    unsigned nDrop = 0; // for channels wider than 8 bits: the low bits dropped

    explicit CChannel(uint32_t mask = 0) : nMask(mask)
    {
        if (mask == 0)
            return; // the channel is always 0
        while (((mask >> nShift) & 1u) == 0)
            ++nShift;
        nMax = mask >> nShift;
        unsigned width = 0;
        while (width < 32 && (nMax >> width) != 0)
            ++width;
        nDrop = width > 8 ? width - 8 : 0;
    }

    uint8_t Of(uint32_t pixel) const
    {
        if (nMax == 0)
            return 0;
        uint32_t value = (pixel & nMask) >> nShift; // at most nMax
        if (nDrop > 0)
            return static_cast<uint8_t>(value >> nDrop);
        return static_cast<uint8_t>((value * 255 + nMax / 2) / nMax);
    }
};

// How the bytes of an uncompressed row become pixels.
enum class PixelKind
{
    Indexed, // 1, 4 or 8 bits: colour-table indexes, most significant bits first
    Rgb555,  // 16 bits without bit fields
    Bgr,     // 24 bits
    Bgrx,    // 32 bits without bit fields: the fourth byte is not used
    Fields,  // 16 or 32 bits with bit fields
};

struct CPixelFormat
{
    PixelKind kind = PixelKind::Bgr;
    uint16_t bits = 24;
    CPalette palette = {};
    std::array<CChannel, 3> channels; // red, green, blue of bit fields; alpha is dropped
};

// What the headers say.
struct CBmpHeader
{
    uint32_t nHeaderBytes = 0; // of the info header as read
    bool bOs2 = false;         // an OS/2 header: 1.x (12 bytes) or 2.x
    int64_t width = 0;         // as stored: negative only in Windows headers
    int64_t height = 0;
    uint16_t bits = 0;
    uint32_t compression = kBiRgb;
    uint64_t clrUsed = 0;
    std::array<uint32_t, 3> masks = {}; // from a header of 52 bytes or more
};

// The number of info-header bytes read for a header that gives its size as `size`. Headers of an
// unknown size are read as the 40 bytes that every Windows header begins with.
uint32_t HeaderBytesFor(uint32_t size)
{
    if (size == kCoreHeaderBytes || (size >= kOs2MinHeaderBytes && size <= kOs2MaxHeaderBytes) ||
        size == kV4HeaderBytes || size == kV5HeaderBytes)
        return size;
    return kInfoHeaderBytes;
}

bool IsOs2SecondHeader(uint32_t size)
{
    return size >= kOs2MinHeaderBytes && size <= kOs2MaxHeaderBytes && size != kInfoHeaderBytes &&
           size != kV2HeaderBytes && size != kV3HeaderBytes;
}

// Reads the info header; READ_OK, or READ_ERR_READ when the file ends inside it.
int ReadInfoHeader(CByteReader& reader, CBmpHeader& header)
{
    std::array<uint8_t, kLargestHeaderBytes> info = {}; // fields a short header lacks are 0
    if (!reader.Read(info.data(), kSizeFieldBytes))
        return READ_ERR_READ;
    uint32_t size = LoadLE32(info, 0);
    header.nHeaderBytes = HeaderBytesFor(size);
    if (!reader.Read(info.data() + kSizeFieldBytes, header.nHeaderBytes - kSizeFieldBytes))
        return READ_ERR_READ;

    if (size == kCoreHeaderBytes)
    {
        header.bOs2 = true;
        header.width = LoadLE16(info, kOffCoreWidth);
        header.height = LoadLE16(info, kOffCoreHeight);
        header.bits = LoadLE16(info, kOffCoreBitCount);
        return READ_OK;
    }
    header.bOs2 = IsOs2SecondHeader(size);
    header.width = static_cast<int32_t>(LoadLE32(info, kOffWidth));
    header.height = static_cast<int32_t>(LoadLE32(info, kOffHeight));
    header.bits = LoadLE16(info, kOffBitCount);
    header.compression = LoadLE32(info, kOffCompression);
    header.clrUsed = LoadLE32(info, kOffClrUsed);
    if (!header.bOs2 && header.nHeaderBytes >= kV2HeaderBytes)
    {
        for (size_t i = 0; i < header.masks.size(); ++i)
            header.masks[i] = LoadLE32(info, kOffRedMask + i * kMaskBytes);
    }
    return READ_OK;
}

bool HasBitFields(const CBmpHeader& header)
{
    return !header.bOs2 && (header.compression == kBiBitFields || header.compression == kBiAlphaBitFields);
}

bool CarriesImage(const CBmpHeader& header)
{
    return !header.bOs2 && (header.compression == kBiJpeg || header.compression == kBiPng);
}

// Whether the decoder knows the compression: none, run-length encoding of 8 or 4 bits, bit
// fields, or a JPEG or PNG image. OS/2's Huffman and 24-bit run-length encodings are not known.
bool IsKnownCompression(const CBmpHeader& header)
{
    uint32_t c = header.compression;
    return c == kBiRgb || c == kBiRle8 || c == kBiRle4 || HasBitFields(header) || CarriesImage(header);
}

// Whether the bit count is one the compression has.
bool BitCountFits(const CBmpHeader& header)
{
    uint16_t bits = header.bits;
    switch (header.compression)
    {
    case kBiRle8:
        return bits == 8;
    case kBiRle4:
        return bits == 4;
    case kBiRgb:
        if (header.nHeaderBytes == kCoreHeaderBytes)
            return bits == 1 || bits == 4 || bits == 8 || bits == 24;
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    default:
        if (HasBitFields(header))
            return bits == 16 || bits == 32;
        return true; // a carried image: its own format says
    }
}

// Colour-table entries: for up to 8 bits per pixel 2^bits unless biClrUsed says otherwise (an
// OS/2 1.x table always has 2^bits); at 16 bits biClrUsed of them; none at 24 and 32 bits.
uint64_t TableEntries(const CBmpHeader& header)
{
    if (header.bits <= 8)
        return header.clrUsed != 0 ? header.clrUsed : uint64_t{1} << header.bits;
    return header.bits == 16 ? header.clrUsed : 0;
}

// Table entry i as colours; indexes past the file's entries stay black, so the table is never
// read outside what the file supplied.
CPalette Palette(const uint8_t* table, uint64_t entries, size_t entryBytes)
{
    CPalette palette = {};
    size_t used = static_cast<size_t>(std::min<uint64_t>(entries, palette.size()));
    for (size_t i = 0; i < used; ++i)
    {
        const uint8_t* entry = table + i * entryBytes;
        palette[i] = Rgb{entry[2], entry[1], entry[0]};
    }
    return palette;
}

uint8_t Expand5(unsigned component)
{
    return static_cast<uint8_t>((component << 3) | 7);
}

void Store(uint8_t* out, const Rgb& colour)
{
    out[0] = colour.red;
    out[1] = colour.green;
    out[2] = colour.blue;
}

// Converts `count` pixels starting at pixel `first` of the row from bytes of the file.
void ConvertPixels(const CPixelFormat& format, const uint8_t* bytes, uint8_t* rowOut, uint32_t first, uint32_t count)
{
    uint8_t* out = rowOut + static_cast<size_t>(first) * 3;
    switch (format.kind)
    {
    case PixelKind::Bgr:
        for (uint32_t i = 0; i < count; ++i, bytes += 3, out += 3)
        {
            out[0] = bytes[2];
            out[1] = bytes[1];
            out[2] = bytes[0];
        }
        break;
    case PixelKind::Bgrx:
        for (uint32_t i = 0; i < count; ++i, bytes += 4, out += 3)
        {
            out[0] = bytes[2];
            out[1] = bytes[1];
            out[2] = bytes[0];
        }
        break;
    case PixelKind::Rgb555:
        for (uint32_t i = 0; i < count; ++i, bytes += 2, out += 3)
        {
            unsigned word = LoadLE16(bytes, 0);
            out[0] = Expand5((word >> 10) & 0x1F);
            out[1] = Expand5((word >> 5) & 0x1F);
            out[2] = Expand5(word & 0x1F);
        }
        break;
    case PixelKind::Fields: {
        size_t step = format.bits / 8u;
        for (uint32_t i = 0; i < count; ++i, bytes += step, out += 3)
        {
            uint32_t pixel = step == 2 ? LoadLE16(bytes, 0) : LoadLE32(bytes, 0);
            out[0] = format.channels[0].Of(pixel);
            out[1] = format.channels[1].Of(pixel);
            out[2] = format.channels[2].Of(pixel);
        }
        break;
    }
    case PixelKind::Indexed:
        if (format.bits == 8)
        {
            for (uint32_t i = 0; i < count; ++i, out += 3)
                Store(out, format.palette[bytes[i]]); // a byte indexes 256 entries
            break;
        }
        {
            // Packed indexes of 1 or 4 bits, most significant bits first; `bytes` starts at the
            // byte holding pixel `first`, which begins on a byte boundary because pieces hold
            // whole bytes.
            unsigned bits = format.bits;
            unsigned mask = (1u << bits) - 1;
            for (uint32_t i = 0; i < count; ++i, out += 3)
            {
                size_t bit = static_cast<size_t>(i) * bits;
                unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                Store(out, format.palette[(bytes[bit / 8] >> shift) & mask]); // index < 256 by mask
            }
        }
        break;
    }
}

// Reads one stored row (its pixels and padding to a multiple of 4 bytes) and converts it into
// rowOut; false when the file ends first.
bool ReadRow(CByteReader& reader, const CPixelFormat& format, uint32_t width, uint8_t* rowOut)
{
    uint64_t pixelBytes = (static_cast<uint64_t>(width) * format.bits + 7) / 8;
    uint64_t storedBytes = (pixelBytes + 3) & ~uint64_t{3};
    // Pieces of whole pixels: for packed pixels a piece of n bytes holds 8n / bits pixels.
    uint32_t pixelsPerChunk = static_cast<uint32_t>(kChunkBytes * 8 / format.bits);
    std::array<uint8_t, kChunkBytes> chunk;
    uint32_t done = 0;
    uint64_t readBytes = 0;
    while (readBytes < storedBytes)
    {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, storedBytes - readBytes));
        if (!reader.Read(chunk.data(), n))
            return false;
        readBytes += n;
        uint32_t count = std::min(pixelsPerChunk, width - done);
        if (count > 0)
            ConvertPixels(format, chunk.data(), rowOut, done, count);
        done += count;
    }
    return true;
}

// Where the runs of a run-length encoded bitmap put their pixels: x from the left, y from the
// bottom row, as the runs count them.
class CRunCursor
{
public:
    CRunCursor(const CImageBlock& block, uint32_t width, uint32_t height)
        : m_block(block), m_nWidth(width), m_nHeight(height)
    {
    }

    // Stores one pixel and moves right; false for a pixel outside the image.
    bool Put(const Rgb& colour)
    {
        if (m_nX >= m_nWidth || m_nY >= m_nHeight)
            return false;
        Store(m_block.Row(m_nHeight - 1 - m_nY) + static_cast<size_t>(m_nX) * 3, colour);
        ++m_nX;
        return true;
    }

    // End of line: the start of the next row up. Lines beyond the last one hold nothing.
    void NextLine()
    {
        m_nX = 0;
        if (m_nY < m_nHeight)
            ++m_nY;
    }

    // A delta: right and up; false when it leaves the image.
    bool Move(uint8_t right, uint8_t up)
    {
        uint64_t x = uint64_t{m_nX} + right;
        uint64_t y = uint64_t{m_nY} + up;
        if (x > m_nWidth || y > m_nHeight)
            return false;
        m_nX = static_cast<uint32_t>(x);
        m_nY = static_cast<uint32_t>(y);
        return true;
    }

    // Whether every row has been reached to its end.
    bool Complete() const { return m_nY >= m_nHeight || (m_nY + 1 == m_nHeight && m_nX == m_nWidth); }

private:
    const CImageBlock& m_block;
    uint32_t m_nWidth;
    uint32_t m_nHeight;
    uint32_t m_nX = 0;
    uint32_t m_nY = 0;
};

// The colour index of pixel i of a run: a byte each at 8 bits, two per byte (high half first)
// at 4 bits.
uint8_t RunIndex(const uint8_t* bytes, uint32_t i, bool fourBits)
{
    if (!fourBits)
        return bytes[i];
    uint8_t both = bytes[i / 2];
    return static_cast<uint8_t>(i % 2 == 0 ? both >> 4 : both & 0x0F);
}

// Decodes RLE8 or RLE4 data: pairs of a count and an index (or two for RLE4), or after a count of
// 0 an escape: end of line, end of bitmap, a delta, or an absolute run of indexes padded to an
// even number of bytes. A pixel outside the image is damage (READ_ERR_BMP_FORMAT); the file
// ending before the end of the bitmap is READ_ERR_READ unless every row was reached already.
// Pixels that no run reaches (skipped by a delta or an early end) stay black.
int DecodeRuns(CByteReader& reader, const CPalette& palette, bool fourBits, CRunCursor& cursor)
{
    constexpr uint8_t kEndOfLine = 0;
    constexpr uint8_t kEndOfBitmap = 1;
    constexpr uint8_t kDelta = 2;
    auto ended = [&cursor] { return cursor.Complete() ? READ_OK : READ_ERR_READ; };
    for (;;)
    {
        std::array<uint8_t, 2> pair;
        if (!reader.Read(pair))
            return ended();
        if (pair[0] > 0)
        {
            // An encoded run repeats its index byte: at 4 bits, its two halves by turns.
            for (uint32_t i = 0; i < pair[0]; ++i)
            {
                if (!cursor.Put(palette[RunIndex(&pair[1], fourBits ? i % 2 : 0, fourBits)]))
                    return READ_ERR_BMP_FORMAT;
            }
            continue;
        }
        switch (pair[1])
        {
        case kEndOfLine:
            cursor.NextLine();
            break;
        case kEndOfBitmap:
            return READ_OK;
        case kDelta: {
            std::array<uint8_t, 2> offset;
            if (!reader.Read(offset))
                return ended();
            if (!cursor.Move(offset[0], offset[1]))
                return READ_ERR_BMP_FORMAT;
            break;
        }
        default: {
            uint32_t count = pair[1];
            size_t bytes = fourBits ? (count + 1) / 2 : count;
            std::array<uint8_t, 255> run;
            if (!reader.Read(run.data(), bytes))
                return READ_ERR_READ;
            for (uint32_t i = 0; i < count; ++i)
            {
                if (!cursor.Put(palette[RunIndex(run.data(), i, fourBits)]))
                    return READ_ERR_BMP_FORMAT;
            }
            uint8_t pad = 0;
            if (bytes % 2 != 0 && !reader.ReadByte(pad))
                return ended();
            break;
        }
        }
    }
}

// The pixel format of uncompressed and bit-field rows.
CPixelFormat FormatOf(const CBmpHeader& header, const std::array<uint32_t, 3>& masks, const CPalette& palette)
{
    CPixelFormat format;
    format.bits = header.bits;
    format.palette = palette;
    if (HasBitFields(header))
    {
        format.kind = PixelKind::Fields;
        for (size_t i = 0; i < masks.size(); ++i)
            format.channels[i] = CChannel(masks[i]);
    }
    else if (header.bits <= 8)
        format.kind = PixelKind::Indexed;
    else if (header.bits == 16)
        format.kind = PixelKind::Rgb555;
    else if (header.bits == 32)
        format.kind = PixelKind::Bgrx;
    return format;
}

// What a read decodes: the open file, and whether a carried JPEG image gets the strict check.
struct BmpSource
{
    FILE* pFile;
    bool bStrict;
};

// A JPEG or PNG image at the reader's position, decoded by its format's decoder into the block;
// that decoder's code, and its size.
int DecodeCarriedImage(BmpSource source, uint32_t compression, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    if (compression == kBiJpeg)
    {
        CJpegDecoder jpeg;
        jpeg.m_bStrict = source.bStrict;
        block.Adopt(jpeg.ReadStream(source.pFile, width, height));
        return jpeg.m_nError;
    }
    CPngDecoder png;
    block.Adopt(png.ReadStream(source.pFile, width, height));
    return png.m_nError;
}

// Decodes the file on the stream into block; the read's code.
int DecodeStream(BmpSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CByteReader reader(source.pFile);

    std::array<uint8_t, kFileHeaderBytes> fileHeader;
    if (!reader.Read(fileHeader))
        return READ_ERR_READ;
    if (fileHeader[kOffSignature] != 'B' || fileHeader[kOffSignature + 1] != 'M')
        return READ_ERR_BMP_FORMAT;

    CBmpHeader header;
    if (int code = ReadInfoHeader(reader, header); code != READ_OK)
        return code;
    // Compression is tested before the bit count: a compression the decoder does not know is
    // always reported so.
    if (!IsKnownCompression(header))
        return READ_ERR_BMP_COMPRESSED;
    if (!BitCountFits(header))
        return READ_ERR_BMP_FORMAT;
    // Rows run left to right; only uncompressed and bit-field rows may be stored top row first.
    bool topDown = header.height < 0;
    if (header.width < 0 || (topDown && header.compression != kBiRgb && !HasBitFields(header)))
        return READ_ERR_BMP_FORMAT;

    // Bit-field masks follow a 40-byte header (with the alpha mask for BI_ALPHABITFIELDS, which
    // is dropped); larger headers hold them.
    std::array<uint32_t, 3> masks = header.masks;
    if (HasBitFields(header) && header.nHeaderBytes == kInfoHeaderBytes)
    {
        std::array<uint8_t, 4 * kMaskBytes> stored;
        size_t storedBytes = (header.compression == kBiAlphaBitFields ? 4 : 3) * kMaskBytes;
        if (!reader.Read(stored.data(), storedBytes))
            return READ_ERR_READ;
        for (size_t i = 0; i < masks.size(); ++i)
            masks[i] = LoadLE32(stored.data(), i * kMaskBytes);
    }

    CHeapBuffer table;
    CPalette palette = {};
    if (!CarriesImage(header))
    {
        uint64_t entries = TableEntries(header);
        size_t entryBytes = header.nHeaderBytes == kCoreHeaderBytes ? kCoreEntryBytes : kEntryBytes;
        if (entries > 0)
        {
            if (!table.Allocate(entries * entryBytes))
                return READ_ERR_MEMORY;
            if (!reader.Read(table.Get(), static_cast<size_t>(entries * entryBytes)))
                return READ_ERR_READ;
            palette = Palette(table.Get(), entries, entryBytes);
            table.Reset();
        }
    }

    auto offBits = static_cast<int32_t>(LoadLE32(fileHeader, kOffOffBits));
    if (!reader.Seek(offBits))
        return READ_ERR_BMP_FORMAT;
    if (CarriesImage(header))
        return DecodeCarriedImage(source, header.compression, width, height, block);

    uint64_t rows = static_cast<uint64_t>(topDown ? -header.height : header.height);
    *width = static_cast<uint32_t>(header.width);
    *height = static_cast<uint32_t>(rows);
    // Beyond a signed 32-bit size the block is refused as well, as the size always was.
    if (static_cast<uint64_t>(header.width) * rows > INT32_MAX / 3 || !block.Allocate(*width, rows))
        return READ_ERR_MEMORY;

    if (header.compression == kBiRle8 || header.compression == kBiRle4)
    {
        CRunCursor cursor(block, *width, *height);
        return DecodeRuns(reader, palette, header.compression == kBiRle4, cursor);
    }

    CPixelFormat format = FormatOf(header, masks, palette);
    for (uint32_t i = 0; i < *height; ++i)
    {
        uint32_t y = topDown ? i : *height - 1 - i; // below the height: the loop bound
        if (!ReadRow(reader, format, *width, block.Row(y)))
            return READ_ERR_READ;
    }
    return READ_OK;
}
} // namespace

HGLOBAL CBmpDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CBmpDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, BmpSource{pFile, m_bStrict}, width, height);
}
