// SPDX-License-Identifier: GPL-3.0-or-later
// PNG: KelvashReadPNG on photos (8-bit RGB of 1, 12 and 24 megapixels, 16-bit and interlaced
// of 12) against libpng's bare read with the same transformations into one reused row.
#include "bench/BenchRegistry.h"
#include "bench/Floors.h"
#include "include/Kelvash.h"

namespace
{
// Depth and interlacing reach only the encoder; KelvashReadPNG and PngFloor get no hint and must
// find them in the file. The name alone tells the cached files apart, so the three variants of
// 4000 x 3000 need different names or they would ask for the same file.
void AddPhoto(uint32_t width, uint32_t height, int bitDepth, bool interlaced, const char* label, const char* name)
{
    CBenchCase c;
    c.strFormat = "PNG";
    c.strCase = label;
    c.strName = std::string("Png/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".png", [=](const std::string& path) {
            // The last PhotoRgb argument follows the width, so all three 12-megapixel cases pass
            // 4001 and encode the same source pixels, differing only in depth and interlacing.
            WriteBytes(path, EncodePng(PhotoRgb(width, height, 3, width + 1), width, height, bitDepth, interlaced));
            return DescribeFile(path, width, height);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadPNG(image.strPath.c_str()); };
    c.floor = PngFloor;
    c.dTarget = 0.95;
    c.strBound = "the read's fresh zero-filled image block of 3 bytes per pixel, first touched as libpng writes "
                 "the rows into it; the floor reuses one row";
    RegisterCase(std::move(c));
}

// Nothing reads this constant; its initialiser exists to run the registrations during static
// initialisation.
[[maybe_unused]] const bool kRegistered = [] {
    AddPhoto(1152, 864, 8, false, "photo 1 MP, RGB 8-bit", "photo1MP");
    AddPhoto(4000, 3000, 8, false, "photo 12 MP, RGB 8-bit", "photo12MP");
    AddPhoto(6000, 4000, 8, false, "photo 24 MP, RGB 8-bit", "photo24MP");
    AddPhoto(4000, 3000, 16, false, "photo 12 MP, RGB 16-bit", "photo12MP16bit");
    AddPhoto(4000, 3000, 8, true, "photo 12 MP, RGB 8-bit, interlaced", "photo12MPinterlaced");
    return true;
}();
} // namespace
