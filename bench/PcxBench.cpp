// SPDX-License-Identifier: GPL-3.0-or-later
// PCX: KelvashReadPCX on 12-megapixel photos, 8 bits with the 256-colour end palette and 24 bits
// in three planes, run-length encoded, against reading the file and filling a fresh block.
#include "bench/BenchRegistry.h"
#include "include/Kelvash.h"

namespace
{
void AddPhoto(int bits, const char* label, const char* name)
{
    const uint32_t width = 4000;
    const uint32_t height = 3000;
    CBenchCase c;
    c.strFormat = "PCX";
    c.strCase = label;
    c.strName = std::string("Pcx/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".pcx", [=](const std::string& path) {
            WriteBytes(path, EncodePcx(PhotoRgb(width, height, 3, 17), width, height, bits));
            return DescribeFile(path, width, height);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadPCX(image.strPath.c_str()); };
    c.floor = ReadFileAndTouchBlock;
    c.strBound = "run-length decoding: every byte of the file is tested for the run flag, and a photo's bytes "
                 "are mostly literals or runs of one; the floor reads the file in one call";
    RegisterCase(std::move(c));
}

[[maybe_unused]] const bool kRegistered = [] {
    AddPhoto(8, "12 MP, 8-bit, 256-colour palette", "photo12MP8bit");
    AddPhoto(24, "12 MP, 24-bit, 3 planes", "photo12MP24bit");
    return true;
}();
} // namespace
