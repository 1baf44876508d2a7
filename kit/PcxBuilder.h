// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny PCX writer for tests: the 128-byte header, scan lines packed plane by plane and run-length
// encoded line by line (optionally with each line's last run reaching past the line's end), and
// an optional 256-colour palette at the end. Broken files are edits of what it builds.
#pragma once

#include "kit/Bytes.h"

#include <algorithm>
#include <utility>
#include <vector>

// Offsets of the header fields that tests edit.
constexpr size_t kPcxOffManufacturer = 0;
constexpr size_t kPcxOffVersion = 1;
constexpr size_t kPcxOffEncoding = 2;
constexpr size_t kPcxOffBitsPerPixel = 3;
constexpr size_t kPcxOffXMin = 4;
constexpr size_t kPcxOffYMin = 6;
constexpr size_t kPcxOffXMax = 8;
constexpr size_t kPcxOffYMax = 10;
constexpr size_t kPcxOffColourMap = 16;
constexpr size_t kPcxOffPlanes = 65;
constexpr size_t kPcxOffBytesPerLine = 66;
constexpr size_t kPcxHeaderBytes = 128;
constexpr size_t kPcxEndPaletteBytes = 769;

// Run-length code bytes.
inline void AppendPcxRun(Bytes& out, uint32_t count, uint8_t value)
{
    out.push_back(static_cast<uint8_t>(0xC0 | count));
    out.push_back(value);
}

inline void AppendPcxByte(Bytes& out, uint8_t value)
{
    if (value >= 0xC0)
        AppendPcxRun(out, 1, value);
    else
        out.push_back(value);
}

// Encodes one scan line: runs of equal bytes (at most 63), a lone byte below 0xC0 as itself.
// `overrun` more copies are added to the line's last run; the decoder must drop them.
inline void AppendPcxLine(Bytes& out, const Bytes& line, uint32_t overrun = 0)
{
    size_t i = 0;
    while (i < line.size())
    {
        size_t n = 1;
        while (i + n < line.size() && n < 63 && line[i + n] == line[i])
            ++n;
        bool last = i + n == line.size();
        size_t count = last ? std::min<size_t>(n + overrun, 63) : n;
        if (count == 1)
            AppendPcxByte(out, line[i]);
        else
            AppendPcxRun(out, static_cast<uint32_t>(count), line[i]);
        i += n;
    }
}

class PcxBuilder
{
public:
    PcxBuilder& Layout(uint8_t bitsPerPixel, uint8_t planes)
    {
        m_nBits = bitsPerPixel;
        m_nPlanes = planes;
        return *this;
    }
    PcxBuilder& Size(uint16_t width, uint16_t height)
    {
        m_nXMax = static_cast<uint16_t>(m_nXMin + width - 1);
        m_nYMax = static_cast<uint16_t>(m_nYMin + height - 1);
        return *this;
    }
    // The window as stored; the width and height it gives wrap in 16 bits.
    PcxBuilder& Window(uint16_t xMin, uint16_t yMin, uint16_t xMax, uint16_t yMax)
    {
        m_nXMin = xMin;
        m_nYMin = yMin;
        m_nXMax = xMax;
        m_nYMax = yMax;
        return *this;
    }
    PcxBuilder& Version(uint8_t version)
    {
        m_nVersion = version;
        return *this;
    }
    PcxBuilder& Encoding(uint8_t encoding)
    {
        m_nEncoding = encoding;
        return *this;
    }
    // Bytes per line per plane; by default the pixels' bytes rounded up to an even count. A
    // smaller value cuts each plane's bytes off.
    PcxBuilder& BytesPerLine(uint16_t bytes)
    {
        m_nBytesPerLine = bytes;
        return *this;
    }
    // The value of pixel (x, y), y from the top, for the current size (call after Size or
    // Window; pixels outside that size are 0). Plane n holds bits n x bits .. (n + 1) x bits - 1
    // of the value: a palette index for one plane, bit n of the index for 1 x 4, and
    // red | green << 8 | blue << 16 for 8 x 3.
    template <class TPixel> PcxBuilder& Pixels(TPixel pixel)
    {
        m_nValuesWidth = Width();
        m_values.clear();
        for (uint32_t y = 0; y < Height(); ++y)
            for (uint32_t x = 0; x < Width(); ++x)
                m_values.push_back(pixel(x, y));
        return *this;
    }
    PcxBuilder& Overrun(uint32_t extra)
    {
        m_nOverrun = extra;
        return *this;
    }
    PcxBuilder& EndPalette(bool present)
    {
        m_bEndPalette = present;
        return *this;
    }
    // An end palette of these entries in place of EndEntry's (entries past its end keep those).
    PcxBuilder& EndPalette(std::vector<Rgb> table)
    {
        m_endTable = std::move(table);
        m_bEndPalette = true;
        return *this;
    }
    // Each plane's bytes run-length encoded on their own, so that no run crosses from one plane
    // into the next, as most writers do (by default runs go on across planes within a line).
    PcxBuilder& PlaneRuns(bool apart = true)
    {
        m_bPlaneRuns = apart;
        return *this;
    }
    // Run-length data written in the place of the encoded scan lines.
    PcxBuilder& Data(Bytes data)
    {
        m_data = std::move(data);
        m_bData = true;
        return *this;
    }

    // Header palette entry i (of 16) and end palette entry i (of 256): red, green, blue.
    static void HeaderEntry(uint32_t i, uint8_t rgb[3])
    {
        rgb[0] = static_cast<uint8_t>(16 * i + 1);
        rgb[1] = static_cast<uint8_t>(200 - 8 * i);
        rgb[2] = static_cast<uint8_t>(3 * i + 7);
    }
    static void EndEntry(uint32_t i, uint8_t rgb[3])
    {
        rgb[0] = static_cast<uint8_t>(255 - i);
        rgb[1] = static_cast<uint8_t>(i);
        rgb[2] = static_cast<uint8_t>(i * 7);
    }

    uint16_t Width() const { return static_cast<uint16_t>(m_nXMax - m_nXMin + 1); }
    uint16_t Height() const { return static_cast<uint16_t>(m_nYMax - m_nYMin + 1); }
    uint16_t PlaneBytes() const
    {
        if (m_nBytesPerLine >= 0)
            return static_cast<uint16_t>(m_nBytesPerLine);
        uint32_t bytes = (static_cast<uint32_t>(Width()) * m_nBits + 7) / 8;
        return static_cast<uint16_t>((bytes + 1) & ~1u);
    }

    // The unencoded scan line of row y: every plane's bytes per line, one plane after the other.
    // Bits after the last pixel are set and padding bytes are 0xFF, so that a decoder that
    // used them would show it.
    Bytes ScanLine(uint32_t y) const
    {
        Bytes line;
        uint32_t planeBytes = PlaneBytes();
        for (uint32_t plane = 0; plane < m_nPlanes; ++plane)
        {
            Bytes packed(planeBytes, 0xFF);
            // Only whole pixels within a byte are packed; other layouts keep the 0xFF filler.
            if (m_nBits == 0 || m_nBits > 8 || 8 % m_nBits != 0)
            {
                line.insert(line.end(), packed.begin(), packed.end());
                continue;
            }
            uint32_t mask = (1u << m_nBits) - 1;
            uint32_t valueShift = plane * m_nBits;
            for (uint32_t x = 0; x < Width(); ++x)
            {
                uint64_t bit = static_cast<uint64_t>(x) * m_nBits;
                if (bit / 8 >= planeBytes)
                    break; // bytes per line cut the plane short
                uint32_t value = valueShift < 32 ? (PixelValue(x, y) >> valueShift) & mask : 0;
                uint8_t& byte = packed[static_cast<size_t>(bit / 8)];
                unsigned shift = 8 - m_nBits - static_cast<unsigned>(bit % 8);
                byte = static_cast<uint8_t>((byte & ~(mask << shift)) | (value << shift));
            }
            line.insert(line.end(), packed.begin(), packed.end());
        }
        return line;
    }

    Bytes Header() const
    {
        Bytes bytes(kPcxHeaderBytes, 0);
        bytes[kPcxOffManufacturer] = 10;
        bytes[kPcxOffVersion] = m_nVersion;
        bytes[kPcxOffEncoding] = m_nEncoding;
        bytes[kPcxOffBitsPerPixel] = m_nBits;
        PutLE16(bytes, kPcxOffXMin, m_nXMin);
        PutLE16(bytes, kPcxOffYMin, m_nYMin);
        PutLE16(bytes, kPcxOffXMax, m_nXMax);
        PutLE16(bytes, kPcxOffYMax, m_nYMax);
        PutLE16(bytes, 12, 300); // resolution, not examined
        PutLE16(bytes, 14, 300);
        for (uint32_t i = 0; i < 16; ++i)
            HeaderEntry(i, &bytes[kPcxOffColourMap + 3 * i]);
        bytes[kPcxOffPlanes] = m_nPlanes;
        PutLE16(bytes, kPcxOffBytesPerLine, PlaneBytes());
        PutLE16(bytes, 68, 1);                            // palette information, not examined
        std::fill(bytes.begin() + 70, bytes.end(), 0x5A); // filler, not examined
        return bytes;
    }

    Bytes Build() const
    {
        Bytes bytes = Header();
        if (m_bData)
        {
            bytes.reserve(bytes.size() + m_data.size() + kPcxEndPaletteBytes);
            bytes.insert(bytes.end(), m_data.begin(), m_data.end());
        }
        else
            for (uint32_t y = 0; y < Height(); ++y)
                AppendScanLine(bytes, ScanLine(y));
        if (m_bEndPalette)
            AppendEndPalette(bytes, m_endTable);
        return bytes;
    }

    static void AppendEndPalette(Bytes& bytes, const std::vector<Rgb>& table = {})
    {
        bytes.push_back(12);
        for (uint32_t i = 0; i < 256; ++i)
        {
            Rgb rgb{};
            if (i < table.size())
                rgb = table[i];
            else
                EndEntry(i, rgb.data());
            bytes.insert(bytes.end(), rgb.begin(), rgb.end());
        }
    }

private:
    // The line's runs, the overrun added to its last one.
    void AppendScanLine(Bytes& bytes, const Bytes& line) const
    {
        if (!m_bPlaneRuns)
        {
            AppendPcxLine(bytes, line, m_nOverrun);
            return;
        }
        size_t planeBytes = PlaneBytes();
        for (size_t plane = 0; plane < m_nPlanes; ++plane)
        {
            auto start = line.begin() + static_cast<ptrdiff_t>(plane * planeBytes);
            AppendPcxLine(bytes, Bytes(start, start + static_cast<ptrdiff_t>(planeBytes)),
                          plane + 1 == m_nPlanes ? m_nOverrun : 0);
        }
    }

    uint32_t PixelValue(uint32_t x, uint32_t y) const
    {
        size_t i = static_cast<size_t>(y) * m_nValuesWidth + x;
        return x < m_nValuesWidth && i < m_values.size() ? m_values[i] : 0;
    }

    uint8_t m_nVersion = 5;
    uint8_t m_nEncoding = 1;
    uint8_t m_nBits = 8;
    uint8_t m_nPlanes = 1;
    uint16_t m_nXMin = 0;
    uint16_t m_nYMin = 0;
    uint16_t m_nXMax = 1;
    uint16_t m_nYMax = 1;
    int32_t m_nBytesPerLine = -1; // -1: from the width
    uint32_t m_nOverrun = 0;
    bool m_bEndPalette = false;
    std::vector<Rgb> m_endTable;
    bool m_bPlaneRuns = false;
    bool m_bData = false;
    Bytes m_data;
    uint32_t m_nValuesWidth = 0;
    std::vector<uint32_t> m_values; // row-major, top row first
};
