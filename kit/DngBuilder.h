// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny DNG writer for tests, fuzz seeds, samples and benchmarks: a little-endian TIFF with one
// directory holding a Bayer (RGGB) raw image, either uncompressed 16-bit in one strip or 12-bit
// lossless JPEG (one predictor-1 stream per tile), with the tags LibRaw needs to render it. The
// directory comes first and the raw data last, so that a cut anywhere in the data leaves the
// directory whole. Broken files are edits of what it builds, at the places Layout names.
#pragma once

#include "kit/Bytes.h"

#include <cstring>
#include <string>

enum class DngCompression
{
    None,        // 16-bit samples, one strip
    LosslessJpeg // 12-bit samples, lossless JPEG tiles
};

// Where the built file keeps its raw data and the entries that locate it.
struct DngLayout
{
    size_t nDataOffset = 0;      // first byte of the raw data (strip or first tile)
    size_t nDataBytes = 0;       // bytes of raw data, to the end of the file
    size_t nOffsetsValue = 0;    // the 32-bit StripOffsets value, or the first of the TileOffsets
    size_t nByteCountsValue = 0; // the 32-bit StripByteCounts value, or the first TileByteCounts
    uint32_t nPieces = 0;        // strips or tiles
};

class DngBuilder
{
public:
    DngBuilder& Size(uint32_t width, uint32_t height)
    {
        m_nWidth = width;
        m_nHeight = height;
        return *this;
    }
    DngBuilder& Compression(DngCompression compression)
    {
        m_compression = compression;
        return *this;
    }
    // Tile size of the lossless JPEG form.
    DngBuilder& Tile(uint32_t width, uint32_t height)
    {
        m_nTileWidth = width;
        m_nTileHeight = height;
        return *this;
    }

    // The sample at a sensor position: 12-bit values with texture, so that every stream of the
    // lossless form codes differences of several sizes.
    static uint16_t Sample(uint32_t x, uint32_t y)
    {
        uint32_t h = x * 2654435761u ^ y * 2246822519u;
        h ^= h >> 15;
        return static_cast<uint16_t>((x * 7 + y * 5 + (h & 0xFF)) & 0xFFF);
    }

    Bytes Build(DngLayout* pLayout = nullptr) const
    {
        bool tiled = m_compression == DngCompression::LosslessJpeg;
        uint32_t across = tiled ? (m_nWidth + m_nTileWidth - 1) / m_nTileWidth : 1;
        uint32_t down = tiled ? (m_nHeight + m_nTileHeight - 1) / m_nTileHeight : 1;
        std::vector<Bytes> pieces;
        if (tiled)
        {
            for (uint32_t ty = 0; ty < down; ++ty)
                for (uint32_t tx = 0; tx < across; ++tx)
                    pieces.push_back(EncodeTile(tx * m_nTileWidth, ty * m_nTileHeight));
        }
        else
        {
            Bytes strip;
            for (uint32_t y = 0; y < m_nHeight; ++y)
                for (uint32_t x = 0; x < m_nWidth; ++x)
                    AppendLE16(strip, Sample(x, y));
            pieces.push_back(std::move(strip));
        }
        uint32_t pieceCount = static_cast<uint32_t>(pieces.size());

        // Entries in tag order; values that do not fit in four bytes go to the value area after
        // the directory, lists of piece offsets and counts included.
        std::vector<Entry> entries;
        auto add = [&](uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
            entries.push_back({tag, type, count, std::move(value)});
        };
        add(254, kLong, 1, Le32(0));                // NewSubFileType: the main image
        add(256, kLong, 1, Le32(m_nWidth));         // ImageWidth
        add(257, kLong, 1, Le32(m_nHeight));        // ImageLength
        add(258, kShort, 1, Le16(tiled ? 12 : 16)); // BitsPerSample
        add(259, kShort, 1, Le16(tiled ? 7 : 1));   // Compression: JPEG (lossless) or none
        add(262, kShort, 1, Le16(32803));           // PhotometricInterpretation: CFA
        add(271, kAscii, 8, Text("Vorlund"));       // Make
        add(272, kAscii, 12, Text("Test Camera"));  // Model
        if (!tiled)
            add(273, kLong, 1, Le32(0)); // StripOffsets (set below)
        add(274, kShort, 1, Le16(1));    // Orientation: top left
        add(277, kShort, 1, Le16(1));    // SamplesPerPixel
        if (!tiled)
        {
            add(278, kLong, 1, Le32(m_nHeight));                               // RowsPerStrip
            add(279, kLong, 1, Le32(static_cast<uint32_t>(pieces[0].size()))); // StripByteCounts
        }
        add(284, kShort, 1, Le16(1)); // PlanarConfiguration: chunky
        if (tiled)
        {
            Bytes counts;
            for (const Bytes& piece : pieces)
                AppendLE32(counts, static_cast<uint32_t>(piece.size()));
            add(322, kLong, 1, Le32(m_nTileWidth));                 // TileWidth
            add(323, kLong, 1, Le32(m_nTileHeight));                // TileLength
            add(324, kLong, pieceCount, Bytes(pieceCount * 4u, 0)); // TileOffsets (set below)
            add(325, kLong, pieceCount, counts);                    // TileByteCounts
        }
        add(33421, kShort, 2, Le16Pair(2, 2));               // CFARepeatPatternDim: 2 x 2
        add(33422, kByte, 4, Bytes{0, 1, 1, 2});             // CFAPattern: red, green, green, blue
        add(50706, kByte, 4, Bytes{1, 4, 0, 0});             // DNGVersion 1.4
        add(50708, kAscii, 20, Text("Vorlund Test Camera")); // UniqueCameraModel
        add(50714, kLong, 1, Le32(0));                       // BlackLevel
        add(50717, kLong, 1, Le32(4095));                    // WhiteLevel
        add(50721, kSRational, 9, ColorMatrix());            // ColorMatrix1 (XYZ to camera)
        add(50728, kRational, 3, AsShotNeutral());           // AsShotNeutral
        add(50778, kShort, 1, Le16(21));                     // CalibrationIlluminant1: D65

        const size_t ifd = 8;
        size_t valueArea = ifd + 2 + entries.size() * 12 + 4;
        Bytes out = {'I', 'I', 42, 0};
        AppendLE32(out, static_cast<uint32_t>(ifd));
        AppendLE16(out, static_cast<uint32_t>(entries.size()));
        std::vector<size_t> valueAt(entries.size());
        size_t nextValue = valueArea;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const Entry& e = entries[i];
            AppendLE16(out, e.nTag);
            AppendLE16(out, e.nType);
            AppendLE32(out, e.nCount);
            if (e.value.size() <= 4)
            {
                valueAt[i] = out.size();
                Bytes inline4 = e.value;
                inline4.resize(4, 0);
                out.insert(out.end(), inline4.begin(), inline4.end());
            }
            else
            {
                valueAt[i] = nextValue;
                AppendLE32(out, static_cast<uint32_t>(nextValue));
                nextValue += (e.value.size() + 1) & ~size_t{1}; // word-aligned
            }
        }
        AppendLE32(out, 0); // no next directory
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (entries[i].value.size() <= 4)
                continue;
            out.resize(valueAt[i], 0);
            out.insert(out.end(), entries[i].value.begin(), entries[i].value.end());
        }
        out.resize((nextValue + 1) & ~size_t{1}, 0);

        DngLayout layout;
        layout.nDataOffset = out.size();
        layout.nPieces = pieceCount;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            uint16_t tag = entries[i].nTag;
            if (tag == 273 || tag == 324)
                layout.nOffsetsValue = valueAt[i];
            if (tag == 279 || tag == 325)
                layout.nByteCountsValue = valueAt[i];
        }
        for (uint32_t p = 0; p < pieceCount; ++p)
        {
            PutLE32(out, layout.nOffsetsValue + p * 4u, static_cast<uint32_t>(out.size()));
            out.insert(out.end(), pieces[p].begin(), pieces[p].end());
        }
        layout.nDataBytes = out.size() - layout.nDataOffset;
        if (pLayout != nullptr)
            *pLayout = layout;
        return out;
    }

private:
    static constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10;
    struct Entry
    {
        uint16_t nTag;
        uint16_t nType;
        uint32_t nCount;
        Bytes value;
    };

    static Bytes Le16(uint32_t v)
    {
        Bytes b;
        AppendLE16(b, v);
        return b;
    }
    static Bytes Le16Pair(uint32_t a, uint32_t b)
    {
        Bytes out;
        AppendLE16(out, a);
        AppendLE16(out, b);
        return out;
    }
    static Bytes Le32(uint32_t v)
    {
        Bytes b;
        AppendLE32(b, v);
        return b;
    }
    static Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text) + 1); }
    // A daylight camera matrix of the kind DNG converters write (in ten-thousandths).
    static Bytes ColorMatrix()
    {
        const int32_t values[9] = {6722, -635, -963, -4287, 12460, 2028, -908, 2162, 5668};
        Bytes out;
        for (int32_t v : values)
        {
            AppendLE32(out, static_cast<uint32_t>(v));
            AppendLE32(out, 10000);
        }
        return out;
    }
    static Bytes AsShotNeutral()
    {
        const uint32_t numerators[3] = {500, 1000, 700};
        Bytes out;
        for (uint32_t v : numerators)
        {
            AppendLE32(out, v);
            AppendLE32(out, 1000);
        }
        return out;
    }

    // Bits into entropy-coded bytes, with the 0x00 stuffed after each 0xFF.
    class BitWriter
    {
    public:
        explicit BitWriter(Bytes& out) : m_out(out) {}
        void Put(uint32_t bits, uint32_t count)
        {
            for (uint32_t i = count; i-- > 0;)
            {
                m_nAccumulator = (m_nAccumulator << 1) | ((bits >> i) & 1u);
                if (++m_nBits == 8)
                    Flush();
            }
        }
        void Finish()
        {
            while (m_nBits != 0)
                Put(1, 1); // pad with ones
        }

    private:
        void Flush()
        {
            uint8_t byte = static_cast<uint8_t>(m_nAccumulator);
            m_out.push_back(byte);
            if (byte == 0xFF)
                m_out.push_back(0x00);
            m_nAccumulator = 0;
            m_nBits = 0;
        }
        Bytes& m_out;
        uint32_t m_nAccumulator = 0;
        uint32_t m_nBits = 0;
    };

    // One tile as a lossless JPEG stream: one component, 12-bit, predictor 1 (the sample to the
    // left; the one above at the start of a row), one Huffman table whose 17 difference
    // categories all have 5-bit codes (the code of category k is k).
    Bytes EncodeTile(uint32_t left, uint32_t top) const
    {
        const uint32_t tw = m_nTileWidth, th = m_nTileHeight;
        Bytes out = {0xFF, 0xD8};                            // SOI
        out.insert(out.end(), {0xFF, 0xC4, 0x00, 36, 0x00}); // DHT, length, class 0 table 0
        for (int length = 1; length <= 16; ++length)
            out.push_back(length == 5 ? 17 : 0); // codes per length
        for (uint8_t k = 0; k <= 16; ++k)
            out.push_back(k);                                              // categories 0..16
        out.insert(out.end(), {0xFF, 0xC3, 0x00, 11, 12});                 // SOF3, length, precision 12
        AppendBE16(out, th);                                               // lines
        AppendBE16(out, tw);                                               // samples per line
        out.insert(out.end(), {1, 1, 0x11, 0});                            // one component: id 1, 1x1, no table
        out.insert(out.end(), {0xFF, 0xDA, 0x00, 8, 1, 1, 0x00, 1, 0, 0}); // SOS: id 1, table 0, predictor 1
        BitWriter bits(out);
        std::vector<int32_t> above(tw, 0);
        for (uint32_t y = 0; y < th; ++y)
        {
            int32_t previous = 0;
            for (uint32_t x = 0; x < tw; ++x)
            {
                uint32_t sx = left + x < m_nWidth ? left + x : m_nWidth - 1;
                uint32_t sy = top + y < m_nHeight ? top + y : m_nHeight - 1;
                int32_t value = Sample(sx, sy);
                int32_t predicted = x > 0 ? previous : (y > 0 ? above[0] : 1 << 11);
                int32_t diff = value - predicted;
                uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
                uint32_t category = 0;
                while ((magnitude >> category) != 0)
                    ++category;
                bits.Put(category, 5);
                if (category > 0)
                {
                    uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff + (1 << category) - 1 : diff);
                    bits.Put(extra, category);
                }
                previous = value;
                if (x == 0)
                    above[0] = value;
            }
        }
        bits.Finish();
        out.insert(out.end(), {0xFF, 0xD9}); // EOI
        return out;
    }

    static void AppendBE16(Bytes& out, uint32_t v)
    {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }

    uint32_t m_nWidth = 64;
    uint32_t m_nHeight = 48;
    DngCompression m_compression = DngCompression::None;
    uint32_t m_nTileWidth = 32;
    uint32_t m_nTileHeight = 16;
};
