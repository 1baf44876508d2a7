// SPDX-License-Identifier: GPL-3.0-or-later
// The camera RAW decoder: complete DNGs of both kinds the kit writes are valid with and without
// the strict check; damage to their raw data gives the code the README promises, by default and
// with the strict check; files of no camera format are refused.
#include "common/GlobalMemory.h"
#include "kit/DngBuilder.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/RawDecoder.h"

#include <optional>
#include <random>

namespace
{
struct DngKind
{
    const char* name;
    DngCompression compression;
};

constexpr DngKind kKinds[] = {
    {"uncompressed", DngCompression::None},
    {"lossless JPEG", DngCompression::LosslessJpeg},
};

Bytes Dng(DngCompression compression, DngLayout* pLayout = nullptr)
{
    return DngBuilder().Size(96, 64).Compression(compression).Build(pLayout);
}

// The codes of one file by default and with the strict check.
struct Verdicts
{
    int nDefault;
    int nStrict;
};

Verdicts Judge(const Bytes& bytes, const char* name = "photo.dng")
{
    return {DecodeBytes<CRawDecoder>(bytes, name, false).nError, DecodeBytes<CRawDecoder>(bytes, name, true).nError};
}

void ExpectVerdicts(const Bytes& bytes, Verdicts want)
{
    Verdicts have = Judge(bytes);
    EXPECT_EQ(have.nDefault, want.nDefault) << "by default";
    EXPECT_EQ(have.nStrict, want.nStrict) << "with the strict check";
}

TEST(RawDecoder, CompleteDngsAreValidInBothModesAtHalfSize)
{
    for (const DngKind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        Bytes dng = Dng(kind.compression);
        for (bool strict : {false, true})
        {
            DecodeResult result = DecodeBytes<CRawDecoder>(dng, "photo.dng", strict);
            ASSERT_EQ(result.nError, READ_OK) << (strict ? "strict" : "default");
            // One pixel per 2 x 2 block of the sensor.
            EXPECT_EQ(result.width, 48u);
            EXPECT_EQ(result.height, 32u);
            bool anyLight = false;
            for (uint8_t byte : result.pixels)
                anyLight = anyLight || byte > 16;
            EXPECT_TRUE(anyLight) << "the rendering is black";
        }
    }
}

// The two kinds decode to the same picture: the lossless streams carry every sample.
TEST(RawDecoder, LosslessJpegTilesHoldTheSamePictureAsTheUncompressedStrip)
{
    DecodeResult plain = DecodeBytes<CRawDecoder>(Dng(DngCompression::None));
    DecodeResult lossless = DecodeBytes<CRawDecoder>(Dng(DngCompression::LosslessJpeg));
    ASSERT_EQ(plain.nError, READ_OK);
    ASSERT_EQ(lossless.nError, READ_OK);
    EXPECT_EQ(plain.pixels, lossless.pixels);
}

TEST(RawDecoder, RawDataCutShortIsInvalidWithTheStrictCheck)
{
    for (const DngKind& kind : kKinds)
    {
        DngLayout layout;
        Bytes dng = Dng(kind.compression, &layout);
        for (double kept : {0.0, 0.1, 0.5, 0.9, 0.999})
        {
            SCOPED_TRACE(std::string(kind.name) + ", raw data kept: " + std::to_string(kept));
            size_t cut = layout.nDataOffset + static_cast<size_t>(static_cast<double>(layout.nDataBytes) * kept);
            Verdicts have = Judge(Truncate(dng, cut));
            EXPECT_EQ(have.nStrict, have.nDefault == READ_OK ? READ_ERR_INCOMPLETE : READ_ERR_RAW);
            EXPECT_TRUE(have.nDefault == READ_OK || have.nDefault == READ_ERR_RAW) << have.nDefault;
        }
    }
}

TEST(RawDecoder, RawDataOffsetOrSizePastTheEndIsInvalidWithTheStrictCheck)
{
    for (const DngKind& kind : kKinds)
    {
        DngLayout layout;
        Bytes dng = Dng(kind.compression, &layout);
        struct Edit
        {
            const char* name;
            size_t at;
            uint32_t value;
        } edits[] = {
            {"offset past the end", layout.nOffsetsValue, static_cast<uint32_t>(dng.size() + 100)},
            {"offset near the end", layout.nOffsetsValue, static_cast<uint32_t>(dng.size() - 8)},
            {"byte count past the end", layout.nByteCountsValue, static_cast<uint32_t>(layout.nDataBytes + 1000)},
        };
        for (const Edit& edit : edits)
        {
            SCOPED_TRACE(std::string(kind.name) + ", " + edit.name);
            Bytes broken = dng;
            PutLE32(broken, edit.at, edit.value);
            Verdicts have = Judge(broken);
            EXPECT_EQ(have.nStrict, have.nDefault == READ_OK ? READ_ERR_INCOMPLETE : READ_ERR_RAW);
        }
    }
}

// A stretch of zeros or noise in uncompressed data is a patch of valid samples: nothing can tell
// it from a photo. In lossless JPEG data the stretch (a fifth of the data, over the starts of
// tiles) breaks streams off, which LibRaw passes over and the strict check finds.
TEST(RawDecoder, CorruptStretchesInTheRawData)
{
    std::mt19937 random(21);
    auto zeros = [](Bytes& bytes, size_t at, size_t n) { std::fill_n(bytes.begin() + static_cast<long>(at), n, 0); };
    auto noise = [&random](Bytes& bytes, size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i)
            bytes[at + i] = static_cast<uint8_t>(random());
    };
    struct Case
    {
        const char* name;
        DngCompression compression;
        bool bNoise;
        Verdicts want;
    } cases[] = {
        {"zeros in uncompressed data", DngCompression::None, false, {READ_OK, READ_OK}},
        {"random bytes in uncompressed data", DngCompression::None, true, {READ_OK, READ_OK}},
        {"zeros in lossless JPEG data", DngCompression::LosslessJpeg, false, {READ_OK, READ_ERR_INCOMPLETE}},
        {"random bytes in lossless JPEG data", DngCompression::LosslessJpeg, true, {READ_OK, READ_ERR_INCOMPLETE}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DngLayout layout;
        Bytes dng = Dng(c.compression, &layout);
        size_t at = layout.nDataOffset + layout.nDataBytes / 3;
        size_t n = layout.nDataBytes / 5;
        if (c.bNoise)
            noise(dng, at, n);
        else
            zeros(dng, at, n);
        ExpectVerdicts(dng, c.want);
    }
}

TEST(RawDecoder, FilesOfNoCameraFormatAreRefused)
{
    Bytes jpeg = WriteJpeg(JpegKind::Baseline, 32, 24, [](uint32_t x, uint32_t y) {
        return Rgb{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 10), 90};
    });
    const CodeCase cases[] = {
        {"a JPEG named .nef", jpeg, READ_ERR_RAW},
        {"an empty .cr2", {}, READ_ERR_RAW},
        {"a DNG header alone", Truncate(Dng(DngCompression::None), 8), READ_ERR_RAW},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Verdicts have = Judge(c.bytes, "photo.nef");
        EXPECT_EQ(have.nDefault, c.code);
        EXPECT_EQ(have.nStrict, c.code);
    }
}
} // namespace

#ifndef _WIN32
TEST(RawDecoder, GoodDngsStayValidWhenNoThreadCanStart)
{
    // Debian's LibRaw renders with OpenMP, which would start a thread per processor for each
    // file and end the process when one cannot start; a read keeps it to the reading thread.
    CTempFolder folder;
    for (const DngKind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        std::string path = folder.Write("photo.dng", DngBuilder().Size(512, 384).Compression(kind.compression).Build());
        for (bool strict : {false, true})
        {
            SCOPED_TRACE(strict ? "strict" : "default");
            std::optional<int> code =
                RunWithoutThreads(path, [strict](FILE* pFile) { return StreamCode<CRawDecoder>(pFile, strict); });
            EXPECT_EQ(code, std::optional<int>(READ_OK)) << "nullopt: the read ended the process";
        }
    }
}
#endif
