// SPDX-License-Identifier: GPL-3.0-or-later
// big_pictures: the very large photos of scripts/bench-big-pictures, one file per call, in every
// format that can hold the size, written by the kit's writers and the native encoders from photo
// pixels (a DNG's sensor data from the DNG writer's own texture). It also says which shape a size
// gets in a format, or why the format cannot hold it.
//
//   big_pictures shape FORMAT MEGAPIXELS       "WIDTH HEIGHT EXTENSION", or "- REASON" (exit 3)
//   big_pictures write FORMAT MEGAPIXELS PATH  the picture, written whole or not at all
//   big_pictures formats                       "NAME<tab>TITLE" of each format, one a line
//   big_pictures recipe                        the number of the way the pictures are made
//
// The same format and size give the same bytes every run.
#include "bench/BenchImages.h"
#include "kit/CodecImages.h"
#include "kit/DngBuilder.h"
#include "kit/Failure.h"
#include "kit/LibraryImages.h"

#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Bumped whenever a format's bytes change, so that the script's cache of pictures is made anew.
constexpr int kRecipe = 1;
constexpr int kPhotoNoise = 3;
constexpr uint32_t kPhotoSeed = 2027;

struct CShape
{
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    std::string strReason; // why the format cannot hold the size; empty when it can
};

struct CFormat
{
    const char* pszName;
    const char* pszTitle; // for the table
    const char* pszExtension;
    uint32_t nMaxSide;  // the format's (or its encoder's) largest width and height
    const char* pszWhy; // what holds a larger picture back, in the words of the output
};

// Past these sides the format has no room: 16-bit fields (GIF; PCX, whose bytes per line must
// be even), WebP's 14-bit ones, JPEG's 65500. x265 and libaom write HEIC and AVIF pictures of
// every size here as one coded image each.
const CFormat kFormats[] = {
    {"jpeg", "JPEG, q90 4:2:0", "jpg", 65500, "JPEG holds at most 65500 pixels a side"},
    {"png", "PNG, RGB 8-bit", "png", 0, ""},
    {"tiff-lzw", "TIFF, LZW strips", "tif", 0, ""},
    {"tiff-none", "TIFF, uncompressed strips", "tif", 0, ""},
    {"tiff-tiles", "TIFF, LZW tiles of 256 × 256", "tif", 0, ""},
    {"bmp", "BMP, 24-bit", "bmp", 0, ""},
    {"gif", "GIF, 256 colours", "gif", 65535, "GIF holds at most 65535 pixels a side"},
    {"pcx", "PCX, 24-bit (3 planes)", "pcx", 65534, "PCX holds at most 65534 pixels a side"},
    {"webp", "WebP, lossy", "webp", 16383, "WebP holds at most 16383 x 16383 pixels (268 megapixels)"},
    {"jxl", "JPEG XL, lossy", "jxl", 0, ""},
    {"dng", "DNG, lossless JPEG tiles", "dng", 0, ""},
    {"heic", "HEIC (HEVC)", "heic", 0, ""},
    {"avif", "AVIF (AV1)", "avif", 0, ""},
};

const CFormat* FindFormat(const char* name)
{
    for (const CFormat& format : kFormats)
    {
        if (std::strcmp(format.pszName, name) == 0)
            return &format;
    }
    return nullptr;
}

// A photo's 3:2 landscape shape of about `megapixels`, squarer where a side would pass the
// format's largest. Sensor sizes (DNG) are even, for the 2 x 2 colour pattern.
CShape ShapeOf(const CFormat& format, double megapixels)
{
    CShape shape;
    double pixels = megapixels * 1e6;
    double width = std::round(std::sqrt(pixels * 1.5));
    if (format.nMaxSide != 0 && width > format.nMaxSide)
        width = format.nMaxSide;
    double height = std::ceil(pixels / width);
    if (format.nMaxSide != 0 && height > format.nMaxSide)
        shape.strReason = format.pszWhy;
    if (std::strcmp(format.pszName, "dng") == 0)
    {
        width = 2 * std::round(width / 2);
        height = 2 * std::ceil(height / 2);
    }
    if (width < 1 || height < 1 || width * height > 4e9)
        shape.strReason = "not a size this tool writes";
    shape.nWidth = static_cast<uint32_t>(width);
    shape.nHeight = static_cast<uint32_t>(height);
    return shape;
}

int AppendWebp(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    auto* out = static_cast<Bytes*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

// Lossy at quality 80, as the kit writes it. VP8 keeps the modes of every macroblock in a first
// partition of at most 512 KiB; a picture of a quarter of a gigapixel has a million macroblocks,
// which fit only when the encoder spends fewer bits on each: a picture that overflows the
// partition is encoded again with the largest allowance for that and one segment (cwebp's
// -partition_limit 100 -segments 1; the allowance alone does not fit 250 megapixels).
Bytes WriteLargeWebp(const Bytes& rgb, uint32_t width, uint32_t height)
{
    for (bool squeezed : {false, true})
    {
        WebPConfig config;
        WebPPicture picture;
        if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
            break;
        config.quality = 80;
        if (squeezed)
        {
            config.partition_limit = 100;
            config.segments = 1;
        }
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        Bytes out;
        picture.writer = AppendWebp;
        picture.custom_ptr = &out;
        bool encoded =
            WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width * 3)) && WebPEncode(&config, &picture);
        WebPEncodingError error = picture.error_code;
        WebPPictureFree(&picture);
        if (encoded)
            return out;
        if (error != VP8_ENC_ERROR_PARTITION0_OVERFLOW)
            break;
    }
    KitFailure("libwebp did not encode the picture");
    return {};
}

Bytes WritePicture(const CFormat& format, const CShape& shape)
{
    const std::string name = format.pszName;
    const uint32_t width = shape.nWidth;
    const uint32_t height = shape.nHeight;
    if (name == "dng")
        return DngBuilder().Size(width, height).Compression(DngCompression::LosslessJpeg).Tile(256, 256).Build();

    Bytes rgb = PhotoRgb(width, height, kPhotoNoise, kPhotoSeed);
    auto pixel = [&rgb, width](uint32_t x, uint32_t y) {
        const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
        return std::array<uint8_t, 4>{p[0], p[1], p[2], 255};
    };
    if (name == "jpeg")
        return EncodeJpeg(rgb, width, height, 90);
    if (name == "png")
        return EncodePng(rgb, width, height, 8, false);
    if (name == "tiff-lzw")
        return EncodeTiff(rgb, width, height, TiffCompression::Lzw);
    if (name == "tiff-none")
        return EncodeTiff(rgb, width, height, TiffCompression::None);
    if (name == "tiff-tiles")
    {
        // As scanners and stitching programs write very large pages: LZW tiles of 256 x 256.
        TiffPage page;
        page.width = width;
        page.height = height;
        page.compression = 5; // LZW
        page.predictor = 2;   // horizontal differencing
        page.tileWidth = 256;
        page.tileLength = 256;
        page.value = [&rgb, width](uint32_t x, uint32_t y, int sample) {
            return rgb[(static_cast<size_t>(y) * width + x) * 3 + static_cast<size_t>(sample)];
        };
        return WriteTiff({page});
    }
    if (name == "bmp")
        return EncodeBmp(rgb, width, height, 24);
    if (name == "gif")
        return EncodeGif(rgb, width, height);
    if (name == "pcx")
        return EncodePcx(rgb, width, height, 24);
    if (name == "webp")
        return WriteLargeWebp(rgb, width, height);
    if (name == "jxl")
        return WriteJxlPhoto(rgb, width, height);
    HeifImage image;
    image.codec = name == "heic" ? HeifCodec::Hevc : HeifCodec::Av1;
    image.width = width;
    image.height = height;
    image.fast = true;
    return WriteHeif(image, pixel);
}

int Usage()
{
    std::fputs("usage: big_pictures shape FORMAT MEGAPIXELS\n"
               "       big_pictures write FORMAT MEGAPIXELS PATH\n"
               "       big_pictures formats\n"
               "       big_pictures recipe\n",
               stderr);
    return 2;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "formats") == 0)
    {
        for (const CFormat& format : kFormats)
            std::printf("%s\t%s\n", format.pszName, format.pszTitle);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "recipe") == 0)
    {
        std::printf("%d\n", kRecipe);
        return 0;
    }
    bool shapeOnly = argc == 4 && std::strcmp(argv[1], "shape") == 0;
    if (!shapeOnly && !(argc == 5 && std::strcmp(argv[1], "write") == 0))
        return Usage();
    const CFormat* format = FindFormat(argv[2]);
    char* end = nullptr;
    double megapixels = std::strtod(argv[3], &end);
    if (format == nullptr || end == argv[3] || *end != '\0' || !(megapixels > 0))
    {
        std::fprintf(stderr, "big_pictures: no format %s or no size %s\n", argv[2], argv[3]);
        return 2;
    }
    CShape shape = ShapeOf(*format, megapixels);
    if (shapeOnly)
    {
        if (!shape.strReason.empty())
        {
            std::printf("- %s\n", shape.strReason.c_str());
            return 3;
        }
        std::printf("%u %u %s\n", shape.nWidth, shape.nHeight, format->pszExtension);
        return 0;
    }
    if (!shape.strReason.empty())
    {
        std::fprintf(stderr, "big_pictures: %s\n", shape.strReason.c_str());
        return 3;
    }

    // Written beside its place and renamed, so that the cache never holds a part of a picture.
    std::string path = argv[4];
    std::string part = path + ".part";
    Bytes bytes = WritePicture(*format, shape);
    if (KitFailed() || bytes.empty() || !WriteBytes(part, bytes) || std::rename(part.c_str(), path.c_str()) != 0)
    {
        std::remove(part.c_str());
        std::fprintf(stderr, "big_pictures: could not write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
