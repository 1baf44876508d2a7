// SPDX-License-Identifier: GPL-3.0-or-later
// photo_mix: writes a folder of camera-like photos, the input of scripts/bench-python, which
// compares the Python command line's throughput with the console validator's. The mix: JPEG
// (quality 90) of 2, 6 and 12 megapixels, and PNG and LZW-compressed TIFF of 2 megapixels; each
// distinct image is written once and repeated under further names. The same bytes every run.
//
//   photo_mix FOLDER COUNT
#include "kit/Files.h"
#include "kit/LibraryImages.h"
#include "kit/Photo.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct MixImage
{
    const char* name;
    Bytes bytes;
    int share; // of every 20 files
};

Bytes Jpeg(uint32_t width, uint32_t height, uint32_t seed)
{
    return WriteJpeg(JpegKind::Baseline, width, height, PhotoRgb(width, height, 3, seed), 90);
}

std::vector<MixImage> MakeImages()
{
    constexpr uint32_t kWidth2 = 1732, kHeight2 = 1155; // 2 megapixels, 3:2
    Bytes rgb = PhotoRgb(kWidth2, kHeight2, 3, 41);
    PngImage png;
    png.width = kWidth2;
    png.height = kHeight2;
    png.packed = rgb;
    TiffPage tiff;
    tiff.width = kWidth2;
    tiff.height = kHeight2;
    tiff.compression = 5; // LZW
    tiff.rowsPerStrip = 16;
    tiff.value = [&rgb](uint32_t x, uint32_t y, int sample) {
        return rgb[(static_cast<size_t>(y) * kWidth2 + x) * 3 + static_cast<size_t>(sample)];
    };
    std::vector<MixImage> images;
    images.push_back({"jpg", Jpeg(kWidth2, kHeight2, 7), 6});
    images.push_back({"jpg", Jpeg(3000, 2000, 8), 6});
    images.push_back({"jpg", Jpeg(4240, 2832, 9), 4});
    images.push_back({"png", WritePng(png), 2});
    images.push_back({"tif", WriteTiff({tiff}), 2});
    return images;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 || std::atoi(argv[2]) <= 0)
    {
        std::fputs("usage: photo_mix FOLDER COUNT\n", stderr);
        return 2;
    }
    std::string folder = argv[1];
    int count = std::atoi(argv[2]);
    std::vector<MixImage> images = MakeImages();
    std::vector<const MixImage*> cycle;
    for (const MixImage& image : images)
        for (int i = 0; i < image.share; ++i)
            cycle.push_back(&image);
    for (int i = 0; i < count; ++i)
    {
        const MixImage& image = *cycle[static_cast<size_t>(i) % cycle.size()];
        char name[64];
        std::snprintf(name, sizeof name, "/photo%05d.%s", i, image.name);
        if (!WriteBytes(folder + name, image.bytes))
        {
            std::fprintf(stderr, "photo_mix: cannot write %s%s\n", folder.c_str(), name);
            return 2;
        }
    }
    return 0;
}
