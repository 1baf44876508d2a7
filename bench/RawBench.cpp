// SPDX-License-Identifier: GPL-3.0-or-later
// Camera RAW: KelvashReadRAW on a 24-megapixel DNG (12-bit lossless JPEG in 256 x 256 tiles, as
// DNG converters write it) against LibRaw's open and unpack alone.
#include "bench/BenchRegistry.h"
#include "bench/Floors.h"
#include "include/Kelvash.h"
#include "kit/DngBuilder.h"

namespace
{
[[maybe_unused]] const bool kRegistered = [] {
    const uint32_t width = 6000;
    const uint32_t height = 4000;
    CBenchCase c;
    c.strFormat = "RAW";
    c.strCase = "24 MP DNG, lossless JPEG tiles";
    c.strName = "Raw/dng24MP";
    c.input = [=]() -> const CBenchImage& {
        return CachedInput("photo-24MP.dng", [=](const std::string& path) {
            WriteBytes(
                path,
                DngBuilder().Size(width, height).Compression(DngCompression::LosslessJpeg).Tile(256, 256).Build());
            return DescribeFile(path, width / 2, height / 2);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadRAW(image.strPath.c_str()); };
    c.floor = LibRawFloor;
    c.strBound = "the read unpacks as the floor does, then renders at half size (no demosaicing) and, with the "
                 "strict check, walks the file's directories and streams";
    RegisterCase(std::move(c));
    return true;
}();
} // namespace
