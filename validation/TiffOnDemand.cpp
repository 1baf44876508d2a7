// SPDX-License-Identifier: GPL-3.0-or-later
// libtiff for the native shared library, loaded on the first TIFF call instead of with the
// library. libtiff brings its codecs' libraries along (WebP, zstd, xz, JBIG, LERC and with it the
// C++ run-time), which cost a process that checks one JPEG or PNG file milliseconds it never
// needed. The TIFF decoder calls the functions below as it calls libtiff; each forwards to the
// real one. Linked into libkelvash.so only (with --as-needed, so that libtiff is not loaded at
// start-up); tests, fuzzers and benchmarks link libtiff itself.
//
// When libtiff cannot be loaded, TIFFOpenOptionsAlloc gives no options and TIFFFdOpenExt and
// TIFFClientOpenExt open nothing, so the TIFF file gets READ_ERR_OPEN (the decoder then closes the
// descriptor itself); no other function is reached without options or an open handle, and the
// next file tries the load again.
#include "validation/OnDemand.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <mutex>

#include <tiffio.h>

namespace
{
// The entry points of the loaded libtiff; all null when it did not load.
struct CTiffCalls
{
    decltype(&::TIFFOpenOptionsAlloc) openOptionsAlloc = nullptr;
    decltype(&::TIFFOpenOptionsFree) openOptionsFree = nullptr;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) openOptionsSetErrorHandler = nullptr;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) openOptionsSetWarningHandler = nullptr;
    decltype(&::TIFFFdOpenExt) fdOpen = nullptr;
    decltype(&::TIFFClientOpenExt) clientOpen = nullptr;
    decltype(&::TIFFClose) close = nullptr;
    decltype(&::TIFFVGetField) vGetField = nullptr;
    decltype(&::TIFFVGetFieldDefaulted) vGetFieldDefaulted = nullptr;
    decltype(&::TIFFReadRGBAImage) readRgbaImage = nullptr;
    decltype(&::TIFFRGBAImageBegin) rgbaImageBegin = nullptr;
    decltype(&::TIFFRGBAImageGet) rgbaImageGet = nullptr;
    decltype(&::TIFFRGBAImageEnd) rgbaImageEnd = nullptr;
    decltype(&::TIFFIsTiled) isTiled = nullptr;
    decltype(&::TIFFScanlineSize64) scanlineSize64 = nullptr;
    decltype(&::TIFFStripSize64) stripSize64 = nullptr;
    decltype(&::TIFFTileSize64) tileSize64 = nullptr;
    decltype(&::TIFFSetErrorHandler) setErrorHandler = nullptr;
    decltype(&::TIFFSetWarningHandler) setWarningHandler = nullptr;
    decltype(&::TIFFRGBAImageOK) rgbaImageOk = nullptr;
    decltype(&::TIFFReadDirectory) readDirectory = nullptr;
    decltype(&::TIFFLastDirectory) lastDirectory = nullptr;
    decltype(&::TIFFNumberOfStrips) numberOfStrips = nullptr;
    decltype(&::TIFFNumberOfTiles) numberOfTiles = nullptr;
    decltype(&::TIFFReadEncodedStrip) readEncodedStrip = nullptr;
    decltype(&::TIFFReadEncodedTile) readEncodedTile = nullptr;
};

template <class TFunction> bool Find(void* library, const char* name, TFunction* pFunction)
{
    *pFunction = reinterpret_cast<TFunction>(dlsym(library, name));
    return *pFunction != nullptr;
}

COnDemandLibrary gTiff("libtiff.so.6");

// The process-wide handlers set while libtiff was not loaded yet, applied when it loads, so that
// setting one behaves as if libtiff had been there all along.
struct CPendingHandlers
{
    bool bApplied = false; // libtiff loaded: handlers go to it from then on
    bool bError = false;
    TIFFErrorHandler error = nullptr;
    bool bWarning = false;
    TIFFErrorHandler warning = nullptr;
};
std::mutex gPendingMutex;
CPendingHandlers gPending;

// Every entry point of libtiff, or none: found once libtiff has loaded, and kept from then on (a
// loaded library stays loaded). While it does not load, each call tries the load again, so that
// a moment of short address space or of too many open files fails one file, not every later one.
const CTiffCalls& Tiff()
{
    static CTiffCalls calls;
    static std::atomic<bool> ready{false};
    static std::mutex mutex;
    if (ready.load(std::memory_order_acquire))
        return calls;
    static const CTiffCalls kNone;
    void* library = gTiff.Get();
    if (library == nullptr)
        return kNone;
    std::lock_guard<std::mutex> guard(mutex);
    if (!ready.load(std::memory_order_relaxed))
    {
        CTiffCalls found;
        bool complete =
            Find(library, "TIFFOpenOptionsAlloc", &found.openOptionsAlloc) &&
            Find(library, "TIFFOpenOptionsFree", &found.openOptionsFree) &&
            Find(library, "TIFFOpenOptionsSetErrorHandlerExtR", &found.openOptionsSetErrorHandler) &&
            Find(library, "TIFFOpenOptionsSetWarningHandlerExtR", &found.openOptionsSetWarningHandler) &&
            Find(library, "TIFFFdOpenExt", &found.fdOpen) && Find(library, "TIFFClientOpenExt", &found.clientOpen) &&
            Find(library, "TIFFClose", &found.close) && Find(library, "TIFFVGetField", &found.vGetField) &&
            Find(library, "TIFFVGetFieldDefaulted", &found.vGetFieldDefaulted) &&
            Find(library, "TIFFReadRGBAImage", &found.readRgbaImage) &&
            Find(library, "TIFFRGBAImageBegin", &found.rgbaImageBegin) &&
            Find(library, "TIFFRGBAImageGet", &found.rgbaImageGet) &&
            Find(library, "TIFFRGBAImageEnd", &found.rgbaImageEnd) && Find(library, "TIFFIsTiled", &found.isTiled) &&
            Find(library, "TIFFScanlineSize64", &found.scanlineSize64) &&
            Find(library, "TIFFStripSize64", &found.stripSize64) &&
            Find(library, "TIFFTileSize64", &found.tileSize64) &&
            Find(library, "TIFFSetErrorHandler", &found.setErrorHandler) &&
            Find(library, "TIFFSetWarningHandler", &found.setWarningHandler) &&
            Find(library, "TIFFRGBAImageOK", &found.rgbaImageOk) &&
            Find(library, "TIFFReadDirectory", &found.readDirectory) &&
            Find(library, "TIFFLastDirectory", &found.lastDirectory) &&
            Find(library, "TIFFNumberOfStrips", &found.numberOfStrips) &&
            Find(library, "TIFFNumberOfTiles", &found.numberOfTiles) &&
            Find(library, "TIFFReadEncodedStrip", &found.readEncodedStrip) &&
            Find(library, "TIFFReadEncodedTile", &found.readEncodedTile);
        if (!complete)
            return kNone; // a libtiff without them stays unusable: nothing changes on a later try
        calls = found;
        {
            std::lock_guard<std::mutex> pendingGuard(gPendingMutex);
            if (gPending.bError)
                calls.setErrorHandler(gPending.error);
            if (gPending.bWarning)
                calls.setWarningHandler(gPending.warning);
            gPending.bApplied = true;
        }
        ready.store(true, std::memory_order_release);
    }
    return calls;
}
} // namespace

TIFFOpenOptions* TIFFOpenOptionsAlloc()
{
    return Tiff().openOptionsAlloc != nullptr ? Tiff().openOptionsAlloc() : nullptr;
}

// The option functions below are called only with options that TIFFOpenOptionsAlloc returned.
void TIFFOpenOptionsFree(TIFFOpenOptions* options)
{
    Tiff().openOptionsFree(options);
}

void TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* options, TIFFErrorHandlerExtR handler, void* data)
{
    Tiff().openOptionsSetErrorHandler(options, handler, data);
}

void TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* options, TIFFErrorHandlerExtR handler, void* data)
{
    Tiff().openOptionsSetWarningHandler(options, handler, data);
}

TIFF* TIFFFdOpenExt(int fd, const char* name, const char* mode, TIFFOpenOptions* options)
{
    return Tiff().fdOpen != nullptr ? Tiff().fdOpen(fd, name, mode, options) : nullptr;
}

TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc readProc,
                        TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc,
                        TIFFSizeProc sizeProc, TIFFMapFileProc mapProc, TIFFUnmapFileProc unmapProc,
                        TIFFOpenOptions* options)
{
    if (Tiff().clientOpen == nullptr)
        return nullptr;
    return Tiff().clientOpen(name, mode, handle, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc,
                             options);
}

// The functions below are called only with a handle that one of the two opens returned, so
// libtiff is loaded when they run.
void TIFFClose(TIFF* tif)
{
    Tiff().close(tif);
}

int TIFFGetField(TIFF* tif, uint32_t tag, ...)
{
    va_list arguments;
    va_start(arguments, tag);
    int result = Tiff().vGetField(tif, tag, arguments);
    va_end(arguments);
    return result;
}

int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...)
{
    va_list arguments;
    va_start(arguments, tag);
    int result = Tiff().vGetFieldDefaulted(tif, tag, arguments);
    va_end(arguments);
    return result;
}

int TIFFRGBAImageBegin(TIFFRGBAImage* image, TIFF* tif, int stop, char message[1024])
{
    return Tiff().rgbaImageBegin(image, tif, stop, message);
}

int TIFFRGBAImageGet(TIFFRGBAImage* image, uint32_t* raster, uint32_t width, uint32_t height)
{
    return Tiff().rgbaImageGet(image, raster, width, height);
}

void TIFFRGBAImageEnd(TIFFRGBAImage* image)
{
    Tiff().rgbaImageEnd(image);
}

int TIFFReadRGBAImage(TIFF* tif, uint32_t width, uint32_t height, uint32_t* raster, int stop)
{
    return Tiff().readRgbaImage(tif, width, height, raster, stop);
}

int TIFFIsTiled(TIFF* tif)
{
    return Tiff().isTiled(tif);
}

uint64_t TIFFScanlineSize64(TIFF* tif)
{
    return Tiff().scanlineSize64(tif);
}

uint64_t TIFFStripSize64(TIFF* tif)
{
    return Tiff().stripSize64(tif);
}

uint64_t TIFFTileSize64(TIFF* tif)
{
    return Tiff().tileSize64(tif);
}

int TIFFRGBAImageOK(TIFF* tif, char message[1024])
{
    return Tiff().rgbaImageOk(tif, message);
}

int TIFFReadDirectory(TIFF* tif)
{
    return Tiff().readDirectory(tif);
}

int TIFFLastDirectory(TIFF* tif)
{
    return Tiff().lastDirectory(tif);
}

uint32_t TIFFNumberOfStrips(TIFF* tif)
{
    return Tiff().numberOfStrips(tif);
}

uint32_t TIFFNumberOfTiles(TIFF* tif)
{
    return Tiff().numberOfTiles(tif);
}

tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buffer, tmsize_t size)
{
    return Tiff().readEncodedStrip(tif, strip, buffer, size);
}

tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buffer, tmsize_t size)
{
    return Tiff().readEncodedTile(tif, tile, buffer, size);
}

// The decoder turns the handlers off before its first open: libtiff gets loaded then, or, when
// it does not load, they are turned off as it loads later.
TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler)
{
    if (Tiff().setErrorHandler == nullptr)
    {
        std::lock_guard<std::mutex> guard(gPendingMutex);
        if (!gPending.bApplied)
        {
            TIFFErrorHandler previous = gPending.error;
            gPending.bError = true;
            gPending.error = handler;
            return previous;
        }
    }
    return Tiff().setErrorHandler(handler); // loaded, perhaps in the meantime
}

TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler)
{
    if (Tiff().setWarningHandler == nullptr)
    {
        std::lock_guard<std::mutex> guard(gPendingMutex);
        if (!gPending.bApplied)
        {
            TIFFErrorHandler previous = gPending.warning;
            gPending.bWarning = true;
            gPending.warning = handler;
            return previous;
        }
    }
    return Tiff().setWarningHandler(handler);
}
