// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny BMP writer for tests: Windows and OS/2 headers, uncompressed rows (bottom row first, or
// top row first for a negative height) with their padding, bit fields, run-length encoded rows
// and carried JPEG or PNG images. Broken files are edits of what it builds.
#pragma once

#include "kit/Bytes.h"

#include <array>
#include <utility>
#include <vector>

// Offsets of the fields that tests edit.
constexpr size_t kBmpOffOffBits = 10;
constexpr size_t kBmpOffWidth = 18;
constexpr size_t kBmpOffHeight = 22;
constexpr size_t kBmpOffBitCount = 28;
constexpr size_t kBmpOffCompression = 30;
constexpr size_t kBmpOffClrUsed = 46;
constexpr size_t kBmpOffInfoSize = 14;
constexpr size_t kBmpHeadersBytes = 54;

// biCompression values.
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpRle8 = 1;
constexpr uint32_t kBmpRle4 = 2;
constexpr uint32_t kBmpBitFields = 3;
constexpr uint32_t kBmpJpeg = 4;
constexpr uint32_t kBmpPng = 5;
constexpr uint32_t kBmpAlphaBitFields = 6;

// Run-length encoding of one row of colour indexes (RLE8, or RLE4 with fourBits): runs of equal
// indexes as encoded runs, stretches of differing ones as absolute runs padded to an even number
// of bytes, then an end of line. The caller adds the end of bitmap.
inline void AppendRleRow(Bytes& bytes, const std::vector<uint32_t>& row, bool fourBits)
{
    size_t x = 0;
    auto runAt = [&](size_t at) {
        size_t n = 1;
        while (at + n < row.size() && row[at + n] == row[at] && n < 255)
            ++n;
        return n;
    };
    while (x < row.size())
    {
        size_t run = runAt(x);
        if (run >= 3 || row.size() - x < 3)
        {
            bytes.push_back(static_cast<uint8_t>(run));
            uint32_t v = row[x];
            bytes.push_back(static_cast<uint8_t>(fourBits ? (v << 4 | v) : v));
            x += run;
            continue;
        }
        size_t literal = 0;
        while (x + literal < row.size() && literal < 254 && (literal < 3 || runAt(x + literal) < 3))
            ++literal;
        bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(literal));
        size_t start = bytes.size();
        for (size_t i = 0; i < literal; ++i)
        {
            uint32_t v = row[x + i];
            if (!fourBits)
                bytes.push_back(static_cast<uint8_t>(v));
            else if (i % 2 == 0)
                bytes.push_back(static_cast<uint8_t>(v << 4));
            else
                bytes.back() = static_cast<uint8_t>(bytes.back() | v);
        }
        if ((bytes.size() - start) % 2 != 0)
            bytes.push_back(0);
        x += literal;
    }
    bytes.insert(bytes.end(), {0, 0}); // end of line
}

class BmpBuilder
{
public:
    BmpBuilder& Bits(uint16_t bits)
    {
        m_nBits = bits;
        return *this;
    }
    BmpBuilder& Size(int32_t width, int32_t height)
    {
        m_nWidth = width;
        m_nHeight = height;
        return *this;
    }
    // Colour-table entries written (0 writes the full 2^bits table for 1, 4 and 8 bits).
    BmpBuilder& ClrUsed(uint32_t entries)
    {
        m_nClrUsed = entries;
        return *this;
    }
    // The colour table's entries in place of EntryColour's (entries past its end keep those).
    BmpBuilder& Table(std::vector<Rgb> table)
    {
        m_table = std::move(table);
        return *this;
    }
    // The info header's size: 12 (OS/2 1.x), 40, 56, 108 or 124 (any other writes 40 bytes
    // giving that size). Bit-field masks go into headers of 56 bytes and more.
    BmpBuilder& Header(uint32_t bytes)
    {
        m_nHeaderBytes = bytes;
        return *this;
    }
    // Bit fields: BI_BITFIELDS with the red, green and blue masks, or with alpha BI_ALPHABITFIELDS
    // with an alpha mask as well. Pixels are the stored 16- or 32-bit words.
    BmpBuilder& BitFields(uint32_t red, uint32_t green, uint32_t blue)
    {
        m_nCompression = kBmpBitFields;
        m_masks = {red, green, blue, 0};
        return *this;
    }
    BmpBuilder& AlphaBitFields(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
    {
        m_nCompression = kBmpAlphaBitFields;
        m_masks = {red, green, blue, alpha};
        return *this;
    }
    // Run-length encoded rows (RLE8 at 8 bits, RLE4 at 4) with an end of bitmap.
    BmpBuilder& Rle()
    {
        m_nCompression = m_nBits == 4 ? kBmpRle4 : kBmpRle8;
        return *this;
    }
    // Run-length data written as given, in place of the encoded pixels.
    BmpBuilder& RunData(Bytes runs)
    {
        m_runs = std::move(runs);
        m_bRawRuns = true;
        return *this;
    }
    // A carried image (kBmpJpeg, kBmpPng) in place of the rows; bit count 0.
    BmpBuilder& Carried(uint32_t compression, Bytes image)
    {
        m_nCompression = compression;
        m_nBits = 0;
        m_carried = std::move(image);
        return *this;
    }
    // Filler bytes between the colour table and the pixels.
    BmpBuilder& Gap(uint32_t bytes)
    {
        m_nGap = bytes;
        return *this;
    }
    // The value stored for pixel (x, y), y counted from the top: a colour index, a 16-bit
    // word, 0xRRGGBB (24 bits), 0xAARRGGBB (32 bits) or the stored word (bit fields), as the bit
    // count needs. Call after Size.
    template <class TPixel> BmpBuilder& Pixels(TPixel pixel)
    {
        m_values.clear();
        for (int32_t y = 0; y < Rows(); ++y)
            for (int32_t x = 0; x < Columns(); ++x)
                m_values.push_back(pixel(x, y));
        return *this;
    }

    // Colour-table entry i is (red, green, blue) = (i, 255 - i, i / 2).
    static void EntryColour(uint32_t i, uint8_t rgb[3])
    {
        rgb[0] = static_cast<uint8_t>(i);
        rgb[1] = static_cast<uint8_t>(255 - i);
        rgb[2] = static_cast<uint8_t>(i / 2);
    }

    uint32_t TableEntries() const
    {
        if (!m_carried.empty())
            return 0;
        if (m_nBits <= 8)
            return m_nClrUsed == 0 || m_nHeaderBytes == 12 ? 1u << m_nBits : m_nClrUsed;
        return m_nBits == 16 ? m_nClrUsed : 0;
    }

    // Where the pixel data begins.
    uint32_t OffBits() const
    {
        uint32_t masks = 0;
        if (WrittenHeaderBytes() == 40 && m_nCompression == kBmpBitFields)
            masks = 12;
        if (WrittenHeaderBytes() == 40 && m_nCompression == kBmpAlphaBitFields)
            masks = 16;
        uint32_t entryBytes = m_nHeaderBytes == 12 ? 3 : 4;
        return 14 + WrittenHeaderBytes() + masks + TableEntries() * entryBytes + m_nGap;
    }

    Bytes Build() const
    {
        Bytes bytes = {'B', 'M'};
        AppendLE32(bytes, 0);         // file size, not examined
        AppendLE32(bytes, 0);         // reserved
        AppendLE32(bytes, OffBits()); // bfOffBits
        AppendLE32(bytes, m_nHeaderBytes);
        if (m_nHeaderBytes == 12)
        {
            AppendLE16(bytes, static_cast<uint32_t>(m_nWidth));  // bcWidth
            AppendLE16(bytes, static_cast<uint32_t>(m_nHeight)); // bcHeight
            AppendLE16(bytes, 1);                                // bcPlanes
            AppendLE16(bytes, m_nBits);                          // bcBitCount
        }
        else
        {
            AppendLE32(bytes, static_cast<uint32_t>(m_nWidth));  // biWidth
            AppendLE32(bytes, static_cast<uint32_t>(m_nHeight)); // biHeight
            AppendLE16(bytes, 1);                                // biPlanes
            AppendLE16(bytes, m_nBits);                          // biBitCount
            AppendLE32(bytes, m_nCompression);                   // biCompression
            AppendLE32(bytes, 0);                                // biSizeImage
            AppendLE32(bytes, 2835);                             // horizontal resolution
            AppendLE32(bytes, 2835);                             // vertical resolution
            AppendLE32(bytes, m_nClrUsed);                       // biClrUsed
            AppendLE32(bytes, 0);                                // biClrImportant
            bool bitFields = m_nCompression == kBmpBitFields || m_nCompression == kBmpAlphaBitFields;
            if (WrittenHeaderBytes() > 40 || bitFields)
            {
                // The red, green, blue and alpha masks: in the header, or after a 40-byte one.
                size_t masks = WrittenHeaderBytes() > 40 || m_nCompression == kBmpAlphaBitFields ? 4 : 3;
                for (size_t i = 0; i < masks; ++i)
                    AppendLE32(bytes, bitFields ? m_masks[i] : 0);
            }
            while (bytes.size() < 14 + WrittenHeaderBytes())
                bytes.push_back(0); // colour space and the rest of the larger headers
        }
        for (uint32_t i = 0; i < TableEntries(); ++i)
        {
            Rgb rgb{};
            if (i < m_table.size())
                rgb = m_table[i];
            else
                EntryColour(i, rgb.data());
            bytes.insert(bytes.end(), {rgb[2], rgb[1], rgb[0]}); // blue, green, red
            if (m_nHeaderBytes != 12)
                bytes.push_back(0); // reserved
        }
        bytes.insert(bytes.end(), m_nGap, 0xEE);
        if (!m_carried.empty())
        {
            bytes.insert(bytes.end(), m_carried.begin(), m_carried.end());
            return bytes;
        }
        if (m_nCompression == kBmpRle8 || m_nCompression == kBmpRle4)
        {
            if (m_bRawRuns)
                bytes.insert(bytes.end(), m_runs.begin(), m_runs.end());
            else
            {
                for (int32_t y = Rows() - 1; y >= 0; --y)
                    AppendRleRow(bytes, RowValues(y), m_nCompression == kBmpRle4);
                bytes.insert(bytes.end(), {0, 1}); // end of bitmap
            }
            return bytes;
        }
        size_t pixelStart = bytes.size();
        for (int32_t i = 0; i < Rows(); ++i)
        {
            int32_t y = m_nHeight < 0 ? i : Rows() - 1 - i; // a negative height stores the top row first
            std::vector<uint32_t> row = RowValues(y);
            uint8_t reservoir = 0;
            int used = 0;
            for (uint32_t v : row)
            {
                if (m_nBits == 32)
                    AppendLE32(bytes, v);
                else if (m_nBits == 24)
                    bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                               static_cast<uint8_t>(v >> 16)});
                else if (m_nBits == 16)
                    AppendLE16(bytes, v);
                else
                {
                    reservoir = static_cast<uint8_t>(reservoir | (v << (8 - m_nBits - used)));
                    used += m_nBits;
                    if (used == 8)
                    {
                        bytes.push_back(reservoir);
                        reservoir = 0;
                        used = 0;
                    }
                }
            }
            if (used != 0)
                bytes.push_back(static_cast<uint8_t>(reservoir | 0x7F >> (used - 1))); // junk in the unused low bits
            while ((bytes.size() - pixelStart) % 4 != 0)
                bytes.push_back(0xAB);
        }
        return bytes;
    }

private:
    // The rows of the image, whatever the sign of the height (a negative width writes rows of
    // its size too).
    int32_t Rows() const { return m_nHeight < 0 ? -m_nHeight : m_nHeight; }
    uint32_t WrittenHeaderBytes() const
    {
        return m_nHeaderBytes == 12 || m_nHeaderBytes == 56 || m_nHeaderBytes == 108 || m_nHeaderBytes == 124
                   ? m_nHeaderBytes
                   : 40;
    }
    // Pixels per row, whatever the sign of the width.
    int32_t Columns() const { return m_nWidth < 0 ? -m_nWidth : m_nWidth; }
    // Row y (from the top) of the values, 0 where none were given.
    std::vector<uint32_t> RowValues(int32_t y) const
    {
        auto columns = static_cast<size_t>(Columns());
        std::vector<uint32_t> row(columns, 0);
        if (!m_values.empty())
            for (size_t x = 0; x < columns; ++x)
                row[x] = m_values.at(static_cast<size_t>(y) * columns + x);
        return row;
    }

    uint16_t m_nBits = 24;
    uint32_t m_nHeaderBytes = 40;
    uint32_t m_nCompression = kBmpRgb;
    std::array<uint32_t, 4> m_masks = {};
    Bytes m_runs;
    bool m_bRawRuns = false;
    Bytes m_carried;
    int32_t m_nWidth = 2;
    int32_t m_nHeight = 2;
    uint32_t m_nClrUsed = 0;
    uint32_t m_nGap = 0;
    std::vector<Rgb> m_table;
    std::vector<uint32_t> m_values; // row-major, top row first
};
