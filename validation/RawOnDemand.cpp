// SPDX-License-Identifier: GPL-3.0-or-later
// LibRaw for the native shared library, loaded on the first RAW read (as libtiff is,
// TiffOnDemand.cpp): LibRaw brings OpenMP, LCMS and libjpeg along, which a process that checks a
// PNG never needs. The RAW decoder calls the functions below as it calls LibRaw, and each
// forwards to the real one. Linked into libkelvash.so only.
//
// When LibRaw cannot be loaded, libraw_init makes nothing, so every RAW file gets
// READ_ERR_MEMORY (no LibRaw object could be made); no other function is reached without one,
// and the next file tries the load again.
#include "validation/OnDemand.h"

#include <libraw/libraw.h>

namespace
{
COnDemandLibrary gRaw("libraw_r.so.20");
} // namespace

libraw_data_t* libraw_init(unsigned int flags)
{
    static COnDemandFunction<decltype(&::libraw_init)> real(gRaw, __func__);
    auto function = real.Get();
    return function != nullptr ? function(flags) : nullptr;
}

// The functions below are called only with the object that libraw_init made, so LibRaw is
// loaded when they run.
void libraw_set_dataerror_handler(libraw_data_t* raw, data_callback func, void* data)
{
    static COnDemandFunction<decltype(&::libraw_set_dataerror_handler)> real(gRaw, __func__);
    real.Get()(raw, func, data);
}

int libraw_open_buffer(libraw_data_t* raw, void* buffer, size_t size)
{
    static COnDemandFunction<decltype(&::libraw_open_buffer)> real(gRaw, __func__);
    return real.Get()(raw, buffer, size);
}

int libraw_unpack(libraw_data_t* raw)
{
    static COnDemandFunction<decltype(&::libraw_unpack)> real(gRaw, __func__);
    return real.Get()(raw);
}

int libraw_dcraw_process(libraw_data_t* raw)
{
    static COnDemandFunction<decltype(&::libraw_dcraw_process)> real(gRaw, __func__);
    return real.Get()(raw);
}

libraw_processed_image_t* libraw_dcraw_make_mem_image(libraw_data_t* raw, int* errc)
{
    static COnDemandFunction<decltype(&::libraw_dcraw_make_mem_image)> real(gRaw, __func__);
    return real.Get()(raw, errc);
}

void libraw_dcraw_clear_mem(libraw_processed_image_t* image)
{
    static COnDemandFunction<decltype(&::libraw_dcraw_clear_mem)> real(gRaw, __func__);
    real.Get()(image);
}

void libraw_close(libraw_data_t* raw)
{
    static COnDemandFunction<decltype(&::libraw_close)> real(gRaw, __func__);
    real.Get()(raw);
}

// OpenMP's settings of the calling thread, for LibRaw's loops (LibRaw brought libgomp along);
// called only after libraw_init made an object.
extern "C" int omp_get_max_threads()
{
    static COnDemandFunction<int (*)()> real(gRaw, __func__);
    return real.Get()();
}

extern "C" void omp_set_num_threads(int threads)
{
    static COnDemandFunction<void (*)(int)> real(gRaw, __func__);
    real.Get()(threads);
}
