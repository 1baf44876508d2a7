// JPEG: KelvashReadJPG on camera-like photos of 1, 12 and 24 megapixels against libjpeg's bare
// decode loop with the same (default) settings into one reused row.
#include "bench/BenchRegistry.h"
#include "validation/Kelvash.h"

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

void AddPhoto(uint32_t width, uint32_t height, const char* label, const char* name)
{
    CBenchCase c;
    c.strFormat = "JPEG";
    c.strCase = label;
    c.strName = std::string("Jpeg/") + name;
    c.input = [=]() -> const CBenchImage& {
        return CachedInput(std::string("photo-") + name + ".jpg", [=](const std::string& path) {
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
    AddPhoto(1152, 864, "photo 1 MP, q90 4:2:0", "photo1MP");
    AddPhoto(4000, 3000, "photo 12 MP, q90 4:2:0", "photo12MP");
    AddPhoto(6000, 4000, "photo 24 MP, q90 4:2:0", "photo24MP");
    return true;
}();
} // namespace
