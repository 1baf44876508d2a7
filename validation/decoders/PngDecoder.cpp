// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG decoder: reads every chunk up to and including IEND with libpng and decompresses every
// row of every pass, turning each kind of PNG into 8-bit RGB composited onto a background. A file
// is invalid exactly when libpng raises an error; its warnings are ignored.
#include "validation/decoders/PngDecoder.h"

#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include <png.h>

static_assert(std::is_standard_layout_v<CPngDecoder> && offsetof(CPngDecoder, m_nError) == 0);

namespace
{
// What images without bKGD are composited onto: black.
const png_color_16 kBlackBackground = {};
// The display gamma the decoded pixels are corrected for.
constexpr double kScreenGamma = 2.9;

// Error callback: straight back to the read's recovery point; the message is not used.
[[noreturn]] void OnPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Warning callback: warnings never count.
void OnPngWarning(png_structp, png_const_charp)
{
}

// The largest block libpng may allocate at once while reading a file. libpng sizes a chunk's
// buffer by the length in the chunk's header and clears it before reading the data, so a few
// bytes announcing a 2 GiB text chunk would have it clear 2 GiB only to find that the file ends.
// Besides chunk data libpng allocates only structures of the image (rows of at most 8 MB: the
// widest image it accepts has a million pixels of 8 bytes) and copies of chunk contents (less
// than twice their chunk). A request above kPngStructureBytes and above twice the file is thus
// for chunk data that the file cannot hold: it fails with the error that reading the data would
// raise.
constexpr uint64_t kPngStructureBytes = uint64_t{64} << 20;

struct PngAllocationLimit
{
    png_alloc_size_t largest;
};

// From the stream's position to its end; no limit when the stream cannot say.
PngAllocationLimit AllocationLimitOf(FILE* pFile)
{
    uint64_t limit = UINT64_MAX;
    long start = std::ftell(pFile);
    if (start >= 0 && std::fseek(pFile, 0, SEEK_END) == 0)
    {
        long end = std::ftell(pFile);
        if (std::fseek(pFile, start, SEEK_SET) == 0 && end >= start)
            limit = std::max(kPngStructureBytes, 2 * static_cast<uint64_t>(end - start));
    }
    return PngAllocationLimit{static_cast<png_alloc_size_t>(std::min<uint64_t>(limit, PNG_SIZE_MAX))};
}

// libpng's allocator for the read, within the read's limit; libpng frees with free(). Called
// only from inside libpng, under the recovery point of the call in progress.
png_voidp AllocateWithinLimit(png_structp png, png_alloc_size_t size)
{
    if (size > static_cast<const PngAllocationLimit*>(png_get_mem_ptr(png))->largest)
        png_error(png, "Read Error");
    return std::malloc(size);
}

// libpng's read structure and its info structure, released together.
struct PngReadStructures
{
    png_structp pPng;
    png_infop pInfo;
    bool operator==(const PngReadStructures& other) const { return pPng == other.pPng && pInfo == other.pInfo; }
};

struct PngReadTraits
{
    using Type = PngReadStructures;
    static Type Empty() { return PngReadStructures{nullptr, nullptr}; }
    static void Release(PngReadStructures structures)
    {
        if (structures.pPng != nullptr)
            png_destroy_read_struct(&structures.pPng, structures.pInfo != nullptr ? &structures.pInfo : nullptr,
                                    nullptr);
    }
};

// Owns libpng's read structure and its info structure.
class CPngRead
{
public:
    // Creates the read structure with the decoder's callbacks, then the info structure; false
    // when either is not created (what was created is released by Reset).
    bool Create()
    {
        Reset();
        PngReadStructures structures{png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning),
                                     nullptr};
        if (structures.pPng == nullptr)
            return false;
        structures.pInfo = png_create_info_struct(structures.pPng);
        m_structures.Reset(structures);
        return structures.pInfo != nullptr;
    }

    png_structp Get() const { return m_structures.Get().pPng; }
    png_infop Info() const { return m_structures.Get().pInfo; }
    void Reset() { m_structures.Reset(); }

private:
    CUniqueHandle<PngReadTraits> m_structures;
};

// What the header and the requested transformations give.
struct PngLayout
{
    png_uint_32 width;
    png_uint_32 height;
    size_t rowBytes; // after the transformations
    int passes;      // 1, or 7 for an interlaced file
};

// Reads up to the image data, requests the transformations to 8-bit RGB without alpha and the
// gamma handling, and applies them.
// A longjmp lands here: no local in this function has a destructor.
int ReadHeader(const CPngRead& png, FILE* pFile, const png_color_16* pBlackBackground, double screenGamma,
               PngLayout* pLayout)
{
    png_structp pPng = png.Get();
    png_infop pInfo = png.Info();
    if (setjmp(png_jmpbuf(pPng)))
        return READ_ERR_PNG;
    png_init_io(pPng, pFile);
    png_read_info(pPng, pInfo);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    png_get_IHDR(pPng, pInfo, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_expand(pPng);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand(pPng);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(pPng);
    if (bitDepth == 16)
        png_set_strip_16(pPng);
    png_color_16p pFileBackground = nullptr;
    if (png_get_bKGD(pPng, pInfo, &pFileBackground) != 0)
        png_set_background(pPng, pFileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    else
        png_set_background(pPng, pBlackBackground, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);

    // Without gAMA the file gamma is the inverse of the screen gamma: no gamma change.
    double fileGamma = 1.0 / screenGamma;
    png_get_gAMA(pPng, pInfo, &fileGamma);
    png_set_gamma(pPng, screenGamma, fileGamma);

    int passes = png_set_interlace_handling(pPng);
    png_read_update_info(pPng, pInfo);
    *pLayout = PngLayout{width, height, png_get_rowbytes(pPng, pInfo), passes};
    return READ_OK;
}

// Reads every row of every pass into its row of the block.
// A longjmp lands here: no local in this function has a destructor.
int DecodeAllRows(const CPngRead& png, png_bytep* rows, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(png.Get())))
        return READ_ERR_PNG;
    for (int pass = 0; pass < passes; ++pass)
    {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png.Get(), rows[y], nullptr);
    }
    return READ_OK;
}

// Reads the rest of the file up to and including IEND.
// A longjmp lands here: no local in this function has a destructor.
int ReadToEnd(const CPngRead& png)
{
    if (setjmp(png_jmpbuf(png.Get())))
        return READ_ERR_PNG;
    png_read_end(png.Get(), png.Info());
    return READ_OK;
}
} // namespace

HGLOBAL CPngDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

namespace
{
// Decodes the file on the stream into block; the read's code.
int DecodeStream(FILE* pFile, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    PngAllocationLimit limit = AllocationLimitOf(pFile); // outlives the structures, which refer to it
    CPngRead png;
    if (!png.Create())
        return READ_ERR_PNG_INIT;
    png_set_mem_fn(png.Get(), &limit, AllocateWithinLimit, nullptr);

    PngLayout layout = {};
    int code = ReadHeader(png, pFile, &kBlackBackground, kScreenGamma, &layout);
    if (code != READ_OK)
        return code;
    if (layout.rowBytes != static_cast<uint64_t>(layout.width) * 3)
        return READ_ERR_PNG_LAYOUT;

    if (!block.Allocate(layout.width, layout.height))
        return READ_ERR_MEMORY;
    CHeapBuffer rowPointers;
    if (!rowPointers.Allocate(static_cast<uint64_t>(layout.height) * sizeof(png_bytep)))
        return READ_ERR_MEMORY;
    auto* rows = reinterpret_cast<png_bytep*>(rowPointers.Get());
    for (png_uint_32 y = 0; y < layout.height; ++y)
        rows[y] = block.Row(y); // top row first

    code = DecodeAllRows(png, rows, layout.height, layout.passes);
    if (code != READ_OK)
        return code;
    rowPointers.Reset();
    *width = layout.width;
    *height = layout.height;

    return ReadToEnd(png);
}
} // namespace

HGLOBAL CPngDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, pFile, width, height);
}
