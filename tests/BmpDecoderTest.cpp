// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP decoder: what it accepts and refuses, with which code, and the pixels it produces.
#include "kit/BmpBuilder.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/BmpDecoder.h"
#include "validation/decoders/ByteReader.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/PngDecoder.h"

namespace
{
// Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7, so Rgb24(10, 100, 201) is
// 0x0A64C9. Stored little-endian, that gives the blue, green, red byte order of a 24-bit row.
uint32_t Rgb24(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// The channels are compared one by one with EXPECT, so one wrong pixel reports all its bad
// channels and the test goes on. The pointer is used unchecked: callers first ASSERT that decoding
// gave READ_OK.
void ExpectPixel(const DecodeResult& result, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t* p = result.Pixel(x, y);
    EXPECT_EQ(p[0], r) << "red of (" << x << "," << y << ")";
    EXPECT_EQ(p[1], g) << "green of (" << x << "," << y << ")";
    EXPECT_EQ(p[2], b) << "blue of (" << x << "," << y << ")";
}

// 2 x 2, 24 bits: rows of 6 bytes padded to 8; pixel (x, y) = (10x + y, 100 + y, 200 + x).
BmpBuilder TwoByTwo()
{
    // Returned as a builder rather than as bytes, so that a caller can still add to it, as the
    // Gap(10) variant does.
    return BmpBuilder().Bits(24).Size(2, 2).Pixels([](int32_t x, int32_t y) {
        return Rgb24(static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(100 + y), static_cast<uint8_t>(200 + x));
    });
}
} // namespace

// The pixel function counts y from the top, as the decoded result does, while the file stores the
// bottom row first. Red and green change with y, so rows left in file order would show up in both.
TEST(BmpDecoder, DecodesTwentyFourBitsTopRowFirst)
{
    Bytes file = TwoByTwo().Build();
    // Two padded rows of 8 bytes and no colour table. This checks the builder before the decoder
    // is judged by its output.
    ASSERT_EQ(file.size(), kBmpHeadersBytes + 16u);
    DecodeResult result = DecodeBytes<CBmpDecoder>(file);
    ASSERT_EQ(result.nError, READ_OK);
    EXPECT_EQ(result.width, 2u);
    EXPECT_EQ(result.height, 2u);
    ExpectPixel(result, 0, 0, 0, 100, 200); // the file's second row
    ExpectPixel(result, 1, 0, 10, 100, 201);
    ExpectPixel(result, 0, 1, 1, 101, 200);
    ExpectPixel(result, 1, 1, 11, 101, 201);

    // Ten bytes of filler before the pixels, reached through bfOffBits, give the same image.
    DecodeResult gapped = DecodeBytes<CBmpDecoder>(TwoByTwo().Gap(10).Build());
    ASSERT_EQ(gapped.nError, READ_OK);
    // Compares the whole buffer with the image checked above, so the single pixels need no second
    // check.
    EXPECT_EQ(gapped.pixels, result.pixels);

    // Bytes after the last row are never read.
    Bytes longer = file;
    longer.insert(longer.end(), 100, 0x55);
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(longer).pixels, result.pixels);
}

// The pixels are indexes (x + 2y) modulo the number of entries, so they stay inside the table, the
// short one included. Rows of 9 x 1, 5 x 4 and 3 x 8 bits take 2, 3 and 3 bytes, so each case also
// has row padding to skip.
TEST(BmpDecoder, DecodesPackedPixelsThroughTheColourTable)
{
    struct Case
    {
        const char* name;
        uint16_t bits;
        int32_t width;
        // 0 stands for a full table of 2^bits entries, as in the file format.
        uint32_t clrUsed;
        // Four bytes per entry: 2 entries give 8, 16 give 64, 256 give 1024, and the short table
        // of 20 gives 80.
        size_t tableBytes;
    };
    const Case cases[] = {
        {"1 bit, 9 wide: 2 pixel bytes + 2 padding per row", 1, 9, 0, 8},
        {"4 bits, odd width", 4, 5, 0, 64},
        {"8 bits, full table", 8, 3, 0, 1024},
        {"8 bits, short table", 8, 3, 20, 80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t entries = c.clrUsed != 0 ? c.clrUsed : 1u << c.bits;
        BmpBuilder builder =
            BmpBuilder().Bits(c.bits).Size(c.width, 3).ClrUsed(c.clrUsed).Pixels([&](int32_t x, int32_t y) {
                return static_cast<uint32_t>(x + 2 * y) % entries;
            });
        Bytes file = builder.Build();
        // The pixels must start right behind the table. If the builder wrote a full table for the
        // short case, the offset would differ here before any colour is compared.
        EXPECT_EQ(LoadLE32(file.data(), kBmpOffOffBits), kBmpHeadersBytes + c.tableBytes);
        DecodeResult result = DecodeBytes<CBmpDecoder>(file);
        ASSERT_EQ(result.nError, READ_OK);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < static_cast<uint32_t>(c.width); ++x)
            {
                uint8_t rgb[3];
                BmpBuilder::EntryColour((x + 2 * y) % entries, rgb);
                ExpectPixel(result, x, y, rgb[0], rgb[1], rgb[2]);
            }
        // One byte short of the table announced.
        EXPECT_EQ(DecodeBytes<CBmpDecoder>(Truncate(file, kBmpHeadersBytes + c.tableBytes - 1)).nError, READ_ERR_READ);
    }
}

// An index without an entry is not treated as damage: the read succeeds and that pixel alone is
// black. Index 1, the last entry there is, still gets its colour, which tests both sides of the
// table's end.
TEST(BmpDecoder, IndexesPastTheTableAreBlack)
{
    // Two entries announced for 8 bits; index 200 has no entry.
    Bytes file = BmpBuilder()
                     .Bits(8)
                     .Size(2, 1)
                     .ClrUsed(2)
                     .Pixels([](int32_t x, int32_t) { return x == 0 ? 1u : 200u; })
                     .Build();
    DecodeResult result = DecodeBytes<CBmpDecoder>(file);
    ASSERT_EQ(result.nError, READ_OK);
    uint8_t rgb[3];
    BmpBuilder::EntryColour(1, rgb);
    ExpectPixel(result, 0, 0, rgb[0], rgb[1], rgb[2]);
    ExpectPixel(result, 1, 0, 0, 0, 0);
}

// Plain 16-bit pixels hold 5 bits per channel. A channel of 0 is expected as 7 and one of 31 as
// 255, which fits v * 8 + 7. This differs from the bit field cases further down, whose scaling
// keeps 0 at 0, so the two expectations must not be merged.
TEST(BmpDecoder, DecodesSixteenBitsIgnoringBitFifteen)
{
    // The first two words differ in bit 15 alone, and so do the next two; each pair must decode
    // alike. 0x7C00 sets just the red bits 10 to 14, 0x03E0 just the green bits 5 to 9, which
    // would reveal swapped channels.
    const uint32_t words[] = {0x7FFF, 0xFFFF, 0x0000, 0x8000, 0x7C00, 0x03E0};
    Bytes file = BmpBuilder().Bits(16).Size(6, 1).Pixels([&](int32_t x, int32_t) { return words[x]; }).Build();
    ASSERT_EQ(LoadLE32(file.data(), kBmpOffOffBits), kBmpHeadersBytes) << "no colour table for 16 bits";
    DecodeResult result = DecodeBytes<CBmpDecoder>(file);
    ASSERT_EQ(result.nError, READ_OK);
    ExpectPixel(result, 0, 0, 255, 255, 255);
    ExpectPixel(result, 1, 0, 255, 255, 255);
    ExpectPixel(result, 2, 0, 7, 7, 7);
    ExpectPixel(result, 3, 0, 7, 7, 7);
    ExpectPixel(result, 4, 0, 255, 7, 7);
    ExpectPixel(result, 5, 0, 7, 255, 7);
}

// Each case but the empty one starts from the same good file and damages it, so the code returned
// can be traced to that change.
TEST(BmpDecoder, RefusesWithTheCodeOfEachRule)
{
    Bytes good = TwoByTwo().Build();
    // Works on a copy, so the edits do not add up. `wide` must be false for the bit count: it is a
    // 2-byte field, and a 4-byte write would also overwrite the first half of the compression
    // field behind it.
    auto edit = [&](size_t offset, uint32_t value, bool wide = true) {
        Bytes bytes = good;
        if (wide)
            PutLE32(bytes, offset, value);
        else
            PutLE16(bytes, offset, value);
        return bytes;
    };
    Bytes ba = good;
    ba[1] = 'A';
    Bytes unknown24 = edit(kBmpOffCompression, 11); // BI_CMYK, which the decoder does not know
    PutLE16(unknown24, kBmpOffBitCount, 24);
    Bytes unknown64 = unknown24;
    // Two faults in one file. A bit count of 64 alone gives READ_ERR_BMP_FORMAT in the list below,
    // so the compression code expected here fixes the order in which the two are judged.
    PutLE16(unknown64, kBmpOffBitCount, 64);

    // Similar faults get different codes. A pixel offset of 2^31 does not fit a signed 32-bit
    // number and is a format error, while 5000 is a possible offset that merely lies past the end
    // of this small file, a read error. A width of 0 is reported as a memory error but a width of
    // -2 as a format error. The last row's padding counts as part of the file: losing one byte of
    // it is a read error although no colour is missing.
    const CodeCase cases[] = {
        {"empty file", {}, READ_ERR_READ},
        {"10-byte file", Truncate(good, 10), READ_ERR_READ},
        {"file header only", Truncate(good, 14), READ_ERR_READ},
        {"info header cut", Truncate(good, 53), READ_ERR_READ},
        {"signature BA", ba, READ_ERR_BMP_FORMAT},
        {"unknown compression", unknown24, READ_ERR_BMP_COMPRESSED},
        {"unknown compression, 64 bits: compression wins", unknown64, READ_ERR_BMP_COMPRESSED},
        {"compression 7", edit(kBmpOffCompression, 7), READ_ERR_BMP_COMPRESSED},
        {"64 bits", edit(kBmpOffBitCount, 64, false), READ_ERR_BMP_FORMAT},
        {"0 bits", edit(kBmpOffBitCount, 0, false), READ_ERR_BMP_FORMAT},
        {"2 bits", edit(kBmpOffBitCount, 2, false), READ_ERR_BMP_FORMAT},
        {"bit count 65535", edit(kBmpOffBitCount, 0xFFFF, false), READ_ERR_BMP_FORMAT},
        {"bfOffBits 2^31", edit(kBmpOffOffBits, 0x80000000u), READ_ERR_BMP_FORMAT},
        {"bfOffBits past the end", edit(kBmpOffOffBits, 5000), READ_ERR_READ},
        {"height 0", edit(kBmpOffHeight, 0), READ_ERR_MEMORY},
        {"width 0", edit(kBmpOffWidth, 0), READ_ERR_MEMORY},
        {"width -2", edit(kBmpOffWidth, static_cast<uint32_t>(-2)), READ_ERR_BMP_FORMAT},
        {"size past 31 bits", edit(kBmpOffWidth, 0x7FFFFFFF), READ_ERR_MEMORY},
        {"one byte short of the last padding", Truncate(good, good.size() - 1), READ_ERR_READ},
        {"cut inside the first row", Truncate(good, kBmpHeadersBytes + 4), READ_ERR_READ},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CBmpDecoder>(c.bytes).nError, c.code);
    }
}

TEST(BmpDecoder, HugeTableOrImageFailsWithoutReadingBeyondTheFile)
{
    // A colour table of 2^30 entries announced by a 60-byte file: either memory is refused
    // or the table read runs into the end of the file.
    Bytes table = BmpBuilder().Bits(8).Size(1, 1).ClrUsed(1).Build();
    // At four bytes per entry this is 2^32 bytes, which a size counted in 32 bits would wrap to 0.
    PutLE32(table, kBmpOffClrUsed, 0x40000000);
    int code = DecodeBytes<CBmpDecoder>(table).nError;
    // Which code comes depends on whether the machine grants the memory, so both are accepted; the
    // code is printed on failure.
    EXPECT_TRUE(code == READ_ERR_MEMORY || code == READ_ERR_READ) << code;

    // A wide 24-bit image whose rows are not in the file: a 1.8 GB block, which a 32-bit
    // process cannot have, or rows that run into the end of the file.
    Bytes wide = TwoByTwo().Build();
    // 20,000,000 pixels of 3 bytes make rows of 60,000,000 bytes, and 30 of them 1,800,000,000.
    // That is still below 2^31, so the size is not refused the way the width of 0x7FFFFFFF is
    // above.
    PutLE32(wide, kBmpOffWidth, 20000000);
    PutLE32(wide, kBmpOffHeight, 30);
    code = DecodeBytes<CBmpDecoder>(wide).nError;
    EXPECT_TRUE(code == READ_ERR_MEMORY || code == READ_ERR_READ) << code;
}

namespace
{
// A picture of 9 x 5 pixels: a run of 4 equal indexes at the left of each row, then indexes that
// differ from pixel to pixel (run-length encoding writes one encoded and one absolute run).
uint32_t Index(int32_t x, int32_t y, uint32_t entries)
{
    // With 16 entries, row 1 is 1, 1, 1, 1, 5, 10, 15, 4, 9: the values from x = 4 on are 21, 26,
    // 31, 36 and 41 modulo 16. The step of 5 keeps neighbours different even when 2 entries leave
    // just 0 and 1.
    return static_cast<uint32_t>(x < 4 ? y : x * 5 + y) % entries;
}

Rgb EntryRgb(uint32_t index)
{
    Rgb rgb;
    BmpBuilder::EntryColour(index, rgb.data());
    return rgb;
}

// In a 9 x 5 picture nothing wraps: red reaches 220, green goes down to 76 and blue reaches 160.
// In the larger JPEG picture the casts wrap modulo 256, which is harmless there because its pixels
// are not compared with this function.
Rgb Shade(uint32_t x, uint32_t y)
{
    return Rgb{static_cast<uint8_t>(x * 27 + y), static_cast<uint8_t>(200 - y * 31), static_cast<uint8_t>(x * y * 5)};
}

// Shade in 5-6-5 bits, and what those bits give scaled to 8 bits.
uint32_t Shade565(int32_t x, int32_t y)
{
    Rgb c = Shade(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return static_cast<uint32_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
}

// Adding max / 2 before the division rounds to the nearest value. Shade(8, 0) is (216, 200, 0); in
// 5-6-5 bits it is (27, 50, 0), and scaled back (222, 202, 0). The lost low bits are why these
// cases cannot expect Shade itself.
Rgb Shade565Rgb(uint32_t x, uint32_t y)
{
    auto scale = [](uint32_t v, uint32_t max) { return static_cast<uint8_t>((v * 255 + max / 2) / max); };
    uint32_t w = Shade565(static_cast<int32_t>(x), static_cast<int32_t>(y));
    return Rgb{scale(w >> 11, 31), scale((w >> 5) & 63, 63), scale(w & 31, 31)};
}

// Shade as 0xAARRGGBB with an alpha that varies.
uint32_t ShadeArgb(int32_t x, int32_t y)
{
    // Alpha runs 15, 55, 95 up to 255 at x = 6, then wraps to 39 and 79. The cases that use these
    // pixels expect plain Shade, so alpha that was blended in or taken for a colour would show.
    Rgb c = Shade(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return static_cast<uint32_t>((x * 40 + 15) % 256) << 24 | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
}

// Shade in 10-10-10 bits with two alpha bits: wider channels keep their high 8 bits.
uint32_t Shade1010102(int32_t x, int32_t y)
{
    // The two low bits of red, green and blue are set to 1, 2 and 3, and must be dropped: red 216
    // is stored as 216 * 4 + 1 = 865, and 865 >> 2 is 216 again. So Shade is the exact
    // expectation.
    Rgb c = Shade(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return 3u << 30 | (uint32_t{c[0]} << 2 | 1) << 20 | (uint32_t{c[1]} << 2 | 2) << 10 | (uint32_t{c[2]} << 2 | 3);
}

// A negative height asks for a file stored top row first; the picture stays the same. `bits` is
// captured by value because the function lives on in the builder after this call has returned.
BmpBuilder Indexed(uint16_t bits, int32_t height = 5)
{
    return BmpBuilder().Bits(bits).Size(9, height).Pixels(
        [bits](int32_t x, int32_t y) { return Index(x, y, 1u << bits); });
}

BmpBuilder Rle(uint16_t bits)
{
    return Indexed(bits).Rle();
}

// The expected side of Indexed: both go through Index with the same number of entries, so file and
// expectation cannot drift apart. Here too `bits` is captured by value, since the returned
// function outlives the call.
std::function<Rgb(uint32_t, uint32_t)> IndexedRgb(uint16_t bits)
{
    return [bits](uint32_t x, uint32_t y) {
        return EntryRgb(Index(static_cast<int32_t>(x), static_cast<int32_t>(y), 1u << bits));
    };
}

// Joins Shade, which takes unsigned coordinates and gives three bytes, to Pixels, which passes
// signed ones and wants one packed word.
uint32_t Rgb24Of(int32_t x, int32_t y)
{
    Rgb c = Shade(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return Rgb24(c[0], c[1], c[2]);
}

// JPEG is lossy, so what this decodes to is close to Shade but not equal. Tests compare it with
// the JPEG decoder's own output instead.
Bytes ShadeJpeg()
{
    return WriteJpeg(JpegKind::Baseline, 24, 16, Shade, 90);
}

Bytes ShadePng()
{
    PngImage image;
    image.width = 9;
    image.height = 5;
    // The PNG writer asks for one channel at a time; c picks red, green or blue out of the Rgb.
    image.sample = [](uint32_t x, uint32_t y, int c) { return uint32_t{Shade(x, y)[static_cast<size_t>(c)]}; };
    return WritePng(image);
}
} // namespace

TEST(BmpDecoder, DecodesEveryCompressionLayoutAndHeader)
{
    struct Case
    {
        const char* name;
        // The builder is kept, not just its bytes, because the cuts below need its OffBits to find
        // where the pixel data starts.
        BmpBuilder builder;
        std::function<Rgb(uint32_t, uint32_t)> expected;
    };
    // Both helpers take a signed height: 5 stores the bottom row first, -5 the top row first. The
    // expected picture is the same, so just the storage order is under test.
    auto shade24 = [](int32_t height) { return BmpBuilder().Bits(24).Size(9, height).Pixels(Rgb24Of); };
    auto argb = [](int32_t height) { return BmpBuilder().Bits(32).Size(9, height).Pixels(ShadeArgb); };
    // Header gives the size of the info header, which decides where the decoder finds things: 12
    // bytes is the OS/2 form, with its 3-byte colour table entries, and 124 bytes the version 5
    // form, which has room for the bit masks inside. The same pictures are repeated across headers
    // so that a wrong offset shows as wrong colours.
    const Case cases[] = {
        {"RLE8", Rle(8), IndexedRgb(8)},
        {"RLE4", Rle(4), IndexedRgb(4)},
        {"RLE8, version 5 header", Rle(8).Header(124), IndexedRgb(8)},
        {"16 bits, bit fields 5-6-5",
         BmpBuilder().Bits(16).Size(9, 5).BitFields(0xF800, 0x07E0, 0x001F).Pixels(Shade565), Shade565Rgb},
        {"16 bits, bit fields 5-6-5, version 5 header",
         BmpBuilder().Bits(16).Size(9, 5).Header(124).BitFields(0xF800, 0x07E0, 0x001F).Pixels(Shade565), Shade565Rgb},
        {"32 bits, uncompressed", argb(5), Shade},
        {"32 bits, bit fields with alpha, version 5 header",
         argb(5).Header(124).BitFields(0x00FF0000, 0x0000FF00, 0x000000FF), Shade},
        {"32 bits, alpha bit fields", argb(5).AlphaBitFields(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), Shade},
        {"32 bits, bit fields 10-10-10-2, version 3 header",
         BmpBuilder().Bits(32).Size(9, 5).Header(56).BitFields(0x3FF00000, 0x000FFC00, 0x000003FF).Pixels(Shade1010102),
         Shade},
        {"top-down, 1 bit", Indexed(1, -5), IndexedRgb(1)},
        {"top-down, 4 bits", Indexed(4, -5), IndexedRgb(4)},
        {"top-down, 8 bits", Indexed(8, -5), IndexedRgb(8)},
        {"top-down, 24 bits", shade24(-5), Shade},
        {"top-down, 32 bits", argb(-5), Shade},
        {"top-down, bit fields 5-6-5",
         BmpBuilder().Bits(16).Size(9, -5).BitFields(0xF800, 0x07E0, 0x001F).Pixels(Shade565), Shade565Rgb},
        {"OS/2, 1 bit", Indexed(1).Header(12), IndexedRgb(1)},
        {"OS/2, 4 bits", Indexed(4).Header(12), IndexedRgb(4)},
        {"OS/2, 8 bits", Indexed(8).Header(12), IndexedRgb(8)},
        {"OS/2, 24 bits", shade24(5).Header(12), Shade},
        {"8 bits, version 5 header: the colour table follows it", Indexed(8).Header(124), IndexedRgb(8)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file = c.builder.Build();
        DecodeResult result = DecodeBytes<CBmpDecoder>(file);
        ASSERT_EQ(result.nError, READ_OK);
        ExpectPixels(result, 9, 5, c.expected);
        // Cut halfway through its pixel data, and (without run-length encoding, whose last row
        // needs no end marker) one byte short.
        size_t pixels = c.builder.OffBits();
        EXPECT_EQ(DecodeBytes<CBmpDecoder>(Truncate(file, pixels + (file.size() - pixels) / 2)).nError, READ_ERR_READ);
        // rfind with position 0 asks whether the name starts with "RLE". The names therefore
        // matter: a run-length case added under another beginning would be held to the one-byte
        // cut, which such files may survive.
        if (std::string(c.name).rfind("RLE", 0) != 0)
        {
            EXPECT_EQ(DecodeBytes<CBmpDecoder>(Truncate(file, file.size() - 1)).nError, READ_ERR_READ);
        }
    }

    // A carried JPEG or PNG image is the picture: the pixels its own decoder gives.
    const std::pair<uint32_t, Bytes> carried[] = {{kBmpJpeg, ShadeJpeg()}, {kBmpPng, ShadePng()}};
    for (const auto& [compression, image] : carried)
    {
        SCOPED_TRACE(compression == kBmpJpeg ? "JPEG" : "PNG");
        DecodeResult result = DecodeBytes<CBmpDecoder>(BmpBuilder().Carried(compression, image).Gap(6).Build());
        // The bare image goes straight to its own decoder, and that result is the expectation. The
        // gap of 6 bytes on the BMP side makes sure the carried image is found through the pixel
        // offset.
        DecodeResult own = compression == kBmpJpeg ? DecodeBytes<CJpegDecoder>(image) : DecodeBytes<CPngDecoder>(image);
        ASSERT_EQ(result.nError, READ_OK);
        EXPECT_EQ(result.width, own.width);
        EXPECT_EQ(result.height, own.height);
        EXPECT_EQ(result.pixels, own.pixels);
    }
}

TEST(BmpDecoder, RunsSkipAndEndAsTheFileSays)
{
    // 5 x 3 at 8 bits; rows from the bottom: a delta, an absolute run, an early end.
    const Bytes runs = {
        2, 7, 0, 2, 0, 1, // bottom row: two of index 7, then a delta 1 up
        0, 3, 4, 5, 6, 0, // absolute run of three, padded: (2, 1) to the end of the middle row
        0, 0,             // end of line
        1, 9, 0, 1,       // top row: one of index 9, then the end of the bitmap
    };
    // The first run ends at x = 2 on the bottom row, y = 2. The delta moves 0 right and 1 up to
    // (2, 1), where the absolute run puts 4, 5 and 6 at x = 2 to 4; its odd length needs one
    // padding byte. The end of line leads to (0, 0), which gets index 9 before the bitmap ends.
    DecodeResult result = DecodeBytes<CBmpDecoder>(BmpBuilder().Bits(8).Size(5, 3).Rle().RunData(runs).Build());
    ASSERT_EQ(result.nError, READ_OK);
    // One more than the largest 8-bit index, so it cannot be mistaken for a real entry.
    constexpr uint32_t kUnset = 256; // reached by no run: black
    auto expect = [&](uint32_t x, uint32_t y, uint32_t index) {
        SCOPED_TRACE("(" + std::to_string(x) + "," + std::to_string(y) + ")");
        Rgb rgb = index == kUnset ? Rgb{0, 0, 0} : EntryRgb(index);
        ExpectPixel(result, x, y, rgb[0], rgb[1], rgb[2]);
    };
    expect(0, 2, 7);
    expect(1, 2, 7);
    // The delta left the rest of this row without a run; (1, 1) below lies to the left of where it
    // landed.
    expect(2, 2, kUnset);
    expect(4, 2, kUnset);
    expect(1, 1, kUnset);
    expect(2, 1, 4);
    expect(4, 1, 6);
    expect(0, 0, 9);
    expect(1, 0, kUnset);

    // The end of the file after the last row needs no end of bitmap, with or without its end of line.
    Bytes full = Rle(8).Build();
    // The file closes with an end of line (0, 0) and an end of bitmap (0, 1). Cutting 2 bytes
    // drops the second, cutting 4 drops both; all rows are complete either way.
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(Truncate(full, full.size() - 2)).nError, READ_OK);
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(Truncate(full, full.size() - 4)).nError, READ_OK);
}

TEST(BmpDecoder, DamagedOrCutCompressedAndNewLayoutsAreInvalid)
{
    // Puts hand-written run bytes behind valid headers, so the runs are the one thing wrong with
    // the file.
    auto runsOf = [](uint16_t bits, int32_t width, int32_t height, Bytes runs) {
        return BmpBuilder().Bits(bits).Size(width, height).Rle().RunData(std::move(runs)).Build();
    };
    // `fromEnd` must not exceed the file's size, or the unsigned subtraction wraps.
    auto cutInPixels = [](const Bytes& file, size_t fromEnd) { return Truncate(file, file.size() - fromEnd); };
    Bytes rle8 = Rle(8).Build();
    Bytes rle4 = Rle(4).Build();
    // Read from the file itself, because the colour table in front of the runs is larger at 8 bits
    // than at 4.
    uint32_t rle8Start = LoadLE32(rle8.data(), kBmpOffOffBits);
    uint32_t rle4Start = LoadLE32(rle4.data(), kBmpOffOffBits);
    Bytes fields = BmpBuilder().Bits(16).Size(9, 5).BitFields(0xF800, 0x07E0, 0x001F).Pixels(Shade565).Build();
    Bytes topDown = BmpBuilder().Bits(24).Size(9, -5).Pixels(Rgb24Of).Build();
    Bytes os2 = Indexed(8).Header(12).Build();
    Bytes png = ShadePng();
    Bytes carriedPng = BmpBuilder().Carried(kBmpPng, png).Build();
    // Cut down to its headers, yet expected to be a format error and not a read error: the sizes
    // must be judged before any pixel is read. The product of -3 and -4 is a harmless-looking 12,
    // so a test of the product alone would let it through.
    Bytes bothNegative = Truncate(BmpBuilder().Bits(24).Size(2, 2).Build(), kBmpHeadersBytes);
    PutLE32(bothNegative, kBmpOffWidth, static_cast<uint32_t>(-3));
    PutLE32(bothNegative, kBmpOffHeight, static_cast<uint32_t>(-4));
    Bytes topDownRle = rle8;
    PutLE32(topDownRle, kBmpOffHeight, static_cast<uint32_t>(-5));
    Bytes rle8At4 = rle8;
    // Changes the bit count alone; the compression still says RLE8, which contradicts it.
    PutLE16(rle8At4, kBmpOffBitCount, 4);
    Bytes fieldsAt24 = fields;
    PutLE16(fieldsAt24, kBmpOffBitCount, 24);
    // An OS/2 2.x header: compression 3 is its Huffman coding, which the decoder does not know.
    Bytes huffman = BmpBuilder().Bits(1).Size(8, 2).Build();
    // The value 3 in the compression field means bit fields behind a Windows header. The header
    // size of 64 is what gives it the other meaning, so both fields have to be set.
    PutLE32(huffman, kBmpOffInfoSize, 64);
    PutLE32(huffman, kBmpOffCompression, 3);
    // The built file is 54 + 8 + 8 = 70 bytes, but a 64-byte info header ends at 14 + 64 = 78.
    // Without the filler the header itself would be cut, and the case could end in a read error
    // instead of reaching the compression.
    huffman.resize(200, 0);

    // Data that stops early is a read error; data that is present but leads outside the picture is
    // a format error. So an absolute run that announces 5 bytes and has 3 is a read error, while a
    // run of 10 in a row of 9, or a delta of 3 up in a picture 2 high, is a format error. The OS/2
    // table holds 256 * 3 = 768 bytes, so 700 of them cut it. Faults in a carried image come back
    // with the code of the PNG or JPEG decoder, not a BMP code.
    const CodeCase cases[] = {
        {"RLE8 cut in its runs", Truncate(rle8, rle8Start + 9), READ_ERR_READ},
        {"RLE4 cut in its runs", Truncate(rle4, rle4Start + 9), READ_ERR_READ},
        {"RLE8 cut inside an absolute run", runsOf(8, 9, 1, {0, 5, 1, 2, 3}), READ_ERR_READ},
        {"RLE8 cut inside a delta", runsOf(8, 9, 2, {0, 2, 1}), READ_ERR_READ},
        {"RLE8 cut after its first row", Truncate(rle8, rle8Start + (rle8.size() - rle8Start) / 5), READ_ERR_READ},
        {"RLE8 run past the end of its row", runsOf(8, 9, 2, {10, 1, 0, 1}), READ_ERR_BMP_FORMAT},
        {"RLE4 absolute run past the end of its row", runsOf(4, 3, 2, {0, 4, 0x12, 0x34, 0, 1}), READ_ERR_BMP_FORMAT},
        {"RLE8 run after the last row", runsOf(8, 2, 1, {2, 1, 0, 0, 1, 1, 0, 1}), READ_ERR_BMP_FORMAT},
        {"RLE8 delta past the top", runsOf(8, 2, 2, {0, 2, 0, 3, 0, 1}), READ_ERR_BMP_FORMAT},
        {"RLE8 delta past the right edge", runsOf(8, 2, 2, {0, 2, 3, 0, 0, 1}), READ_ERR_BMP_FORMAT},
        {"RLE8 at 4 bits", rle8At4, READ_ERR_BMP_FORMAT},
        {"RLE8 stored top row first", topDownRle, READ_ERR_BMP_FORMAT},
        {"bit fields cut in the last row", cutInPixels(fields, 3), READ_ERR_READ},
        {"bit fields cut in their masks", Truncate(fields, kBmpHeadersBytes + 6), READ_ERR_READ},
        {"bit fields at 24 bits", fieldsAt24, READ_ERR_BMP_FORMAT},
        {"top-down cut in its last row", cutInPixels(topDown, 5), READ_ERR_READ},
        {"OS/2 cut in its colour table", Truncate(os2, 14 + 12 + 700), READ_ERR_READ},
        {"OS/2 cut in its last row", cutInPixels(os2, 1), READ_ERR_READ},
        {"OS/2 at 16 bits", BmpBuilder().Bits(16).Size(2, 2).Header(12).Build(), READ_ERR_BMP_FORMAT},
        {"OS/2 2.x Huffman coding", huffman, READ_ERR_BMP_COMPRESSED},
        {"both sizes negative", bothNegative, READ_ERR_BMP_FORMAT},
        {"carried PNG cut short", Truncate(carriedPng, carriedPng.size() - 30), READ_ERR_PNG},
        {"carried PNG that is not one", BmpBuilder().Carried(kBmpPng, ShadeJpeg()).Build(), READ_ERR_PNG},
        {"carried JPEG that is not one", BmpBuilder().Carried(kBmpJpeg, png).Build(), READ_ERR_JPEG},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CBmpDecoder>(c.bytes).nError, c.code);
    }

    // A carried JPEG cut in its image data decodes as libjpeg decodes it, unless the strict check
    // is on.
    Bytes jpeg = ShadeJpeg();
    // Drops the last quarter of the JPEG before it is wrapped, so the BMP around it is consistent
    // and just the carried image is incomplete.
    Bytes cutJpeg = BmpBuilder().Carried(kBmpJpeg, Truncate(jpeg, jpeg.size() - jpeg.size() / 4)).Build();
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(cutJpeg).nError, READ_OK);
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(cutJpeg, "image", true).nError, READ_ERR_INCOMPLETE);
    // The whole image under the strict check, to show that the check refuses the cut and not
    // carried JPEGs as such.
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(BmpBuilder().Carried(kBmpJpeg, jpeg).Build(), "image", true).nError, READ_OK);
}
