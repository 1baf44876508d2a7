// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP decoder: uncompressed Windows bitmaps of 1, 4, 8, 16 and 24 bits per pixel, read
// front to back through a buffered stream with one seek to the pixel data.
#include "validation/decoders/BmpDecoder.h"

#include "validation/decoders/ByteReader.h"
#include "common/HeapBuffer.h"

#include <algorithm>
#include <cstdlib>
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

// Info header (BITMAPINFOHEADER); exactly these 40 bytes are read whatever biSize says.
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kOffWidth = 4;        // biWidth, signed
constexpr size_t kOffHeight = 8;       // biHeight, signed; negative (top-down) is refused
constexpr size_t kOffBitCount = 14;    // biBitCount
constexpr size_t kOffCompression = 16; // biCompression, must be 0
constexpr size_t kOffClrUsed = 32;     // biClrUsed, colour-table entries

constexpr size_t kEntryBytes = 4; // blue, green, red, reserved

// Rows are read through this buffer in pieces; a multiple of 12 so that no 2- or 3-byte pixel
// straddles two pieces.
constexpr size_t kChunkBytes = 12 * 1024;

struct Rgb
{
    uint8_t red, green, blue;
};

bool IsDecodedBitCount(uint16_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24;
}

// width x height x 3 with both taken as signed: 0, negative, or beyond a signed 32-bit size
// is refused; both negative gives a positive size and a bitmap with no rows to read.
bool SignedBlockSizeFits(int32_t width, int32_t height)
{
    int64_t pixels = static_cast<int64_t>(width) * height;
    return pixels > 0 && pixels <= INT32_MAX / 3;
}

// Table entry i as colours; indexes past the file's entries stay black, so the table is never
// read outside what the file supplied.
std::array<Rgb, 256> Palette(const uint8_t* table, uint64_t entries)
{
    std::array<Rgb, 256> palette = {};
    size_t used = static_cast<size_t>(std::min<uint64_t>(entries, palette.size()));
    for (size_t i = 0; i < used; ++i)
    {
        const uint8_t* entry = table + i * kEntryBytes;
        palette[i] = Rgb{entry[2], entry[1], entry[0]};
    }
    return palette;
}

uint8_t Expand5(unsigned component)
{
    return static_cast<uint8_t>((component << 3) | 7);
}

// Converts `count` pixels starting at pixel `first` of the row from bytes of the file.
void ConvertPixels(uint16_t bits, const uint8_t* bytes, uint8_t* rowOut, uint32_t first, uint32_t count,
                   const std::array<Rgb, 256>& palette)
{
    uint8_t* out = rowOut + static_cast<size_t>(first) * 3;
    switch (bits)
    {
    case 24:
        for (uint32_t i = 0; i < count; ++i, bytes += 3, out += 3)
        {
            out[0] = bytes[2];
            out[1] = bytes[1];
            out[2] = bytes[0];
        }
        break;
    case 16:
        for (uint32_t i = 0; i < count; ++i, bytes += 2, out += 3)
        {
            unsigned word = LoadLE16(bytes, 0);
            out[0] = Expand5((word >> 10) & 0x1F);
            out[1] = Expand5((word >> 5) & 0x1F);
            out[2] = Expand5(word & 0x1F);
        }
        break;
    case 8:
        for (uint32_t i = 0; i < count; ++i, out += 3)
        {
            const Rgb& colour = palette[bytes[i]]; // a byte indexes 256 entries
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
        break;
    default: {
        // Packed indexes of 1 or 4 bits, most significant bits first; `bytes` starts at the byte
        // holding pixel `first`, which begins on a byte boundary because pieces hold whole bytes.
        unsigned mask = (1u << bits) - 1;
        for (uint32_t i = 0; i < count; ++i, out += 3)
        {
            size_t bit = static_cast<size_t>(i) * bits;
            unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            const Rgb& colour = palette[(bytes[bit / 8] >> shift) & mask]; // index < 256 by mask
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
        break;
    }
    }
}

// Reads one stored row (its pixels and padding to a multiple of 4 bytes) and converts it into
// rowOut; false when the file ends first.
bool ReadRow(CByteReader& reader, uint16_t bits, uint32_t width, uint8_t* rowOut, const std::array<Rgb, 256>& palette)
{
    uint64_t pixelBytes = (static_cast<uint64_t>(width) * bits + 7) / 8;
    uint64_t storedBytes = (pixelBytes + 3) & ~uint64_t{3};
    // Pieces of whole pixels: for packed pixels a piece of n bytes holds 8n / bits pixels.
    uint32_t pixelsPerChunk = static_cast<uint32_t>(kChunkBytes * 8 / bits);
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
            ConvertPixels(bits, chunk.data(), rowOut, done, count, palette);
        done += count;
    }
    return true;
}
} // namespace

HGLOBAL CBmpDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

namespace
{
// Decodes the file on the stream into block; the read's code.
int DecodeStream(FILE* pFile, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CByteReader reader(pFile);

    std::array<uint8_t, kFileHeaderBytes> fileHeader;
    if (!reader.Read(fileHeader))
        return READ_ERR_READ;
    if (fileHeader[kOffSignature] != 'B' || fileHeader[kOffSignature + 1] != 'M')
        return READ_ERR_BMP_FORMAT;

    std::array<uint8_t, kInfoHeaderBytes> info;
    if (!reader.Read(info))
        return READ_ERR_READ;
    // Compression is tested before the bit count: a compressed file is always reported so.
    if (LoadLE32(info, kOffCompression) != 0)
        return READ_ERR_BMP_COMPRESSED;

    uint16_t bits = LoadLE16(info, kOffBitCount);
    uint64_t entries = LoadLE32(info, kOffClrUsed);
    if (entries == 0 && bits <= 8)
        entries = uint64_t{1} << bits;
    if (!IsDecodedBitCount(bits))
        return READ_ERR_BMP_FORMAT;

    CHeapBuffer table;
    std::array<Rgb, 256> palette = {};
    if (bits != 24)
    {
        if (!table.Allocate(entries * kEntryBytes))
            return READ_ERR_MEMORY;
        if (!reader.Read(table.Get(), static_cast<size_t>(entries * kEntryBytes)))
            return READ_ERR_READ;
        palette = Palette(table.Get(), entries);
    }

    auto offBits = static_cast<int32_t>(LoadLE32(fileHeader, kOffOffBits));
    if (!reader.Seek(offBits))
        return READ_ERR_BMP_FORMAT;

    auto signedWidth = static_cast<int32_t>(LoadLE32(info, kOffWidth));
    auto signedHeight = static_cast<int32_t>(LoadLE32(info, kOffHeight));
    *width = static_cast<uint32_t>(signedWidth);
    *height = static_cast<uint32_t>(signedHeight);

    if (!SignedBlockSizeFits(signedWidth, signedHeight) ||
        !block.Allocate(static_cast<uint64_t>(std::abs(static_cast<int64_t>(signedWidth))),
                        static_cast<uint64_t>(std::abs(static_cast<int64_t>(signedHeight)))))
        return READ_ERR_MEMORY;

    // Bottom row first; both dimensions negative leaves no row to read.
    for (int64_t y = static_cast<int64_t>(signedHeight) - 1; y >= 0; --y)
    {
        if (!ReadRow(reader, bits, static_cast<uint32_t>(signedWidth), block.Row(static_cast<uint32_t>(y)), palette))
            return READ_ERR_READ;
    }
    return READ_OK;
}
} // namespace

HGLOBAL CBmpDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, pFile, width, height);
}
