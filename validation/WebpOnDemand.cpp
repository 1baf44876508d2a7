// SPDX-License-Identifier: GPL-3.0-or-later
// libwebp and libwebpdemux for the native shared library, loaded on the first WebP read (as
// libtiff is, TiffOnDemand.cpp): the WebP decoder calls the functions below as it calls libwebp,
// and each forwards to the real one. Linked into libkelvash.so only.
//
// When a library cannot be loaded its functions fail as libwebp's own do on a file they refuse,
// so every WebP file is invalid (READ_ERR_WEBP).
#include "validation/OnDemand.h"

#include <webp/decode.h>
#include <webp/demux.h>

namespace
{
void* Webp()
{
    static void* library = OpenOnDemand("libwebp.so.7");
    return library;
}

void* WebpDemux()
{
    static void* library = OpenOnDemand("libwebpdemux.so.2");
    return library;
}
} // namespace

int WebPInitDecoderConfigInternal(WebPDecoderConfig* config, int version)
{
    static auto real = FindOnDemand<decltype(&::WebPInitDecoderConfigInternal)>(Webp(), __func__);
    return real != nullptr ? real(config, version) : 0;
}

VP8StatusCode WebPGetFeaturesInternal(const uint8_t* data, size_t size, WebPBitstreamFeatures* features, int version)
{
    static auto real = FindOnDemand<decltype(&::WebPGetFeaturesInternal)>(Webp(), __func__);
    return real != nullptr ? real(data, size, features, version) : VP8_STATUS_UNSUPPORTED_FEATURE;
}

VP8StatusCode WebPDecode(const uint8_t* data, size_t size, WebPDecoderConfig* config)
{
    static auto real = FindOnDemand<decltype(&::WebPDecode)>(Webp(), __func__);
    return real != nullptr ? real(data, size, config) : VP8_STATUS_UNSUPPORTED_FEATURE;
}

void WebPFreeDecBuffer(WebPDecBuffer* buffer)
{
    static auto real = FindOnDemand<decltype(&::WebPFreeDecBuffer)>(Webp(), __func__);
    if (real != nullptr)
        real(buffer);
}

int WebPAnimDecoderOptionsInitInternal(WebPAnimDecoderOptions* options, int version)
{
    static auto real = FindOnDemand<decltype(&::WebPAnimDecoderOptionsInitInternal)>(WebpDemux(), __func__);
    return real != nullptr ? real(options, version) : 0;
}

WebPAnimDecoder* WebPAnimDecoderNewInternal(const WebPData* data, const WebPAnimDecoderOptions* options, int version)
{
    static auto real = FindOnDemand<decltype(&::WebPAnimDecoderNewInternal)>(WebpDemux(), __func__);
    return real != nullptr ? real(data, options, version) : nullptr;
}

// The functions below are called only with a decoder that WebPAnimDecoderNewInternal returned,
// so libwebpdemux is loaded when they run.
int WebPAnimDecoderGetInfo(const WebPAnimDecoder* decoder, WebPAnimInfo* info)
{
    static auto real = FindOnDemand<decltype(&::WebPAnimDecoderGetInfo)>(WebpDemux(), __func__);
    return real(decoder, info);
}

int WebPAnimDecoderGetNext(WebPAnimDecoder* decoder, uint8_t** buffer, int* timestamp)
{
    static auto real = FindOnDemand<decltype(&::WebPAnimDecoderGetNext)>(WebpDemux(), __func__);
    return real(decoder, buffer, timestamp);
}

int WebPAnimDecoderHasMoreFrames(const WebPAnimDecoder* decoder)
{
    static auto real = FindOnDemand<decltype(&::WebPAnimDecoderHasMoreFrames)>(WebpDemux(), __func__);
    return real(decoder);
}

void WebPAnimDecoderDelete(WebPAnimDecoder* decoder)
{
    static auto real = FindOnDemand<decltype(&::WebPAnimDecoderDelete)>(WebpDemux(), __func__);
    real(decoder);
}
