// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG floor: libpng's bare read with the decoder's transformations into one reused row.
// Used by vorlund_bench and, in a process of its own, by vorlund_floor_png.
#include "bench/Floors.h"

#include <cstdio>
#include <vector>

#include <png.h>

namespace
{
[[noreturn]] void OnFloorError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void OnFloorWarning(png_structp, png_const_charp)
{
}

// The decoder's calls and settings (8-bit RGB composited onto black, screen gamma 2.9, every
// pass), every row of every pass into `row`, then the rest of the file up to IEND.
// A longjmp lands here: no local in this function has a destructor.
bool DecodeRows(png_structp png, png_infop info, FILE* file, std::vector<png_byte>* row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (colorType == PNG_COLOR_TYPE_PALETTE || (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8))
        png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    png_color_16 black = {};
    png_color_16p fileBackground = nullptr;
    if (png_get_bKGD(png, info, &fileBackground) != 0)
        png_set_background(png, fileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    else
        png_set_background(png, &black, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    const double screenGamma = 2.9;
    double fileGamma = 1.0 / screenGamma;
    png_get_gAMA(png, info, &fileGamma);
    png_set_gamma(png, screenGamma, fileGamma);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) > row->size())
        return false; // sized by the caller before the timing
    for (int pass = 0; pass < passes; ++pass)
    {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row->data(), nullptr);
    }
    png_read_end(png, info);
    return true;
}

} // namespace

bool PngFloor(const CBenchImage& image)
{
    static std::vector<png_byte> row;
    if (row.size() < static_cast<size_t>(image.nWidth) * 8)
        row.resize(static_cast<size_t>(image.nWidth) * 8);
    FILE* file = std::fopen(image.strPath.c_str(), "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnFloorError, OnFloorWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && DecodeRows(png, info, file, &row);
    if (png != nullptr)
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    std::fclose(file);
    return ok;
}
