// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG XL decoder: reads the whole file and decodes it with libjxl, a bare codestream or a
// container, lossy, lossless or a JPEG recompressed into JPEG XL, up to its first full image
// (for an animation its first frame, for a still image the image), as 8-bit RGB in the stored
// orientation. A file is invalid when libjxl reports an error or needs more bytes than the file
// holds before that image is complete.
#include "validation/decoders/JxlDecoder.h"

#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"
#include "validation/decoders/MemoryProbe.h"
#include "validation/decoders/StreamBytes.h"

#include <cstddef>
#include <type_traits>

#include <jxl/decode.h>

static_assert(std::is_standard_layout_v<CJxlDecoder> && offsetof(CJxlDecoder, m_nError) == 0);

namespace
{
struct JxlDecoderTraits
{
    using Type = JxlDecoder*;
    static Type Empty() { return nullptr; }
    static void Release(JxlDecoder* pDecoder) { JxlDecoderDestroy(pDecoder); }
};
using CJxlHandle = CUniqueHandle<JxlDecoderTraits>;

struct JxlSource
{
    FILE* pFile;
    bool bStrict;
};

// libjxl 0.7 takes the memory of its image planes with an allocator of its own, not through the
// decoder's memory manager, and when one of them cannot be had it stops the process (a failed
// check is a trap instruction in its release build). So before it decodes a pixel the read makes
// sure that the memory it will need is there to be had, and is READ_ERR_MEMORY when it is not.
// Measured, libjxl needs up to about 3 bytes a pixel beside the block (lossy or lossless, one
// frame at a time) and a few MiB of its own; a 64-bit process asks for a margin on top, a 32-bit
// one (2 GiB of address space for everything) for what it needs.
constexpr uint64_t kLibraryBytesPerPixel = sizeof(void*) == 8 ? 4 : 3;
constexpr uint64_t kLibraryFixedBytes = uint64_t{32} << 20;
// Every full image is written as 8-bit RGB, rows packed.
constexpr JxlPixelFormat kRgb8 = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};

// Where the decoder writes the frame it asks a buffer for: the block for the first, a scratch
// buffer of the same size for every later one (the strict check decodes them all).
int SetOutput(JxlDecoder* pDecoder, uint32_t width, uint32_t height, bool first, CImageBlock& block,
              CHeapBuffer& scratch)
{
    size_t bytes = 0;
    if (JxlDecoderImageOutBufferSize(pDecoder, &kRgb8, &bytes) != JXL_DEC_SUCCESS ||
        bytes != static_cast<size_t>(width) * height * 3)
        return READ_ERR_JXL;
    uint8_t* pOut = block.Row(0);
    if (!first)
    {
        if (scratch.Get() == nullptr && !scratch.Allocate(bytes))
            return READ_ERR_MEMORY;
        pOut = scratch.Get();
    }
    return JxlDecoderSetImageOutBuffer(pDecoder, &kRgb8, pOut, bytes) == JXL_DEC_SUCCESS ? READ_OK : READ_ERR_JXL;
}

// Decodes the file on the stream into block; the read's code.
int DecodeStream(JxlSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CHeapBuffer bytes;
    size_t size = 0;
    int code = ReadStreamBytes(source.pFile, &bytes, &size);
    if (code != READ_OK)
        return code;
    // No decoder: memory ran out, or (natively) libjxl could not be loaded, which a moment of
    // short memory does too. Either way the file could not be judged.
    CJxlHandle decoder(JxlDecoderCreate(nullptr));
    if (!decoder)
        return READ_ERR_MEMORY;
    JxlDecoder* pDecoder = decoder.Get();
    // The stored orientation: the block is sized by the basic information as it stands.
    if (JxlDecoderSetKeepOrientation(pDecoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(pDecoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(pDecoder, bytes.Get(), size) != JXL_DEC_SUCCESS)
        return READ_ERR_JXL;
    JxlDecoderCloseInput(pDecoder);

    CHeapBuffer scratch;
    bool haveImage = false; // the first full image is in the block
    bool sized = false;
    for (;;)
    {
        JxlDecoderStatus status = JxlDecoderProcessInput(pDecoder);
        switch (status)
        {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(pDecoder, &info) != JXL_DEC_SUCCESS || info.xsize == 0 || info.ysize == 0)
                return READ_ERR_JXL;
            if (!block.Allocate(info.xsize, info.ysize))
                return READ_ERR_MEMORY;
            if (!MemoryToBeHad(uint64_t{info.xsize} * info.ysize * kLibraryBytesPerPixel + kLibraryFixedBytes))
                return READ_ERR_MEMORY;
            *width = info.xsize;
            *height = info.ysize;
            sized = true;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            if (!sized)
                return READ_ERR_JXL;
            code = SetOutput(pDecoder, *width, *height, !haveImage, block, scratch);
            // After the first image only the strict check reads on, and it changes no code but
            // READ_OK: a later frame that cannot be held is the file's damage to it.
            if (code != READ_OK)
                return haveImage ? READ_ERR_INCOMPLETE : code;
            break;
        case JXL_DEC_FULL_IMAGE:
            haveImage = true;
            if (!source.bStrict)
                return READ_OK;
            break;
        case JXL_DEC_SUCCESS:
            return haveImage ? READ_OK : READ_ERR_JXL;
        default:
            // JXL_DEC_ERROR, or JXL_DEC_NEED_MORE_INPUT once the whole file was given: the file
            // is damaged or cut short. After the first image only the strict check reads on.
            return haveImage ? READ_ERR_INCOMPLETE : READ_ERR_JXL;
        }
    }
}
} // namespace

HGLOBAL CJxlDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CJxlDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, JxlSource{pFile, m_bStrict}, width, height);
}
