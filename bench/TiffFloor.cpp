// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF floor: libtiff's RGBA image read of the file into one reused raster. Used by
// vorlund_bench and, in a process of its own, by vorlund_floor_tiff.
#include "bench/Floors.h"

#include <vector>

#include <tiffio.h>

bool TiffFloor(const CBenchImage& image)
{
    static std::vector<uint32_t> raster;
    // The library turns libtiff's messages off for the whole process; so does the floor.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFF* tiff = TIFFOpen(image.strPath.c_str(), "r");
    if (tiff == nullptr)
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    size_t pixels = static_cast<size_t>(width) * height;
    if (raster.size() < pixels)
        raster.resize(pixels);
    int converted = TIFFReadRGBAImage(tiff, width, height, raster.data(), 0);
    TIFFClose(tiff);
    return converted != 0;
}
