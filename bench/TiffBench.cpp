// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF: KelvashReadTIFF on 12-megapixel photos (uncompressed, LZW and deflate, both with the
// horizontal predictor) against libtiff's RGBA image read of the same file into a reused raster.
#include "bench/BenchRegistry.h"
#include "bench/Floors.h"
#include "include/Kelvash.h"

namespace
{
void AddPhoto(TiffCompression compression, const char* label, const char* name)
{
    const uint32_t width = 4000;
    const uint32_t height = 3000;
    CBenchCase c;
    c.strFormat = "TIFF";
    c.strCase = label;
    c.strName = std::string("Tiff/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".tif", [=](const std::string& path) {
            WriteBytes(path, EncodeTiff(PhotoRgb(width, height, 3, 7), width, height, compression));
            return DescribeFile(path, width, height);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadTIFF(image.strPath.c_str()); };
    c.floor = TiffFloor;
    c.dTarget = 0.95;
    c.strBound = "two fresh buffers per read, the image block (3 bytes per pixel) and a band's raster (4 bytes "
                 "per pixel, about 4 MB), and the copy between them; the floor reuses one raster of the whole image";
    RegisterCase(std::move(c));
}

[[maybe_unused]] const bool kRegistered = [] {
    AddPhoto(TiffCompression::None, "photo 12 MP, uncompressed", "photo12MPnone");
    AddPhoto(TiffCompression::Lzw, "photo 12 MP, LZW", "photo12MPlzw");
    AddPhoto(TiffCompression::Deflate, "photo 12 MP, deflate", "photo12MPdeflate");
    return true;
}();
} // namespace
