// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny BMP writer for tests: uncompressed bitmaps with the headers the decoder reads, pixel
// rows bottom-up with their padding. Broken files are edits of what it builds.
#pragma once

#include "kit/Bytes.h"

#include <utility>
#include <vector>

// Offsets of the fields that tests edit.
constexpr size_t kBmpOffOffBits = 10;
constexpr size_t kBmpOffWidth = 18;
constexpr size_t kBmpOffHeight = 22;
constexpr size_t kBmpOffBitCount = 28;
constexpr size_t kBmpOffCompression = 30;
constexpr size_t kBmpOffClrUsed = 46;
constexpr size_t kBmpHeadersBytes = 54;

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
    // Filler bytes between the colour table and the pixels.
    BmpBuilder& Gap(uint32_t bytes)
    {
        m_nGap = bytes;
        return *this;
    }
    // The value stored for pixel (x, y), y counted from the top: a colour index, a 16-bit
    // word or 0xRRGGBB, as the bit count needs. Call after Size.
    template <class TPixel> BmpBuilder& Pixels(TPixel pixel)
    {
        m_values.clear();
        for (int32_t y = 0; y < m_nHeight; ++y)
            for (int32_t x = 0; x < m_nWidth; ++x)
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
        if (m_nBits <= 8 && m_nClrUsed == 0)
            return 1u << m_nBits;
        return m_nBits == 24 ? 0 : m_nClrUsed;
    }

    Bytes Build() const
    {
        Bytes bytes = {'B', 'M'};
        AppendLE32(bytes, 0); // file size, not examined
        AppendLE32(bytes, 0); // reserved
        AppendLE32(bytes, static_cast<uint32_t>(kBmpHeadersBytes + TableEntries() * 4 + m_nGap)); // bfOffBits
        AppendLE32(bytes, 40);                                                                    // biSize
        AppendLE32(bytes, static_cast<uint32_t>(m_nWidth));                                       // biWidth
        AppendLE32(bytes, static_cast<uint32_t>(m_nHeight));                                      // biHeight
        AppendLE16(bytes, 1);                                                                     // biPlanes
        AppendLE16(bytes, m_nBits);                                                               // biBitCount
        AppendLE32(bytes, 0);                                                                     // biCompression
        AppendLE32(bytes, 0);                                                                     // biSizeImage
        AppendLE32(bytes, 2835);       // horizontal resolution
        AppendLE32(bytes, 2835);       // vertical resolution
        AppendLE32(bytes, m_nClrUsed); // biClrUsed
        AppendLE32(bytes, 0);          // biClrImportant
        for (uint32_t i = 0; i < TableEntries(); ++i)
        {
            Rgb rgb{};
            if (i < m_table.size())
                rgb = m_table[i];
            else
                EntryColour(i, rgb.data());
            bytes.insert(bytes.end(), {rgb[2], rgb[1], rgb[0], 0}); // blue, green, red, reserved
        }
        bytes.insert(bytes.end(), m_nGap, 0xEE);
        size_t pixelStart = bytes.size();
        for (int32_t y = m_nHeight - 1; y >= 0; --y)
        {
            uint8_t reservoir = 0;
            int used = 0;
            for (int32_t x = 0; x < m_nWidth; ++x)
            {
                uint32_t v =
                    m_values.empty()
                        ? 0
                        : m_values.at(static_cast<size_t>(y) * static_cast<size_t>(m_nWidth) + static_cast<size_t>(x));
                if (m_nBits == 24)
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
    uint16_t m_nBits = 24;
    int32_t m_nWidth = 2;
    int32_t m_nHeight = 2;
    uint32_t m_nClrUsed = 0;
    uint32_t m_nGap = 0;
    std::vector<Rgb> m_table;
    std::vector<uint32_t> m_values; // row-major, top row first
};
