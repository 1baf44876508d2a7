// SPDX-License-Identifier: GPL-3.0-or-later
// libjxl for the native shared library, loaded on the first JPEG XL read (as libtiff is,
// TiffOnDemand.cpp): libjxl brings highway, brotli and its colour management, which a process
// that checks a JPEG never needs. The JPEG XL decoder calls the functions below as it calls
// libjxl, and each forwards to the real one. Linked into libkelvash.so only.
//
// When libjxl cannot be loaded JxlDecoderCreate gives no decoder, so the JPEG XL file gets
// READ_ERR_MEMORY (it could not be judged) and no other function is reached; the next file tries
// the load again.
//
// Debian's libjxl is built to print a line to standard error for every error it meets in a file
// (a damaged file gives a few). Where that goes is the process's business: a worker's standard
// error leads nowhere, and ferrow points its own away around the check.
#include "validation/OnDemand.h"

#include <jxl/decode.h>

namespace
{
COnDemandLibrary gJxl("libjxl.so.0.7");

} // namespace

JxlDecoder* JxlDecoderCreate(const JxlMemoryManager* memory_manager)
{
    static COnDemandFunction<decltype(&::JxlDecoderCreate)> real(gJxl, __func__);
    auto function = real.Get();
    return function != nullptr ? function(memory_manager) : nullptr;
}

// The functions below are called only with a decoder that JxlDecoderCreate returned, so libjxl
// is loaded when they run.
void JxlDecoderDestroy(JxlDecoder* dec)
{
    static COnDemandFunction<decltype(&::JxlDecoderDestroy)> real(gJxl, __func__);
    real.Get()(dec);
}

JxlDecoderStatus JxlDecoderSetKeepOrientation(JxlDecoder* dec, JXL_BOOL keep_orientation)
{
    static COnDemandFunction<decltype(&::JxlDecoderSetKeepOrientation)> real(gJxl, __func__);
    return real.Get()(dec, keep_orientation);
}

JxlDecoderStatus JxlDecoderSubscribeEvents(JxlDecoder* dec, int events_wanted)
{
    static COnDemandFunction<decltype(&::JxlDecoderSubscribeEvents)> real(gJxl, __func__);
    return real.Get()(dec, events_wanted);
}

JxlDecoderStatus JxlDecoderSetInput(JxlDecoder* dec, const uint8_t* data, size_t size)
{
    static COnDemandFunction<decltype(&::JxlDecoderSetInput)> real(gJxl, __func__);
    return real.Get()(dec, data, size);
}

void JxlDecoderCloseInput(JxlDecoder* dec)
{
    static COnDemandFunction<decltype(&::JxlDecoderCloseInput)> real(gJxl, __func__);
    real.Get()(dec);
}

JxlDecoderStatus JxlDecoderProcessInput(JxlDecoder* dec)
{
    static COnDemandFunction<decltype(&::JxlDecoderProcessInput)> real(gJxl, __func__);
    return real.Get()(dec);
}

JxlDecoderStatus JxlDecoderGetBasicInfo(const JxlDecoder* dec, JxlBasicInfo* info)
{
    static COnDemandFunction<decltype(&::JxlDecoderGetBasicInfo)> real(gJxl, __func__);
    return real.Get()(dec, info);
}

JxlDecoderStatus JxlDecoderImageOutBufferSize(const JxlDecoder* dec, const JxlPixelFormat* format, size_t* size)
{
    static COnDemandFunction<decltype(&::JxlDecoderImageOutBufferSize)> real(gJxl, __func__);
    return real.Get()(dec, format, size);
}

JxlDecoderStatus JxlDecoderSetImageOutBuffer(JxlDecoder* dec, const JxlPixelFormat* format, void* buffer, size_t size)
{
    static COnDemandFunction<decltype(&::JxlDecoderSetImageOutBuffer)> real(gJxl, __func__);
    return real.Get()(dec, format, buffer, size);
}
