// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs that the fuzz targets found, each kept with the verdict it must get: the minimised
// bytes inline, with when and how they were found and what they broke. Each runs through its
// decoder from a file, under the fuzz targets' checks: a code the decoder reports, a block
// exactly on READ_OK, unlocked and of width x height x 3 bytes, nothing left allocated; and,
// natively, a read of these few bytes raises the process's peak memory by little.
#include "tests/TestSupport.h"
#include "fuzz/FuzzRules.h"
#include "kit/DngBuilder.h"
#include "validation/decoders/HeifDecoder.h"

#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace
{
// The sanitizer's shadow memory grows the resident set with what is allocated rather than with
// what is touched, so the peak only tells in builds without it.
#ifdef _WIN32
constexpr bool kPeakIsMeasurable = false;
#else
constexpr bool kPeakIsMeasurable = !kAddressSanitizer;
#endif

// The highest resident set of the process so far, KiB (each test runs in a process of its own
// under ctest, so the peak before a read is the test's own).
long PeakKiB()
{
#ifndef _WIN32
    rusage usage = {};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss;
#endif
    return 0;
}

// How far reading a finding may raise the peak: far below the gigabytes the inputs announce.
constexpr long kPeakGrowthLimitKiB = 64 * 1024;

struct Finding
{
    const char* name; // when and how it was found, and what it broke
    Bytes bytes;
    int nExpected; // the code the file gets
};

// Under the fuzz builds' cap on a single allocation, so that an input announcing a gigantic
// image fails as it did when found, without the test touching gigabytes.
class FuzzRegression : public testing::Test
{
protected:
#ifndef _WIN32
    void SetUp() override
    {
        CPlatformProbe::LimitAllocationSize(kFuzzAllocationLimit);
    }
    void TearDown() override
    {
        CPlatformProbe::LimitAllocationSize(0);
    }
#endif

    template <class TDecoder> static void Replay(const std::vector<Finding>& findings)
    {
        for (const Finding& finding : findings)
        {
            SCOPED_TRACE(finding.name);
            long peakBefore = PeakKiB();
            DecodeResult result = DecodeBytes<TDecoder>(finding.bytes);
            EXPECT_TRUE(IsDecoderCode<TDecoder>(result.nError)) << "code " << result.nError;
            EXPECT_EQ(result.nError, finding.nExpected);
            // The strict check keeps every code but READ_OK.
            if constexpr (HasStrictCheck<TDecoder>::value)
            {
                int strictCode = DecodeBytes<TDecoder>(finding.bytes, "image", true).nError;
                if (finding.nExpected != READ_OK || strictCode != READ_ERR_INCOMPLETE)
                {
                    EXPECT_EQ(strictCode, finding.nExpected) << "with the strict check";
                }
            }
            if (kPeakIsMeasurable)
            {
                EXPECT_LT(PeakKiB() - peakBefore, kPeakGrowthLimitKiB) << "growth of the peak resident set, KiB";
            }
        }
    }
};
} // namespace

TEST_F(FuzzRegression, Jpeg)
{
    Bytes progressive = {
        0xFF, 0xD8,                   // SOI
        0xFF, 0xDB, 0x00, 0x43, 0x00, // DQT, 67 bytes: table 0 of 8-bit entries
    };
    progressive.insert(progressive.end(), 64, 0x01); // every quantiser 1
    progressive.insert(progressive.end(),
                       {
                           0xFF, 0xC2, 0x00, 0x0B, 0x08, // SOF2 (progressive), 11 bytes, 8-bit samples
                           0x4E, 0x20, 0xFF, 0xDC,       // 20000 rows of 65500 pixels: 2.6 GB of coefficients
                           0x01, 0x01, 0x11, 0x00,       // one component: id 1, sampling 1 x 1, table 0
                           0xFF, 0xC4, 0x00, 0x14, 0x00, // DHT, 20 bytes: DC table 0
                           0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // one code of 1 bit
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //
                           0x00,                                           // for the value 0
                           0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00,       // SOS, 8 bytes: component 1, tables 0
                           0x00, 0x00, 0x00,                               // DC scan: Ss 0, Se 0, Ah Al 0
                           0x00, 0x00,                                     // two bytes of data, and the file ends
                       });
    Replay<CJpegDecoder>({
        {"fuzz_Jpeg, 2026-12-22, first long run (its 421 bytes minimised by hand): libjpeg allocated "
         "and cleared the 2.6 GB of coefficients that a progressive frame header announced (libFuzzer: "
         "out of memory), for an image whose block could not be had either",
         progressive, READ_ERR_JPEG},
    });
}

TEST_F(FuzzRegression, Png)
{
    Replay<CPngDecoder>({
        {"fuzz_Png, 2026-12-22, first run (minimised by hand): libpng allocated and cleared the 2 GiB "
         "that a text chunk's header announced (libFuzzer: out of memory) before finding that the file "
         "ends there",
         {
             0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, // signature
             0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  // IHDR, 13 bytes
             0x00, 0x00, 0x00, 0x0C,                         // width 12
             0x00, 0x00, 0x00, 0x0C,                         // height 12
             0x08, 0x02, 0x00, 0x00, 0x00,                   // 8 bits, RGB, deflate, filter 0, not interlaced
             0xD9, 0x17, 0xCB, 0xB0,                         // CRC
             0x7F, 0xFF, 0xFF, 0xFF, 't',  'E',  'X',  't',  // tEXt of 2^31 - 1 bytes, and the file ends
         },
         READ_ERR_PNG},
    });
}

TEST_F(FuzzRegression, Tiff)
{
    Replay<CTiffDecoder>({
        {"fuzz_Tiff, 2026-12-22, fourth run (its 254 bytes minimised by hand): libtiff allocated and "
         "cleared a 4 GB strip (libFuzzer: out of memory) for a 180 x 176 image of 65280 samples a "
         "pixel, and the file passed; the 32-bit library cannot size that strip and refuses the file",
         {
             'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                         // little-endian, IFD at 8
             0x08, 0x00,                                                             // 8 entries
             0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB4, 0x00, 0x00, 0x00, // width 180
             0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, // length 176
             0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, // 16 bits a sample
             0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // LZW
             0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // black is zero
             0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x6E, 0x00, 0x00, 0x00, // one strip, at 110
             0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, // 65280 samples a pixel
             0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // the strip has 2 bytes
             0x00, 0x00, 0x00, 0x00,                                                 // no next IFD
             0x80, 0x00,                                                             // LZW: a clear code
         },
         READ_ERR_OPEN},
    });
}

namespace
{
// The kit's DNG with one entry of its directory (found by tag) changed: the tag, type, count and
// value or offset of its 12 bytes.
struct DngEntryEdit
{
    uint16_t nTag;
    uint16_t nNewTag;
    uint16_t nType;
    uint32_t nCount;
    uint32_t nValue;
};

uint16_t Le16At(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

Bytes EditedDng(std::initializer_list<DngEntryEdit> edits)
{
    Bytes dng = DngBuilder().Size(96, 64).Build();
    constexpr size_t kIfd = 8; // the kit writes one directory, right after the header
    size_t entryCount = Le16At(dng, kIfd);
    for (const DngEntryEdit& edit : edits)
    {
        for (size_t i = 0; i < entryCount; ++i)
        {
            size_t entry = kIfd + 2 + i * 12;
            if (Le16At(dng, entry) != edit.nTag)
                continue;
            PutLE16(dng, entry, edit.nNewTag);
            PutLE16(dng, entry + 2, edit.nType);
            PutLE32(dng, entry + 4, edit.nCount);
            PutLE32(dng, entry + 8, edit.nValue);
        }
    }
    return dng;
}

constexpr uint16_t kCfaRepeatPatternDim = 33421;
constexpr uint16_t kCfaPattern = 33422;
constexpr uint16_t kKodakCfaPattern = 64777;
constexpr uint16_t kByte = 1;
constexpr uint16_t kShort = 3;
constexpr uint32_t kPatternInFile = 8; // 36 bytes inside the file: the directory itself
} // namespace

// fuzz_Raw, 2027-01-05, first runs. What LibRaw makes of a colour filter pattern:
// - 36 values without a 6 x 6 repeat (minimised to 64 bytes: tests/fixtures/hostile/raw-pattern-overrun.dng):
//   LibRaw stores them as X-Trans rows, past the end of the first, and its optimised loop writes
//   on over the library's own state until the process crashes (ferrow natively, Ferrow.exe);
// - bytes past the end of the file (1955 bytes: raw-pattern-unread.dng), or a colour the plane
//   colours do not name: LibRaw reads memory it never cleared, and the same file opened or not
//   from one read to the next, which broke the rule that the strict check changes only READ_OK.
// Each is invalid, by default and strictly, before LibRaw sees it.
TEST_F(FuzzRegression, Raw)
{
    constexpr uint32_t kPastTheEnd = 1u << 24;
    Replay<CRawDecoder>({
        {"36 pattern values, 2 x 2 repeat", EditedDng({{kCfaPattern, kCfaPattern, kByte, 36, kPatternInFile}}),
         READ_ERR_RAW},
        {"36 values of the Kodak pattern tag", EditedDng({{kCfaPattern, kKodakCfaPattern, kByte, 36, kPatternInFile}}),
         READ_ERR_RAW},
        {"pattern past the end of the file", EditedDng({{kCfaPattern, kCfaPattern, kByte, 8, kPastTheEnd}}),
         READ_ERR_RAW},
        {"pattern naming colour 5 of 3", EditedDng({{kCfaPattern, kCfaPattern, kByte, 4, 0x05010100}}), READ_ERR_RAW},
    });
}

// A 6 x 6 repeat makes the same 36 values an X-Trans pattern, which LibRaw reads safely: the
// file is LibRaw's to judge, the same way every time.
TEST_F(FuzzRegression, RawXTransPatternIsLeftToLibRaw)
{
    Bytes xTrans = EditedDng({{kCfaRepeatPatternDim, kCfaRepeatPatternDim, kShort, 2, 0x00060006},
                              {kCfaPattern, kCfaPattern, kByte, 36, kPatternInFile}});
    DecodeResult first = DecodeBytes<CRawDecoder>(xTrans, "photo.dng");
    EXPECT_TRUE(IsDecoderCode<CRawDecoder>(first.nError)) << "code " << first.nError;
    EXPECT_EQ(DecodeBytes<CRawDecoder>(xTrans, "photo.dng").nError, first.nError);
    int strict = DecodeBytes<CRawDecoder>(xTrans, "photo.dng", true).nError;
    EXPECT_TRUE(strict == first.nError || (first.nError == READ_OK && strict == READ_ERR_INCOMPLETE)) << strict;
}
TEST_F(FuzzRegression, Avif)
{
    Replay<CAvifDecoder>({
        {"fuzz_Avif, 2027-01-05, first minute after the AV1 codec became the decoder's own plugin "
         "(minimised by libFuzzer): an av01 primary image whose item location names no extent, and "
         "whose configuration box carries no units, gave the codec no data at all; it copied from a "
         "null pointer (UndefinedBehaviorSanitizer) where the file is damaged",
         {
             0x00, 0x00, 0x00, 0x1C, 0x66, 0x74, 0x79, 0x70, 0x61, 0x76, 0x69, 0x66, 0x00, 0x00, 0x00, 0x00, 0x61, 0x76,
             0x69, 0x66, 0x6D, 0x69, 0x66, 0x31, 0x6D, 0x69, 0x61, 0x66, 0x00, 0x00, 0x00, 0xEA, 0x6D, 0x65, 0x74, 0x61,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x68, 0x64, 0x6C, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x70, 0x69, 0x63, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x0E, 0x70, 0x69, 0x74, 0x6D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
             0x22, 0x69, 0x6C, 0x6F, 0x63, 0x00, 0x00, 0x00, 0x00, 0x44, 0x40, 0x00, 0x01, 0x00, 0x01, 0x07, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5C, 0x00, 0x00, 0x00, 0x23, 0x69,
             0x69, 0x6E, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x69, 0x6E, 0x66, 0x65, 0x02,
             0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x61, 0x76, 0x30, 0x31, 0x00, 0x00, 0x00, 0x00, 0x6A, 0x69, 0x70,
             0x72, 0x70, 0x00, 0x00, 0x00, 0x4B, 0x69, 0x70, 0x63, 0x6F, 0x00, 0x00, 0x00, 0x13, 0x63, 0x6F, 0x6C, 0x72,
             0x6E, 0x63, 0x6C, 0x78, 0x00, 0x02, 0x00, 0x02, 0x00, 0x06, 0x80, 0x00, 0x00, 0x00, 0x0C, 0x61, 0x76, 0x31,
             0x43, 0x81, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x14, 0x69, 0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x70, 0x69, 0x78, 0x69, 0x00, 0x00, 0x00,
             0x00, 0x03, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x17, 0x69, 0x70, 0x6D, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x01, 0x00, 0x01, 0x04, 0x81, 0x82, 0x03, 0x84, 0x40,
         },
         READ_ERR_AVIF},
    });
}
