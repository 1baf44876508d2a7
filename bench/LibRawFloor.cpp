// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the RAW decoder: LibRaw opening the file and unpacking its raw data, with nothing
// rendered. Used by vorlund_bench.
#include "bench/Floors.h"

#ifdef _WIN32
// Built without Winsock's header, LibRaw's own leaves the Windows types it uses (HANDLE, TCHAR)
// to <windows.h>, included first.
#include <windows.h>
#endif

#include <libraw/libraw.h>

bool LibRawFloor(const CBenchImage& image)
{
    libraw_data_t* raw = libraw_init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (raw == nullptr)
        return false;
    bool ok = libraw_open_file(raw, image.strPath.c_str()) == LIBRAW_SUCCESS && libraw_unpack(raw) == LIBRAW_SUCCESS;
    KeepWritten(raw->rawdata.raw_alloc);
    libraw_close(raw);
    return ok;
}
