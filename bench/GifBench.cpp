// SPDX-License-Identifier: GPL-3.0-or-later
// GIF: KelvashReadGIF on photos of 1 and 4 megapixels in a 256-colour palette (LZW-compressed by
// the benchmark's own encoder) against reading the file and filling a fresh block.
#include "bench/BenchRegistry.h"
#include "include/Kelvash.h"

namespace
{
void AddPhoto(uint32_t width, uint32_t height, const char* label, const char* name)
{
    CBenchCase c;
    c.strFormat = "GIF";
    c.strCase = label;
    c.strName = std::string("Gif/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".gif", [=](const std::string& path) {
            WriteBytes(path, EncodeGif(PhotoRgb(width, height, 3, 13), width, height));
            return DescribeFile(path, width, height);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadGIF(image.strPath.c_str()); };
    c.floor = ReadFileAndTouchBlock;
    c.strBound = "LZW decoding: each code's string is walked through the prefix table a byte at a time (a chain "
                 "of dependent loads), then one palette look-up per pixel; the floor only moves memory";
    RegisterCase(std::move(c));
}

[[maybe_unused]] const bool kRegistered = [] {
    AddPhoto(1000, 1000, "photo 1 MP, 256 colours", "photo1MP");
    AddPhoto(2000, 2000, "photo 4 MP, 256 colours", "photo4MP");
    return true;
}();
} // namespace
