// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP decoder: every kind of file libwebp writes decodes, files cut short or damaged where
// libwebp can tell are invalid, and an animation's later frames count only with the strict check.
#include "kit/CodecImages.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "validation/decoders/WebpDecoder.h"

#include <string>

namespace
{
// Builds WebP files in memory, feeds them to CWebpDecoder and checks the error code and, where
// decoding should succeed, the pixels. Intact files of each kind must give the test picture.
// Damaged copies are made by cutting bytes off the end or by scrambling a stretch whose offset
// ChunkData finds in the RIFF chunk list. Each damaged copy is decoded twice, without and with the
// strict flag, since the expected code may depend on it.
Rgb PictureRgb(uint32_t x, uint32_t y)
{
    auto p = TestPicture()(x, y);
    return Rgb{p[0], p[1], p[2]};
}

Bytes Png()
{
    PngImage png;
    png.sample = [](uint32_t x, uint32_t y, int channel) {
        // The sum wraps at 256: x = 6, y = 1, channel = 2 gives 240 + 20 + 2 = 262, stored as 6.
        return (x * 40 + y * 20 + static_cast<uint32_t>(channel)) % 256;
    };
    return WritePng(png);
}

// The data offset of the index-th chunk of this fourcc (counted from 0).
size_t ChunkData(const Bytes& webp, const std::string& fourcc, size_t index)
{
    for (const RiffChunk& chunk : WebpChunks(webp))
    {
        // The fourcc test must come first: its short circuit lets index drop only on matching
        // chunks. With index 1, the first match compares 1 and leaves 0, and the second match is
        // returned.
        if (chunk.fourcc == fourcc && index-- == 0)
            return chunk.DataOffset();
    }
    // A non-fatal failure, because the fatal kind needs a function returning void; the caller goes
    // on with offset 0, but the test is already marked failed.
    ADD_FAILURE() << "no chunk " << fourcc;
    return 0;
}
} // namespace

TEST(WebpDecoder, DecodesEveryKindInBothModes)
{
    const uint32_t width = 40;
    const uint32_t height = 24;
    const std::vector<CompleteFileCase> cases = {
        {"lossless", WriteWebp(WebpKind::Lossless, width, height, TestPicture()), 0},
        {"lossless with alpha: the colour channels come through",
         WriteWebp(WebpKind::LosslessAlpha, width, height, TestPicture()), 0},
        {"lossy", WriteWebp(WebpKind::Lossy, width, height, TestPicture()), -1},
        {"lossy with an alpha plane", WriteWebp(WebpKind::LossyAlpha, width, height, TestPicture()), -1},
        {"animated, lossless: the first frame", WriteAnimatedWebp(width, height, 3, true), 0},
        {"animated, lossy", WriteAnimatedWebp(width, height, 3, false), -1},
    };
    ExpectCompleteFilesDecodeInBothModes<CWebpDecoder>(cases, "image.webp", width, height, PictureRgb);
}

TEST(WebpDecoder, DamagedFilesAreInvalid)
{
    Bytes lossy = WriteWebp(WebpKind::Lossy, 64, 48, TestPicture());
    Bytes lossless = WriteWebp(WebpKind::Lossless, 64, 48, TestPicture());
    Bytes alpha = WriteWebp(WebpKind::LossyAlpha, 64, 48, TestPicture());
    Bytes animated = WriteAnimatedWebp(64, 48, 3, true);
    // The offsets skip what must stay intact. A VP8L chunk opens with a signature byte and four
    // bytes of size, alpha and version, so + 5 lands on the coded data. A VP8 key frame has a
    // three-byte tag and then the three-byte start code, hence + 3 and length 3. The fourcc "VP8 "
    // needs its trailing space.
    const CodeCase cases[] = {
        {"lossy, cut in the header", Truncate(lossy, 20), READ_ERR_WEBP},
        {"lossy, cut at half", Truncate(lossy, lossy.size() / 2), READ_ERR_WEBP},
        {"lossy, one byte short", Truncate(lossy, lossy.size() - 1), READ_ERR_WEBP},
        {"lossless, cut at half", Truncate(lossless, lossless.size() / 2), READ_ERR_WEBP},
        {"lossless, one byte short", Truncate(lossless, lossless.size() - 1), READ_ERR_WEBP},
        {"lossless, a scrambled stretch of its codes and data",
         Scrambled(lossless, ChunkData(lossless, "VP8L", 0) + 5, 500), READ_ERR_WEBP},
        {"lossy, its frame header's start code damaged", Scrambled(lossy, ChunkData(lossy, "VP8 ", 0) + 3, 3),
         READ_ERR_WEBP},
        {"with alpha, cut in the colour data", Truncate(alpha, alpha.size() - 40), READ_ERR_WEBP},
        {"animated, cut in its last frame", Truncate(animated, animated.size() - 100), READ_ERR_WEBP},
        {"animated, its first frame scrambled", Scrambled(animated, ChunkData(animated, "VP8L", 0) + 5, 500),
         READ_ERR_WEBP},
        {"a PNG file", Png(), READ_ERR_WEBP},
        {"empty", {}, READ_ERR_WEBP},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBytes<CWebpDecoder>(c.bytes, "image.webp").nError, c.code);
        EXPECT_EQ(DecodeBytes<CWebpDecoder>(c.bytes, "image.webp", true).nError, c.code);
    }
}

TEST(WebpDecoder, DamageInALaterFrameCountsWithTheStrictCheck)
{
    // Lossless, so that each frame has a VP8L chunk; indexes 1 and 2 are then the second and the
    // last of the three frames.
    Bytes animated = WriteAnimatedWebp(64, 48, 3, true);
    const CodeCase cases[] = {
        {"second frame scrambled", Scrambled(animated, ChunkData(animated, "VP8L", 1) + 5, 500), READ_ERR_INCOMPLETE},
        {"last frame scrambled", Scrambled(animated, ChunkData(animated, "VP8L", 2) + 5, 500), READ_ERR_INCOMPLETE},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecodeResult first = DecodeBytes<CWebpDecoder>(c.bytes, "image.webp");
        EXPECT_EQ(first.nError, READ_OK);
        // READ_OK alone would not show that the first frame came through undamaged.
        ExpectPixels(first, 64, 48, PictureRgb);
        EXPECT_EQ(DecodeBytes<CWebpDecoder>(c.bytes, "image.webp", true).nError, c.code);
    }
}
