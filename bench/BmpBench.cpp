// SPDX-License-Identifier: GPL-3.0-or-later
// BMP: KelvashReadBMP on 12-megapixel bitmaps of 8 bits (a 256-entry colour table) and 24 bits
// against reading the file into memory and filling a fresh block of the image's size.
#include "bench/BenchRegistry.h"
#include "include/Kelvash.h"

namespace
{
void AddBitmap(int bits, const char* label, const char* name)
{
    const uint32_t width = 4000;
    const uint32_t height = 3000;
    CBenchCase c;
    c.strFormat = "BMP";
    c.strCase = label;
    c.strName = std::string("Bmp/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".bmp", [=](const std::string& path) {
            WriteBytes(path, EncodeBmp(PhotoRgb(width, height, 3, 11), width, height, bits));
            return DescribeFile(path, width, height);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadBMP(image.strPath.c_str()); };
    c.floor = ReadFileAndTouchBlock;
    c.dTarget = 0.5;
    c.strBound = "converting every pixel (a colour-table look-up or a byte swap) on top of reading the file "
                 "and filling the block";
    RegisterCase(std::move(c));
}

[[maybe_unused]] const bool kRegistered = [] {
    AddBitmap(8, "12 MP, 8-bit colour table", "photo12MP8bit");
    AddBitmap(24, "12 MP, 24-bit", "photo12MP24bit");
    return true;
}();
} // namespace
