// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG floor: libjpeg's bare decode loop with the decoder's (default) settings into one
// reused row. Used by vorlund_bench and, in a process of its own, by vorlund_floor_jpeg.
#include "bench/Floors.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace
{
struct CFloorError
{
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

[[noreturn]] void OnFloorError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<CFloorError*>(cinfo->err)->jump, 1);
}

void OnFloorMessage(j_common_ptr)
{
}

// The decoder's library calls without the block: header, start, every row into `row`, finish.
// A longjmp lands here: no local in this function has a destructor.
bool DecodeRows(jpeg_decompress_struct* cinfo, CFloorError* error, FILE* file, std::vector<JSAMPLE>* row)
{
    cinfo->err = jpeg_std_error(&error->mgr);
    error->mgr.error_exit = OnFloorError;
    error->mgr.output_message = OnFloorMessage;
    if (setjmp(error->jump))
    {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    jpeg_start_decompress(cinfo);
    size_t rowSamples = static_cast<size_t>(cinfo->output_width) * cinfo->output_components;
    if (row->size() < rowSamples)
    {
        jpeg_destroy_decompress(cinfo);
        return false; // sized by the caller before the timing
    }
    JSAMPROW rowPointer = row->data();
    while (cinfo->output_scanline < cinfo->output_height)
        jpeg_read_scanlines(cinfo, &rowPointer, 1);
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

} // namespace

bool JpegFloor(const CBenchImage& image)
{
    static std::vector<JSAMPLE> row;
    if (row.size() < static_cast<size_t>(image.nWidth) * 4)
        row.resize(static_cast<size_t>(image.nWidth) * 4);
    FILE* file = std::fopen(image.strPath.c_str(), "rb");
    if (file == nullptr)
        return false;
    jpeg_decompress_struct cinfo;
    CFloorError error;
    bool ok = DecodeRows(&cinfo, &error, file, &row);
    std::fclose(file);
    return ok;
}
