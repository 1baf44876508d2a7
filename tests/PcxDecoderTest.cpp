// SPDX-License-Identifier: GPL-3.0-or-later
// The PCX decoder: what it accepts and refuses, with which code, the pixels of each layout it
// decodes, and hostile layouts that must decode safely.
#include "kit/PcxBuilder.h"
#include "tests/TestSupport.h"
#include "validation/decoders/PcxDecoder.h"

namespace
{
struct Colour
{
    uint8_t red, green, blue;
};

enum class PaletteKind
{
    Header,     // the header's 16 entries
    End,        // the 256 entries at the end of the file
    Grey,       // the grey ramp
    TrueColour, // red | green << 8 | blue << 16, no palette
};

Colour ColourOf(PaletteKind kind, uint32_t value)
{
    uint8_t rgb[3] = {};
    switch (kind)
    {
    case PaletteKind::Header:
        PcxBuilder::HeaderEntry(value, rgb);
        break;
    case PaletteKind::End:
        PcxBuilder::EndEntry(value, rgb);
        break;
    case PaletteKind::Grey:
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(value);
        break;
    case PaletteKind::TrueColour:
        rgb[0] = static_cast<uint8_t>(value);
        rgb[1] = static_cast<uint8_t>(value >> 8);
        rgb[2] = static_cast<uint8_t>(value >> 16);
        break;
    }
    return Colour{rgb[0], rgb[1], rgb[2]};
}

constexpr Colour kBlack = {0, 0, 0};

void ExpectPixel(const DecodeResult& result, uint32_t x, uint32_t y, Colour colour)
{
    const uint8_t* p = result.Pixel(x, y);
    EXPECT_EQ(p[0], colour.red) << "red of (" << x << "," << y << ")";
    EXPECT_EQ(p[1], colour.green) << "green of (" << x << "," << y << ")";
    EXPECT_EQ(p[2], colour.blue) << "blue of (" << x << "," << y << ")";
}

bool AllBlack(const DecodeResult& result)
{
    for (uint8_t byte : result.pixels)
        if (byte != 0)
            return false;
    return true;
}

// Pixel values with high bytes (0xC0 and above need a run of one) and varying rows.
uint32_t Value(uint32_t x, uint32_t y, uint32_t depth)
{
    if (depth == 24)
        return ((x * 61 + y * 97 + 200) & 0xFF) | ((x * 13 + 50 * y) & 0xFF) << 8 | ((255 - x * y * 29) & 0xFF) << 16;
    return (x * 61 + y * 97 + 200) & ((1u << depth) - 1);
}

// 2 x 2, 8 bits x 1 plane, version 5, grey (no end palette).
PcxBuilder SmallGrey()
{
    return PcxBuilder().Layout(8, 1).Size(2, 2).Pixels([](uint32_t x, uint32_t y) { return Value(x, y, 8); });
}

Bytes WithByte(Bytes bytes, size_t offset, uint8_t value)
{
    bytes.at(offset) = value;
    return bytes;
}

// Scan lines of `lines` x `length` bytes of 0xFF, each line encoded on its own.
Bytes FullLines(uint32_t lines, uint32_t length)
{
    Bytes data;
    for (uint32_t i = 0; i < lines; ++i)
    {
        if (length == 0)
            data.push_back(0x00); // a line of length 0 still takes one code byte
        else
            AppendPcxLine(data, Bytes(length, 0xFF));
    }
    return data;
}
} // namespace

TEST(PcxDecoder, DecodesEachLayout)
{
    struct Case
    {
        const char* name;
        uint8_t bits, planes, version;
        bool endPalette;
        uint16_t width, height;
        uint32_t pixelsPerByte;
        PaletteKind kind;
    };
    const Case cases[] = {
        {"1 x 1, 10 wide: the last 2 pixels stay black", 1, 1, 3, false, 10, 3, 8, PaletteKind::Header},
        {"4 x 1, 5 wide: the last pixel stays black", 4, 1, 3, false, 5, 3, 2, PaletteKind::Header},
        {"1 x 4, 7 wide", 1, 4, 2, false, 7, 3, 2, PaletteKind::Header},
        {"8 x 1 with the end palette", 8, 1, 5, true, 5, 4, 1, PaletteKind::End},
        {"8 x 1 without it: grey", 8, 1, 5, false, 5, 4, 1, PaletteKind::Grey},
        {"8 x 1 of version 3 ignores a palette at the end", 8, 1, 3, true, 5, 4, 1, PaletteKind::Grey},
        {"1 x 8 bit planes (depth 8) through the end palette", 1, 8, 5, true, 9, 2, 1, PaletteKind::End},
        {"8 x 3: red, green and blue planes", 8, 3, 5, false, 5, 3, 1, PaletteKind::TrueColour},
        {"8 x 3 of version 0", 8, 3, 0, false, 3, 2, 1, PaletteKind::TrueColour},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t depth = static_cast<uint32_t>(c.bits) * c.planes;
        PcxBuilder builder = PcxBuilder()
                                 .Layout(c.bits, c.planes)
                                 .Version(c.version)
                                 .Size(c.width, c.height)
                                 .EndPalette(c.endPalette)
                                 .Pixels([depth](uint32_t x, uint32_t y) { return Value(x, y, depth); });
        DecodeResult result = DecodeBytes<CPcxDecoder>(builder.Build());
        ASSERT_EQ(result.nError, READ_OK);
        ASSERT_EQ(result.width, c.width);
        ASSERT_EQ(result.height, c.height);
        uint32_t decoded = c.width / c.pixelsPerByte * c.pixelsPerByte;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                ExpectPixel(result, x, y, x < decoded ? ColourOf(c.kind, Value(x, y, depth)) : kBlack);

        // Encoding byte 0 is decoded as run-length data all the same; runs that reach past the
        // end of each line lose their excess; bytes after the last line are not read.
        // (Junk would move an end palette away from its place, so only files without one.)
        std::vector<std::pair<const char*, Bytes>> sameImage = {
            {"encoding 0", PcxBuilder(builder).Encoding(0).Build()},
            {"runs past each line's end", PcxBuilder(builder).Overrun(9).Build()},
        };
        if (c.kind != PaletteKind::End)
        {
            Bytes junk = builder.Build();
            junk.insert(junk.end(), 50, 0xC3);
            sameImage.emplace_back("junk after the last line", junk);
        }
        for (const auto& [what, bytes] : sameImage)
        {
            SCOPED_TRACE(what);
            DecodeResult same = DecodeBytes<CPcxDecoder>(bytes);
            ASSERT_EQ(same.nError, READ_OK);
            EXPECT_EQ(same.pixels, result.pixels);
        }

        // A file that ends exactly with its last scan line is complete; one byte less is not.
        Bytes exact = PcxBuilder(builder).EndPalette(false).Build();
        EXPECT_EQ(DecodeBytes<CPcxDecoder>(exact).nError, READ_OK);
        EXPECT_EQ(DecodeBytes<CPcxDecoder>(Truncate(exact, exact.size() - 1)).nError, READ_ERR_PCX);
    }
}

TEST(PcxDecoder, RefusesWithTheCodeOfEachRule)
{
    Bytes good = SmallGrey().Build();
    Bytes lastRunCut = SmallGrey().Data({0x10, 0x11, 0xC2}).Build(); // value byte of the run missing

    const CodeCase cases[] = {
        {"good", good, READ_OK},
        {"version 0", WithByte(good, kPcxOffVersion, 0), READ_OK},
        {"version 2", WithByte(good, kPcxOffVersion, 2), READ_OK},
        {"version 3", WithByte(good, kPcxOffVersion, 3), READ_OK},
        {"empty file", {}, READ_ERR_PCX},
        {"cut inside the header", Truncate(good, kPcxHeaderBytes - 1), READ_ERR_PCX},
        {"header without scan lines", Truncate(good, kPcxHeaderBytes), READ_ERR_PCX},
        {"manufacturer 0x0B", WithByte(good, kPcxOffManufacturer, 0x0B), READ_ERR_PCX},
        {"version 1", WithByte(good, kPcxOffVersion, 1), READ_ERR_PCX},
        {"version 4", WithByte(good, kPcxOffVersion, 4), READ_ERR_PCX},
        {"version 6", WithByte(good, kPcxOffVersion, 6), READ_ERR_PCX},
        {"cut inside the last scan line", Truncate(good, good.size() - 1), READ_ERR_PCX},
        {"file ends after a run's code byte", lastRunCut, READ_ERR_PCX},
        {"width 0 (xmax = xmin - 1)", SmallGrey().Window(7, 0, 6, 1).Data({}).Build(), READ_ERR_MEMORY},
        {"height 0", SmallGrey().Window(0, 0, 1, 0xFFFF).Data({}).Build(), READ_ERR_MEMORY},
        {"65535 x 65535 does not fit in 32 bits",
         SmallGrey().Window(0, 0, 65534, 65534).BytesPerLine(4).Data({}).Build(), READ_ERR_MEMORY},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CPcxDecoder>(c.bytes).nError, c.code);
    }
}

TEST(PcxDecoder, ReportsTheSizeOnceTheHeaderIsAccepted)
{
    Bytes good = SmallGrey().Window(3, 4, 12, 5).Build();
    // Scan lines missing: the read fails, yet the header's size was stored.
    DecodeResult cut = DecodeBytes<CPcxDecoder>(Truncate(good, kPcxHeaderBytes + 3));
    EXPECT_EQ(cut.nError, READ_ERR_PCX);
    EXPECT_EQ(cut.width, 10u);
    EXPECT_EQ(cut.height, 2u);

    // A window with xmax below xmin wraps around in 16 bits.
    DecodeResult wrapped = DecodeBytes<CPcxDecoder>(SmallGrey().Window(10, 0, 5, 1).BytesPerLine(2).Data({}).Build());
    EXPECT_EQ(wrapped.nError, READ_ERR_PCX);
    EXPECT_EQ(wrapped.width, 65532u);
    EXPECT_EQ(wrapped.height, 2u);

    DecodeResult refused = DecodeBytes<CPcxDecoder>(WithByte(good, kPcxOffVersion, 4));
    EXPECT_EQ(refused.width, 0u);
    EXPECT_EQ(refused.height, 0u);
}

#ifndef _WIN32
TEST(PcxDecoder, EachFailedMemoryOperationGivesMemoryError)
{
    CTempFolder folder;
    std::string path = folder.Write("image.pcx", SmallGrey().Build());
    // The line buffer, the scan-line buffer, the block and its lock, in turn; the fifth
    // operation is no longer the decoder's.
    ExpectMemoryFailuresGiveTheMemoryCode<CPcxDecoder>(path, {1L, 2L, 3L, 4L});
    bool fired = false;
    EXPECT_EQ(DecodeFileFailing<CPcxDecoder>(path, 5, &fired).nError, READ_OK);
    EXPECT_FALSE(fired);
}
#endif

TEST(PcxDecoder, UsesTheEndPaletteOnlyWhereItBelongs)
{
    PcxBuilder builder = SmallGrey();
    Bytes withPalette = PcxBuilder(builder).EndPalette(true).Build();
    Bytes badMarker = WithByte(withPalette, withPalette.size() - kPcxEndPaletteBytes, 11);
    Bytes shifted = withPalette;
    shifted.push_back(0); // the marker is no longer 769 bytes before the end

    struct Case
    {
        const char* name;
        Bytes bytes;
        PaletteKind kind;
    };
    const Case cases[] = {
        {"marker and palette", withPalette, PaletteKind::End},
        {"marker 11: grey", badMarker, PaletteKind::Grey},
        {"one byte after the palette: grey", shifted, PaletteKind::Grey},
        {"file shorter than 769 bytes: grey", builder.Build(), PaletteKind::Grey},
        {"version 2: grey", WithByte(withPalette, kPcxOffVersion, 2), PaletteKind::Grey},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CPcxDecoder>(c.bytes);
        ASSERT_EQ(result.nError, READ_OK);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                ExpectPixel(result, x, y, ColourOf(c.kind, Value(x, y, 8)));
    }
}

TEST(PcxDecoder, CutShortImageReadsItsEndPaletteAsData)
{
    // Rows 1 and 2 are gone; the end palette follows row 0 and supplies their bytes: 0x0C and
    // entry 0 (0xFF 0x00 0x00: a run of 63 zeros cut off at the line end, then a literal 0), then
    // entry 1 (0xFE 0x01 ...: a run of 62 ones).
    PcxBuilder builder = PcxBuilder().Layout(8, 1).Size(4, 3).Data({0x21, 0x22, 0x23, 0x24}).EndPalette(true);
    DecodeResult result = DecodeBytes<CPcxDecoder>(builder.Build());
    ASSERT_EQ(result.nError, READ_OK);
    const uint32_t expected[3][4] = {{0x21, 0x22, 0x23, 0x24}, {12, 0, 0, 0}, {0, 1, 1, 1}};
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            ExpectPixel(result, x, y, ColourOf(PaletteKind::End, expected[y][x]));

    EXPECT_EQ(DecodeBytes<CPcxDecoder>(PcxBuilder(builder).EndPalette(false).Build()).nError, READ_ERR_PCX);
}

TEST(PcxDecoder, RunsStopAtTheEndOfEachScanLine)
{
    struct Case
    {
        const char* name;
        Bytes data;
        uint32_t row0, row1;
    };
    const Case cases[] = {
        // Carried over, the run's rest would start row 1 with two 7s.
        {"a run of 6 into a line of 4", {0xC6, 0x07, 0x01, 0x02, 0x03, 0x04}, 7, 0},
        {"runs of 0 write nothing", {0xC0, 0x55, 0xC4, 0x09, 0xC0, 0x00, 0xC4, 0x0A}, 9, 10},
        {"a run of 63 ends the last line", {0xC4, 0x09, 0xFF, 0x0A}, 9, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result =
            DecodeBytes<CPcxDecoder>(PcxBuilder().Layout(8, 1).Version(3).Size(4, 2).Data(c.data).Build());
        ASSERT_EQ(result.nError, READ_OK);
        for (uint32_t x = 0; x < 4; ++x)
        {
            ExpectPixel(result, x, 0, ColourOf(PaletteKind::Grey, c.row0));
            ExpectPixel(result, x, 1, ColourOf(PaletteKind::Grey, c.row1 != 0 ? c.row1 : x + 1));
        }
    }
}

// Layouts without colours are read in full and left black; they fail like any other when a
// scan line is cut. Depths with no layout at all (0, 9 to 23, above 24, 24 other than 8 x 3)
// are treated the same way.
TEST(PcxDecoder, LayoutsWithoutColoursAreReadInFullAndStayBlack)
{
    struct Case
    {
        const char* name;
        uint8_t bits, planes;
        uint16_t bytesPerLine;
    };
    const Case cases[] = {
        // Depths 2, 3, 5, 6 and 7.
        {"2 x 1", 2, 1, 2},
        {"1 x 2", 1, 2, 2},
        {"1 x 3", 1, 3, 2},
        {"bytes per line 0", 2, 1, 0},
        // Depths with no layout.
        {"depth 0: 0 bits", 0, 1, 4},
        {"depth 0: 0 planes", 8, 0, 4},
        {"3 x 3 (depth 9)", 3, 3, 3},
        {"4 x 4 (depth 16)", 4, 4, 4},
        {"8 x 2 (depth 16)", 8, 2, 8},
        {"1 x 12", 1, 12, 2},
        {"24 x 1", 24, 1, 24},
        {"1 x 24", 1, 24, 2},
        {"4 x 6", 4, 6, 4},
        {"12 x 2", 12, 2, 12},
        {"8 x 4 (depth 32)", 8, 4, 8},
        {"32 x 1", 32, 1, 32},
        {"255 x 255", 255, 255, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t height = 3;
        Bytes file = PcxBuilder()
                         .Layout(c.bits, c.planes)
                         .Size(8, height)
                         .BytesPerLine(c.bytesPerLine)
                         .Data(FullLines(height, static_cast<uint32_t>(c.planes) * c.bytesPerLine))
                         .Build();
        DecodeResult result = DecodeBytes<CPcxDecoder>(file);
        ASSERT_EQ(result.nError, READ_OK);
        EXPECT_TRUE(AllBlack(result));
        EXPECT_EQ(DecodeBytes<CPcxDecoder>(Truncate(file, file.size() - 1)).nError, READ_ERR_PCX);
    }
}

TEST(PcxDecoder, OtherCombinationsOfPaletteDepthsMapWhatTheirPlanesMergeInto)
{
    // 2 bits x 2 planes (depth 4) merges into nothing: every pixel takes header entry 0, but
    // the last of 5 (width mod 2) stays black.
    DecodeResult twoByTwo =
        DecodeBytes<CPcxDecoder>(PcxBuilder().Layout(2, 2).Size(5, 2).BytesPerLine(2).Data(FullLines(2, 4)).Build());
    ASSERT_EQ(twoByTwo.nError, READ_OK);
    for (uint32_t x = 0; x < 5; ++x)
        ExpectPixel(twoByTwo, x, 1, x < 4 ? ColourOf(PaletteKind::Header, 0) : kBlack);

    // 4 bits x 2 planes (depth 8): each bit of plane n becomes bit n of one pixel, so planes
    // of all ones give index 3.
    DecodeResult fourByTwo = DecodeBytes<CPcxDecoder>(
        PcxBuilder().Layout(4, 2).Version(3).Size(5, 2).BytesPerLine(2).Data(FullLines(2, 4)).Build());
    ASSERT_EQ(fourByTwo.nError, READ_OK);
    for (uint32_t x = 0; x < 5; ++x)
        ExpectPixel(fourByTwo, x, 1, ColourOf(PaletteKind::Grey, 3));
}

// Pixels for which the scan line holds no bytes stay black; nothing outside it is read.
TEST(PcxDecoder, PixelsBeyondTheBytesPerLineStayBlack)
{
    struct Case
    {
        const char* name;
        uint8_t bits, planes;
        uint16_t xMin, xMax, bytesPerLine;
        uint32_t decoded; // pixels the scan line covers
        PaletteKind kind;
    };
    const Case cases[] = {
        {"8 x 1, 6 wide, 2 bytes", 8, 1, 0, 5, 2, 2, PaletteKind::Grey},
        {"1 x 1, 24 wide, 1 byte", 1, 1, 0, 23, 1, 8, PaletteKind::Header},
        {"4 x 1, 8 wide, 2 bytes", 4, 1, 0, 7, 2, 4, PaletteKind::Header},
        {"1 x 4, 16 wide, 1 byte per plane", 1, 4, 0, 15, 1, 8, PaletteKind::Header},
        {"8 x 3, 6 wide, 2 bytes per plane", 8, 3, 0, 5, 2, 2, PaletteKind::TrueColour},
        {"8 x 1, xmax below xmin: 65532 wide, 4 bytes", 8, 1, 10, 5, 4, 4, PaletteKind::Grey},
        {"8 x 1, no bytes at all", 8, 1, 0, 5, 0, 0, PaletteKind::Grey},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t depth = static_cast<uint32_t>(c.bits) * c.planes;
        PcxBuilder builder = PcxBuilder()
                                 .Layout(c.bits, c.planes)
                                 .Window(c.xMin, 0, c.xMax, 1)
                                 .BytesPerLine(c.bytesPerLine)
                                 .Pixels([depth](uint32_t x, uint32_t y) { return Value(x, y, depth); });
        if (c.bytesPerLine == 0)
            builder.Data({0x00, 0x00});
        DecodeResult result = DecodeBytes<CPcxDecoder>(builder.Build());
        ASSERT_EQ(result.nError, READ_OK);
        ASSERT_EQ(result.width, builder.Width());
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < std::min<uint32_t>(result.width, 40); ++x)
                ExpectPixel(result, x, y, x < c.decoded ? ColourOf(c.kind, Value(x, y, depth)) : kBlack);
        const uint8_t* last = result.Pixel(result.width - 1, 1);
        EXPECT_EQ(last[0] | last[1] | last[2], 0);
    }
}

TEST(PcxDecoder, HugeScanLinesInATinyFileRunIntoTheEnd)
{
    // 255 planes of 65535 bytes: a 16 MB scan line announced by a file of a few bytes.
    Bytes data = {0xFF, 0x01, 0x7F, 0xC0, 0x00};
    for (uint8_t bits : {1, 8})
    {
        SCOPED_TRACE(static_cast<int>(bits));
        Bytes file = PcxBuilder().Layout(bits, 255).Size(4, 4).BytesPerLine(0xFFFF).Data(data).Build();
        EXPECT_EQ(DecodeBytes<CPcxDecoder>(file).nError, READ_ERR_PCX);
    }
    Bytes trueColour = PcxBuilder().Layout(8, 3).Size(100, 2).BytesPerLine(0xFFFF).Data(data).Build();
    EXPECT_EQ(DecodeBytes<CPcxDecoder>(trueColour).nError, READ_ERR_PCX);
}
