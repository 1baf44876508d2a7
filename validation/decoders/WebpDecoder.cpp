// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP decoder: reads the whole file and decodes it with libwebp, lossy, lossless and with
// alpha (which is dropped: the block holds the colour channels). An animated file is decoded
// through libwebp's animation decoder onto its canvas: the first frame by default, every frame
// with the strict check; the block holds the first frame. A file is invalid when libwebp
// refuses its container or any bitstream it decodes, a file cut short included (libwebp checks
// the container's sizes against the bytes it has).
#include "validation/decoders/WebpDecoder.h"

#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"
#include "validation/decoders/StreamBytes.h"

#include <cstddef>
#include <type_traits>

#include <webp/decode.h>
#include <webp/demux.h>

static_assert(std::is_standard_layout_v<CWebpDecoder> && offsetof(CWebpDecoder, m_nError) == 0);

namespace
{
struct AnimDecoderTraits
{
    using Type = WebPAnimDecoder*;
    static Type Empty() { return nullptr; }
    static void Release(WebPAnimDecoder* pDecoder) { WebPAnimDecoderDelete(pDecoder); }
};
using CAnimDecoder = CUniqueHandle<AnimDecoderTraits>;

struct WebpSource
{
    FILE* pFile;
    bool bStrict;
};

int CodeOf(VP8StatusCode status)
{
    if (status == VP8_STATUS_OK)
        return READ_OK;
    return status == VP8_STATUS_OUT_OF_MEMORY ? READ_ERR_MEMORY : READ_ERR_WEBP;
}

// A still image: decoded straight into the block as 8-bit RGB.
int DecodeStill(const uint8_t* pData, size_t size, WebPDecoderConfig& config, uint32_t* width, uint32_t* height,
                CImageBlock& block)
{
    uint32_t imageWidth = static_cast<uint32_t>(config.input.width);
    uint32_t imageHeight = static_cast<uint32_t>(config.input.height);
    if (!block.Allocate(imageWidth, imageHeight))
        return READ_ERR_MEMORY;
    *width = imageWidth;
    *height = imageHeight;
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = block.Row(0);
    config.output.u.RGBA.stride = static_cast<int>(block.RowBytes());
    config.output.u.RGBA.size = static_cast<size_t>(block.RowBytes()) * imageHeight;
    int code = CodeOf(WebPDecode(pData, size, &config));
    WebPFreeDecBuffer(&config.output);
    return code;
}

// An animated file: the first frame's canvas into the block; with the strict check every later
// frame decoded too.
int DecodeAnimation(const uint8_t* pData, size_t size, bool strict, uint32_t* width, uint32_t* height,
                    CImageBlock& block)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return READ_ERR_MEMORY; // refused only by a libwebpdemux that did not load: not judged
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data = {pData, size};
    CAnimDecoder decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder)
        return READ_ERR_WEBP; // the container is refused (or memory ran out while reading it)
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.Get(), &info) || info.frame_count == 0)
        return READ_ERR_WEBP;
    if (!block.Allocate(info.canvas_width, info.canvas_height))
        return READ_ERR_MEMORY;
    *width = info.canvas_width;
    *height = info.canvas_height;

    uint8_t* pCanvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.Get(), &pCanvas, &timestamp))
        return READ_ERR_WEBP;
    for (uint32_t y = 0; y < info.canvas_height; ++y)
    {
        const uint8_t* pSource = pCanvas + static_cast<size_t>(y) * info.canvas_width * 4;
        uint8_t* pRow = block.Row(y);
        for (uint32_t x = 0; x < info.canvas_width; ++x)
        {
            pRow[x * 3] = pSource[x * 4];
            pRow[x * 3 + 1] = pSource[x * 4 + 1];
            pRow[x * 3 + 2] = pSource[x * 4 + 2];
        }
    }
    if (!strict)
        return READ_OK;
    while (WebPAnimDecoderHasMoreFrames(decoder.Get()))
    {
        if (!WebPAnimDecoderGetNext(decoder.Get(), &pCanvas, &timestamp))
            return READ_ERR_INCOMPLETE;
    }
    return READ_OK;
}

// Decodes the file on the stream into block; the read's code.
int DecodeStream(WebpSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CHeapBuffer bytes;
    size_t size = 0;
    int code = ReadStreamBytes(source.pFile, &bytes, &size);
    if (code != READ_OK)
        return code;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return READ_ERR_WEBP;
    code = CodeOf(WebPGetFeatures(bytes.Get(), size, &config.input));
    if (code != READ_OK)
        return code;
    if (config.input.has_animation)
        return DecodeAnimation(bytes.Get(), size, source.bStrict, width, height, block);
    return DecodeStill(bytes.Get(), size, config, width, height, block);
}
} // namespace

HGLOBAL CWebpDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CWebpDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, WebpSource{pFile, m_bStrict}, width, height);
}
