// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG XL decoder: lossy, lossless and recompressed JPEG files decode, files cut short or
// damaged are invalid, and an animation's later frames count only with the strict check.
#include "kit/CodecImages.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/JxlDecoder.h"

namespace
{
// Takes the first three channels of the shared test picture. It serves both as the expected pixels
// of decoded files and as the source of the plain JPEG in the damage cases.
Rgb PictureRgb(uint32_t x, uint32_t y)
{
    auto p = TestPicture()(x, y);
    return Rgb{p[0], p[1], p[2]};
}

} // namespace

TEST(JxlDecoder, DecodesEveryKindInBothModes)
{
    const uint32_t width = 40;
    const uint32_t height = 24;
    // WriteJxl is passed no picture here, so the comparison below holds only while it draws the
    // same one that PictureRgb returns.
    const std::vector<CompleteFileCase> cases = {
        {"lossless codestream", WriteJxl(JxlKind::Lossless, width, height), 0},
        {"lossless in a container", WriteJxl(JxlKind::Lossless, width, height, true), 0},
        {"lossy", WriteJxl(JxlKind::Lossy, width, height), -1},
        {"a recompressed JPEG", WriteJxl(JxlKind::RecompressedJpeg, width, height), -1},
        {"animated: the first frame", WriteJxl(JxlKind::Animated, width, height), 0},
    };
    ExpectCompleteFilesDecodeInBothModes<CJxlDecoder>(cases, "image.jxl", width, height, PictureRgb);
}

TEST(JxlDecoder, DamagedFilesAreInvalid)
{
    Bytes lossy = WriteJxl(JxlKind::Lossy, 64, 48);
    Bytes lossless = WriteJxl(JxlKind::Lossless, 64, 48);
    Bytes jpeg = WriteJxl(JxlKind::RecompressedJpeg, 64, 48);
    // Sizes are multiplied before they are divided: 1000 bytes give 9000 / 10 = 900, whereas 9 /
    // 10 on its own would be 0 in integers and leave an empty file.
    const CodeCase cases[] = {
        {"lossy, cut in the header", Truncate(lossy, 12), READ_ERR_JXL},
        {"lossy, cut at half", Truncate(lossy, lossy.size() / 2), READ_ERR_JXL},
        {"lossy, one byte short", Truncate(lossy, lossy.size() - 1), READ_ERR_JXL},
        {"lossy, a scrambled stretch", Scrambled(lossy, lossy.size() / 2, 100), READ_ERR_JXL},
        {"lossless, cut at 90 %", Truncate(lossless, lossless.size() * 9 / 10), READ_ERR_JXL},
        {"lossless, a scrambled stretch", Scrambled(lossless, lossless.size() / 3, 200), READ_ERR_JXL},
        {"recompressed JPEG, cut at half", Truncate(jpeg, jpeg.size() / 2), READ_ERR_JXL},
        {"a JPEG file", WriteJpeg(JpegKind::Baseline, 8, 8, PictureRgb), READ_ERR_JXL},
        {"empty", {}, READ_ERR_JXL},
    };
    // The damage lies in the only picture or the format is wrong, so the strict read must give the
    // same code as the default one.
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CJxlDecoder>(c.bytes, "image.jxl").nError, c.code);
        EXPECT_EQ(DecodeBytes<CJxlDecoder>(c.bytes, "image.jxl", true).nError, c.code);
    }
}

TEST(JxlDecoder, DamageInALaterFrameCountsWithTheStrictCheck)
{
    Bytes animated = WriteJxl(JxlKind::Animated, 64, 48);
    // Both kinds of damage must start after the first frame's data. In a 1000-byte file the
    // scrambling begins at byte 500 and the cut at 900, so a first frame reaching past the middle
    // would break the default read below.
    const CodeCase cases[] = {
        {"cut in the last frame", Truncate(animated, animated.size() * 9 / 10), READ_ERR_INCOMPLETE},
        {"later frames scrambled", Scrambled(animated, animated.size() / 2, 200), READ_ERR_INCOMPLETE},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult first = DecodeBytes<CJxlDecoder>(c.bytes, "image.jxl");
        EXPECT_EQ(first.nError, READ_OK);
        // READ_OK alone would not show that the first frame came through undamaged, so its pixels
        // are compared too.
        ExpectPixels(first, 64, 48, PictureRgb);
        EXPECT_EQ(DecodeBytes<CJxlDecoder>(c.bytes, "image.jxl", true).nError, c.code);
    }
}
