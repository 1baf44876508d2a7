// SPDX-License-Identifier: GPL-3.0-or-later
// The strict check: off unless asked for; with it on, JPEG, TIFF and GIF files whose image data
// is cut short or corrupt are invalid with READ_ERR_INCOMPLETE, in any page of a TIFF and any
// frame of a GIF; complete files of every kind stay valid, and a file that is invalid without it
// keeps its code. BMP, PCX and PNG already refuse missing image data, so the check changes
// nothing for them.
#include "kit/BmpBuilder.h"
#ifndef _WIN32
#include "kit/CodecImages.h"
#endif
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "tests/BatchRun.h"
#include "tests/TestSupport.h"
#include "validation/decoders/ByteReader.h"
#include "validation/decoders/GifDecoder.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/TiffDecoder.h"

#include <jpeglib.h>
#include <jerror.h>
#include <tiffio.h>

#include <cstring>
#include <map>
#include <string>

namespace
{
// Sets the strict check for a scope and puts the previous setting back.
class CStrictCheck
{
public:
    explicit CStrictCheck(bool on) : m_nPrevious(KelvashSetStrictCheck(on ? 1 : 0)) {}
    ~CStrictCheck() { KelvashSetStrictCheck(m_nPrevious); }
    CStrictCheck(const CStrictCheck&) = delete;
    CStrictCheck& operator=(const CStrictCheck&) = delete;

private:
    int m_nPrevious;
};

// The code KelvashIsValidFile's read gave for a file (0 for a valid one), in one mode.
int JudgedCode(const std::string& path, bool strict)
{
    CStrictCheck mode(strict);
    int valid = KelvashIsValidFile(path.c_str());
    int code = KelvashGetLastError();
    EXPECT_EQ(valid, code == READ_OK ? 1 : 0) << "the verdict follows the code";
    return code;
}

struct Case
{
    std::string name;
    std::string extension;
    Bytes bytes;
    int nDefault; // the code without the strict check
    int nStrict;  // and with it
};

void ExpectCodes(const std::vector<Case>& cases)
{
    CTempFolder folder;
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Write("file" + std::to_string(n++) + "." + c.extension, c.bytes);
#ifndef _WIN32
        long globalBefore = CPlatformProbe::LiveGlobalBlocks();
        long heapBefore = CPlatformProbe::LiveHeapBlocks();
#endif
        EXPECT_EQ(JudgedCode(path, false), c.nDefault) << "without the strict check";
        EXPECT_EQ(JudgedCode(path, true), c.nStrict) << "with the strict check";
#ifndef _WIN32
        EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), globalBefore) << "no global block left behind";
        EXPECT_EQ(CPlatformProbe::LiveHeapBlocks(), heapBefore) << "no work memory left behind";
#endif
    }
}

// Three cut points spread over [from, to).
std::vector<size_t> CutPoints(size_t from, size_t to)
{
    return {from + (to - from) / 4, from + (to - from) / 2, from + 3 * (to - from) / 4};
}

// Smooth shading with some texture, as photos have: the compressed data is not tiny.
Rgb Shaded(uint32_t x, uint32_t y)
{
    return Rgb{static_cast<uint8_t>(x * 3 + (x * y) % 17), static_cast<uint8_t>(y * 4 + (x ^ y) % 13),
               static_cast<uint8_t>(128 + (x * 7 + y * 5) % 64)};
}

// ---- JPEG

size_t ScanDataOffset(const Bytes& jpeg, size_t sos)
{
    return sos + 2 + (static_cast<size_t>(jpeg.at(sos + 2)) << 8 | jpeg.at(sos + 3));
}

// The first two bytes 0xFF, marker at or after `from`.
size_t FindMarker(const Bytes& jpeg, uint8_t marker, size_t from)
{
    for (size_t i = from; i + 1 < jpeg.size(); ++i)
    {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return i;
    }
    ADD_FAILURE() << "marker 0x" << std::hex << int{marker} << " not found";
    return from;
}

Bytes JpegOf(JpegKind kind)
{
    return WriteJpeg(kind, 64, 48, Shaded, 90);
}

// ---- TIFF

// 40 x 24 RGB in strips of 4 rows, its directory in front of the data.
TiffPage ShadedPage(uint16_t compression)
{
    TiffPage page;
    page.width = 40;
    page.height = 24;
    page.rowsPerStrip = 4;
    page.compression = compression;
    page.value = [](uint32_t x, uint32_t y, int sample) { return uint32_t{Shaded(x, y)[static_cast<size_t>(sample)]}; };
    return page;
}

// ---- GIF

// 40 x 30 in 16 colours whose indexes vary like a photo's after quantisation.
std::vector<uint8_t> ShadedIndexes(size_t count, uint32_t width)
{
    std::vector<uint8_t> indexes(count);
    for (size_t i = 0; i < count; ++i)
    {
        auto x = static_cast<uint32_t>(i % width);
        auto y = static_cast<uint32_t>(i / width);
        indexes[i] = static_cast<uint8_t>((x / 3 + y / 2 + (x * y) % 5) % 16);
    }
    return indexes;
}

GifBuilder ShadedGif()
{
    return GifBuilder().GlobalTable(GifPalette(16)).Image(40, 30).MinCodeSize(4).Indexes(ShadedIndexes(1200, 40));
}

// Six frames of 40 x 30, each with a graphic control extension, then the trailer.
Bytes SixFrameGif()
{
    const Bytes control = {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0}; // delay 10 ms, no transparency
    Bytes after;
    for (uint32_t i = 1; i < 6; ++i)
    {
        std::vector<uint8_t> indexes = ShadedIndexes(1200, 40);
        for (uint8_t& index : indexes)
            index = static_cast<uint8_t>((index + i) % 16);
        Bytes frame = ShadedGif().Indexes(indexes).ImageBytes();
        after.insert(after.end(), control.begin(), control.end());
        after.insert(after.end(), frame.begin(), frame.end());
    }
    after.push_back(0x3B);
    return ShadedGif().Block(control).After(after).Build();
}

// Four pages of 40 x 24 in LZW, as libtiff lays them out: each page's strips, then its directory.
Bytes FourPageTiff()
{
    std::vector<TiffPage> pages;
    for (uint32_t i = 0; i < 4; ++i)
    {
        TiffPage page = ShadedPage(COMPRESSION_LZW);
        page.value = [i](uint32_t x, uint32_t y, int sample) {
            return (uint32_t{Shaded(x, y)[static_cast<size_t>(sample)]} + 40 * i) % 256;
        };
        pages.push_back(page);
    }
    return WriteTiff(pages);
}

} // namespace

TEST(StrictCheck, IsOffUnlessAskedForAndReportsThePreviousSetting)
{
    // Each test runs in a process of its own: this is the library's first setting.
    EXPECT_EQ(KelvashSetStrictCheck(1), 0);
    EXPECT_EQ(KelvashSetStrictCheck(7), 1); // any nonzero value turns it on
    EXPECT_EQ(KelvashSetStrictCheck(0), 1);
    EXPECT_EQ(KelvashSetStrictCheck(0), 0);
}

TEST(StrictCheck, CutOrCorruptImageDataIsInvalidOnlyWithTheCheck)
{
    std::vector<Case> cases;

    // JPEG: cut inside the image data, a stretch of it corrupt, a restart marker lost.
    Bytes jpeg = JpegOf(JpegKind::Baseline);
    size_t jpegData = ScanDataOffset(jpeg, JpegSegmentOffset(jpeg, 0xDA));
    ASSERT_LT(jpegData + 64, jpeg.size());
    cases.push_back({"JPEG complete", "jpg", jpeg, READ_OK, READ_OK});
    for (size_t cut : CutPoints(jpegData, jpeg.size() - 2))
        cases.push_back(
            {"JPEG cut at " + std::to_string(cut), "jpg", Truncate(jpeg, cut), READ_OK, READ_ERR_INCOMPLETE});
    Bytes badHuffman = jpeg;
    for (size_t i = 0; i < 8; i += 2) // stuffed 0xFF bytes: a run of one bits that is no code
    {
        badHuffman.at((jpegData + jpeg.size()) / 2 + i) = 0xFF;
        badHuffman.at((jpegData + jpeg.size()) / 2 + i + 1) = 0x00;
    }
    cases.push_back({"JPEG with a bad Huffman code", "jpg", badHuffman, READ_OK, READ_ERR_INCOMPLETE});
    Bytes restarts = JpegOf(JpegKind::Restarts);
    Bytes lostRestart = restarts;
    lostRestart.at(FindMarker(restarts, 0xD0, JpegSegmentOffset(restarts, 0xDA)) + 1) = 0xD3;
    cases.push_back({"JPEG whose first restart marker is RST3", "jpg", lostRestart, READ_OK, READ_ERR_INCOMPLETE});
    Bytes progressive = JpegOf(JpegKind::Progressive);
    size_t secondScan = FindMarker(progressive, 0xDA, JpegSegmentOffset(progressive, 0xDA) + 2);
    cases.push_back({"progressive JPEG cut inside a later scan", "jpg",
                     Truncate(progressive, ScanDataOffset(progressive, secondScan) + 5), READ_OK, READ_ERR_INCOMPLETE});
    cases.push_back(
        {"JPEG without its end-of-image marker", "jpg", Truncate(jpeg, jpeg.size() - 2), READ_OK, READ_ERR_INCOMPLETE});
    // Bytes outside the image data never count.
    Bytes extraneous(jpeg.begin(), jpeg.end() - 2);
    extraneous.insert(extraneous.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
    cases.push_back({"JPEG with stray bytes before its end-of-image marker", "jpg", extraneous, READ_OK, READ_OK});
    Bytes trailing = jpeg;
    trailing.insert(trailing.end(), {1, 2, 3, 4});
    cases.push_back({"JPEG with bytes after its end-of-image marker", "jpg", trailing, READ_OK, READ_OK});
    // libjpeg warns about the cut before it gives up: the fatal error's code stays.
    cases.push_back({"JPEG cut before its first scan", "jpg", Truncate(jpeg, JpegSegmentOffset(jpeg, 0xDA)),
                     READ_ERR_JPEG, READ_ERR_JPEG});

    // TIFF with its directory first: cut inside a later strip, a strip corrupt.
    Bytes tiff = TiffDirectoryFirst(WriteTiff({ShadedPage(COMPRESSION_ADOBE_DEFLATE)}));
    std::vector<TiffStrip> strips = TiffStrips(tiff, TiffFirstIfd(tiff));
    ASSERT_EQ(strips.size(), 6u);
    ASSERT_LT(strips[0].offset, strips[1].offset);
    cases.push_back({"TIFF complete", "tif", tiff, READ_OK, READ_OK});
    for (size_t cut : CutPoints(strips[1].offset, tiff.size()))
        cases.push_back(
            {"TIFF cut at " + std::to_string(cut), "tif", Truncate(tiff, cut), READ_OK, READ_ERR_INCOMPLETE});
    Bytes corruptStrip = tiff;
    for (uint32_t i = 2; i < strips[3].bytes; ++i)
        corruptStrip.at(strips[3].offset + i) = static_cast<uint8_t>(0xFF - i * 7);
    cases.push_back({"TIFF with a corrupt strip", "tif", corruptStrip, READ_OK, READ_ERR_INCOMPLETE});
    Bytes plainTiff = TiffDirectoryFirst(WriteTiff({ShadedPage(COMPRESSION_NONE)}));
    std::vector<TiffStrip> plainStrips = TiffStrips(plainTiff, TiffFirstIfd(plainTiff));
    cases.push_back({"uncompressed TIFF cut inside its fourth strip", "tif",
                     Truncate(plainTiff, plainStrips.at(3).offset + 7), READ_OK, READ_ERR_INCOMPLETE});
    // A strip that libtiff has no decoder for cannot be read either (JPEG 2000).
    Bytes unknownScheme = plainTiff;
    PutLE16(unknownScheme, TiffEntryOffset(plainTiff, TiffFirstIfd(plainTiff), TIFFTAG_COMPRESSION) + 8, 34712);
    cases.push_back(
        {"TIFF in a compression scheme without a decoder", "tif", unknownScheme, READ_OK, READ_ERR_INCOMPLETE});
    // libtiff's RGBA interface fails a first strip that cannot be read even when it passes
    // over damage: that code stays.
    cases.push_back({"TIFF cut inside its first strip", "tif", Truncate(plainTiff, plainStrips.at(0).offset + 7),
                     READ_ERR_TIFF, READ_ERR_TIFF});

    // GIF: cut inside the image data, a stretch of it corrupt, data that ends early.
    Bytes gif = ShadedGif().Build();
    size_t gifData = ShadedGif().MinCodeSizeOffset() + 1;
    ASSERT_GT(gif[gifData], 200) << "the first sub-block is a long one";
    cases.push_back({"GIF complete", "gif", gif, READ_OK, READ_OK});
    for (size_t cut : CutPoints(gifData + 1, gif.size() - 2))
        cases.push_back({"GIF cut at " + std::to_string(cut), "gif", Truncate(gif, cut), READ_OK, READ_ERR_INCOMPLETE});
    Bytes corruptGif = gif;
    std::memset(corruptGif.data() + gifData + 1 + 100, 0xFF, 8); // inside the first sub-block
    cases.push_back({"GIF with a corrupt stretch of data", "gif", corruptGif, READ_OK, READ_ERR_INCOMPLETE});
    cases.push_back({"GIF whose data ends with an end code halfway", "gif",
                     ShadedGif().Indexes(ShadedIndexes(600, 40)).Build(), READ_OK, READ_ERR_INCOMPLETE});
    cases.push_back(
        {"GIF that ends after its minimum code size", "gif", Truncate(gif, gifData), READ_OK, READ_ERR_INCOMPLETE});
    Bytes wideCodes = gif;
    wideCodes.at(gifData - 1) = 12; // codes could not fit in 12 bits
    cases.push_back({"GIF with a minimum code size of 12", "gif", wideCodes, READ_OK, READ_ERR_INCOMPLETE});
    // Complete data stays complete whatever follows it.
    cases.push_back({"GIF without terminator after its last pixel", "gif",
                     ShadedGif().Terminator(false).After({}).Build(), READ_OK, READ_OK});
    std::vector<uint8_t> doubled = ShadedIndexes(2400, 40);
    cases.push_back(
        {"GIF with twice the pixels its image holds", "gif", ShadedGif().Indexes(doubled).Build(), READ_OK, READ_OK});
    cases.push_back(
        {"GIF without its minimum code size", "gif", Truncate(gif, gifData - 1), READ_ERR_READ, READ_ERR_READ});

    // Every page of a TIFF and every frame of a GIF: a file cut in a later one is valid without
    // the check, which reads them all.
    Bytes pages = FourPageTiff();
    cases.push_back({"4-page TIFF complete", "tif", pages, READ_OK, READ_OK});
    cases.push_back(
        {"4-page TIFF cut at 70 %", "tif", Truncate(pages, pages.size() * 7 / 10), READ_OK, READ_ERR_INCOMPLETE});
    uint32_t secondPage = TiffNextIfd(pages, TiffFirstIfd(pages));
    uint32_t lastPage = TiffNextIfd(pages, TiffNextIfd(pages, secondPage));
    ASSERT_NE(lastPage, 0u);
    std::vector<TiffStrip> lastStrips = TiffStrips(pages, lastPage);
    Bytes lastPageCorrupt = pages;
    for (uint32_t i = 2; i < lastStrips.at(3).bytes; ++i)
        lastPageCorrupt.at(lastStrips[3].offset + i) = static_cast<uint8_t>(0xFF - i * 7);
    cases.push_back({"4-page TIFF, a strip of page 4 corrupt", "tif", lastPageCorrupt, READ_OK, READ_ERR_INCOMPLETE});
    size_t secondNext = secondPage + 2 + 12 * size_t{LoadLE16(pages.data(), secondPage)};
    Bytes chainPastTheEnd = pages;
    PutLE32(chainPastTheEnd, secondNext, 0x7FFFFFF0);
    cases.push_back({"4-page TIFF whose chain points past the end after page 2", "tif", chainPastTheEnd, READ_OK,
                     READ_ERR_INCOMPLETE});
    Bytes chainLoop = pages;
    PutLE32(chainLoop, secondNext, TiffFirstIfd(pages));
    cases.push_back({"4-page TIFF whose chain loops back to page 1", "tif", chainLoop, READ_OK, READ_ERR_INCOMPLETE});
    Bytes frames = SixFrameGif();
    cases.push_back({"6-frame GIF complete", "gif", frames, READ_OK, READ_OK});
    cases.push_back(
        {"6-frame GIF cut at 80 %", "gif", Truncate(frames, frames.size() * 8 / 10), READ_OK, READ_ERR_INCOMPLETE});

    // BMP, PCX and PNG refuse a cut in their image data already; the check adds nothing.
    Bytes bmp = BmpBuilder()
                    .Bits(24)
                    .Size(16, 12)
                    .Pixels([](int32_t x, int32_t y) { return uint32_t(x * 9 + y * 700); })
                    .Build();
    cases.push_back({"BMP complete", "bmp", bmp, READ_OK, READ_OK});
    for (size_t cut : CutPoints(kBmpHeadersBytes, bmp.size()))
        cases.push_back({"BMP cut at " + std::to_string(cut), "bmp", Truncate(bmp, cut), READ_ERR_READ, READ_ERR_READ});
    Bytes pcx =
        PcxBuilder().Layout(8, 1).Size(16, 12).Pixels([](uint32_t x, uint32_t y) { return x * 5 + y * 3; }).Build();
    cases.push_back({"PCX complete", "pcx", pcx, READ_OK, READ_OK});
    for (size_t cut : CutPoints(128, pcx.size()))
        cases.push_back({"PCX cut at " + std::to_string(cut), "pcx", Truncate(pcx, cut), READ_ERR_PCX, READ_ERR_PCX});
    PngImage pngImage;
    pngImage.width = 40;
    pngImage.height = 24;
    pngImage.sample = [](uint32_t x, uint32_t y, int c) { return uint32_t{Shaded(x, y)[static_cast<size_t>(c)]}; };
    Bytes png = WritePng(pngImage);
    PngChunk idat = FindPngChunk(png, "IDAT");
    cases.push_back({"PNG complete", "png", png, READ_OK, READ_OK});
    for (size_t cut : CutPoints(idat.DataOffset(), idat.CrcOffset()))
        cases.push_back({"PNG cut at " + std::to_string(cut), "png", Truncate(png, cut), READ_ERR_PNG, READ_ERR_PNG});

    ExpectCodes(cases);
}

TEST(StrictCheck, CompleteFilesOfEveryKindStayValid)
{
    std::vector<Case> cases;
    const std::pair<const char*, JpegKind> jpegKinds[] = {
        {"baseline", JpegKind::Baseline},
        {"progressive", JpegKind::Progressive},
        {"arithmetic-coded", JpegKind::Arithmetic},
        {"restart markers", JpegKind::Restarts},
        {"greyscale", JpegKind::Greyscale},
        {"CMYK", JpegKind::Cmyk},
        {"YCCK", JpegKind::Ycck},
    };
    for (const auto& [name, kind] : jpegKinds)
        cases.push_back({std::string("JPEG, ") + name, "jpg", JpegOf(kind), READ_OK, READ_OK});

    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
    {
        TiffPage striped = ShadedPage(compression);
        TiffPage tiled = striped;
        tiled.tileWidth = 16; // 3 x 2 tiles, the last column and row of them partly outside
        tiled.tileLength = 16;
        std::string scheme = " TIFF, compression " + std::to_string(compression);
        cases.push_back({"striped" + scheme, "tif", WriteTiff({striped}), READ_OK, READ_OK});
        cases.push_back({"striped" + scheme + ", directory first", "tif", TiffDirectoryFirst(WriteTiff({striped})),
                         READ_OK, READ_OK});
        cases.push_back({"tiled" + scheme, "tif", WriteTiff({tiled}), READ_OK, READ_OK});
        cases.push_back(
            {"tiled" + scheme + ", directory first", "tif", TiffDirectoryFirst(WriteTiff({tiled})), READ_OK, READ_OK});
    }

    // A full string table: 256 colours of noise, with clear codes and with coding on a full table.
    std::vector<uint8_t> noise(160 * 120);
    uint32_t state = 5;
    for (uint8_t& index : noise)
        index = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    auto noiseGif = [&] {
        return GifBuilder().GlobalTable(GifPalette(256)).Image(160, 120).MinCodeSize(8).Indexes(noise);
    };
    cases.push_back({"GIF", "gif", ShadedGif().Build(), READ_OK, READ_OK});
    cases.push_back({"interlaced GIF", "gif", ShadedGif().Interlaced().Build(), READ_OK, READ_OK});
    cases.push_back(
        {"GIF of one colour", "gif", ShadedGif().Indexes(std::vector<uint8_t>(1200, 3)).Build(), READ_OK, READ_OK});
    cases.push_back({"GIF whose table fills up", "gif", noiseGif().Build(), READ_OK, READ_OK});
    cases.push_back({"GIF coding on with a full table", "gif", noiseGif().DeferClear().Build(), READ_OK, READ_OK});
    // Any code of at most 12 bits that starts in one sub-block ends in the next one of 2 bytes.
    cases.push_back({"GIF in sub-blocks of 2 bytes", "gif", ShadedGif().SubBlockSize(2).Build(), READ_OK, READ_OK});

    ExpectCodes(cases);

    // And decoded to the same pixels in both modes.
    Bytes jpeg = JpegOf(JpegKind::Progressive);
    EXPECT_EQ(DecodeBytes<CJpegDecoder>(jpeg, "a.jpg", true).pixels, DecodeBytes<CJpegDecoder>(jpeg, "a.jpg").pixels);
    Bytes gif = ShadedGif().Interlaced().Build();
    EXPECT_EQ(DecodeBytes<CGifDecoder>(gif, "a.gif", true).pixels, DecodeBytes<CGifDecoder>(gif, "a.gif").pixels);
    Bytes tiff = WriteTiff({ShadedPage(COMPRESSION_LZW)});
    EXPECT_EQ(DecodeBytes<CTiffDecoder>(tiff, "a.tif", true).pixels, DecodeBytes<CTiffDecoder>(tiff, "a.tif").pixels);
}

// Every warning of the linked libjpeg has its decision, written down here once more: a new
// release's warning fails this test until it is decided.
TEST(StrictCheck, EveryLibjpegWarningIsDecided)
{
    const std::map<std::string, bool> decided = {
        {"JWRN_JPEG_EOF", true},       {"JWRN_HIT_MARKER", true},       {"JWRN_HUFF_BAD_CODE", true},
        {"JWRN_ARITH_BAD_CODE", true}, {"JWRN_MUST_RESYNC", true},      {"JWRN_BOGUS_PROGRESSION", true},
        {"JWRN_NOT_SEQUENTIAL", true}, {"JWRN_EXTRANEOUS_DATA", false}, {"JWRN_ADOBE_XFORM", false},
        {"JWRN_JFIF_MAJOR", false},    {"JWRN_BOGUS_ICC", false},       {"JWRN_TOO_MUCH_DATA", false},
    };
    // The names of libjpeg's message codes, in the order of their numbers.
#define JMESSAGE(code, string) #code,
    const char* const names[] = {
#include <jerror.h>
    };
    ASSERT_EQ(sizeof names / sizeof names[0], static_cast<size_t>(JMSG_LASTMSGCODE));
    size_t warnings = 0;
    for (size_t code = 0; code < sizeof names / sizeof names[0]; ++code)
    {
        std::string name = names[code];
        bool isWarning = name.rfind("JWRN_", 0) == 0;
        bool damage = CJpegDecoder::WarningMeansDamage(static_cast<int>(code));
        if (!isWarning)
        {
            EXPECT_FALSE(damage) << name << " is not a warning";
            continue;
        }
        ++warnings;
        auto found = decided.find(name);
        if (found == decided.end())
        {
            ADD_FAILURE() << name << " has no decision";
            continue;
        }
        EXPECT_EQ(damage, found->second) << name;
    }
    EXPECT_EQ(warnings, decided.size()) << "a decided warning is not in this libjpeg";
}

TEST(StrictCheck, BatchRunsAndSingleReadsFollowTheSetting)
{
    CTempFolder folder;
    Bytes jpeg = JpegOf(JpegKind::Baseline);
    std::string cut = folder.Write("cut.jpg", Truncate(jpeg, jpeg.size() / 2));
    std::string good = folder.Write("good.gif", ShadedGif().Build());
    std::string early = folder.Write("early.gif", ShadedGif().Indexes(ShadedIndexes(600, 40)).Build());
    auto invalidInBatch = [&] {
        CGlobalBlock list(CreatePathList({cut, good, early}));
        BatchRun run(list.Get());
        KelvashProcessFiles(&run.record);
        EXPECT_EQ(run.nDone, 1);
        return run.Invalid();
    };
    {
        CStrictCheck mode(true);
        EXPECT_EQ(invalidInBatch(), (std::vector<std::string>{cut, early}));
        EXPECT_EQ(KelvashReadJPG(cut.c_str()), READ_ERR_INCOMPLETE);
        EXPECT_EQ(KelvashGetLastError(), READ_ERR_INCOMPLETE);
    }
    EXPECT_EQ(invalidInBatch(), std::vector<std::string>{});
    EXPECT_EQ(KelvashReadGIF(early.c_str()), READ_OK);
}

#ifndef _WIN32
TEST(StrictCheck, TheNewerFormatsExportsFollowTheSetting)
{
    // An animation whose later frame is damaged: its first frame, all that is read by default,
    // is whole. (The decoders' own tests hold every case; this is the exports' and the setting's.)
    CTempFolder folder;
    Bytes webp = WriteAnimatedWebp(32, 24, 3, true);
    size_t frames = 0;
    for (const RiffChunk& chunk : WebpChunks(webp))
    {
        if (chunk.fourcc == "VP8L" && frames++ == 2)
        {
            for (size_t i = chunk.DataOffset() + 5; i < chunk.DataOffset() + 305 && i < webp.size(); ++i)
                webp[i] ^= 0x5A;
        }
    }
    Bytes jxl = WriteJxl(JxlKind::Animated, 32, 24);
    const struct
    {
        const char* name;
        std::string path;
        int(KELVASH_API* read)(const char*);
    } cases[] = {
        {"WebP", folder.Write("later-frame.webp", webp), KelvashReadWEBP},
        {"JPEG XL", folder.Write("later-frame.jxl", Truncate(jxl, jxl.size() * 9 / 10)), KelvashReadJXL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.path.c_str()), READ_OK);
        EXPECT_EQ(KelvashIsValidFile(c.path.c_str()), 1);
        CStrictCheck mode(true);
        EXPECT_EQ(c.read(c.path.c_str()), READ_ERR_INCOMPLETE);
        EXPECT_EQ(KelvashIsValidFile(c.path.c_str()), 0);
        EXPECT_EQ(KelvashGetLastError(), READ_ERR_INCOMPLETE);
    }
}
#endif
