// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the newer formats' part of the folder on which scripts/test-windows compares the
// verdicts of the Windows build with those of the native build: WebP, HEIF, AVIF and JPEG XL
// files of every kind the native libraries' encoders write (the Windows libraries have no
// encoders), each also cut at several places and with stretches of its data scrambled. The same
// bytes come out on every run.
//
//   codec_corpus FOLDER
#include "kit/CodecImages.h"
#include "kit/Failure.h"
#include "kit/Files.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
struct Named
{
    std::string name;
    Bytes bytes;
};

Bytes Scrambled(Bytes bytes, size_t offset, size_t count)
{
    for (size_t i = offset; i < offset + count && i < bytes.size(); ++i)
        bytes[i] ^= 0x5A;
    return bytes;
}

// The good file and its damaged copies: cut at a quarter, half, three quarters and one byte
// short, and a stretch of a twentieth scrambled at a third and at nine tenths.
void AddWithDamage(std::vector<Named>& files, const std::string& stem, const std::string& extension, const Bytes& good)
{
    files.push_back({stem + "." + extension, good});
    for (int percent : {25, 50, 75})
        files.push_back({stem + "-cut" + std::to_string(percent) + "." + extension,
                         Truncate(good, good.size() * static_cast<size_t>(percent) / 100)});
    files.push_back({stem + "-short1." + extension, Truncate(good, good.size() - 1)});
    size_t stretch = good.size() / 20 + 1;
    files.push_back({stem + "-scrambled33." + extension, Scrambled(good, good.size() / 3, stretch)});
    files.push_back({stem + "-scrambled90." + extension, Scrambled(good, good.size() * 9 / 10, stretch)});
}

HeifImage Heif(HeifCodec codec, int bitDepth, bool alpha, bool thumbnail, uint32_t extraImages)
{
    HeifImage image;
    image.codec = codec;
    image.width = 96;
    image.height = 64;
    image.bitDepth = bitDepth;
    image.alpha = alpha;
    image.thumbnail = thumbnail;
    image.extraImages = extraImages;
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<Named> files;
    AddWithDamage(files, "webp-lossy", "webp", WriteWebp(WebpKind::Lossy, 96, 64, TestPicture()));
    AddWithDamage(files, "webp-lossless", "webp", WriteWebp(WebpKind::Lossless, 96, 64, TestPicture()));
    AddWithDamage(files, "webp-lossy-alpha", "webp", WriteWebp(WebpKind::LossyAlpha, 96, 64, TestPicture()));
    AddWithDamage(files, "webp-lossless-alpha", "webp", WriteWebp(WebpKind::LosslessAlpha, 96, 64, TestPicture()));
    AddWithDamage(files, "webp-animated", "webp", WriteAnimatedWebp(96, 64, 3, true));
    AddWithDamage(files, "webp-animated-lossy", "webp", WriteAnimatedWebp(96, 64, 3, false));
    for (HeifCodec codec : {HeifCodec::Hevc, HeifCodec::Av1})
    {
        std::string stem = codec == HeifCodec::Hevc ? "heic" : "avif";
        std::string extension = stem;
        AddWithDamage(files, stem + "-8bit", extension, WriteHeif(Heif(codec, 8, false, false, 0), TestPicture()));
        AddWithDamage(files, stem + "-10bit", extension, WriteHeif(Heif(codec, 10, false, false, 0), TestPicture()));
        AddWithDamage(files, stem + "-alpha", extension, WriteHeif(Heif(codec, 8, true, false, 0), TestPicture()));
        AddWithDamage(files, stem + "-thumbnail", extension, WriteHeif(Heif(codec, 8, false, true, 0), TestPicture()));
        AddWithDamage(files, stem + "-two-images", extension,
                      WriteHeif(Heif(codec, 8, false, false, 1), TestPicture()));
    }
    files.push_back({"heic-named.avif", WriteHeif(Heif(HeifCodec::Hevc, 8, false, false, 0), TestPicture())});
    files.push_back({"avif-named.heif", WriteHeif(Heif(HeifCodec::Av1, 8, false, false, 0), TestPicture())});
    AddWithDamage(files, "jxl-lossy", "jxl", WriteJxl(JxlKind::Lossy, 96, 64));
    AddWithDamage(files, "jxl-lossless", "jxl", WriteJxl(JxlKind::Lossless, 96, 64));
    AddWithDamage(files, "jxl-lossless-container", "jxl", WriteJxl(JxlKind::Lossless, 96, 64, true));
    AddWithDamage(files, "jxl-recompressed-jpeg", "jxl", WriteJxl(JxlKind::RecompressedJpeg, 96, 64));
    AddWithDamage(files, "jxl-animated", "jxl", WriteJxl(JxlKind::Animated, 96, 64));
    for (const char* extension : {"webp", "heic", "avif", "jxl"})
        files.push_back({std::string("empty.") + extension, {}});
    if (KitFailed())
        return 1;
    for (const Named& file : files)
    {
        if (!WriteBytes(std::string(argv[1]) + "/" + file.name, file.bytes))
        {
            std::fprintf(stderr, "codec_corpus: cannot write %s\n", file.name.c_str());
            return 1;
        }
    }
    return 0;
}
