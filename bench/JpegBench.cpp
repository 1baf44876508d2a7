// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG: KelvashReadJPG on camera-like photos of 1, 12 and 24 megapixels against libjpeg's bare
// decode loop with the same (default) settings into one reused row.
#include "bench/BenchRegistry.h"
#include "bench/Floors.h"
#include "include/Kelvash.h"

namespace
{
// Builds one case whose input lambda encodes the photo when a file has to be written, and whose
// read and floor lambdas later work on that same file. The name feeds both the case name and the
// cached file, so photo12MP gives Jpeg/photo12MP and photo-photo12MP.jpg, and must be unique here.
void AddPhoto(uint32_t width, uint32_t height, const char* label, const char* name)
{
    CBenchCase c;
    c.strFormat = "JPEG";
    c.strCase = label;
    c.strName = std::string("Jpeg/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".jpg", [=](const std::string& path) {
            // Quality 90 is fixed here while the labels below spell out q90, so the two must be
            // changed together.
            WriteBytes(path, EncodeJpeg(PhotoRgb(width, height, 3, width), width, height, 90));
            return DescribeFile(path, width, height);
        });
    };
    c.read = [](const CBenchImage& image) { return KelvashReadJPG(image.strPath.c_str()); };
    c.floor = JpegFloor;
    c.dTarget = 0.95;
    c.strBound = "the read's fresh zero-filled image block of 3 bytes per pixel, first touched as the rows are "
                 "copied into it; the floor decodes into one reused row";
    RegisterCase(std::move(c));
}

[[maybe_unused]] const bool kRegistered = [] {
    // ProcessBench.cpp looks up Jpeg/photo12MP by its exact name; renaming that case drops it from
    // the per-process runs.
    AddPhoto(1152, 864, "photo 1 MP, q90 4:2:0", "photo1MP");
    AddPhoto(4000, 3000, "photo 12 MP, q90 4:2:0", "photo12MP");
    AddPhoto(6000, 4000, "photo 24 MP, q90 4:2:0", "photo24MP");
    return true;
}();
} // namespace
