// SPDX-License-Identifier: GPL-3.0-or-later
// The PCX decoder: a 128-byte header, run-length encoded scan lines and, for 256-colour images,
// a palette at the end of the file. Only the manufacturer and version bytes of the header are
// checked; the rest of the file is judged by whether every scan line's data is present. Pixels
// become colours for 1 x 1, 4 x 1, 1 x 4, 8 x 1 and 8 x 3 bits x planes (and for the other
// combinations of depth 1, 4 and 8, from whatever their planes merge into); every other layout
// is read in full and left black.
#include "validation/decoders/PcxDecoder.h"

#include "validation/decoders/ByteReader.h"
#include "common/HeapBuffer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

static_assert(std::is_standard_layout_v<CPcxDecoder> && offsetof(CPcxDecoder, m_nError) == 0);

namespace
{
// The header, read whole; 16-bit fields little-endian.
constexpr size_t kHeaderBytes = 128;
constexpr size_t kOffManufacturer = 0;
constexpr size_t kOffVersion = 1;
constexpr size_t kOffBitsPerPixel = 3; // per plane
constexpr size_t kOffXMin = 4;
constexpr size_t kOffYMin = 6;
constexpr size_t kOffXMax = 8;
constexpr size_t kOffYMax = 10;
constexpr size_t kOffColourMap = 16; // 16 entries of red, green, blue
constexpr size_t kOffPlanes = 65;
constexpr size_t kOffBytesPerLine = 66; // per plane

constexpr uint8_t kManufacturer = 10;
constexpr size_t kColourMapEntries = 16;

// The 256-colour palette: a marker byte and 256 entries, the last 769 bytes of the file.
constexpr uint8_t kEndPaletteMarker = 12;
constexpr long kEndPaletteBytes = 769;
constexpr size_t kPaletteEntries = 256;

// A code byte with both top bits set starts a run; its low six bits are the count.
constexpr uint8_t kRunFlags = 0xC0;
constexpr uint8_t kRunCountMask = 0x3F;

struct Rgb
{
    uint8_t red, green, blue;
};

using Palette = std::array<Rgb, kPaletteEntries>;

struct PcxHeader
{
    uint8_t version = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
    // The window's width and height in 16-bit arithmetic: xmax below xmin wraps around.
    uint16_t width = 0;
    uint16_t height = 0;
    std::array<uint8_t, kColourMapEntries* 3> colourMap = {};

    uint32_t Depth() const { return static_cast<uint32_t>(bitsPerPixel) * planes; }
    uint32_t ScanLineBytes() const { return static_cast<uint32_t>(planes) * bytesPerLine; }
};

bool IsAcceptedVersion(uint8_t version)
{
    return version == 0 || version == 2 || version == 3 || version == 5;
}

// Depths that are turned into colours through the working palette.
bool IsPaletteDepth(uint32_t depth)
{
    return depth == 1 || depth == 4 || depth == 8;
}

bool IsTrueColour(const PcxHeader& header)
{
    return header.bitsPerPixel == 8 && header.planes == 3;
}

// Reads the header from the start of the stream; false when the file ends inside it or its
// manufacturer or version byte is refused.
bool ReadHeader(CByteReader& reader, PcxHeader& header)
{
    std::array<uint8_t, kHeaderBytes> bytes;
    if (!reader.Seek(0) || !reader.Read(bytes))
        return false;
    if (bytes[kOffManufacturer] != kManufacturer || !IsAcceptedVersion(bytes[kOffVersion]))
        return false;
    header.version = bytes[kOffVersion];
    header.bitsPerPixel = bytes[kOffBitsPerPixel];
    header.planes = bytes[kOffPlanes];
    header.bytesPerLine = LoadLE16(bytes, kOffBytesPerLine);
    // Intended 16-bit wrap-around.
    header.width = static_cast<uint16_t>(LoadLE16(bytes, kOffXMax) - LoadLE16(bytes, kOffXMin) + 1);
    header.height = static_cast<uint16_t>(LoadLE16(bytes, kOffYMax) - LoadLE16(bytes, kOffYMin) + 1);
    std::copy_n(bytes.begin() + kOffColourMap, header.colourMap.size(), header.colourMap.begin());
    return true;
}

// The 256-colour palette at the end of a version 5 file of depth 8; false when the file is too
// short to hold one, the marker is not there, or the entries cannot be read.
bool ReadEndPalette(CByteReader& reader, const PcxHeader& header, Palette& palette)
{
    if (header.version != 5 || header.Depth() != 8)
        return false;
    uint8_t marker = 0;
    if (!reader.SeekFromEnd(-kEndPaletteBytes) || !reader.ReadByte(marker) || marker != kEndPaletteMarker)
        return false;
    std::array<uint8_t, kPaletteEntries * 3> entries;
    if (!reader.Read(entries))
        return false;
    for (size_t i = 0; i < kPaletteEntries; ++i)
        palette[i] = Rgb{entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]};
    return true;
}

// The end palette, else a grey ramp; below 8 bits per pixel its first 2^depth entries (at most
// the header's 16) come from the header.
Palette WorkingPalette(CByteReader& reader, const PcxHeader& header)
{
    Palette palette;
    if (!ReadEndPalette(reader, header, palette))
    {
        for (size_t i = 0; i < kPaletteEntries; ++i)
        {
            auto level = static_cast<uint8_t>(i);
            palette[i] = Rgb{level, level, level};
        }
    }
    uint32_t depth = header.Depth();
    if (depth < 8)
    {
        size_t entries = std::min<size_t>(size_t{1} << depth, kColourMapEntries);
        for (size_t i = 0; i < entries; ++i)
        {
            const uint8_t* entry = header.colourMap.data() + 3 * i;
            palette[i] = Rgb{entry[0], entry[1], entry[2]};
        }
    }
    return palette;
}

// Decodes one scan line of `length` bytes into `line`; false when the file ends first. A run
// that reaches past the end of the line is cut off there: its rest is not carried into the
// next line. At least one code byte is read even for a line of length 0.
bool ReadScanLine(CByteReader& bytes, uint8_t* line, uint32_t length)
{
    uint64_t filled = 0;
    do
    {
        uint8_t value = 0;
        if (!bytes.ReadByte(value))
            return false;
        if ((value & kRunFlags) != kRunFlags)
        {
            // A byte that stands for itself: most bytes of a photo.
            if (filled < length)
                line[filled] = value;
            ++filled;
            continue;
        }
        uint32_t count = value & kRunCountMask;
        if (!bytes.ReadByte(value))
            return false;
        if (filled < length)
        {
            size_t n = static_cast<size_t>(std::min<uint64_t>(count, length - filled));
            std::memset(line + filled, value, n);
        }
        filled += count;
    } while (filled < length);
    return true;
}

// Merges the bit planes of 1 or 4 bits per pixel, when the depth divides 8, into `target`:
// each plane's bits from the most significant down; for every bit the position counter drops by
// the depth and a set bit sets bit (plane + counter) of the current target byte, which advances
// when the counter reaches 0. Returns how many target bytes the planes reached; bits beyond the
// target are dropped.
size_t MergeBitPlanes(const PcxHeader& header, const uint8_t* scanLine, uint8_t* target, size_t targetBytes)
{
    uint32_t depth = header.Depth();
    size_t reached = 0;
    for (uint32_t plane = 0; plane < header.planes; ++plane)
    {
        const uint8_t* bytes = scanLine + static_cast<size_t>(plane) * header.bytesPerLine;
        uint32_t counter = 8;
        size_t t = 0;
        for (size_t i = 0; i < header.bytesPerLine && t < targetBytes; ++i)
        {
            for (int bit = 7; bit >= 0 && t < targetBytes; --bit)
            {
                counter -= depth;
                // plane + counter <= planes - 1 + 8 - depth <= 7, as depth >= planes.
                if ((bytes[i] >> bit) & 1)
                    target[t] = static_cast<uint8_t>(target[t] | (1u << (plane + counter)));
                if (counter == 0)
                {
                    counter = 8;
                    ++t;
                }
            }
        }
        // Whole bytes hold whole target bytes (the depth divides 8), so t counts them exactly.
        reached = std::max(reached, t);
    }
    return reached;
}

// Interleaves planes of 8 bits: byte i of plane n goes to target byte i x planes + n. Byte i of
// every plane in turn, so the target is written front to back.
void MergeBytePlanes(const PcxHeader& header, const uint8_t* scanLine, uint8_t* target, size_t targetBytes)
{
    const size_t planes = header.planes;
    const size_t bytesPerLine = header.bytesPerLine;
    if (planes == 0)
        return;
    // Groups whose every plane lands in the target, then the one group a short target cuts.
    size_t whole = std::min(bytesPerLine, targetBytes / planes);
    for (size_t i = 0; i < whole; ++i)
    {
        uint8_t* out = target + i * planes;
        for (size_t plane = 0; plane < planes; ++plane)
            out[plane] = scanLine[plane * bytesPerLine + i];
    }
    for (size_t plane = 0; whole < bytesPerLine && plane < planes; ++plane)
    {
        size_t t = whole * planes + plane;
        if (t < targetBytes)
            target[t] = scanLine[plane * bytesPerLine + whole];
    }
}

// Turns a scan line of a palette depth (1, 4 or 8) into `target` (the line buffer, first `width` bytes)
// and returns how many of its bytes hold data of this scan line. One plane is copied as it is;
// several planes are merged into a cleared target. Planes of 2 bits merge into nothing, so the
// whole cleared target is their (all zero) result.
size_t UnpackPlanes(const PcxHeader& header, const uint8_t* scanLine, uint8_t* target, size_t width)
{
    if (header.planes == 1)
    {
        size_t n = std::min<size_t>(header.bytesPerLine, width);
        std::memcpy(target, scanLine, n);
        return n;
    }
    std::memset(target, 0, width);
    if ((header.bitsPerPixel == 1 || header.bitsPerPixel == 4) && 8 % header.Depth() == 0)
        return MergeBitPlanes(header, scanLine, target, width);
    return width;
}

// Expands the first `byteCount` bytes of the unpacked line into pixels, highest bits first,
// writing their palette colours into the row.
void MapThroughPalette(const uint8_t* line, size_t byteCount, uint32_t depth, const Palette& palette, uint8_t* row)
{
    uint8_t* out = row;
    if (depth == 8)
    {
        for (size_t i = 0; i < byteCount; ++i, out += 3)
        {
            const Rgb& colour = palette[line[i]];
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
        return;
    }
    uint32_t pixelsPerByte = 8 / depth;
    unsigned mask = (1u << depth) - 1;
    for (size_t i = 0; i < byteCount; ++i)
    {
        for (uint32_t k = 1; k <= pixelsPerByte; ++k, out += 3)
        {
            const Rgb& colour = palette[(line[i] >> (8 - depth * k)) & mask]; // index < 256 by mask
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
    }
}
} // namespace

HGLOBAL CPcxDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    if (path == nullptr)
        return FailRead(*this, READ_ERR_NO_NAME, width, height);
    return ReadFromFile(*this, path, width, height);
}

namespace
{
// Decodes the file on the stream into block; the read's code.
int DecodeStream(FILE* pFile, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CByteReader reader(pFile);

    PcxHeader header;
    if (!ReadHeader(reader, header))
        return READ_ERR_PCX;
    *width = header.width;
    *height = header.height;
    const uint32_t depth = header.Depth();

    const Palette palette = WorkingPalette(reader, header);

    CHeapBuffer lineBuffer;
    CHeapBuffer scanLine;
    if (!lineBuffer.Allocate(uint64_t{header.width} * 3) || !scanLine.Allocate(header.ScanLineBytes()))
        return READ_ERR_MEMORY;

    if (!block.Allocate(header.width, header.height))
        return READ_ERR_MEMORY;

    if (!reader.Seek(static_cast<long>(kHeaderBytes)))
        return READ_ERR_PCX;

    for (uint32_t y = 0; y < header.height; ++y)
    {
        if (!ReadScanLine(reader, scanLine.Get(), header.ScanLineBytes()))
            return READ_ERR_PCX;
        if (IsTrueColour(header))
        {
            // Red, green and blue planes straight into the row; pixels past the planes' bytes
            // stay black.
            MergeBytePlanes(header, scanLine.Get(), block.Row(y), block.RowBytes());
        }
        else if (IsPaletteDepth(depth))
        {
            // Only bytes that this scan line supplied are mapped; pixels beyond them, and the
            // last width mod (pixels per byte) pixels, stay black.
            size_t supplied = UnpackPlanes(header, scanLine.Get(), lineBuffer.Get(), header.width);
            size_t mapped = std::min<size_t>(header.width / (8 / depth), supplied);
            MapThroughPalette(lineBuffer.Get(), mapped, depth, palette, block.Row(y));
        }
        // Any other layout has no colours: its scan lines are read in full and its block stays
        // black.
    }
    return READ_OK;
}
} // namespace

HGLOBAL CPcxDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, pFile, width, height);
}
