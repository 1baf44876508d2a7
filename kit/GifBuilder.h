// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny GIF writer for tests: header, screen descriptor, colour tables, extensions and one
// image whose colour indexes it LZW-encodes, so good files decode to known pixels; later frames
// are other builders' images placed after it. Broken
// streams come from its raw pieces: explicit codes, chosen sub-block sizes, no terminator.
#pragma once

#include "kit/Bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

using GifColour = Rgb;

// Entry i is (i + seed, 255 - i, i / 2 + seed): never black for the first 255 entries, and
// tables of different seeds tell apart which one coloured a pixel.
inline std::vector<GifColour> GifPalette(size_t entries, uint8_t seed = 1)
{
    std::vector<GifColour> table;
    for (size_t i = 0; i < entries; ++i)
        table.push_back(
            {static_cast<uint8_t>(i + seed), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2 + seed)});
    return table;
}

// Packs codes of chosen widths into one bit stream, least significant bit first.
class GifCodeWriter
{
public:
    GifCodeWriter& Put(uint32_t code, int width)
    {
        for (int i = 0; i < width; ++i, ++m_nBits)
        {
            if (m_nBits % 8 == 0)
                m_data.push_back(0);
            if (((code >> i) & 1u) != 0)
                m_data.back() = static_cast<uint8_t>(m_data.back() | (1u << (m_nBits % 8)));
        }
        return *this;
    }
    const Bytes& Data() const { return m_data; }
    size_t BitCount() const { return m_nBits; }

private:
    Bytes m_data;
    size_t m_nBits = 0;
};

// The GIF LZW code stream of the indexes (minimum code size 2 to 8): a clear code, the codes,
// an end code. When the table is full it emits a clear code, or with deferClear keeps coding
// with the full table.
inline Bytes GifLzwEncode(const std::vector<uint8_t>& indexes, int minCodeSize, bool deferClear = false)
{
    const uint32_t clear = 1u << minCodeSize;
    GifCodeWriter out;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> strings;
    int width = minCodeSize + 1;
    uint32_t next = clear + 2;
    out.Put(clear, width);
    if (!indexes.empty())
    {
        uint32_t current = indexes[0];
        for (size_t i = 1; i < indexes.size(); ++i)
        {
            uint8_t index = indexes[i];
            auto found = strings.find({current, index});
            if (found != strings.end())
            {
                current = found->second;
                continue;
            }
            out.Put(current, width);
            if (next < 4096)
            {
                strings[{current, index}] = next++;
                // The decoder adds each entry one code later, so it widens once `next` passes
                // the limit.
                if (next > (1u << width) && width < 12)
                    ++width;
            }
            else if (!deferClear)
            {
                out.Put(clear, width);
                strings.clear();
                width = minCodeSize + 1;
                next = clear + 2;
            }
            current = index;
        }
        out.Put(current, width);
        // The decoder adds the last entry on the last code and may widen before the end code.
        if (next == (1u << width) && width < 12)
            ++width;
    }
    out.Put(clear + 1, width);
    return out.Data();
}

// Data cut into sub-blocks of at most `size` bytes, with the terminator when asked.
inline Bytes GifSubBlocks(const Bytes& data, size_t size = 255, bool terminator = true)
{
    Bytes out;
    for (size_t at = 0; at < data.size(); at += size)
    {
        size_t n = std::min(size, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    if (terminator)
        out.push_back(0);
    return out;
}

class GifBuilder
{
public:
    GifBuilder& Version(const std::string& version)
    {
        m_strVersion = version;
        return *this;
    }
    // 2 to 256 entries, a power of two; an empty table writes none and clears bit 7.
    GifBuilder& GlobalTable(std::vector<GifColour> table)
    {
        m_global = std::move(table);
        return *this;
    }
    // Raw bytes between the screen descriptor (and global table) and the image.
    GifBuilder& Block(const Bytes& raw)
    {
        m_blocks.insert(m_blocks.end(), raw.begin(), raw.end());
        return *this;
    }
    // '!', the label, the sub-blocks and a terminator.
    GifBuilder& Extension(uint8_t label, const std::vector<Bytes>& subBlocks)
    {
        Bytes raw = {0x21, label};
        for (const Bytes& data : subBlocks)
        {
            raw.push_back(static_cast<uint8_t>(data.size()));
            raw.insert(raw.end(), data.begin(), data.end());
        }
        raw.push_back(0);
        return Block(raw);
    }
    GifBuilder& Image(uint16_t width, uint16_t height)
    {
        m_nWidth = width;
        m_nHeight = height;
        return *this;
    }
    GifBuilder& Interlaced(bool interlaced = true)
    {
        m_bInterlaced = interlaced;
        return *this;
    }
    GifBuilder& LocalTable(std::vector<GifColour> table)
    {
        m_local = std::move(table);
        return *this;
    }
    // Colour indexes in the order of the stream (for interlaced images, pass by pass).
    GifBuilder& Indexes(std::vector<uint8_t> indexes)
    {
        m_indexes = std::move(indexes);
        return *this;
    }
    GifBuilder& MinCodeSize(int size)
    {
        m_nMinCodeSize = size;
        return *this;
    }
    GifBuilder& DeferClear(bool defer = true)
    {
        m_bDeferClear = defer;
        return *this;
    }
    // The code stream written in place of the encoded indexes.
    GifBuilder& CodeStream(const Bytes& data)
    {
        m_codeStream = data;
        m_bRawCodeStream = true;
        return *this;
    }
    GifBuilder& SubBlockSize(size_t size)
    {
        m_nSubBlockSize = size;
        return *this;
    }
    GifBuilder& Terminator(bool terminator)
    {
        m_bTerminator = terminator;
        return *this;
    }
    // What follows the image data; the trailer unless set.
    GifBuilder& After(const Bytes& bytes)
    {
        m_after = bytes;
        return *this;
    }

    // Where the image descriptor's ',' is, and the LZW minimum code size byte.
    size_t DescriptorOffset() const { return 6 + 7 + m_global.size() * 3 + m_blocks.size(); }
    size_t MinCodeSizeOffset() const { return DescriptorOffset() + 10 + m_local.size() * 3; }

    Bytes Build() const
    {
        const std::string header = "GIF" + m_strVersion;
        Bytes bytes(header.begin(), header.end());
        AppendLE16(bytes, m_nWidth);                                       // screen width
        AppendLE16(bytes, m_nHeight);                                      // screen height
        bytes.push_back(static_cast<uint8_t>(TableBits(m_global) | 0x70)); // packed: table, colour resolution 8
        bytes.push_back(0);                                                // background index
        bytes.push_back(0);                                                // aspect ratio
        AppendTable(bytes, m_global);
        bytes.insert(bytes.end(), m_blocks.begin(), m_blocks.end());
        bytes.push_back(0x2C); // image separator ','
        AppendLE16(bytes, 0);  // left
        AppendLE16(bytes, 0);  // top
        AppendLE16(bytes, m_nWidth);
        AppendLE16(bytes, m_nHeight);
        bytes.push_back(static_cast<uint8_t>(TableBits(m_local) | (m_bInterlaced ? 0x40 : 0))); // packed
        AppendTable(bytes, m_local);
        bytes.push_back(static_cast<uint8_t>(m_nMinCodeSize));
        Bytes codes = m_bRawCodeStream ? m_codeStream : GifLzwEncode(m_indexes, m_nMinCodeSize, m_bDeferClear);
        Bytes data = GifSubBlocks(codes, m_nSubBlockSize, m_bTerminator);
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), m_after.begin(), m_after.end());
        return bytes;
    }

    // The image alone, as a later frame of another file: its descriptor, local table and data.
    Bytes ImageBytes() const
    {
        Bytes bytes = Build();
        return Bytes(bytes.begin() + static_cast<ptrdiff_t>(DescriptorOffset()),
                     bytes.end() - static_cast<ptrdiff_t>(m_after.size()));
    }

private:
    // Bit 7 and the 3-bit size of a table of 2 << n entries.
    static unsigned TableBits(const std::vector<GifColour>& table)
    {
        if (table.empty())
            return 0;
        unsigned n = 0;
        while ((2u << n) < table.size())
            ++n;
        return 0x80 | n;
    }
    static void AppendTable(Bytes& bytes, const std::vector<GifColour>& table)
    {
        for (const GifColour& c : table)
            bytes.insert(bytes.end(), c.begin(), c.end());
    }

    std::string m_strVersion = "89a";
    std::vector<GifColour> m_global = GifPalette(4);
    std::vector<GifColour> m_local;
    Bytes m_blocks;
    uint16_t m_nWidth = 1;
    uint16_t m_nHeight = 1;
    bool m_bInterlaced = false;
    std::vector<uint8_t> m_indexes = {0};
    int m_nMinCodeSize = 2;
    bool m_bDeferClear = false;
    Bytes m_codeStream;
    bool m_bRawCodeStream = false;
    size_t m_nSubBlockSize = 255;
    bool m_bTerminator = true;
    Bytes m_after = {0x3B}; // trailer
};
