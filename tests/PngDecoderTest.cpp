// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG decoder: every colour type and bit depth into 8-bit RGB, compositing onto black or the
// file's background, the gamma rule, which damage libpng raises an error for (invalid) and which
// it only warns about (valid), and what a read leaves behind.
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/PngDecoder.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// Images are described by a sample function per position and channel, written as PNG bytes by
// WritePng and decoded again; the expected colours come from the same sample functions, so file
// and expectation agree by construction. The damage tests start from a good file, find chunks by
// their offsets and change or cut bytes there. Where a change has to get past the CRC check to
// reach the rule under test, the chunk's CRC is recomputed afterwards.
uint8_t Byte(uint32_t value)
{
    return static_cast<uint8_t>(value);
}

// A colour per position: the three channels differ from each other, from row to row and from
// column to column.
uint32_t Pattern(uint32_t x, uint32_t y, int channel)
{
    // At (0, 0) the channels are 7, 98 and 189; the next column adds 53 and the next row 29,
    // wrapping at 256, so swapped channels, rows or columns show up as wrong colours.
    return (x * 53 + y * 29 + static_cast<uint32_t>(channel) * 91 + 7) & 0xFF;
}

// Six entries bound every palette image here: PaletteImage copies the first ones and PaletteColour
// indexes the array without a check.
const png_color kPalette[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 10}, {12, 34, 56}, {200, 100, 0}};

Rgb PaletteColour(uint32_t index)
{
    return Rgb{kPalette[index].red, kPalette[index].green, kPalette[index].blue};
}

// The number of entries must be 1 to 6 and must also fit the bit depth: at most 2 for 1 bit and 4
// for 2 bits.
PngImage PaletteImage(int bitDepth, uint32_t entries)
{
    PngImage image;
    image.width = 9;
    image.height = 5;
    image.colorType = PNG_COLOR_TYPE_PALETTE;
    image.bitDepth = bitDepth;
    image.palette.assign(kPalette, kPalette + entries);
    // The modulo keeps each index inside the palette. With 6 entries row 0 runs 0 to 5 and starts
    // again at 0, and row 1 begins at 2.
    image.sample = [entries](uint32_t x, uint32_t y, int) { return (x + 2 * y) % entries; };
    return image;
}

PngImage GreyImage(int bitDepth, bool alpha = false)
{
    PngImage image;
    image.width = 9;
    image.height = 5;
    image.colorType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    image.bitDepth = bitDepth;
    // One more than the largest sample of this depth: 2 for 1 bit, 65536 for 16 bits. The modulo
    // below therefore keeps samples in range, and levels - 1 is full opacity.
    uint32_t levels = 1u << bitDepth;
    image.sample = [levels](uint32_t x, uint32_t y, int channel) {
        return channel == 1 ? levels - 1 : (x * 3 + y * 5) % levels; // opaque alpha
    };
    return image;
}

// The 8-bit grey that a sample of the bit depth reads as: scaled up, or its high byte.
uint8_t GreyOf(uint32_t sample, int bitDepth)
{
    if (bitDepth == 16)
        return Byte(sample >> 8);
    // The division is exact for depths 1, 2, 4 and 8, as 255 is a multiple of 1, 3, 15 and 255: a
    // 2-bit 2 gives 170, a 4-bit 5 gives 85, and an 8-bit sample stays as it is.
    return Byte(sample * 255 / ((1u << bitDepth) - 1));
}

// A 32 x 32 RGB image that barely compresses, written in IDAT chunks of 256 bytes.
PngImage ManyIdatImage()
{
    PngImage image;
    image.width = 32;
    image.height = 32;
    image.sample = [](uint32_t x, uint32_t y, int channel) {
        // Unsigned arithmetic wraps here by design; the mixed bits leave the compressor little to
        // exploit, so the data is long enough to fill more than one chunk.
        uint32_t h = x * 2654435761u ^ y * 40503u ^ static_cast<uint32_t>(channel) * 977u;
        return (h ^ h >> 13) & 0xFF;
    };
    image.idatBytes = 256;
    // Text on both sides of the image data lets the damage test spoil an ancillary chunk before
    // the pixels are read and one after.
    image.textBeforeImage = "written before the image data";
    image.textAfterImage = "written after the image data";
    return image;
}

// Takes the file by value, so the caller's good copy stays usable for the next case. The XOR with
// a non-zero value is certain to change the CRC byte, whatever it was.
Bytes WithBadCrc(Bytes png, const PngChunk& chunk)
{
    png.at(chunk.CrcOffset()) ^= 0x55;
    return png;
}
} // namespace

TEST(PngDecoder, DecodesEveryColourTypeAndBitDepthToRgb)
{
    PngImage rgb16;
    rgb16.bitDepth = 16;
    // The low byte varies too, but only the high byte is expected back: at (1, 0) the red sample
    // is 60 << 8 | 77, that is 15437, and must decode to 60.
    rgb16.sample = [](uint32_t x, uint32_t y, int c) { return Pattern(x, y, c) << 8 | ((x * 77) & 0xFF); };
    PngImage rgba8;
    rgba8.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba8.sample = [](uint32_t x, uint32_t y, int c) { return c == 3 ? 255 : Pattern(x, y, c); };
    PngImage rgba16 = rgb16;
    rgba16.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba16.sample = [](uint32_t x, uint32_t y, int c) { return c == 3 ? 0xFFFF : Pattern(x, y, c) << 8 | 0x7F; };
    PngImage rgb8;
    rgb8.width = 9;
    rgb8.height = 7;
    rgb8.sample = Pattern;
    PngImage rgb8Interlaced = rgb8;
    // Interlacing changes only the order in which pixels are stored, so the expectation is the
    // same as for the plain image.
    rgb8Interlaced.interlaced = true;
    PngImage palette1Interlaced = PaletteImage(1, 2);
    palette1Interlaced.interlaced = true;
    PngImage grey16Interlaced = GreyImage(16);
    grey16Interlaced.interlaced = true;

    auto rgbPattern = [](uint32_t x, uint32_t y) {
        return Rgb{Byte(Pattern(x, y, 0)), Byte(Pattern(x, y, 1)), Byte(Pattern(x, y, 2))};
    };
    auto paletteOf = [](const PngImage& image) {
        // The image is captured by value because the returned function outlives the argument,
        // which is a temporary in most of the cases below.
        return [image](uint32_t x, uint32_t y) { return PaletteColour(image.sample(x, y, 0)); };
    };
    auto greyOf = [](const PngImage& image) {
        return [image](uint32_t x, uint32_t y) {
            uint8_t g = GreyOf(image.sample(x, y, 0), image.bitDepth);
            return Rgb{g, g, g};
        };
    };

    struct Case
    {
        const char* name;
        PngImage image;
        std::function<Rgb(uint32_t, uint32_t)> expected;
    };
    // The opaque grey and alpha cases reuse the expectation of plain grey, since GreyImage
    // computes channel 0 alike with and without alpha.
    const Case cases[] = {
        {"RGB 8", rgb8, rgbPattern},
        {"RGB 16: the high bytes", rgb16, rgbPattern},
        {"RGBA 8, opaque", rgba8, rgbPattern},
        {"RGBA 16, opaque", rgba16, rgbPattern},
        {"palette 8", PaletteImage(8, 6), paletteOf(PaletteImage(8, 6))},
        {"palette 4", PaletteImage(4, 5), paletteOf(PaletteImage(4, 5))},
        {"palette 2", PaletteImage(2, 3), paletteOf(PaletteImage(2, 3))},
        {"palette 1", PaletteImage(1, 2), paletteOf(PaletteImage(1, 2))},
        {"grey 1", GreyImage(1), greyOf(GreyImage(1))},
        {"grey 2", GreyImage(2), greyOf(GreyImage(2))},
        {"grey 4", GreyImage(4), greyOf(GreyImage(4))},
        {"grey 8", GreyImage(8), greyOf(GreyImage(8))},
        {"grey 16", GreyImage(16), greyOf(GreyImage(16))},
        {"grey and alpha 8, opaque", GreyImage(8, true), greyOf(GreyImage(8))},
        {"grey and alpha 16, opaque", GreyImage(16, true), greyOf(GreyImage(16))},
        {"interlaced RGB 8", rgb8Interlaced, rgbPattern},
        {"interlaced palette 1", palette1Interlaced, paletteOf(palette1Interlaced)},
        {"interlaced grey 16", grey16Interlaced, greyOf(grey16Interlaced)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CPngDecoder>(WritePng(c.image));
        ASSERT_EQ(result.nError, READ_OK);
        // Images with alpha go through libpng's 16-bit compositing tables, which may round the
        // high byte down by one.
        bool alpha16 = c.image.bitDepth == 16 && (c.image.colorType & PNG_COLOR_MASK_ALPHA) != 0;
        ExpectPixels(result, c.image.width, c.image.height, c.expected, alpha16 ? 1 : 0);
    }
}

TEST(PngDecoder, CompositesTransparencyOntoBlackOrTheFilesBackground)
{
    // Alpha 0, 255 and 128 across each row.
    const uint32_t alphas[] = {0, 255, 128};
    PngImage rgba;
    rgba.width = 3;
    rgba.height = 2;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    const Rgb colour = {200, 100, 50};
    // The lambda refers to the local arrays, so the images that hold it must not outlive this
    // test. Alpha is looked up by column, which ties the width to the 3 entries of alphas.
    rgba.sample = [&](uint32_t x, uint32_t, int c) { return c == 3 ? alphas[x] : colour[static_cast<size_t>(c)]; };
    // Transparent pixels are the background, opaque ones their own colour; half-transparent
    // ones lie in between (libpng blends in linear light, so not half way).
    auto expectOver = [&](const DecodeResult& result, const Rgb& background) {
        // A failed ASSERT leaves only this lambda: the pixel checks are skipped, but the test goes
        // on with the next image.
        ASSERT_EQ(result.nError, READ_OK);
        for (uint32_t y = 0; y < 2; ++y)
            for (size_t c = 0; c < 3; ++c)
            {
                EXPECT_EQ(result.Pixel(0, y)[c], background[c]);
                EXPECT_EQ(result.Pixel(1, y)[c], colour[c]);
                uint8_t half = result.Pixel(2, y)[c];
                // Strictly between works only if colour and background differ in every channel, as
                // 200, 100, 50 do from both backgrounds used; an equal channel could never pass.
                EXPECT_GT(half, std::min(colour[c], background[c]));
                EXPECT_LT(half, std::max(colour[c], background[c]));
            }
    };
    expectOver(DecodeBytes<CPngDecoder>(WritePng(rgba)), {0, 0, 0});

    PngImage withBackground = rgba;
    png_color_16 background = {};
    background.red = 10;
    background.green = 220;
    background.blue = 30;
    withBackground.background = background;
    expectOver(DecodeBytes<CPngDecoder>(WritePng(withBackground)), {10, 220, 30});

    // Grey with alpha onto its grey background; a palette's transparent entry onto black, or
    // onto the palette colour that bKGD names.
    PngImage greyAlpha = GreyImage(8, true);
    // Even columns are fully transparent and odd ones opaque, so the result alternates between the
    // background's 77 and the image's own 180.
    greyAlpha.sample = [](uint32_t x, uint32_t, int c) { return c == 1 ? (x % 2 == 0 ? 0u : 255u) : 180u; };
    png_color_16 greyBackground = {};
    greyBackground.gray = 77;
    greyAlpha.background = greyBackground;
    DecodeResult grey = DecodeBytes<CPngDecoder>(WritePng(greyAlpha));
    ASSERT_EQ(grey.nError, READ_OK);
    ExpectPixels(grey, 9, 5, [](uint32_t x, uint32_t) { return x % 2 == 0 ? Rgb{77, 77, 77} : Rgb{180, 180, 180}; });

    PngImage palette = PaletteImage(8, 6);
    palette.paletteAlpha = {0}; // entry 0 fully transparent, the rest opaque
    auto paletteOver = [&](const Rgb& background) {
        // The background is copied because the argument may be a temporary that is gone when the
        // function runs; the palette image is only referred to and lives to the end of the test.
        return [&, background](uint32_t x, uint32_t y) {
            uint32_t index = palette.sample(x, y, 0);
            return index == 0 ? background : PaletteColour(index);
        };
    };
    DecodeResult paletteOnBlack = DecodeBytes<CPngDecoder>(WritePng(palette));
    ASSERT_EQ(paletteOnBlack.nError, READ_OK);
    ExpectPixels(paletteOnBlack, 9, 5, paletteOver({0, 0, 0}));
    png_color_16 entry3 = {};
    // In a palette image bKGD holds an index, not a colour; entry 3 is 250, 250, 10.
    entry3.index = 3;
    palette.background = entry3;
    DecodeResult paletteOnEntry3 = DecodeBytes<CPngDecoder>(WritePng(palette));
    ASSERT_EQ(paletteOnEntry3.nError, READ_OK);
    ExpectPixels(paletteOnEntry3, 9, 5, paletteOver(PaletteColour(3)));
}

TEST(PngDecoder, GammaIsCorrectedForAScreenGammaOf2Point9)
{
    PngImage grey = GreyImage(8);
    // These samples reach from 0 to 255 (at x = 5, y = 2), so the curve is checked over its whole
    // range, including both ends, which no exponent moves.
    grey.sample = [](uint32_t x, uint32_t y, int) { return (x * 31 + y * 50) % 256; };
    struct Case
    {
        const char* name;
        std::optional<double> fileGamma;
        double exponent; // output = 255 (input / 255) ^ exponent
    };
    // The exponent is 1 / (file gamma * 2.9). PNG stores gamma in units of 1/100000, so 1/2.2 is
    // read back as 0.45455 and gives about 0.759: a sample of 31 becomes 52. With gAMA 1 the same
    // sample becomes 123.
    const Case cases[] = {
        {"no gAMA: no change", std::nullopt, 1.0},
        {"gAMA 1/2.9: no change", 1 / 2.9, 1.0},
        {"gAMA 1/2.2", 1 / 2.2, 1 / (0.45455 * 2.9)},
        {"gAMA 1", 1.0, 1 / 2.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        grey.gamma = c.fileGamma;
        DecodeResult result = DecodeBytes<CPngDecoder>(WritePng(grey));
        ASSERT_EQ(result.nError, READ_OK);
        // The final argument allows a difference of one level, since rounding in libpng's gamma
        // arithmetic need not match this floating-point result exactly.
        ExpectPixels(
            result, grey.width, grey.height,
            [&](uint32_t x, uint32_t y) {
                double in = grey.sample(x, y, 0) / 255.0;
                auto g = static_cast<uint8_t>(std::lround(255 * std::pow(in, c.exponent)));
                return Rgb{g, g, g};
            },
            1);
    }
}

TEST(PngDecoder, DamageIsInvalidExactlyWhenLibpngRaisesAnError)
{
    Bytes good = WritePng(ManyIdatImage());
    std::vector<PngChunk> chunks = PngChunks(good);
    PngChunk firstIdat = FindPngChunk(good, "IDAT");
    PngChunk lastIdat = FindPngChunk(good, "IDAT", true);
    ASSERT_LT(firstIdat.offset, lastIdat.offset) << "the fixture has several IDAT chunks";
    PngChunk textBefore = FindPngChunk(good, "tEXt");
    PngChunk textAfter = FindPngChunk(good, "tEXt", true);
    ASSERT_LT(textBefore.offset, firstIdat.offset);
    ASSERT_GT(textAfter.offset, lastIdat.offset);
    PngChunk iend = FindPngChunk(good, "IEND");
    // IEND has to be the last thing in the file, or the cases that cut at it or append after it
    // would not test what their names say.
    ASSERT_EQ(iend.End(), good.size());

    Bytes afterIend = good;
    afterIend.insert(afterIend.end(), 100, 0xAB);
    Bytes badData = good; // a byte of compressed data changed under a correct CRC
    // Byte 100 lies well past the two-byte zlib header, so the change hits the deflate data
    // itself. Without the corrected CRC below, the CRC check would refuse the file first and the
    // case would repeat the bad-CRC one.
    badData.at(firstIdat.DataOffset() + 100) ^= 0x40;
    FixPngCrc(badData, firstIdat);
    Bytes badSignature = good;
    badSignature[1] = 'X';
    Bytes noPalette = WritePng(PaletteImage(8, 6));
    PngChunk plte = FindPngChunk(noPalette, "PLTE");
    // A chunk starts with a 4-byte length, so offset + 4 is the first letter of its type. Lower
    // case there marks the chunk as ancillary, and libpng skips unknown ones; the CRC covers the
    // type and must follow the change.
    noPalette.at(plte.offset + 4) = 'p'; // now an unknown ancillary chunk "pLTE"
    FixPngCrc(noPalette, plte);
    std::string text = "This is not an image.\n";

    // The dividing line is whether the chunk is critical: a bad CRC in tEXt costs only the text,
    // while one in IHDR, IDAT or IEND ends the read. A missing IEND is refused although all the
    // pixels came before it.
    const CodeCase cases[] = {
        {"good", good, READ_OK},
        {"bytes after IEND", afterIend, READ_OK},
        {"bad CRC in a tEXt chunk before the image data", WithBadCrc(good, textBefore), READ_OK},
        {"bad CRC in a tEXt chunk after the image data", WithBadCrc(good, textAfter), READ_OK},
        {"no IEND", Truncate(good, iend.offset), READ_ERR_PNG},
        {"IEND cut short", Truncate(good, iend.offset + 6), READ_ERR_PNG},
        {"bad CRC in IEND", WithBadCrc(good, iend), READ_ERR_PNG},
        {"cut inside the first IDAT", Truncate(good, firstIdat.DataOffset() + 10), READ_ERR_PNG},
        {"cut inside the last IDAT", Truncate(good, lastIdat.DataOffset() + lastIdat.length / 2), READ_ERR_PNG},
        {"cut right after the last IDAT's data", Truncate(good, lastIdat.CrcOffset()), READ_ERR_PNG},
        {"bad CRC in the first IDAT", WithBadCrc(good, firstIdat), READ_ERR_PNG},
        {"bad CRC in the last IDAT", WithBadCrc(good, lastIdat), READ_ERR_PNG},
        {"bad CRC in IHDR", WithBadCrc(good, chunks.front()), READ_ERR_PNG},
        {"corrupt compressed data", badData, READ_ERR_PNG},
        {"palette image without PLTE", noPalette, READ_ERR_PNG},
        {"signature damaged", badSignature, READ_ERR_PNG},
        {"signature only", Truncate(good, 8), READ_ERR_PNG},
        {"empty file", {}, READ_ERR_PNG},
        {"text file", Bytes(text.begin(), text.end()), READ_ERR_PNG},
        {"JPEG file",
         WriteJpeg(JpegKind::Baseline, 8, 8,
                   [](uint32_t, uint32_t) {
                       return Rgb{1, 2, 3};
                   }),
         READ_ERR_PNG},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CPngDecoder>(c.bytes, "image.png");
        EXPECT_EQ(result.nError, c.code);
    }
}

TEST(PngDecoder, HugeOrEmptyImagesAreRefused)
{
    // 1,000,000 x 1,000,000 (libpng's own width and height limit) from a tiny file: libpng
    // accepts the header, the block's size does not fit in 32 bits.
    Bytes huge = WritePng(GreyImage(8));
    PngChunk ihdr = PngChunks(huge).front();
    // Writes both sizes big-endian at the start of IHDR's data, width first: 1000000 is stored as
    // 00 0F 42 40. The offsets found in one file hold for its copies, since no length changes. The
    // CRC must be renewed, or the header would be refused before its sizes counted.
    auto setSize = [&](Bytes& png, uint32_t width, uint32_t height) {
        for (size_t i = 0; i < 4; ++i)
        {
            png.at(ihdr.DataOffset() + i) = Byte(width >> (24 - 8 * i));
            png.at(ihdr.DataOffset() + 4 + i) = Byte(height >> (24 - 8 * i));
        }
        FixPngCrc(png, ihdr);
    };
    // That is 10^12 pixels, far above 4294967295 even at one byte each. The header itself is
    // valid, hence the memory code and not the PNG one.
    setSize(huge, 1000000, 1000000);
    EXPECT_EQ(DecodeBytes<CPngDecoder>(huge).nError, READ_ERR_MEMORY);

    Bytes tooWide = huge;
    // One above the limit in width, with a height of 1 so that the block's size cannot be the
    // reason for the refusal.
    setSize(tooWide, 1000001, 1);
    EXPECT_EQ(DecodeBytes<CPngDecoder>(tooWide).nError, READ_ERR_PNG) << "beyond libpng's limit";
    Bytes empty = huge;
    setSize(empty, 0, 5);
    EXPECT_EQ(DecodeBytes<CPngDecoder>(empty).nError, READ_ERR_PNG) << "libpng refuses a width of 0";

#ifndef _WIN32
    // The block's allocation (1), its lock (2) and the row-pointer array (3) refused.
    CTempFolder folder;
    // The image is a valid one, so the failure that follows comes from the refused memory
    // operation.
    std::string path = folder.Write("image.png", WritePng(ManyIdatImage()));
    ExpectMemoryFailuresGiveTheMemoryCode<CPngDecoder>(path, {1L, 2L, 3L});
#endif
}

TEST(PngDecoder, RepeatedInvalidReadsLeaveNoMemoryBehind)
{
    Bytes good = WritePng(ManyIdatImage());
    PngChunk lastIdat = FindPngChunk(good, "IDAT", true);
    CTempFolder folder;
    // The files stop the reader at different stages: before any signature, in the header, in the
    // middle of the image data, and after the last row while it looks for IEND. Each stage has
    // different memory to give back.
    const std::vector<std::string> paths = {
        folder.Write("empty.png", {}),
        folder.Write("bad-ihdr.png", WithBadCrc(good, PngChunks(good).front())),
        folder.Write("cut-in-idat.png", Truncate(good, lastIdat.DataOffset() + 10)),
        folder.Write("no-iend.png", Truncate(good, FindPngChunk(good, "IEND").offset)),
    };
    // Confirms first that every file is really refused, so that the repeated reads below do go
    // through the error paths.
    for (const std::string& path : paths)
        EXPECT_NE(DecodeFile<CPngDecoder>(path).nError, READ_OK);
    ExpectRepeatedReadsKeepTheHeap(KelvashReadPNG, paths);
}
