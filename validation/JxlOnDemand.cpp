// SPDX-License-Identifier: GPL-3.0-or-later
// libjxl for the native shared library, loaded on the first JPEG XL read (as libtiff is,
// TiffOnDemand.cpp): libjxl brings highway, brotli and its colour management, which a process
// that checks a JPEG never needs. The JPEG XL decoder calls the functions below as it calls
// libjxl, and each forwards to the real one. Linked into libkelvash.so only.
//
// When libjxl cannot be loaded JxlDecoderCreate gives no decoder, so every JPEG XL file is
// invalid (READ_ERR_JXL) and no other function is reached.
//
// Debian's libjxl is built to print a line to the C stream stderr for every error it meets in a
// file (a damaged file gives a few): its decoding runs quietly (OnDemand.h); it is the only call
// that meets a file's errors.
#include "validation/OnDemand.h"

#include <jxl/decode.h>

namespace
{
void* Jxl()
{
    static void* library = OpenOnDemand("libjxl.so.0.7");
    return library;
}

} // namespace

JxlDecoder* JxlDecoderCreate(const JxlMemoryManager* memory_manager)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderCreate)>(Jxl(), __func__);
    return real != nullptr ? real(memory_manager) : nullptr;
}

// The functions below are called only with a decoder that JxlDecoderCreate returned, so libjxl
// is loaded when they run.
void JxlDecoderDestroy(JxlDecoder* dec)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderDestroy)>(Jxl(), __func__);
    real(dec);
}

JxlDecoderStatus JxlDecoderSetKeepOrientation(JxlDecoder* dec, JXL_BOOL keep_orientation)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderSetKeepOrientation)>(Jxl(), __func__);
    return real(dec, keep_orientation);
}

JxlDecoderStatus JxlDecoderSubscribeEvents(JxlDecoder* dec, int events_wanted)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderSubscribeEvents)>(Jxl(), __func__);
    return real(dec, events_wanted);
}

JxlDecoderStatus JxlDecoderSetInput(JxlDecoder* dec, const uint8_t* data, size_t size)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderSetInput)>(Jxl(), __func__);
    return real(dec, data, size);
}

void JxlDecoderCloseInput(JxlDecoder* dec)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderCloseInput)>(Jxl(), __func__);
    real(dec);
}

JxlDecoderStatus JxlDecoderProcessInput(JxlDecoder* dec)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderProcessInput)>(Jxl(), __func__);
    CQuietStderr quiet;
    return real(dec);
}

JxlDecoderStatus JxlDecoderGetBasicInfo(const JxlDecoder* dec, JxlBasicInfo* info)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderGetBasicInfo)>(Jxl(), __func__);
    return real(dec, info);
}

JxlDecoderStatus JxlDecoderImageOutBufferSize(const JxlDecoder* dec, const JxlPixelFormat* format, size_t* size)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderImageOutBufferSize)>(Jxl(), __func__);
    return real(dec, format, size);
}

JxlDecoderStatus JxlDecoderSetImageOutBuffer(JxlDecoder* dec, const JxlPixelFormat* format, void* buffer, size_t size)
{
    static auto real = FindOnDemand<decltype(&::JxlDecoderSetImageOutBuffer)>(Jxl(), __func__);
    return real(dec, format, buffer, size);
}
