// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF decoder: which files it refuses and with which code, that damaged image data never
// makes a file invalid, the pixels it produces, and that hostile LZW data stays in its tables.
#include "kit/GifBuilder.h"
#include "tests/TestSupport.h"
#include "validation/decoders/GifDecoder.h"

#include <atomic>
#include <string>
#include <thread>

namespace
{
const GifColour kBlack = {0, 0, 0};

std::string ColourText(const uint8_t* rgb)
{
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

void ExpectColour(const DecodeResult& result, uint32_t x, uint32_t y, const GifColour& want)
{
    EXPECT_EQ(ColourText(result.Pixel(x, y)), ColourText(want.data())) << "pixel (" << x << "," << y << ")";
}

// Every pixel of a non-interlaced image against the table entry of its index.
void ExpectImage(const DecodeResult& result, uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                 const std::vector<GifColour>& table)
{
    // These assertions leave only this helper, not the calling test. They come first so that Pixel
    // is asked only for positions inside the decoded size.
    ASSERT_EQ(result.nError, READ_OK);
    ASSERT_EQ(result.width, width);
    ASSERT_EQ(result.height, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const GifColour& want = table.at(indexes.at(static_cast<size_t>(y) * width + x));
            if (ColourText(result.Pixel(x, y)) != ColourText(want.data()))
            {
                ExpectColour(result, x, y, want);
                return; // one message is enough
            }
        }
}

// Deterministic noise for pixel data and garbage streams.
class Noise
{
public:
    explicit Noise(uint32_t seed) : m_nState(seed) {}
    uint32_t Next()
    {
        // A linear congruential step; the unsigned product and sum wrap modulo 2^32, so a seed
        // gives the same sequence on each platform.
        m_nState = m_nState * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps (the lowest merely
        // alternates), and callers take remainders by small numbers, so the low eight bits are
        // dropped. The result is below 2^24.
        return m_nState >> 8;
    }
    Bytes Fill(size_t n)
    {
        Bytes bytes(n);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(Next());
        return bytes;
    }

private:
    uint32_t m_nState;
};

// Index values lie in 0 to entries - 1. entries must not be 0, and above 256 the cast to a byte
// would wrap the values. The same arguments give the same image, so a failure can be repeated.
std::vector<uint8_t> NoiseIndexes(size_t count, size_t entries, uint32_t seed)
{
    Noise noise(seed);
    std::vector<uint8_t> indexes(count);
    for (uint8_t& index : indexes)
        index = static_cast<uint8_t>(noise.Next() % entries);
    return indexes;
}

// 2 x 2 with the default 4-entry global table: ',' at 25, the minimum code size at 35.
Bytes SmallGood()
{
    // The offsets follow from the format: 6 header bytes, 7 of screen descriptor and 4 x 3 of
    // table put ',' at 25; the descriptor takes 10 bytes with its ',', so the code size is at 35.
    // Tests below cut and edit at these numbers, so a change here moves their cuts.
    return GifBuilder().Image(2, 2).Indexes({0, 1, 2, 3}).Build();
}

Bytes Concat(Bytes bytes, const Bytes& tail)
{
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}
} // namespace

TEST(GifDecoder, DecodesGoodImagesToTheirColours)
{
    struct Case
    {
        const char* name;
        uint16_t width;
        uint16_t height;
        size_t entries;
        int minCodeSize;
        size_t subBlockSize;
        // Whether the encoder goes on with a full table instead of clearing it; the pixels must
        // come out the same.
        bool deferClear;
        bool localTable;
        const char* version;
    };
    const Case cases[] = {
        {"3 x 2, 4 colours", 3, 2, 4, 2, 255, false, false, "89a"},
        {"GIF87a", 3, 2, 4, 2, 255, false, false, "87a"},
        {"2 colours at minimum code size 2", 5, 3, 2, 2, 255, false, false, "89a"},
        {"100 x 100 noise, 256 colours: the table fills and is cleared", 100, 100, 256, 8, 255, false, false, "89a"},
        {"same, coding on with the full table", 100, 100, 256, 8, 255, true, false, "89a"},
        {"same in 2-byte sub-blocks: codes straddle sub-blocks", 100, 100, 256, 8, 2, false, false, "89a"},
        {"1-byte sub-blocks while codes are at most 8 bits", 4, 4, 4, 2, 1, false, false, "89a"},
        {"a local table of 16 colours is used instead of the global one", 7, 5, 16, 4, 255, false, true, "89a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> indexes = NoiseIndexes(size_t{c.width} * c.height, c.entries, c.width);
        // The two tables come from different seeds, and in the local case the global one has only
        // 4 entries for 16 indexes, so colouring from the wrong table shows.
        std::vector<GifColour> global = GifPalette(c.localTable ? 4 : c.entries, 1);
        std::vector<GifColour> local = c.localTable ? GifPalette(c.entries, 77) : std::vector<GifColour>{};
        Bytes file = GifBuilder()
                         .Version(c.version)
                         .GlobalTable(global)
                         .LocalTable(local)
                         .Image(c.width, c.height)
                         .MinCodeSize(c.minCodeSize)
                         .Indexes(indexes)
                         .SubBlockSize(c.subBlockSize)
                         .DeferClear(c.deferClear)
                         .Build();
        ExpectImage(DecodeBytes<CGifDecoder>(file), c.width, c.height, indexes, c.localTable ? local : global);
    }
}

TEST(GifDecoder, RefusesWithTheCodeOfEachRule)
{
    Bytes good = SmallGood();
    // Guards the fixed offsets used below: if the builder's layout changed, the cases would cut
    // and edit other fields than their names say.
    ASSERT_EQ(good[25], 0x2C);
    auto edit = [&](size_t offset, uint8_t value) {
        Bytes bytes = good;
        bytes.at(offset) = value;
        return bytes;
    };
    auto size = [&](uint16_t width, uint16_t height) {
        Bytes bytes = good;
        // The descriptor's ',' at 25 is followed by left and top, two bytes each, so the width
        // stands at 30 and the height at 32. Only the announced size changes; the data still holds
        // four pixels.
        PutLE16(bytes, 30, width);
        PutLE16(bytes, 32, height);
        return bytes;
    };
    // The builder is kept besides its bytes, since it is asked for the code size's offset: the cut
    // one byte before it leaves 11 of the local table's 12 bytes.
    GifBuilder local = GifBuilder().Image(2, 2).Indexes({0, 1, 2, 3}).LocalTable(GifPalette(4, 9));
    Bytes withLocal = local.Build();
    Bytes noGlobal = GifBuilder().GlobalTable({}).Build();

    // The code depends on where the file stops: up to the end of the global table it is the format
    // code, after that the read code, except that a missing or short local table gives the format
    // code again. Unusable sizes give the memory code. 65535 x 65535 still fits in 32 bits at
    // 4,294,836,225; only the three bytes a pixel take it to 12,884,508,675, so a check of the
    // pixel count alone would miss it.
    const CodeCase cases[] = {
        {"empty file", {}, READ_ERR_GIF_FORMAT},
        {"5 bytes", Truncate(good, 5), READ_ERR_GIF_FORMAT},
        {"GIF88a", GifBuilder().Version("88a").Build(), READ_ERR_GIF_FORMAT},
        {"gif89a in lower case", edit(0, 'g'), READ_ERR_GIF_FORMAT},
        {"GIF89A", edit(5, 'A'), READ_ERR_GIF_FORMAT},
        {"header only", Truncate(good, 6), READ_ERR_GIF_FORMAT},
        {"screen descriptor cut", Truncate(good, 12), READ_ERR_GIF_FORMAT},
        {"global table one byte short", Truncate(good, 24), READ_ERR_GIF_FORMAT},
        {"ends after a screen descriptor without a global table", Truncate(noGlobal, 13), READ_ERR_READ},
        {"ends after the global table", Truncate(good, 25), READ_ERR_READ},
        {"trailer but no image", Concat(Truncate(good, 25), {0x3B}), READ_ERR_READ},
        {"stray bytes but no image", Concat(Truncate(good, 25), {0x00, 0x3B, 0xFF}), READ_ERR_READ},
        {"extension label missing", Concat(Truncate(good, 25), {0x21}), READ_ERR_READ},
        {"image descriptor cut", Truncate(good, 30), READ_ERR_READ},
        {"image descriptor, then the end", Truncate(good, 35), READ_ERR_READ},
        {"image descriptor announcing a local table, then the end", Truncate(withLocal, 35), READ_ERR_GIF_FORMAT},
        {"local table one byte short", Truncate(withLocal, local.MinCodeSizeOffset() - 1), READ_ERR_GIF_FORMAT},
        {"width 0", size(0, 2), READ_ERR_MEMORY},
        {"height 0", size(2, 0), READ_ERR_MEMORY},
        {"65535 x 65535: size beyond 32 bits", size(65535, 65535), READ_ERR_MEMORY},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CGifDecoder>(c.bytes).nError, c.code);
    }
    EXPECT_EQ(DecodeBytes<CGifDecoder>(good).nError, READ_OK);
}

TEST(GifDecoder, DamagedImageDataLeavesTheFileValid)
{
    // 16 x 4 noise in sub-blocks of 8 bytes: the first sub-block holds far fewer than 64 pixels.
    const uint16_t width = 16;
    const uint16_t height = 4;
    const size_t pixels = size_t{width} * height;
    std::vector<uint8_t> indexes = NoiseIndexes(pixels, 4, 5);
    auto builder = [&] { return GifBuilder().Image(width, height).Indexes(indexes).SubBlockSize(8); };
    Bytes good = builder().Build();
    // The offset of the first sub-block's count byte. With counts of 8 the first sub-block takes 9
    // bytes, so a cut at dataStart + 9 + 4 keeps the second one's count and 3 of its data bytes.
    size_t dataStart = builder().MinCodeSizeOffset() + 1;
    std::vector<uint8_t> doubled = indexes;
    doubled.insert(doubled.end(), indexes.begin(), indexes.end());
    std::vector<uint8_t> half(indexes.begin(), indexes.begin() + pixels / 2);

    // Pixels are counted in row order: the leading ones that must have their colour, and
    // from which one on they must all be black.
    struct Case
    {
        const char* name;
        Bytes bytes;
        // Pixels from decided up to blackFrom are not checked, as how many a cut stream yields
        // depends on its codes. In the cut second sub-block only the first pixel must be coloured
        // and only the last black.
        size_t decided;
        size_t blackFrom;
    };
    // A sub-block that the file cuts short is expected to give no pixels at all: with 4 of the
    // first one's 8 data bytes present, the whole image must still be black. An end code halfway
    // leaves exactly 32 coloured pixels.
    const Case cases[] = {
        {"cut inside the second sub-block", Truncate(good, dataStart + 9 + 4), 1, pixels - 1},
        {"cut inside the first sub-block", Truncate(good, dataStart + 5), 0, 0},
        {"ends right after the minimum code size", Truncate(good, dataStart), 0, 0},
        {"ends with an end code halfway", builder().Indexes(half).Build(), pixels / 2, pixels / 2},
        {"no terminator: the file ends after the data", builder().Terminator(false).After({}).Build(), pixels, pixels},
        {"twice as many pixels as the image holds", builder().Indexes(doubled).Build(), pixels, pixels},
        {"garbage after the image", builder().After(Noise(9).Fill(300)).Build(), pixels, pixels},
        {"a broken second image", builder().After({0x2C, 0x01, 0x02}).Build(), pixels, pixels},
        {"endless data after the last pixel, no terminator",
         builder()
             .CodeStream(Concat(GifLzwEncode(indexes, 2), Noise(3).Fill(2000)))
             .Terminator(false)
             .After({})
             .Build(),
         pixels, pixels},
    };
    std::vector<GifColour> table = GifPalette(4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CGifDecoder>(c.bytes);
        ASSERT_EQ(result.nError, READ_OK);
        ASSERT_EQ(result.width, width);
        // Position i is in row order: pixel 32, the first black one of the halved stream, is
        // column 0 of row 2.
        for (size_t i = 0; i < pixels; ++i)
        {
            auto x = static_cast<uint32_t>(i % width);
            auto y = static_cast<uint32_t>(i / width);
            if (i < c.decided)
                ExpectColour(result, x, y, table[indexes[i]]);
            else if (i >= c.blackFrom)
                ExpectColour(result, x, y, kBlack);
        }
    }
}

TEST(GifDecoder, DataWithoutEndCodeEndsWithItsLastWholeCode)
{
    std::vector<GifColour> table = GifPalette(4);
    // Minimum code size 2: clear, 1, 2, 3 in 3 bits, then entry 7 widens codes to 4 bits and
    // 0 fills the 16 bits of the only sub-block exactly: it is still a pixel.
    GifCodeWriter exact;
    // After the clear code the first free entry is 6. Code 1 defines nothing, 2 defines entry 6
    // and 3 defines entry 7, which fills the 3-bit range, so the final 0 has to be written in 4
    // bits: 4 x 3 + 4 = 16.
    exact.Put(4, 3).Put(1, 3).Put(2, 3).Put(3, 3).Put(0, 4);
    ASSERT_EQ(exact.BitCount(), 16u);
    DecodeResult result = DecodeBytes<CGifDecoder>(GifBuilder().Image(5, 1).CodeStream(exact.Data()).Build());
    ASSERT_EQ(result.nError, READ_OK);
    ExpectColour(result, 0, 0, table[1]);
    ExpectColour(result, 1, 0, table[2]);
    ExpectColour(result, 2, 0, table[3]);
    ExpectColour(result, 3, 0, table[0]);
    ExpectColour(result, 4, 0, kBlack);

    // Clear and 1 leave 2 padding bits in the byte: too few for a code, so no pixel of
    // colour 0 is made up from them.
    GifCodeWriter padded;
    padded.Put(4, 3).Put(1, 3);
    DecodeResult padding = DecodeBytes<CGifDecoder>(GifBuilder().Image(3, 1).CodeStream(padded.Data()).Build());
    ASSERT_EQ(padding.nError, READ_OK);
    ExpectColour(padding, 0, 0, table[1]);
    ExpectColour(padding, 1, 0, kBlack);
}

TEST(GifDecoder, InterlacedRowsComeInFourPasses)
{
    struct Case
    {
        const char* name;
        uint16_t width;
        std::vector<uint32_t> rowOrder; // the image rows in the order the stream fills them
    };
    // The passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. For 10 rows that gives
    // 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9; a pass whose start lies below the image adds no
    // row.
    const Case cases[] = {
        {"1 x 10", 1, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {"3 rows: pass 1 is skipped", 1, {0, 2, 1}},
        {"2 x 5: columns wrap within each row", 2, {0, 4, 2, 1, 3}},
        {"1 row", 3, {0}},
        {"2 rows", 1, {0, 1}},
    };
    // At least as many colours as the longest case has rows, so each row of the stream is
    // recognisable.
    std::vector<GifColour> table = GifPalette(16);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto height = static_cast<uint16_t>(c.rowOrder.size());
        // The k-th row of the stream has colour k.
        std::vector<uint8_t> indexes;
        // Two columns and five rows give 0, 0, 1, 1, 2, 2, 3, 3, 4, 4; a decoder that changed rows
        // at the wrong column would mix colours within a row.
        for (size_t k = 0; k < c.rowOrder.size(); ++k)
            indexes.insert(indexes.end(), c.width, static_cast<uint8_t>(k));
        Bytes file =
            GifBuilder().GlobalTable(table).MinCodeSize(4).Image(c.width, height).Interlaced().Indexes(indexes).Build();
        DecodeResult result = DecodeBytes<CGifDecoder>(file);
        ASSERT_EQ(result.nError, READ_OK);
        for (size_t k = 0; k < c.rowOrder.size(); ++k)
            for (uint32_t x = 0; x < c.width; ++x)
                ExpectColour(result, x, c.rowOrder[k], table[k]);
    }
}

TEST(GifDecoder, ExtensionsAndStrayBytesBeforeTheImageAreSkipped)
{
    const std::vector<uint8_t> indexes = {0, 1, 2, 3, 3, 2};
    auto builder = [&] { return GifBuilder().Image(3, 2).Indexes(indexes); };
    // Index 2 is named transparent, yet the expected image keeps its table colour: the decoder is
    // to skip this block, not apply it.
    const Bytes gce = {0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x02, 0x00}; // flags, delay 10, transparent 2

    struct Case
    {
        const char* name;
        GifBuilder builder;
        int code;
    };
    // Some payloads hold bytes that would mean something outside an extension: 255 times 0x2C must
    // not start an image, and a stray 0x3B does not end the search for one. In the pair of empty
    // graphic control extensions the second zero makes the difference: it is read as the
    // terminating count, so the image descriptor after it is found.
    const Case cases[] = {
        {"comment, application and graphic control extensions",
         builder()
             .Extension(0xFE, {{'h', 'i'}})
             .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {0x01, 0x00, 0x00}})
             .Block(gce),
         READ_OK},
        {"unassigned label 0x22", builder().Extension(0x22, {{1, 2, 3}, Bytes(255, 0x2C)}), READ_OK},
        {"extension without sub-blocks", builder().Extension(0x01, {}), READ_OK},
        {"stray bytes between blocks", builder().Block({0x00, 0x3B, 0xFF, 0x2A}), READ_OK},
        {"extension in a GIF87a file", builder().Version("87a").Extension(0xFE, {{'x'}}), READ_OK},
        // The graphic control extension's first sub-block is read whatever its count: an
        // empty one makes the skipping take the image descriptor's ',' (44) for a count and
        // swallow the image, so the block loop runs into the end of the file.
        {"graphic control extension with an empty first sub-block", builder().Block({0x21, 0xF9, 0x00}), READ_ERR_READ},
        {"same, with a terminator after it", builder().Block({0x21, 0xF9, 0x00, 0x00}), READ_OK},
        {"comment extension with no sub-blocks for contrast", builder().Block({0x21, 0xFE, 0x00}), READ_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CGifDecoder>(c.builder.Build());
        EXPECT_EQ(result.nError, c.code);
        if (c.code == READ_OK)
            ExpectImage(result, 3, 2, indexes, GifPalette(4));
    }
}

TEST(GifDecoder, TruncatedExtensionsFailWithoutHanging)
{
    Bytes head = Truncate(SmallGood(), 25); // header, screen descriptor, global table
    struct Case
    {
        const char* name;
        Bytes extension;
    };
    const Case cases[] = {
        {"after the label", {0x21, 0xFE}},
        {"inside a sub-block's data", {0x21, 0xFE, 0x05, 'a', 'b'}},
        {"after full sub-blocks, before the terminator", {0x21, 0x22, 0x02, 'a', 'b', 0x01, 'c'}},
        {"graphic control extension inside its first sub-block", {0x21, 0xF9, 0x04, 0x01}},
        {"graphic control extension with an empty first sub-block", {0x21, 0xF9, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CGifDecoder>(Concat(head, c.extension)).nError, READ_ERR_READ);
    }

    // An extension of 10,000 sub-blocks of 255 bytes that never ends.
    Bytes endless = Concat(head, {0x21, 0xFE});
    // 2,560,000 bytes in all, without a zero count. The data bytes are 0x21, the extension
    // introducer, so losing step with the sub-blocks would start new extensions rather than stop.
    for (int i = 0; i < 10000; ++i)
    {
        endless.push_back(0xFF);
        endless.insert(endless.end(), 255, 0x21);
    }
    EXPECT_EQ(DecodeBytes<CGifDecoder>(endless).nError, READ_ERR_READ);
}

TEST(GifDecoder, GlobalTableCarriesOverToLaterReadsAndTheLocalOneDoesNot)
{
    // The reads below share the decoder's global table, so their order matters: each file that has
    // a global table changes the colours the next read starts from.
    const std::vector<uint8_t> indexes = {0, 1, 2, 3};
    auto image = [&] { return GifBuilder().Image(4, 1).Indexes(indexes); };

    // A file with a global table (seed 100) whose image uses its local table (seed 200).
    DecodeResult first =
        DecodeBytes<CGifDecoder>(image().GlobalTable(GifPalette(4, 100)).LocalTable(GifPalette(4, 200)).Build());
    ExpectImage(first, 4, 1, indexes, GifPalette(4, 200));

    // A file with no table at all is coloured from the global table of the earlier file.
    ExpectImage(DecodeBytes<CGifDecoder>(image().GlobalTable({}).Build()), 4, 1, indexes, GifPalette(4, 100));

    // A 2-entry global table overwrites entries 0 and 1 only.
    DecodeResult partial = DecodeBytes<CGifDecoder>(image().GlobalTable(GifPalette(2, 30)).Build());
    ASSERT_EQ(partial.nError, READ_OK);
    ExpectColour(partial, 0, 0, GifPalette(2, 30)[0]);
    ExpectColour(partial, 1, 0, GifPalette(2, 30)[1]);
    // Carried over through two reads: the file without a table left entries 2 and 3 as the first
    // file set them.
    ExpectColour(partial, 2, 0, GifPalette(4, 100)[2]);
    ExpectColour(partial, 3, 0, GifPalette(4, 100)[3]);

    // Local entries past the file's own (index 3 of a 2-entry local table) are black, not
    // what an earlier local table held.
    DecodeResult shortLocal = DecodeBytes<CGifDecoder>(image().LocalTable(GifPalette(2, 60)).Build());
    ASSERT_EQ(shortLocal.nError, READ_OK);
    ExpectColour(shortLocal, 1, 0, GifPalette(2, 60)[1]);
    ExpectColour(shortLocal, 3, 0, kBlack);
}

TEST(GifDecoder, HostileCodeStreamsStayInsideTheTables)
{
    // Writes each pair as a code and its bit width. The width is given by hand and must follow the
    // decoder's own widening, or the later codes are read from shifted bits.
    auto codes = [](std::initializer_list<std::pair<uint32_t, int>> list) {
        GifCodeWriter writer;
        for (const auto& [code, width] : list)
            writer.Put(code, width);
        return writer.Data();
    };
    struct Case
    {
        const char* name;
        int minCodeSize;
        Bytes stream;
        // Left empty for noise whose pixels are not predicted; then only the READ_OK verdict is
        // checked.
        std::vector<int> pixels; // colour index per pixel of a 1-row image, k for black
        size_t subBlockSize;
    };
    const int k = -1; // black
    // At minimum code size 2 the first free entry is 6. In the self-referring case the first 6
    // gives one pixel, the second, not yet defined, gives 0, 0, 6, and the third finds entry 6
    // pointing to itself and gives nothing. In the case beyond the next free code, 7 arrives while
    // 6 is free and repeats the last string with its first index added, 1, 1; the 2 then fills the
    // 3-bit range, so the end code has 4 bits. Sizes from 12 up would need codes over GIF's limit
    // of 12 bits and leave the image black.
    const Case cases[] = {
        // Code 6 is the first code and then defines entry 6 with itself as prefix.
        {"self-referring entry ends the image", 2, codes({{4, 3}, {6, 3}, {6, 3}, {6, 3}}), {6, 0, 0, 6, k, k}, 255},
        // Entries 6 and 7 become each other's prefix; expanding 6 would never end.
        {"two-entry cycle stops at the stack's end",
         2,
         codes({{4, 3}, {7, 3}, {6, 3}, {7, 3}, {6, 4}}),
         {7, 0, 0, 7, 0, 0, 0, 0, k, k},
         255},
        {"code beyond the next free one", 2, codes({{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 4}}), {1, 1, 1, 2, k}, 255},
        {"first code above 255 is black", 8, codes({{256, 9}, {300, 9}, {1, 9}, {257, 9}}), {k, 1, k}, 255},
        {"minimum code size 11 still decodes", 11, codes({{2048, 12}, {5, 12}, {2049, 12}}), {5, k}, 255},
        {"minimum code size 0", 0, codes({{1, 1}, {0, 1}, {0, 1}, {2, 2}}), {0, 0, k}, 255},
        {"minimum code size 1", 1, codes({{2, 2}, {1, 2}, {0, 2}, {3, 3}}), {1, 0, k}, 255},
        {"a repeated clear code is not a pixel",
         2,
         codes({{4, 3}, {1, 3}, {4, 3}, {4, 3}, {2, 3}, {3, 3}, {5, 3}}),
         {1, 2, 3, k, k},
         255},
        {"an end code right after a clear code ends the data",
         2,
         codes({{4, 3}, {1, 3}, {4, 3}, {5, 3}, {2, 3}, {3, 3}}),
         {1, k, k, k},
         255},
        {"end code as the first code", 2, codes({{4, 3}, {5, 3}, {1, 3}, {2, 3}}), {k, k, k}, 255},
        // Eight 3-bit clear codes fill three bytes, so no padding bits can pass for a code.
        {"nothing but clear codes",
         2,
         codes({{4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}}),
         {k, k},
         255},
        {"minimum code size 12", 12, Noise(1).Fill(600), {k, k, k}, 255},
        {"minimum code size 13", 13, Noise(2).Fill(600), {k, k, k}, 255},
        {"minimum code size 255", 255, Noise(3).Fill(600), {k, k, k}, 255},
        {"12-bit codes in 1-byte sub-blocks", 11, Noise(4).Fill(600), {}, 1},
        {"noise at minimum code size 2 in 3-byte sub-blocks", 2, Noise(5).Fill(3000), {}, 3},
    };
    // Eight entries although minimum code size 2 has only indexes 0 to 3: the cases that begin
    // with code 6 or 7 expect that number as a colour.
    std::vector<GifColour> table = GifPalette(8);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // As wide as the expected pixels, so the trailing k entries are real pixels that no code
        // reached.
        auto width = static_cast<uint16_t>(c.pixels.empty() ? 40 : c.pixels.size());
        Bytes file = GifBuilder()
                         .GlobalTable(table)
                         .Image(width, 1)
                         .MinCodeSize(c.minCodeSize)
                         .CodeStream(c.stream)
                         .SubBlockSize(c.subBlockSize)
                         .Build();
        DecodeResult result = DecodeBytes<CGifDecoder>(file);
        ASSERT_EQ(result.nError, READ_OK);
        for (size_t x = 0; x < c.pixels.size(); ++x)
        {
            const GifColour& want = c.pixels[x] == k ? kBlack : table.at(static_cast<size_t>(c.pixels[x]));
            ExpectColour(result, static_cast<uint32_t>(x), 0, want);
        }
    }
}

TEST(GifDecoder, RandomImageDataNeverFailsTheFile)
{
    // Noise as image data at every minimum code size up to 13, in sub-blocks of varying sizes,
    // with and without a terminator; the sanitizer builds check that every access stays inside.
    Noise noise(2024);
    // One generator serves all rounds, so adding or removing a draw changes the files of the later
    // rounds.
    for (int round = 0; round < 120; ++round)
    {
        // Runs through 0 to 13, past 11, the largest size that decodes, so unusable sizes meet the
        // random files too.
        int minCodeSize = round % 14;
        size_t subBlockSize = 1 + noise.Next() % 255;
        // Every third round has no terminator, and After then adds nothing, so the file ends with
        // its code data.
        bool terminator = round % 3 != 0;
        auto width = static_cast<uint16_t>(1 + noise.Next() % 64);
        auto height = static_cast<uint16_t>(1 + noise.Next() % 64);
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes file = GifBuilder()
                         .GlobalTable(GifPalette(256))
                         .Image(width, height)
                         .Interlaced(round % 2 == 0)
                         .MinCodeSize(minCodeSize)
                         .CodeStream(noise.Fill(noise.Next() % 4000))
                         .SubBlockSize(subBlockSize)
                         .Terminator(terminator)
                         .After(terminator ? Bytes{0x3B} : Bytes{})
                         .Build();
        EXPECT_EQ(DecodeBytes<CGifDecoder>(file).nError, READ_OK);
    }
}

#ifndef _WIN32
TEST(GifDecoder, MemoryFailuresAreReportedAndLeaveNothingBehind)
{
    CTempFolder folder;
    std::string path = folder.Write("a.gif", GifBuilder().Image(3, 2).Indexes({0, 1, 2, 3, 2, 1}).Build());
    // The block and its lock are the read's only memory operations.
    for (long nth = 1;; ++nth)
    {
        SCOPED_TRACE("failing memory operation " + std::to_string(nth));
        // Ends the test if failures keep firing, since the loop itself has no limit.
        ASSERT_LT(nth, 10);
        bool fired = false;
        DecodeResult result = DecodeFileFailing<CGifDecoder>(path, nth, &fired); // no block or memory left
        // Nothing fired, so the read takes fewer than nth operations: with the block and the lock
        // as numbers 1 and 2, that is first true at 3. A different count means the read gained or
        // lost an operation.
        if (!fired)
        {
            EXPECT_EQ(result.nError, READ_OK);
            EXPECT_EQ(nth, 3);
            break;
        }
        EXPECT_EQ(result.nError, READ_ERR_MEMORY);
    }
}
#endif

namespace
{
// Frame i of an animation: 12 x 10 pixels of 16 colours, each frame its own pattern.
GifBuilder Frame(int i)
{
    std::vector<uint8_t> indexes(120);
    for (size_t p = 0; p < indexes.size(); ++p)
        indexes[p] = static_cast<uint8_t>((p * static_cast<size_t>(i + 3) + p / 12) % 16);
    return GifBuilder().GlobalTable(GifPalette(16)).Image(12, 10).MinCodeSize(4).Indexes(indexes);
}

// A graphic control extension: disposal, delay of 10 ms, no transparency.
const Bytes kGraphicControl = {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0};

// An animation of the given later frames (raw bytes each) after frame 0, then the trailer.
Bytes Animation(const std::vector<Bytes>& later, const Bytes& trailer = {0x3B})
{
    Bytes after;
    for (const Bytes& frame : later)
    {
        after.insert(after.end(), kGraphicControl.begin(), kGraphicControl.end());
        after.insert(after.end(), frame.begin(), frame.end());
    }
    after.insert(after.end(), trailer.begin(), trailer.end());
    return Frame(0).Block(kGraphicControl).After(after).Build();
}
} // namespace

TEST(GifDecoder, TheStrictCheckDecodesEveryFrame)
{
    std::vector<Bytes> frames;
    for (int i = 1; i < 6; ++i)
        frames.push_back(Frame(i).ImageBytes());
    Bytes whole = Animation(frames);
    // Frame 3 cut inside its image data, and again between its headers; frame 4 with a stretch of
    // data that ends the image early.
    const Bytes& third = frames[2];
    size_t thirdAt = Frame(0).Block(kGraphicControl).Build().size() - 1 +
                     2 * (kGraphicControl.size() + frames[0].size()) + kGraphicControl.size();
    ASSERT_EQ(Bytes(whole.begin() + static_cast<ptrdiff_t>(thirdAt),
                    whole.begin() + static_cast<ptrdiff_t>(thirdAt + third.size())),
              third);
    auto withFrame = [&](size_t index, const Bytes& replacement) {
        std::vector<Bytes> edited = frames;
        edited[index] = replacement;
        return Animation(edited);
    };
    Bytes earlyEnd = Frame(4).Indexes(std::vector<uint8_t>(60, 2)).ImageBytes(); // half the pixels
    Bytes interlacedShort = Frame(4).Interlaced().Indexes(std::vector<uint8_t>(100, 2)).ImageBytes();
    Bytes emptyFrame = Frame(4).Image(0, 10).Indexes({}).ImageBytes();
    Bytes localTable = Frame(4).LocalTable(GifPalette(8, 40)).ImageBytes();

    struct Case
    {
        const char* name;
        Bytes bytes;
        int strict; // the code with the strict check; without it every file is valid
    };
    const Case cases[] = {
        {"six complete frames", whole, READ_OK},
        {"six complete frames, no trailer", Animation(frames, {}), READ_OK},
        {"a frame with a local colour table", withFrame(3, localTable), READ_OK},
        {"a frame of no pixels", withFrame(3, emptyFrame), READ_OK},
        {"cut inside frame 3's data", Truncate(whole, thirdAt + third.size() / 2), READ_ERR_INCOMPLETE},
        {"cut inside frame 3's descriptor", Truncate(whole, thirdAt + 5), READ_ERR_INCOMPLETE},
        {"cut after frame 3's minimum code size", Truncate(whole, thirdAt + 11), READ_ERR_INCOMPLETE},
        {"cut inside the extension before frame 3", Truncate(whole, thirdAt - 3), READ_ERR_INCOMPLETE},
        {"frame 4's data ends halfway", withFrame(3, earlyEnd), READ_ERR_INCOMPLETE},
        {"frame 4, interlaced, ends in its last pass", withFrame(3, interlacedShort), READ_ERR_INCOMPLETE},
        {"frame 4's local table cut", Truncate(withFrame(3, localTable), thirdAt + third.size() + 8 + 10 + 7),
         READ_ERR_INCOMPLETE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult plain = DecodeBytes<CGifDecoder>(c.bytes, "a.gif");
        EXPECT_EQ(plain.nError, READ_OK);
        DecodeResult strict = DecodeBytes<CGifDecoder>(c.bytes, "a.gif", true);
        EXPECT_EQ(strict.nError, c.strict);
        // The block is the first frame either way.
        if (strict.nError == READ_OK)
        {
            EXPECT_EQ(strict.pixels, plain.pixels);
        }
    }
}

// Reads on several threads at once share none of the decoder's tables: each thread decodes its
// own images, 8-bit noise and a shaded image with clear codes, to the pixels of a read alone,
// and each thread's global table carries over only to that thread's later reads.
TEST(GifDecoder, ReadsOnSeveralThreadsAtOnceDecodeAsAlone)
{
    CTempFolder folder;
    std::vector<uint8_t> noise(160 * 120);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const std::string paths[] = {
        folder.Write(
            "noise.gif",
            GifBuilder().GlobalTable(GifPalette(256, 7)).Image(160, 120).MinCodeSize(8).Indexes(noise).Build()),
        folder.Write("plain.gif", GifBuilder()
                                      .GlobalTable(GifPalette(16, 40))
                                      .Image(40, 30)
                                      .MinCodeSize(4)
                                      .Indexes(std::vector<uint8_t>(1200, 9))
                                      .Build()),
    };
    const std::string untabled =
        folder.Write("untabled.gif", GifBuilder().Image(4, 1).GlobalTable({}).Indexes({0, 1, 2, 3}).Build());
    auto decode = [](const std::string& path) {
        CGifDecoder decoder;
        uint32_t width = 0;
        uint32_t height = 0;
        CGlobalBlock block(decoder.Read(path.c_str(), &width, &height));
        Bytes pixels;
        if (block.Get() != nullptr)
        {
            CGlobalLock lock(block.Get());
            pixels.assign(lock.As<uint8_t>(), lock.As<uint8_t>() + size_t{width} * height * 3);
        }
        return std::make_pair(decoder.m_nError, pixels);
    };
    const auto want0 = decode(paths[0]);
    const auto want1 = decode(paths[1]);
    ASSERT_EQ(want0.first, READ_OK);
    ASSERT_EQ(want1.first, READ_OK);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            const std::string& own = paths[t % 2];
            const auto& want = t % 2 == 0 ? want0 : want1;
            for (int i = 0; i < 40; ++i)
            {
                if (decode(own) != want)
                    ++mismatches;
                // The image without tables takes the colours of this thread's last table.
                auto carried = decode(untabled);
                const uint8_t seed = t % 2 == 0 ? 7 : 40;
                if (carried.first != READ_OK || carried.second.size() != 12 ||
                    carried.second[3] != GifPalette(4, seed)[1][0])
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
