// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF decoder: the first image through libtiff's RGBA interface, top row first with alpha
// dropped; which failures of libtiff count (opening, the RGBA interface, memory) and which damage
// does not (strips that cannot be read, later pages); images the RGBA interface does not convert,
// judged by their strips and tiles; the stream entry point over a FILE*; the conversion in bands,
// against libtiff's conversion of the whole image.
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/ByteReader.h"
#include "validation/decoders/TiffDecoder.h"

#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

namespace
{
uint8_t Byte(uint32_t value)
{
    return static_cast<uint8_t>(value);
}

// A colour per position that differs by channel, row and column.
uint32_t Pattern(uint32_t x, uint32_t y, int sample)
{
    return (x * 53 + y * 29 + static_cast<uint32_t>(sample) * 91 + 7) & 0xFF;
}

Rgb PatternRgb(uint32_t x, uint32_t y)
{
    return Rgb{Byte(Pattern(x, y, 0)), Byte(Pattern(x, y, 1)), Byte(Pattern(x, y, 2))};
}

// 5 x 6 RGB, one row per strip.
TiffPage RgbPage(uint16_t compression = COMPRESSION_NONE)
{
    TiffPage page;
    page.width = 5;
    page.height = 6;
    page.compression = compression;
    page.value = Pattern;
    return page;
}

// Palette entry i is (i * 40, 255 - i * 30, i * 7) in 16 bits per channel.
TiffPage PalettePage(uint16_t bits, uint32_t entriesUsed)
{
    TiffPage page;
    page.width = 7;
    page.height = 3;
    page.samplesPerPixel = 1;
    page.bitsPerSample = bits;
    page.photometric = PHOTOMETRIC_PALETTE;
    size_t entries = size_t{1} << bits;
    page.colorMap.assign(3 * entries, 0);
    for (size_t i = 0; i < entries; ++i)
    {
        page.colorMap[i] = static_cast<uint16_t>((i * 40 % 256) * 257);
        page.colorMap[entries + i] = static_cast<uint16_t>((255 - i * 30 % 256) * 257);
        page.colorMap[2 * entries + i] = static_cast<uint16_t>((i * 7 % 256) * 257);
    }
    page.value = [entriesUsed](uint32_t x, uint32_t y, int) { return (x + y) % entriesUsed; };
    return page;
}

Rgb PaletteRgb(uint32_t index)
{
    return Rgb{Byte(index * 40), Byte(255 - index * 30), Byte(index * 7)};
}

Bytes WithLE32(Bytes bytes, size_t offset, uint32_t value)
{
    PutLE32(bytes, offset, value);
    return bytes;
}

// Overwrites the data of a strip with bytes that no decoder makes sense of.
Bytes WithGarbageStrip(Bytes tiff, const TiffStrip& strip)
{
    for (uint32_t i = 0; i < strip.bytes; ++i)
        tiff.at(strip.offset + i) = static_cast<uint8_t>(0xFF - i * 7);
    return tiff;
}

// 5 x 6 RGB of floating-point samples (32 or 64 bits) in [0, 1], one row per strip.
TiffPage FloatPage(uint16_t bits, uint16_t compression = COMPRESSION_NONE)
{
    TiffPage page = RgbPage(compression);
    page.bitsPerSample = bits;
    page.sampleFormat = SAMPLEFORMAT_IEEEFP;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            for (int s = 0; s < 3; ++s)
            {
                double value = Pattern(x, y, s) / 255.0;
                Bytes bytes(bits / 8);
                if (bits == 64)
                    std::memcpy(bytes.data(), &value, sizeof value);
                else
                {
                    auto single = static_cast<float>(value);
                    std::memcpy(bytes.data(), &single, sizeof single);
                }
                page.packed.insert(page.packed.end(), bytes.begin(), bytes.end());
            }
    return page;
}

// The decoder's stream entry point on a file opened here; the same contract as DecodeFile.
DecodeResult DecodeStream(const Bytes& bytes)
{
    CTempFolder folder;
    std::string path = folder.Write("stream.tif", bytes);
    DecodeResult result;
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
    {
        ADD_FAILURE() << "cannot open " << path;
        return result;
    }
    if (const char* broken = DecodeStreamUnderContract<CTiffDecoder>(pFile, result))
        ADD_FAILURE() << "reader contract broken: " << broken;
    std::fclose(pFile);
    return result;
}
} // namespace

TEST(TiffDecoder, DecodesTheFirstImageTopRowFirst)
{
    TiffPage rgb16 = RgbPage();
    rgb16.bitsPerSample = 16;
    rgb16.value = [](uint32_t x, uint32_t y, int s) { return Pattern(x, y, s) * 257; };
    TiffPage greyBlack = RgbPage();
    greyBlack.samplesPerPixel = 1;
    greyBlack.photometric = PHOTOMETRIC_MINISBLACK;
    TiffPage bilevelWhite = greyBlack;
    bilevelWhite.bitsPerSample = 1;
    bilevelWhite.photometric = PHOTOMETRIC_MINISWHITE;
    bilevelWhite.value = [](uint32_t x, uint32_t y, int) { return (x + y) % 2; };
    // Associated alpha: the colour samples come through unchanged, no blending.
    TiffPage rgba = RgbPage();
    rgba.samplesPerPixel = 4;
    rgba.extraSample = EXTRASAMPLE_ASSOCALPHA;
    rgba.value = [](uint32_t x, uint32_t y, int s) { return s == 3 ? (x * 60) % 256 : Pattern(x, y, s); };
    TiffPage otherPage = RgbPage();
    otherPage.width = 3;
    otherPage.value = [](uint32_t, uint32_t, int) { return 99u; };
    TiffPage tallStrips = RgbPage(COMPRESSION_LZW);
    tallStrips.rowsPerStrip = 4;

    auto grey = [](uint32_t x, uint32_t y) {
        uint8_t g = Byte(Pattern(x, y, 0));
        return Rgb{g, g, g};
    };
    auto palette = [](uint32_t entriesUsed) {
        return [entriesUsed](uint32_t x, uint32_t y) { return PaletteRgb((x + y) % entriesUsed); };
    };

    struct Case
    {
        const char* name;
        std::vector<TiffPage> pages;
        std::function<Rgb(uint32_t, uint32_t)> expected;
    };
    const Case cases[] = {
        {"RGB, uncompressed", {RgbPage()}, PatternRgb},
        {"RGB, LZW", {RgbPage(COMPRESSION_LZW)}, PatternRgb},
        {"RGB, deflate", {RgbPage(COMPRESSION_ADOBE_DEFLATE)}, PatternRgb},
        {"RGB, PackBits", {RgbPage(COMPRESSION_PACKBITS)}, PatternRgb},
        {"RGB, LZW, four rows per strip", {tallStrips}, PatternRgb},
        {"RGB, 16 bits", {rgb16}, PatternRgb},
        {"RGB with associated alpha: alpha dropped", {rgba}, PatternRgb},
        {"grey, 8 bits", {greyBlack}, grey},
        {"bilevel, 0 is white",
         {bilevelWhite},
         [](uint32_t x, uint32_t y) {
             return (x + y) % 2 == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
         }},
        {"palette, 8 bits", {PalettePage(8, 9)}, palette(9)},
        {"palette, 4 bits", {PalettePage(4, 16)}, palette(16)},
        {"two pages: only the first is read", {RgbPage(), otherPage}, PatternRgb},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file = WriteTiff(c.pages);
        DecodeResult result = DecodeBytes<CTiffDecoder>(file, "image.tif");
        ASSERT_EQ(result.nError, READ_OK);
        ExpectPixels(result, c.pages.front().width, c.pages.front().height, c.expected);
        // The stream entry point reads the file through its own procedures: the same result.
        DecodeResult streamed = DecodeStream(file);
        EXPECT_EQ(streamed.nError, READ_OK);
        EXPECT_EQ(streamed.pixels, result.pixels);
    }
}

TEST(TiffDecoder, UnreadableStripsAndLaterPagesDoNotMakeTheFileInvalidWithoutTheStrictCheck)
{
    // libtiff writes the strips first and the directory after them, so a file cut inside its
    // last strip has no directory left; the cut is made by moving that strip to the end of
    // the file, where its data runs past the end.
    Bytes plain = WriteTiff({RgbPage()});
    std::vector<TiffStrip> strips = TiffStrips(plain, TiffFirstIfd(plain));
    ASSERT_EQ(strips.size(), 6u);
    const TiffStrip& last = strips.back();
    Bytes cut = WithLE32(plain, last.offsetField, static_cast<uint32_t>(plain.size() - last.bytes / 2));

    Bytes lzw = WriteTiff({RgbPage(COMPRESSION_LZW)});
    Bytes deflate = WriteTiff({RgbPage(COMPRESSION_ADOBE_DEFLATE)});
    Bytes badLzw = WithGarbageStrip(lzw, TiffStrips(lzw, TiffFirstIfd(lzw)).back());
    Bytes badDeflate = WithGarbageStrip(deflate, TiffStrips(deflate, TiffFirstIfd(deflate)).back());
    Bytes middleStripLost = WithLE32(plain, strips[2].offsetField, 0x7FFFFFF0);

    Bytes twoPages = WriteTiff({RgbPage(), RgbPage(COMPRESSION_LZW)});
    uint32_t second = TiffNextIfd(twoPages, TiffFirstIfd(twoPages));
    ASSERT_NE(second, 0u);
    Bytes secondStripsLost = twoPages;
    for (const TiffStrip& strip : TiffStrips(twoPages, second))
        PutLE32(secondStripsLost, strip.offsetField, 0x7FFFFFF0);
    Bytes secondDirectoryGarbage = twoPages;
    for (size_t i = second; i < second + 40; ++i)
        secondDirectoryGarbage.at(i) = 0xEE;
    size_t nextField = TiffFirstIfd(twoPages) + 2 + 12 * size_t{LoadLE16(twoPages.data(), TiffFirstIfd(twoPages))};
    Bytes secondDirectoryPastTheEnd = WithLE32(twoPages, nextField, 0x7FFFFFF0);

    // A compression scheme this libtiff has no decoder for (JPEG 2000).
    Bytes unknownScheme = plain;
    size_t compression = TiffEntryOffset(plain, TiffFirstIfd(plain), TIFFTAG_COMPRESSION);
    ASSERT_NE(compression, std::string::npos);
    PutLE16(unknownScheme, compression + 8, 34712);

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"last strip cut by the end of the file", cut},
        {"a middle strip beyond the end of the file", middleStripLost},
        {"last LZW strip corrupt", badLzw},
        {"last deflate strip corrupt", badDeflate},
        {"second page's strips beyond the end of the file", secondStripsLost},
        {"second page's directory overwritten", secondDirectoryGarbage},
        {"second page's directory beyond the end of the file", secondDirectoryPastTheEnd},
        {"compression scheme without a decoder", unknownScheme},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CTiffDecoder>(c.bytes);
        EXPECT_EQ(result.nError, READ_OK);
        EXPECT_EQ(DecodeStream(c.bytes).nError, READ_OK);
        // The strict check finds each, later pages included.
        EXPECT_EQ(DecodeBytes<CTiffDecoder>(c.bytes, "image.tif", true).nError, READ_ERR_INCOMPLETE);
    }

    // The rows before the damage keep their pixels.
    DecodeResult result = DecodeBytes<CTiffDecoder>(cut);
    ASSERT_EQ(result.nError, READ_OK);
    ASSERT_EQ(result.height, 6u);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ((Rgb{result.Pixel(x, y)[0], result.Pixel(x, y)[1], result.Pixel(x, y)[2]}), PatternRgb(x, y));
}

TEST(TiffDecoder, RefusesWhatLibtiffDoesNotOpenOrConvert)
{
    Bytes plain = WriteTiff({RgbPage()});
    uint32_t ifd = TiffFirstIfd(plain);
    // A palette image whose colour map is gone: below 8 bits libtiff refuses to open it.
    auto withoutColorMap = [](uint16_t bits) {
        TiffPage page = PalettePage(bits, 4);
        page.colorMap.clear();
        return page;
    };
    Bytes noWidth = plain;
    PutLE16(noWidth, TiffEntryOffset(plain, ifd, TIFFTAG_IMAGEWIDTH) + 8, 0);
    Bytes noStripOffsets = plain;
    size_t stripOffsets = TiffEntryOffset(plain, ifd, TIFFTAG_STRIPOFFSETS);
    ASSERT_NE(stripOffsets, std::string::npos);
    PutLE16(noStripOffsets, stripOffsets, 65000); // a private tag in its place
    std::string text = "This is not an image.\n";
    PngImage png;
    png.sample = [](uint32_t, uint32_t, int) { return 5u; };

    const CodeCase cases[] = {
        {"empty file", {}, READ_ERR_OPEN},
        {"text file", Bytes(text.begin(), text.end()), READ_ERR_OPEN},
        {"JPEG file",
         WriteJpeg(JpegKind::Baseline, 8, 8,
                   [](uint32_t, uint32_t) {
                       return Rgb{1, 2, 3};
                   }),
         READ_ERR_OPEN},
        {"PNG file", WritePng(png), READ_ERR_OPEN},
        {"header only", Truncate(plain, 8), READ_ERR_OPEN},
        {"first directory beyond the end of the file", WithLE32(plain, 4, 0x7FFFFFF0), READ_ERR_OPEN},
        {"width 0", noWidth, READ_ERR_OPEN},
        {"no strip offsets", noStripOffsets, READ_ERR_OPEN},
        {"4-bit palette without colour map", WriteTiff({withoutColorMap(4)}), READ_ERR_OPEN},
        // The first strip is where libtiff's RGBA reader allocates its strip buffer; when that
        // strip cannot be read the conversion fails even without stop-on-error.
        {"first strip beyond the end of the file",
         WithLE32(plain, TiffStrips(plain, ifd).front().offsetField, 0x7FFFFFF0), READ_ERR_TIFF},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CTiffDecoder>(c.bytes, "image.tif").nError, c.code);
        EXPECT_EQ(DecodeStream(c.bytes).nError, c.code);
    }

    // With 8 bits libtiff reads a palette image without colour map as grey.
    DecodeResult grey = DecodeBytes<CTiffDecoder>(WriteTiff({withoutColorMap(8)}));
    ASSERT_EQ(grey.nError, READ_OK);
    EXPECT_EQ(grey.Pixel(1, 0)[0], 1);
}

TEST(TiffDecoder, MemoryFailuresGiveMemoryCode)
{
    // 100000 x 100000 in one strip announced by a small file: the block's size does not fit
    // in 32 bits.
    Bytes huge = WriteTiff({RgbPage()});
    uint32_t ifd = TiffFirstIfd(huge);
    for (uint16_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
    {
        size_t entry = TiffEntryOffset(huge, ifd, tag);
        ASSERT_NE(entry, std::string::npos);
        PutLE16(huge, entry + 2, TIFF_LONG); // libtiff writes small sizes as SHORT
        PutLE32(huge, entry + 8, 100000);
    }
    EXPECT_EQ(DecodeBytes<CTiffDecoder>(huge).nError, READ_ERR_MEMORY);

#ifndef _WIN32
    // The block's allocation (1), its lock (2) and the band's raster (3) refused.
    CTempFolder folder;
    std::string path = folder.Write("image.tif", WriteTiff({RgbPage()}));
    ExpectMemoryFailuresGiveTheMemoryCode<CTiffDecoder>(path, {1L, 2L, 3L});
#endif
}

TEST(TiffDecoder, RepeatedInvalidReadsLeaveNoMemoryBehind)
{
    Bytes plain = WriteTiff({RgbPage()});
    Bytes floats = WriteTiff({FloatPage(32, COMPRESSION_LZW)});
    CTempFolder folder;
    const std::vector<std::string> paths = {
        folder.Write("empty.tif", {}),
        folder.Write("no-directory.tif", WithLE32(plain, 4, 0x7FFFFFF0)),
        folder.Write("float-strip-corrupt.tif",
                     WithGarbageStrip(floats, TiffStrips(floats, TiffFirstIfd(floats)).back())),
        folder.Write("first-strip-lost.tif",
                     WithLE32(plain, TiffStrips(plain, TiffFirstIfd(plain)).front().offsetField, 0x7FFFFFF0)),
    };
    for (const std::string& path : paths)
        EXPECT_NE(DecodeFile<CTiffDecoder>(path).nError, READ_OK);
    ExpectRepeatedReadsKeepTheHeap(KelvashReadTIFF, paths);
}

TEST(TiffDecoder, ImagesTheRgbaInterfaceDoesNotConvertAreJudgedByTheirStripsAndTiles)
{
    TiffPage tiledFloats = FloatPage(32);
    tiledFloats.packed.clear();
    tiledFloats.tileWidth = 16;
    tiledFloats.tileLength = 16;
    tiledFloats.value = [](uint32_t x, uint32_t y, int s) {
        float value = static_cast<float>(Pattern(x, y, s)) / 255.0f;
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    };
    TiffPage floatsPredicted = FloatPage(32, COMPRESSION_LZW);
    floatsPredicted.predictor = PREDICTOR_FLOATINGPOINT;
    TiffPage wide = RgbPage(COMPRESSION_ADOBE_DEFLATE);
    wide.bitsPerSample = 32;
    wide.value = [](uint32_t x, uint32_t y, int s) { return Pattern(x, y, s) * 0x01010101u; };
    TiffPage mask = RgbPage();
    mask.samplesPerPixel = 1;
    mask.bitsPerSample = 1;
    mask.photometric = PHOTOMETRIC_MASK;
    mask.value = [](uint32_t x, uint32_t, int) { return x % 2; };

    struct Case
    {
        const char* name;
        TiffPage page;
    };
    const Case cases[] = {
        {"32-bit floats", FloatPage(32)},
        {"32-bit floats, LZW with the floating-point predictor", floatsPredicted},
        {"32-bit floats, deflate", FloatPage(32, COMPRESSION_ADOBE_DEFLATE)},
        {"32-bit floats, tiled", tiledFloats},
        {"64-bit floats", FloatPage(64)},
        {"64-bit floats, LZW", FloatPage(64, COMPRESSION_LZW)},
        {"32-bit unsigned integers, deflate", wide},
        {"transparency mask (photometric 4)", mask},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file = WriteTiff({c.page});
        DecodeResult result = DecodeBytes<CTiffDecoder>(file);
        ASSERT_EQ(result.nError, READ_OK);
        EXPECT_EQ(result.width, 5u);
        EXPECT_EQ(result.height, 6u);
        EXPECT_EQ(DecodeStream(file).nError, READ_OK);
        EXPECT_EQ(DecodeBytes<CTiffDecoder>(file, "image.tif", true).nError, READ_OK) << "with the strict check";

        // Damage in the image data makes the file invalid, in both modes.
        std::vector<TiffStrip> strips = TiffStrips(file, TiffFirstIfd(file));
        ASSERT_FALSE(strips.empty());
        std::vector<std::pair<std::string, Bytes>> damaged = {
            {"a strip beyond the end of the file", WithLE32(file, strips.back().offsetField, 0x7FFFFFF0)},
            {"cut inside its last strip", Truncate(TiffDirectoryFirst(file), TiffDirectoryFirst(file).size() - 3)},
        };
        if (c.page.compression != COMPRESSION_NONE)
            damaged.push_back({"a corrupt strip", WithGarbageStrip(file, strips[strips.size() / 2])});
        for (const auto& [what, bytes] : damaged)
        {
            SCOPED_TRACE(what);
            EXPECT_EQ(DecodeBytes<CTiffDecoder>(bytes).nError, READ_ERR_TIFF);
            EXPECT_EQ(DecodeStream(bytes).nError, READ_ERR_TIFF);
            EXPECT_EQ(DecodeBytes<CTiffDecoder>(bytes, "image.tif", true).nError, READ_ERR_TIFF);
        }
    }
}

#ifndef _WIN32
TEST(TiffDecoder, TheStrictCheckOnlyTurnsValidIntoIncompleteWhicheverAllocationFails)
{
    // A later page whose strip buffer is refused cannot be checked: with the strict check that is
    // READ_ERR_INCOMPLETE, never the memory code of a file that is valid without it. Found by
    // the TIFF fuzz target, whose allocation cap refused a later page's strip.
    CTempFolder folder;
    std::string path =
        folder.Write("pages.tif", WriteTiff({RgbPage(COMPRESSION_LZW), RgbPage(COMPRESSION_LZW), RgbPage()}));
    bool laterFailureSeen = false;
    for (long nth = 1; nth <= 40; ++nth)
    {
        SCOPED_TRACE("failing memory operation " + std::to_string(nth));
        int codes[2] = {};
        for (bool strict : {false, true})
        {
            CReadContract contract;
            CTiffDecoder decoder;
            decoder.m_bStrict = strict;
            uint32_t width = 0;
            uint32_t height = 0;
            CPlatformProbe::FailMemoryOperation(nth);
            HGLOBAL hImage = decoder.Read(path.c_str(), &width, &height);
            CPlatformProbe::FailMemoryOperation(0);
            if (const char* broken = contract.Finish(decoder.m_nError, hImage, width, height))
                ADD_FAILURE() << "reader contract broken: " << broken;
            codes[strict ? 1 : 0] = decoder.m_nError;
        }
        if (codes[0] == READ_OK && codes[1] != READ_OK)
        {
            laterFailureSeen = true;
            EXPECT_EQ(codes[1], READ_ERR_INCOMPLETE);
        }
        else
            EXPECT_EQ(codes[1], codes[0]);
    }
    EXPECT_TRUE(laterFailureSeen) << "no allocation of a later page failed";
}
#endif

namespace
{
// ---- conversion in bands

// A layout the RGBA interface converts through a routine of its own.
struct BandLayout
{
    const char* name;
    uint16_t photometric;
    uint16_t samples;
    uint16_t bits;
    uint16_t compression;
    uint16_t planar;
    uint32_t rowsPerStrip; // 0: tiles of 16 x 16
};

constexpr uint32_t kBandWidth = 37;  // partial tiles on the right
constexpr uint32_t kBandHeight = 45; // a partial last strip, and partial tiles at the bottom

uint32_t BandSample(uint32_t x, uint32_t y, int s, uint16_t bits)
{
    uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (static_cast<uint32_t>(s) * 977u + 13u);
    h ^= h >> 11;
    return h & ((1u << bits) - 1);
}

// Packs the samples of columns [x0, x0 + columns) of row y (samples `first` to `first + count`
// of each pixel) as the file holds them; past the image's edge the samples are 0.
void PackBandRow(const BandLayout& layout, uint32_t y, uint32_t x0, uint32_t columns, int first, int count, Bytes& out)
{
    uint32_t nibble = 0;
    bool half = false;
    for (uint32_t x = x0; x < x0 + columns; ++x)
        for (int s = first; s < first + count; ++s)
        {
            uint32_t v = x < kBandWidth && y < kBandHeight ? BandSample(x, y, s, layout.bits) : 0;
            if (layout.bits == 16)
            {
                auto wide = static_cast<uint16_t>(v);
                const auto* p = reinterpret_cast<const uint8_t*>(&wide);
                out.insert(out.end(), p, p + 2);
            }
            else if (layout.bits == 4)
            {
                nibble = half ? nibble | v : v << 4;
                if (half)
                    out.push_back(static_cast<uint8_t>(nibble));
                half = !half;
            }
            else
                out.push_back(static_cast<uint8_t>(v));
        }
    if (half)
        out.push_back(static_cast<uint8_t>(nibble));
}

// The layout's picture written by libtiff; orientation 0 writes no tag.
Bytes WriteBandPicture(const BandLayout& layout, uint16_t orientation)
{
    CTempFolder folder;
    std::string path = folder.File("band.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
    {
        ADD_FAILURE() << "libtiff did not create " << path;
        return {};
    }
    bool ycbcr = layout.photometric == PHOTOMETRIC_YCBCR;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kBandWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kBandHeight);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    if (ycbcr) // libtiff turns the RGB it is given into subsampled YCbCr (2 x 2)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    if (orientation != 0)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    if (layout.samples == 4 && layout.photometric == PHOTOMETRIC_RGB)
    {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> map(3 * (size_t{1} << layout.bits));
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint16_t>(i * 7919u);
    if (layout.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + map.size() / 3, map.data() + map.size() / 3 * 2);
    bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    int planes = separate ? layout.samples : 1;
    int perPlane = separate ? 1 : layout.samples;
    bool written = true;
    if (layout.rowsPerStrip != 0)
    {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < kBandHeight; ++y)
            {
                Bytes row;
                PackBandRow(layout, y, 0, kBandWidth, plane * perPlane, perPlane, row);
                written = written && TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane)) == 1;
            }
    }
    else
    {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t ty = 0; ty < kBandHeight; ty += 16)
                for (uint32_t tx = 0; tx < kBandWidth; tx += 16)
                {
                    Bytes tile;
                    for (uint32_t y = ty; y < ty + 16; ++y)
                        PackBandRow(layout, y, tx, 16, plane * perPlane, perPlane, tile);
                    written = written && TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<uint16_t>(plane)) > 0;
                }
    }
    written = written && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    EXPECT_TRUE(written) << "libtiff refused the picture";
    return ReadFileBytes(path);
}

// The first image converted whole by libtiff itself, top row first, as red, green, blue: what
// the decoder's block must hold. Without stopping at damage, as the decoder without the strict
// check converts; the code is libtiff's (1 converted).
int ConvertWhole(const std::string& path, Bytes& pixels)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return 0;
    std::vector<uint32_t> raster(size_t{kBandWidth} * kBandHeight);
    int converted = TIFFReadRGBAImageOriented(tiff, kBandWidth, kBandHeight, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tiff);
    pixels.clear();
    for (uint32_t value : raster)
        pixels.insert(pixels.end(), {Byte(TIFFGetR(value)), Byte(TIFFGetG(value)), Byte(TIFFGetB(value))});
    return converted;
}

DecodeResult DecodeInBands(const std::string& path, uint32_t bandRows, bool strict)
{
    CReadContract contract;
    CTiffDecoder decoder;
    decoder.m_nBandRows = bandRows;
    decoder.m_bStrict = strict;
    DecodeResult result;
    HGLOBAL hImage = decoder.Read(path.c_str(), &result.width, &result.height);
    result.nError = decoder.m_nError;
    if (const char* broken =
            contract.Finish(result.nError, hImage, result.width, result.height, nullptr, &result.pixels))
        ADD_FAILURE() << "reader contract broken: " << broken;
    return result;
}

const BandLayout kBandLayouts[] = {
    {"RGB in strips of 4 rows, LZW", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 4},
    {"RGB in tiles", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0},
    {"RGBA in separate planes, strips of 3 rows", PHOTOMETRIC_RGB, 4, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 3},
    {"RGB in separate planes, tiles", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_PACKBITS, PLANARCONFIG_SEPARATE, 0},
    {"YCbCr 2 x 2 in JPEG strips of 16 rows", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 16},
    {"4-bit palette, one row a strip", PHOTOMETRIC_PALETTE, 1, 4, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 1},
    {"16-bit grey in tiles", PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0},
    {"CMYK in strips of 5 rows", PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 5},
};
} // namespace

TEST(TiffDecoder, ConvertsInBandsAsLibtiffConvertsTheWholeImage)
{
    // Every orientation, each layout's own conversion routine, bands of one strip (or row of
    // tiles), of several, and the decoder's own choice (one band for so small a picture).
    CTempFolder folder;
    for (const BandLayout& layout : kBandLayouts)
        for (uint16_t orientation = 0; orientation <= 8; ++orientation)
        {
            SCOPED_TRACE(std::string(layout.name) + ", orientation " + std::to_string(orientation));
            std::string path = folder.Write("band.tif", WriteBandPicture(layout, orientation));
            Bytes whole;
            ASSERT_EQ(ConvertWhole(path, whole), 1);
            for (uint32_t bandRows : {1u, 7u, 0u})
                for (bool strict : {false, true})
                {
                    SCOPED_TRACE("bands of " + std::to_string(bandRows) + (strict ? ", strict" : ""));
                    DecodeResult result = DecodeInBands(path, bandRows, strict);
                    ASSERT_EQ(result.nError, READ_OK);
                    EXPECT_EQ(result.width, kBandWidth);
                    EXPECT_EQ(result.height, kBandHeight);
                    EXPECT_TRUE(result.pixels == whole) << "the block differs from the whole conversion";
                }
        }
}

TEST(TiffDecoder, DamageFoundInABandGivesTheResultOfTheWholeConversion)
{
    // A whole conversion that does not stop keeps the previous strip's bytes in libtiff's strip
    // buffer where a strip fails, and fails outright only when the image's first
    // strip cannot be read; a band starts with a buffer of its own. Damage anywhere but in the
    // first band must still give the whole conversion's code and pixels.
    const BandLayout& layout = kBandLayouts[0];
    Bytes good = WriteBandPicture(layout, 0);
    std::vector<TiffStrip> strips = TiffStrips(good, TiffFirstIfd(good));
    ASSERT_EQ(strips.size(), 12u);

    struct Case
    {
        const char* name;
        Bytes bytes;
        int strict; // the code with the strict check
    };
    const Case cases[] = {
        {"a corrupt strip that starts a band", WithGarbageStrip(good, strips[4]), READ_ERR_INCOMPLETE},
        {"a corrupt strip inside a band", WithGarbageStrip(good, strips[5]), READ_ERR_INCOMPLETE},
        {"the strip that starts a band beyond the end of the file", WithLE32(good, strips[4].offsetField, 0x7FFFFFF0),
         READ_ERR_INCOMPLETE},
        {"the first strip beyond the end of the file", WithLE32(good, strips[0].offsetField, 0x7FFFFFF0),
         READ_ERR_TIFF},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Write("damaged.tif", c.bytes);
        Bytes whole;
        bool converted = ConvertWhole(path, whole) == 1;
        for (uint32_t bandRows : {4u, 0u})
        {
            SCOPED_TRACE("bands of " + std::to_string(bandRows));
            DecodeResult result = DecodeInBands(path, bandRows, false);
            ASSERT_EQ(result.nError, converted ? READ_OK : READ_ERR_TIFF);
            EXPECT_TRUE(result.pixels == (converted ? whole : Bytes{}))
                << "the block differs from the whole conversion";
            EXPECT_EQ(DecodeInBands(path, bandRows, true).nError, c.strict);
        }
    }
}
