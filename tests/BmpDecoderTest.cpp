// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP decoder: what it accepts and refuses, with which code, and the pixels it produces.
#include "kit/BmpBuilder.h"
#include "tests/TestSupport.h"
#include "validation/decoders/BmpDecoder.h"
#include "validation/decoders/ByteReader.h"

namespace
{
uint32_t Rgb24(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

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
    return BmpBuilder().Bits(24).Size(2, 2).Pixels([](int32_t x, int32_t y) {
        return Rgb24(static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(100 + y), static_cast<uint8_t>(200 + x));
    });
}
} // namespace

TEST(BmpDecoder, DecodesTwentyFourBitsTopRowFirst)
{
    Bytes file = TwoByTwo().Build();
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
    EXPECT_EQ(gapped.pixels, result.pixels);

    // Bytes after the last row are never read.
    Bytes longer = file;
    longer.insert(longer.end(), 100, 0x55);
    EXPECT_EQ(DecodeBytes<CBmpDecoder>(longer).pixels, result.pixels);
}

TEST(BmpDecoder, DecodesPackedPixelsThroughTheColourTable)
{
    struct Case
    {
        const char* name;
        uint16_t bits;
        int32_t width;
        uint32_t clrUsed;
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

TEST(BmpDecoder, DecodesSixteenBitsIgnoringBitFifteen)
{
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

TEST(BmpDecoder, RefusesWithTheCodeOfEachRule)
{
    Bytes good = TwoByTwo().Build();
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
    Bytes rle32 = edit(kBmpOffCompression, 3);
    PutLE16(rle32, kBmpOffBitCount, 32);

    const CodeCase cases[] = {
        {"empty file", {}, READ_ERR_READ},
        {"10-byte file", Truncate(good, 10), READ_ERR_READ},
        {"file header only", Truncate(good, 14), READ_ERR_READ},
        {"info header cut", Truncate(good, 53), READ_ERR_READ},
        {"signature BA", ba, READ_ERR_BMP_FORMAT},
        {"RLE8", edit(kBmpOffCompression, 1), READ_ERR_BMP_COMPRESSED},
        {"32 bits with bit fields: compression wins", rle32, READ_ERR_BMP_COMPRESSED},
        {"32 bits", edit(kBmpOffBitCount, 32, false), READ_ERR_BMP_FORMAT},
        {"0 bits", edit(kBmpOffBitCount, 0, false), READ_ERR_BMP_FORMAT},
        {"2 bits", edit(kBmpOffBitCount, 2, false), READ_ERR_BMP_FORMAT},
        {"bit count 65535", edit(kBmpOffBitCount, 0xFFFF, false), READ_ERR_BMP_FORMAT},
        {"bfOffBits 2^31", edit(kBmpOffOffBits, 0x80000000u), READ_ERR_BMP_FORMAT},
        {"bfOffBits past the end", edit(kBmpOffOffBits, 5000), READ_ERR_READ},
        {"height 0", edit(kBmpOffHeight, 0), READ_ERR_MEMORY},
        {"width 0", edit(kBmpOffWidth, 0), READ_ERR_MEMORY},
        {"top-down (height -2)", edit(kBmpOffHeight, static_cast<uint32_t>(-2)), READ_ERR_MEMORY},
        {"width -2", edit(kBmpOffWidth, static_cast<uint32_t>(-2)), READ_ERR_MEMORY},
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

TEST(BmpDecoder, BothDimensionsNegativeReadsNoRowAndIsValid)
{
    Bytes file = Truncate(TwoByTwo().Build(), kBmpHeadersBytes);
    PutLE32(file, kBmpOffWidth, static_cast<uint32_t>(-3));
    PutLE32(file, kBmpOffHeight, static_cast<uint32_t>(-4));
    DecodeResult result = DecodeBytes<CBmpDecoder>(file);
    EXPECT_EQ(result.nError, READ_OK);
}

TEST(BmpDecoder, HugeTableOrImageFailsWithoutReadingBeyondTheFile)
{
    // A colour table of 2^30 entries announced by a 60-byte file: either memory is refused
    // or the table read runs into the end of the file.
    Bytes table = BmpBuilder().Bits(8).Size(1, 1).ClrUsed(1).Build();
    PutLE32(table, kBmpOffClrUsed, 0x40000000);
    int code = DecodeBytes<CBmpDecoder>(table).nError;
    EXPECT_TRUE(code == READ_ERR_MEMORY || code == READ_ERR_READ) << code;

    // A wide 24-bit image whose rows are not in the file: a 1.8 GB block, which a 32-bit
    // process cannot have, or rows that run into the end of the file.
    Bytes wide = TwoByTwo().Build();
    PutLE32(wide, kBmpOffWidth, 20000000);
    PutLE32(wide, kBmpOffHeight, 30);
    code = DecodeBytes<CBmpDecoder>(wide).nError;
    EXPECT_TRUE(code == READ_ERR_MEMORY || code == READ_ERR_READ) << code;
}
