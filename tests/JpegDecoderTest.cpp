// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder: which files libjpeg gives up on (invalid) and which it only warns about
// (valid), the pixels of each colour space, the debugger output and what a read leaves behind.
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/JpegDecoder.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr Rgb kRed = {220, 30, 30};
constexpr Rgb kBlue = {30, 30, 220};
constexpr uint32_t kWidth = 24;
constexpr uint32_t kHeight = 16;

// Red above, blue below: which way up the block is shows in every row.
Rgb RedOverBlue(uint32_t, uint32_t y)
{
    return y < kHeight / 2 ? kRed : kBlue;
}

Bytes RedOverBlueJpeg(JpegKind kind = JpegKind::Baseline)
{
    return WriteJpeg(kind, kWidth, kHeight, RedOverBlue);
}

void ExpectNear(const DecodeResult& result, uint32_t x, uint32_t y, const Rgb& rgb, int tolerance)
{
    const uint8_t* p = result.Pixel(x, y);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], rgb[static_cast<size_t>(c)], tolerance) << "channel " << c << " of (" << x << "," << y << ")";
}

// Rows away from the colour edge (chroma is subsampled and smoothed across it).
void ExpectRedOverBlue(const DecodeResult& result)
{
    ASSERT_EQ(result.width, kWidth);
    ASSERT_EQ(result.height, kHeight);
    ASSERT_EQ(result.pixels.size(), kWidth * kHeight * 3);
    for (uint32_t x = 0; x < kWidth; x += 5)
    {
        for (uint32_t y = 0; y < 5; ++y)
            ExpectNear(result, x, y, kRed, 16);
        for (uint32_t y = 11; y < kHeight; ++y)
            ExpectNear(result, x, y, kBlue, 16);
    }
}

Bytes Concat(Bytes bytes, const Bytes& tail)
{
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Inserts bytes just before the end-of-image marker.
Bytes InsertBeforeEoi(const Bytes& jpeg, const Bytes& bytes)
{
    Bytes edited(jpeg.begin(), jpeg.end() - 2);
    edited.insert(edited.end(), bytes.begin(), bytes.end());
    edited.insert(edited.end(), {0xFF, 0xD9});
    return edited;
}

// Offset of the first marker with this code at or after `from`, scanning the raw bytes: inside
// entropy-coded data a 0xFF is always followed by a stuffed 0x00 or a restart marker.
size_t NextMarker(const Bytes& jpeg, uint8_t marker, size_t from)
{
    for (size_t i = from; i + 1 < jpeg.size(); ++i)
    {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return i;
    }
    ADD_FAILURE() << "marker 0x" << std::hex << int{marker} << " not found";
    return 0;
}

// Where the entropy-coded data of the scan whose header starts at sos begins.
size_t ScanDataOffset(const Bytes& jpeg, size_t sos)
{
    return sos + 2 + (static_cast<size_t>(jpeg.at(sos + 2)) << 8 | jpeg.at(sos + 3));
}

PngImage SmallRgbPng()
{
    PngImage image;
    image.sample = [](uint32_t x, uint32_t, int) { return x * 40; };
    return image;
}
} // namespace

TEST(JpegDecoder, DecodesEachColourSpaceAndCoding)
{
    // Sequential, progressive and arithmetic-coded YCbCr files all come out as RGB, top row
    // first (libjpeg-turbo decodes arithmetic coding).
    for (JpegKind kind : {JpegKind::Baseline, JpegKind::Progressive, JpegKind::Arithmetic})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        DecodeResult result = DecodeBytes<CJpegDecoder>(RedOverBlueJpeg(kind));
        ASSERT_EQ(result.nError, READ_OK);
        ExpectRedOverBlue(result);
    }

    // One component: the grey is written to all three channels.
    Bytes grey = WriteJpeg(JpegKind::Greyscale, 16, 8, [](uint32_t x, uint32_t) {
        return Rgb{static_cast<uint8_t>(16 * x), 0, 0};
    });
    DecodeResult greyResult = DecodeBytes<CJpegDecoder>(grey);
    ASSERT_EQ(greyResult.nError, READ_OK);
    ASSERT_EQ(greyResult.width, 16u);
    ASSERT_EQ(greyResult.height, 8u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            const uint8_t* p = greyResult.Pixel(x, y);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[0], p[2]);
            EXPECT_NEAR(p[0], 16 * x, 12) << "(" << x << "," << y << ")";
        }

    // Four components are decoded in full but copied nowhere: the block stays black.
    for (JpegKind kind : {JpegKind::Cmyk, JpegKind::Ycck})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        DecodeResult result = DecodeBytes<CJpegDecoder>(RedOverBlueJpeg(kind));
        ASSERT_EQ(result.nError, READ_OK);
        EXPECT_EQ(result.width, kWidth);
        EXPECT_EQ(result.height, kHeight);
        EXPECT_EQ(result.pixels, Bytes(kWidth * kHeight * 3, 0));
    }
}

TEST(JpegDecoder, DamageThatLibjpegOnlyWarnsAboutIsValid)
{
    Bytes good = RedOverBlueJpeg();
    size_t sos = JpegSegmentOffset(good, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    size_t dataStart = ScanDataOffset(good, sos);
    ASSERT_LT(dataStart + 20, good.size() - 2);

    // Three stuffed 0xFF bytes are 24 one bits: no Huffman code is that long.
    Bytes badHuffman = good;
    const uint8_t ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    std::memcpy(badHuffman.data() + dataStart + 10, ones, sizeof ones);

    // Progressive: cut one byte into the data of the second scan (tables between scans are
    // segments like any other; see the invalid cases).
    Bytes progressive = RedOverBlueJpeg(JpegKind::Progressive);
    size_t firstScan = JpegSegmentOffset(progressive, 0xDA);
    size_t secondScanData = ScanDataOffset(progressive, NextMarker(progressive, 0xDA, firstScan + 2));

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"cut right after the first scan header", Truncate(good, dataStart)},
        {"cut in the middle of the image data", Truncate(good, (dataStart + good.size()) / 2)},
        {"end-of-image marker missing", Truncate(good, good.size() - 2)},
        {"half an end-of-image marker", Truncate(good, good.size() - 1)},
        {"progressive file cut inside a later scan", Truncate(progressive, secondScanData + 1)},
        {"bad Huffman code", badHuffman},
        {"garbage bytes before the end-of-image marker", InsertBeforeEoi(good, {0x12, 0x34, 0x56})},
        {"bytes after the end-of-image marker", Concat(good, {1, 2, 3, 4})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult result = DecodeBytes<CJpegDecoder>(c.bytes);
        EXPECT_EQ(result.nError, READ_OK);
        EXPECT_EQ(result.width, kWidth);
        EXPECT_EQ(result.height, kHeight);
    }

    // A cut keeps what was decoded before it.
    DecodeResult cut = DecodeBytes<CJpegDecoder>(Truncate(good, good.size() - 2));
    ASSERT_EQ(cut.nError, READ_OK);
    ExpectNear(cut, 0, 0, kRed, 16);
}

TEST(JpegDecoder, FatalErrorsMakeTheFileInvalid)
{
    Bytes good = RedOverBlueJpeg();
    size_t sos = JpegSegmentOffset(good, 0xDA);
    size_t sof = JpegSegmentOffset(good, 0xC0);
    ASSERT_NE(sos, std::string::npos);
    ASSERT_NE(sof, std::string::npos);

    Bytes progressive = RedOverBlueJpeg(JpegKind::Progressive);
    Bytes lossless = good;
    lossless[sof + 1] = 0xC3; // not decoded by the libjpeg-turbo release linked (2.1)
    Bytes twelveBit = good;
    twelveBit[sof + 4] = 12; // sample precision: this build decodes 8 bits only
    Bytes frame(good.begin() + static_cast<ptrdiff_t>(sof),
                good.begin() + static_cast<ptrdiff_t>(sof + 2 + (good[sof + 2] << 8 | good[sof + 3])));
    std::string text = "This is not an image.\n";

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"text file", Bytes(text.begin(), text.end())},
        {"PNG file", WritePng(SmallRgbPng())},
        {"start-of-image marker only", Truncate(good, 2)},
        {"cut right before the first scan", Truncate(good, sos)},
        // libjpeg supplies an end-of-image marker at the cut, which then reads as segment data.
        {"cut inside the first scan header", Truncate(good, sos + 6)},
        {"progressive file cut inside a table between scans",
         Truncate(progressive, NextMarker(progressive, 0xC4, JpegSegmentOffset(progressive, 0xDA)) + 6)},
        {"lossless frame", lossless},
        {"12-bit samples", twelveBit},
        // After every row was decoded, so the block was already allocated and is freed.
        {"second frame header after the scan", InsertBeforeEoi(good, frame)},
        {"second start-of-image marker after the scan", InsertBeforeEoi(good, {0xFF, 0xD8})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CJpegDecoder>(c.bytes, "image.jpg").nError, READ_ERR_JPEG);
    }
}

TEST(JpegDecoder, MemoryFailuresGiveMemoryCode)
{
    // 65500 x 65500 announced by a small file: the block's size does not fit in 32 bits.
    Bytes huge = RedOverBlueJpeg();
    size_t sof = JpegSegmentOffset(huge, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    for (size_t field : {sof + 5, sof + 7}) // height, width (big-endian)
    {
        huge[field] = 0xFF;
        huge[field + 1] = 0xDC;
    }
    EXPECT_EQ(DecodeBytes<CJpegDecoder>(huge).nError, READ_ERR_MEMORY);

#ifndef _WIN32
    // The block's allocation (operation 1) and its lock (operation 2) refused.
    CTempFolder folder;
    std::string path = folder.Write("image.jpg", RedOverBlueJpeg());
    ExpectMemoryFailuresGiveTheMemoryCode<CJpegDecoder>(path, {1L, 2L});
#endif
}

#ifndef _WIN32
// Natively the debugger output is standard error when KELVASH_DEBUG is set.
TEST(JpegDecoder, WritesLibjpegMessagesToTheDebuggerOutput)
{
    const char* previous = std::getenv("KELVASH_DEBUG");
    std::string saved = previous != nullptr ? previous : "";
    setenv("KELVASH_DEBUG", "1", 1);

    Bytes good = RedOverBlueJpeg();
    Bytes cut = Truncate(good, (JpegSegmentOffset(good, 0xDA) + good.size()) / 2);
    testing::internal::CaptureStderr();
    int cutCode = DecodeBytes<CJpegDecoder>(cut).nError;
    std::string cutOutput = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    int emptyCode = DecodeBytes<CJpegDecoder>({}).nError;
    std::string emptyOutput = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    int goodCode = DecodeBytes<CJpegDecoder>(good).nError;
    std::string goodOutput = testing::internal::GetCapturedStderr();

    if (previous != nullptr)
        setenv("KELVASH_DEBUG", saved.c_str(), 1);
    else
        unsetenv("KELVASH_DEBUG");

    // The cut gives several warnings (the end of the file, then the data segment ending early);
    // only the first is output.
    EXPECT_EQ(cutCode, READ_OK);
    EXPECT_EQ(cutOutput, "Premature end of JPEG file\n"); // a line of its own natively
    EXPECT_EQ(emptyCode, READ_ERR_JPEG);
    EXPECT_EQ(emptyOutput, "Empty input file\n");
    EXPECT_EQ(goodCode, READ_OK);
    EXPECT_EQ(goodOutput, "");
}
#endif

TEST(JpegDecoder, RepeatedReadsOfDamagedFilesLeaveNoMemoryBehind)
{
    Bytes good = RedOverBlueJpeg();
    Bytes lateFatal = InsertBeforeEoi(good, {0xFF, 0xD8});
    CTempFolder folder;
    const std::vector<std::string> paths = {
        folder.Write("empty.jpg", {}),
        folder.Write("no-scan.jpg", Truncate(good, JpegSegmentOffset(good, 0xDA))),
        folder.Write("late-fatal.jpg", lateFatal),
        folder.Write("cut.jpg", Truncate(good, good.size() / 2)),
    };
    // Each kind of read on its own leaves no block or work memory (checked by DecodeFile).
    for (const std::string& path : paths)
        DecodeFile<CJpegDecoder>(path);
    ExpectRepeatedReadsKeepTheHeap(KelvashReadJPG, paths);
}
