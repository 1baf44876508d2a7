// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF and AVIF decoders: read the whole file, have libheif parse its boxes and decode the
// primary image completely (a grid image tile by tile, HEVC through libde265, AV1 through
// dav1d) with its transformations, converted to 8-bit RGB (alpha dropped, deeper samples
// scaled down). A file is invalid when libheif refuses its boxes, an image item's data lies
// outside the file (a file cut short) or the codec reports an error.
#include "validation/decoders/HeifDecoder.h"

#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"
#include "validation/decoders/StreamBytes.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include <libheif/heif.h>

static_assert(std::is_standard_layout_v<CHeifDecoder> && offsetof(CHeifDecoder, m_nError) == 0);
static_assert(std::is_standard_layout_v<CAvifDecoder> && offsetof(CAvifDecoder, m_nError) == 0);

namespace
{
struct HeifContextTraits
{
    using Type = heif_context*;
    static Type Empty() { return nullptr; }
    static void Release(heif_context* pContext) { heif_context_free(pContext); }
};
using CHeifContext = CUniqueHandle<HeifContextTraits>;

struct HeifHandleTraits
{
    using Type = heif_image_handle*;
    static Type Empty() { return nullptr; }
    static void Release(heif_image_handle* pHandle) { heif_image_handle_release(pHandle); }
};
using CHeifHandle = CUniqueHandle<HeifHandleTraits>;

struct HeifImageTraits
{
    using Type = heif_image*;
    static Type Empty() { return nullptr; }
    static void Release(heif_image* pImage) { heif_image_release(pImage); }
};
using CHeifImage = CUniqueHandle<HeifImageTraits>;

struct HeifOptionsTraits
{
    using Type = heif_decoding_options*;
    static Type Empty() { return nullptr; }
    static void Release(heif_decoding_options* pOptions) { heif_decoding_options_free(pOptions); }
};
using CHeifOptions = CUniqueHandle<HeifOptionsTraits>;

enum class HeifKind
{
    Heif, // any coding
    Avif, // the file names the AVIF brand
};

struct HeifSource
{
    FILE* pFile;
    bool bStrict;
    HeifKind kind;
};

// The format's code for a refusal by libheif.
int FormatCode(HeifKind kind)
{
    return kind == HeifKind::Avif ? READ_ERR_AVIF : READ_ERR_HEIF;
}

int CodeOf(const heif_error& error, int formatCode)
{
    if (error.code == heif_error_Ok)
        return READ_OK;
    return error.code == heif_error_Memory_allocation_error ? READ_ERR_MEMORY : formatCode;
}

// The most pixels an image may have to be decoded. libheif allocates the whole image before it
// decodes a byte of it, and holds its coded planes and an RGB copy of them beside the block:
// about 7.5 bytes a pixel at 8 bits, 12 at 10. A 32-bit process has 2 GiB for everything, so an
// image above 2^28 pixels (16384 x 16384; a 200-megapixel photo has fewer) cannot be decoded
// there; the size is refused before libheif is asked for the memory, which a file of a few bytes
// can announce.
constexpr uint64_t kMaxHeifPixels = uint64_t{1} << 28;

// Whether the image's size is one that is decoded (see kMaxHeifPixels).
bool FitsInMemory(const heif_image_handle* pHandle)
{
    int width = heif_image_handle_get_width(pHandle);
    int height = heif_image_handle_get_height(pHandle);
    return width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxHeifPixels;
}

// Decodes one image to interleaved 8-bit RGB.
int DecodeImage(const heif_image_handle* pHandle, const heif_decoding_options* pOptions, int formatCode,
                CHeifImage* pImage)
{
    if (heif_image_handle_get_width(pHandle) <= 0 || heif_image_handle_get_height(pHandle) <= 0)
        return formatCode;
    if (!FitsInMemory(pHandle))
        return READ_ERR_MEMORY;
    heif_image* pDecoded = nullptr;
    heif_error error =
        heif_decode_image(pHandle, &pDecoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, pOptions);
    pImage->Reset(pDecoded);
    if (error.code == heif_error_Ok && pDecoded == nullptr)
        return formatCode;
    return CodeOf(error, formatCode);
}

// Copies the decoded image into the block, which it sizes.
int CopyToBlock(const heif_image* pImage, int formatCode, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    int imageWidth = heif_image_get_width(pImage, heif_channel_interleaved);
    int imageHeight = heif_image_get_height(pImage, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* pPlane = heif_image_get_plane_readonly(pImage, heif_channel_interleaved, &stride);
    if (pPlane == nullptr || imageWidth <= 0 || imageHeight <= 0 || stride < imageWidth * 3)
        return formatCode;
    if (!block.Allocate(static_cast<uint32_t>(imageWidth), static_cast<uint32_t>(imageHeight)))
        return READ_ERR_MEMORY;
    *width = static_cast<uint32_t>(imageWidth);
    *height = static_cast<uint32_t>(imageHeight);
    for (uint32_t y = 0; y < *height; ++y)
        std::memcpy(block.Row(y), pPlane + static_cast<size_t>(y) * static_cast<size_t>(stride), block.RowBytes());
    return READ_OK;
}

// The strict check's further images: every thumbnail of the handle. READ_OK or the failing code.
int DecodeThumbnails(const heif_image_handle* pHandle, const heif_decoding_options* pOptions, int formatCode)
{
    int count = heif_image_handle_get_number_of_thumbnails(pHandle);
    if (count <= 0)
        return READ_OK;
    CHeapBuffer ids;
    if (!ids.Allocate(static_cast<uint64_t>(count) * sizeof(heif_item_id)))
        return READ_ERR_MEMORY;
    auto* pIds = reinterpret_cast<heif_item_id*>(ids.Get());
    count = heif_image_handle_get_list_of_thumbnail_IDs(pHandle, pIds, count);
    for (int i = 0; i < count; ++i)
    {
        CHeifHandle thumbnail;
        int code = CodeOf(heif_image_handle_get_thumbnail(pHandle, pIds[i], thumbnail.Put()), formatCode);
        if (code != READ_OK)
            return code;
        if (!FitsInMemory(thumbnail.Get()))
            continue; // could not be decoded here at all
        CHeifImage image;
        code = DecodeImage(thumbnail.Get(), pOptions, formatCode, &image);
        if (code != READ_OK)
            return code;
    }
    return READ_OK;
}

// The strict check's further images: every top-level image of the file besides the primary one,
// and the thumbnails of all of them, each that fits in a block. READ_OK or the failing code.
int DecodeOtherImages(heif_context* pContext, const heif_image_handle* pPrimary, const heif_decoding_options* pOptions,
                      int formatCode)
{
    int code = DecodeThumbnails(pPrimary, pOptions, formatCode);
    if (code != READ_OK)
        return code;
    int count = heif_context_get_number_of_top_level_images(pContext);
    if (count <= 1)
        return READ_OK;
    CHeapBuffer ids;
    if (!ids.Allocate(static_cast<uint64_t>(count) * sizeof(heif_item_id)))
        return READ_ERR_MEMORY;
    auto* pIds = reinterpret_cast<heif_item_id*>(ids.Get());
    count = heif_context_get_list_of_top_level_image_IDs(pContext, pIds, count);
    for (int i = 0; i < count; ++i)
    {
        CHeifHandle handle;
        code = CodeOf(heif_context_get_image_handle(pContext, pIds[i], handle.Put()), formatCode);
        if (code != READ_OK)
            return code;
        if (heif_image_handle_is_primary_image(handle.Get()) || !FitsInMemory(handle.Get()))
            continue;
        CHeifImage image;
        code = DecodeImage(handle.Get(), pOptions, formatCode, &image);
        if (code == READ_OK)
            code = DecodeThumbnails(handle.Get(), pOptions, formatCode);
        if (code != READ_OK)
            return code;
    }
    return READ_OK;
}

// Decodes the file on the stream into block; the read's code.
int DecodeFile(HeifSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    int formatCode = FormatCode(source.kind);
    CHeapBuffer bytes;
    size_t size = 0;
    int code = ReadStreamBytes(source.pFile, &bytes, &size);
    if (code != READ_OK)
        return code;
    if (size > INT_MAX)
        return formatCode; // libheif sizes its brand look-ups with an int
    if (source.kind == HeifKind::Avif && !heif_has_compatible_brand(bytes.Get(), static_cast<int>(size), "avif") &&
        !heif_has_compatible_brand(bytes.Get(), static_cast<int>(size), "avis"))
        return formatCode;

    CHeifContext context(heif_context_alloc());
    if (!context)
        return formatCode; // libheif allocates with new: no context means no libheif

    // One thread: a check of one file neither needs nor may rely on more.
    heif_context_set_max_decoding_threads(context.Get(), 0);
    code = CodeOf(heif_context_read_from_memory_without_copy(context.Get(), bytes.Get(), size, nullptr), formatCode);
    if (code != READ_OK)
        return code;
    CHeifHandle primary;
    code = CodeOf(heif_context_get_primary_image_handle(context.Get(), primary.Put()), formatCode);
    if (code != READ_OK)
        return code;
    CHeifOptions options(heif_decoding_options_alloc());
    if (!options)
        return READ_ERR_MEMORY;
    options.Get()->convert_hdr_to_8bit = 1;

    CHeifImage image;
    code = DecodeImage(primary.Get(), options.Get(), formatCode, &image);
    if (code == READ_OK)
        code = CopyToBlock(image.Get(), formatCode, width, height, block);
    if (code != READ_OK || !source.bStrict)
        return code;

    // The strict check: damage the codec decoded past (libheif's decoding warnings), then every
    // other image with libheif's strict decoding.
    if (heif_image_get_decoding_warnings(image.Get(), 0, nullptr, 0) > 0)
        return READ_ERR_INCOMPLETE;
    image.Reset();
    // What keeps one of them from decoding, memory included, is the file's damage to the strict
    // check, which changes no code but READ_OK.
    options.Get()->strict_decoding = 1;
    code = DecodeOtherImages(context.Get(), primary.Get(), options.Get(), formatCode);
    return code == READ_OK ? READ_OK : READ_ERR_INCOMPLETE;
}
// The same, with what libheif (C++) may throw through its C interface turned into the read's
// code: memory that ran out while it allocated an image, or the file's format code.
int DecodeStream(HeifSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    try
    {
        return DecodeFile(source, width, height, block);
    }
    catch (const std::bad_alloc&)
    {
        return READ_ERR_MEMORY;
    }
    catch (...)
    {
        return FormatCode(source.kind);
    }
}
} // namespace

HGLOBAL CHeifDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CHeifDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, HeifSource{pFile, m_bStrict, HeifKind::Heif}, width, height);
}

HGLOBAL CAvifDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CAvifDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, HeifSource{pFile, m_bStrict, HeifKind::Avif}, width, height);
}
