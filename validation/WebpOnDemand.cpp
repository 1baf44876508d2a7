// SPDX-License-Identifier: GPL-3.0-or-later
// libwebp and libwebpdemux for the native shared library, loaded on the first WebP read (as
// libtiff is, TiffOnDemand.cpp): the WebP decoder calls the functions below as it calls libwebp,
// and each forwards to the real one. Linked into libkelvash.so only.
//
// When libwebp cannot be loaded its functions fail as libwebp's own do when memory runs out (a
// moment of short memory is what keeps a library from loading), so the WebP file gets
// READ_ERR_MEMORY: it could not be judged. When libwebpdemux cannot be loaded an animated file is
// refused (READ_ERR_WEBP). Either way the next file tries the load again.
#include "validation/OnDemand.h"

#include <webp/decode.h>
#include <webp/demux.h>

namespace
{
COnDemandLibrary gWebp("libwebp.so.7");
COnDemandLibrary gWebpDemux("libwebpdemux.so.2");
} // namespace

int WebPInitDecoderConfigInternal(WebPDecoderConfig* config, int version)
{
    static COnDemandFunction<decltype(&::WebPInitDecoderConfigInternal)> real(gWebp, __func__);
    auto function = real.Get();
    if (function != nullptr)
        return function(config, version);
    *config = WebPDecoderConfig{}; // what WebPGetFeatures then fails on is memory
    return 1;
}

VP8StatusCode WebPGetFeaturesInternal(const uint8_t* data, size_t size, WebPBitstreamFeatures* features, int version)
{
    static COnDemandFunction<decltype(&::WebPGetFeaturesInternal)> real(gWebp, __func__);
    auto function = real.Get();
    return function != nullptr ? function(data, size, features, version) : VP8_STATUS_OUT_OF_MEMORY;
}

VP8StatusCode WebPDecode(const uint8_t* data, size_t size, WebPDecoderConfig* config)
{
    static COnDemandFunction<decltype(&::WebPDecode)> real(gWebp, __func__);
    auto function = real.Get();
    return function != nullptr ? function(data, size, config) : VP8_STATUS_OUT_OF_MEMORY;
}

void WebPFreeDecBuffer(WebPDecBuffer* buffer)
{
    static COnDemandFunction<decltype(&::WebPFreeDecBuffer)> real(gWebp, __func__);
    auto function = real.Get();
    if (function != nullptr)
        function(buffer);
}

int WebPAnimDecoderOptionsInitInternal(WebPAnimDecoderOptions* options, int version)
{
    static COnDemandFunction<decltype(&::WebPAnimDecoderOptionsInitInternal)> real(gWebpDemux, __func__);
    auto function = real.Get();
    return function != nullptr ? function(options, version) : 0;
}

WebPAnimDecoder* WebPAnimDecoderNewInternal(const WebPData* data, const WebPAnimDecoderOptions* options, int version)
{
    static COnDemandFunction<decltype(&::WebPAnimDecoderNewInternal)> real(gWebpDemux, __func__);
    auto function = real.Get();
    return function != nullptr ? function(data, options, version) : nullptr;
}

// The functions below are called only with a decoder that WebPAnimDecoderNewInternal returned,
// so libwebpdemux is loaded when they run.
int WebPAnimDecoderGetInfo(const WebPAnimDecoder* decoder, WebPAnimInfo* info)
{
    static COnDemandFunction<decltype(&::WebPAnimDecoderGetInfo)> real(gWebpDemux, __func__);
    return real.Get()(decoder, info);
}

int WebPAnimDecoderGetNext(WebPAnimDecoder* decoder, uint8_t** buffer, int* timestamp)
{
    static COnDemandFunction<decltype(&::WebPAnimDecoderGetNext)> real(gWebpDemux, __func__);
    return real.Get()(decoder, buffer, timestamp);
}

int WebPAnimDecoderHasMoreFrames(const WebPAnimDecoder* decoder)
{
    static COnDemandFunction<decltype(&::WebPAnimDecoderHasMoreFrames)> real(gWebpDemux, __func__);
    return real.Get()(decoder);
}

void WebPAnimDecoderDelete(WebPAnimDecoder* decoder)
{
    static COnDemandFunction<decltype(&::WebPAnimDecoderDelete)> real(gWebpDemux, __func__);
    real.Get()(decoder);
}
