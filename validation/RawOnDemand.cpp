// SPDX-License-Identifier: GPL-3.0-or-later
// LibRaw for the native shared library, loaded on the first RAW read (as libtiff is,
// TiffOnDemand.cpp): LibRaw brings OpenMP, LCMS and libjpeg along, which a process that checks a
// PNG never needs. The RAW decoder calls the functions below as it calls LibRaw, and each
// forwards to the real one. Linked into libkelvash.so only.
//
// When LibRaw cannot be loaded, libraw_init makes nothing, so every RAW file gets
// READ_ERR_MEMORY (no LibRaw object could be made); no other function is reached without one.
#include "validation/OnDemand.h"

#include <libraw/libraw.h>

namespace
{
void* Raw()
{
    static void* library = OpenOnDemand("libraw_r.so.20");
    return library;
}
} // namespace

libraw_data_t* libraw_init(unsigned int flags)
{
    static auto real = FindOnDemand<decltype(&::libraw_init)>(Raw(), __func__);
    return real != nullptr ? real(flags) : nullptr;
}

// The functions below are called only with the object that libraw_init made, so LibRaw is
// loaded when they run.
void libraw_set_dataerror_handler(libraw_data_t* raw, data_callback func, void* data)
{
    static auto real = FindOnDemand<decltype(&::libraw_set_dataerror_handler)>(Raw(), __func__);
    real(raw, func, data);
}

int libraw_open_buffer(libraw_data_t* raw, void* buffer, size_t size)
{
    static auto real = FindOnDemand<decltype(&::libraw_open_buffer)>(Raw(), __func__);
    return real(raw, buffer, size);
}

int libraw_unpack(libraw_data_t* raw)
{
    static auto real = FindOnDemand<decltype(&::libraw_unpack)>(Raw(), __func__);
    return real(raw);
}

int libraw_dcraw_process(libraw_data_t* raw)
{
    static auto real = FindOnDemand<decltype(&::libraw_dcraw_process)>(Raw(), __func__);
    return real(raw);
}

libraw_processed_image_t* libraw_dcraw_make_mem_image(libraw_data_t* raw, int* errc)
{
    static auto real = FindOnDemand<decltype(&::libraw_dcraw_make_mem_image)>(Raw(), __func__);
    return real(raw, errc);
}

void libraw_dcraw_clear_mem(libraw_processed_image_t* image)
{
    static auto real = FindOnDemand<decltype(&::libraw_dcraw_clear_mem)>(Raw(), __func__);
    real(image);
}

void libraw_close(libraw_data_t* raw)
{
    static auto real = FindOnDemand<decltype(&::libraw_close)>(Raw(), __func__);
    real(raw);
}
