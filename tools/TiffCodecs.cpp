// SPDX-License-Identifier: GPL-3.0-or-later
// tiff_codecs: prints the compression schemes that the libtiff it is linked with can decode, one
// "number name" line each, in scheme order. scripts/test-windows compares the native build's list
// with the Windows build's: the two libraries must know the same compressions.
#include <cstdint>
#include <cstdio>

#include <tiffio.h>

int main()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    // Every value a Compression tag can hold, not only the ones tiff.h names.
    for (uint32_t scheme = 0; scheme <= UINT16_MAX; ++scheme)
    {
        if (!TIFFIsCODECConfigured(static_cast<uint16_t>(scheme)))
            continue;
        const TIFFCodec* codec = TIFFFindCODEC(static_cast<uint16_t>(scheme));
        std::printf("%u %s\n", static_cast<unsigned>(scheme), codec != nullptr ? codec->name : "?");
    }
    return 0;
}
