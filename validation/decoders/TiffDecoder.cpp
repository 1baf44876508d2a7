// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF decoder: no parsing of its own. libtiff opens the file and its RGBA image interface
// converts the first image (stopping at no damaged strip or tile, unless the strict check is on);
// the decoder copies the raster, which arrives bottom row first, into the block top row first and
// drops the alpha. An image of a kind the RGBA interface does not convert (floating-point or
// 32-bit samples, a photometric interpretation it has no conversion for) is decoded strip by
// strip or tile by tile instead, and only damage found there makes it invalid. With the strict
// check every later page of the file is decoded as well.
#include "validation/decoders/TiffDecoder.h"

#include "validation/decoders/RegularFile.h"
#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"

#include <climits>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <tiffio.h>

static_assert(std::is_standard_layout_v<CTiffDecoder> && offsetof(CTiffDecoder, m_nError) == 0);

namespace
{
// libtiff's messages reach no one: both process-wide handlers are turned off once, before the
// first call into libtiff, and never changed again.
void SilenceLibraryMessages()
{
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

// Owns a libtiff handle; closes it once.
struct TiffFileTraits
{
    using Type = TIFF*;
    static Type Empty() { return nullptr; }
    static void Release(TIFF* pTiff) { TIFFClose(pTiff); }
};
using CTiffFile = CUniqueHandle<TiffFileTraits>;

// Client procedures over a borrowed FILE*, for streams that have no file name. The stream stays
// the caller's: closing does nothing. Offsets beyond what fseek takes (a long) fail as seeks.
FILE* StreamOf(thandle_t handle)
{
    return reinterpret_cast<FILE*>(handle); // thandle_t is an opaque pointer on every platform
}

tmsize_t ReadStreamProc(thandle_t handle, void* pData, tmsize_t size)
{
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(std::fread(pData, 1, static_cast<size_t>(size), StreamOf(handle)));
}

tmsize_t WriteStreamProc(thandle_t, void*, tmsize_t)
{
    return 0; // opened for reading only
}

toff_t SeekStreamProc(thandle_t handle, toff_t offset, int whence)
{
    // libtiff passes relative offsets as two's complement in the unsigned type.
    auto signedOffset = static_cast<int64_t>(offset);
    if (signedOffset < LONG_MIN || signedOffset > LONG_MAX)
        return static_cast<toff_t>(-1);
    FILE* pFile = StreamOf(handle);
    if (std::fseek(pFile, static_cast<long>(signedOffset), whence) != 0)
        return static_cast<toff_t>(-1);
    long position = std::ftell(pFile);
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int CloseStreamProc(thandle_t)
{
    return 0;
}

toff_t SizeStreamProc(thandle_t handle)
{
    FILE* pFile = StreamOf(handle);
    long position = std::ftell(pFile);
    if (position < 0 || std::fseek(pFile, 0, SEEK_END) != 0)
        return 0;
    long size = std::ftell(pFile);
    std::fseek(pFile, position, SEEK_SET);
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

int MapStreamProc(thandle_t, void**, toff_t*)
{
    return 0; // never mapped: libtiff reads through ReadStreamProc
}

void UnmapStreamProc(thandle_t, void*, toff_t)
{
}

// libtiff's own open, on a regular file already open; null when libtiff refuses it (the file
// is closed then).
TIFF* OpenTiff(intptr_t file, const char* path)
{
    // TIFFFdOpen takes the descriptor, or on Windows the handle, as an int; TIFFClose closes it.
    TIFF* pTiff = TIFFFdOpen(static_cast<int>(file), path, "r");
    if (pTiff == nullptr)
        CloseRegularFile(file);
    return pTiff;
}

// Whether the first directory opens in the 32-bit library as well. There libtiff's sizes are
// signed 32-bit numbers: a directory whose scan line, strip or tile does not fit in one is
// refused while the file is opened. The 64-bit library accepts it and then allocates (and for
// a compressed strip clears) gigabytes for a file of a hundred bytes; the file is refused here
// in the same place instead, so it gets the same code everywhere.
bool OpensInThe32BitLibrary(TIFF* pTiff)
{
    constexpr uint64_t kLargestSize = INT32_MAX;
    if (TIFFScanlineSize64(pTiff) > kLargestSize)
        return false;
    return (TIFFIsTiled(pTiff) ? TIFFTileSize64(pTiff) : TIFFStripSize64(pTiff)) <= kLargestSize;
}

// Converts the first image into the raster: READ_OK, or READ_ERR_TIFF when the RGBA interface
// refuses or fails it with damaged strips and tiles passed over. With the strict check it stops
// at the first strip or tile that cannot be read or decoded; a conversion that fails only so
// is READ_ERR_INCOMPLETE, which a second pass without stopping tells apart.
int ConvertToRaster(TIFF* pTiff, uint32_t width, uint32_t height, uint32_t* pixels, bool strict)
{
    if (TIFFReadRGBAImage(pTiff, width, height, pixels, strict ? 1 : 0) != 0)
        return READ_OK;
    if (!strict)
        return READ_ERR_TIFF;
    return TIFFReadRGBAImage(pTiff, width, height, pixels, 0) != 0 ? READ_ERR_INCOMPLETE : READ_ERR_TIFF;
}

// Decodes every strip or tile of the current directory through libtiff's strip and tile
// interface: READ_OK, READ_ERR_MEMORY when the buffer for one is not obtained, or damageCode at
// the first one that cannot be read or decoded.
int DecodeEveryStripOrTile(TIFF* pTiff, int damageCode)
{
    bool tiled = TIFFIsTiled(pTiff) != 0;
    uint64_t bytes = tiled ? TIFFTileSize64(pTiff) : TIFFStripSize64(pTiff);
    if (bytes == 0) // libtiff's answer for a size it cannot compute
        return damageCode;
    CHeapBuffer buffer;
    if (!buffer.Allocate(bytes))
        return READ_ERR_MEMORY;
    auto size = static_cast<tmsize_t>(bytes); // fits: OpensInThe32BitLibrary holds
    uint32_t count = tiled ? TIFFNumberOfTiles(pTiff) : TIFFNumberOfStrips(pTiff);
    for (uint32_t i = 0; i < count; ++i)
    {
        tmsize_t decoded = tiled ? TIFFReadEncodedTile(pTiff, i, buffer.Get(), size)
                                 : TIFFReadEncodedStrip(pTiff, i, buffer.Get(), size);
        if (decoded < 0)
            return damageCode;
    }
    return READ_OK;
}

// The strict check after the first image: every later directory in the chain is read and its
// image decoded strip by strip or tile by tile. A directory that cannot be read (the chain
// pointing past the end of the file or into itself, a directory cut short or lacking what an
// image needs) or a strip or tile that cannot be decoded is READ_ERR_INCOMPLETE; so is a page
// whose strip or tile does not fit in memory, as the strict check gives no other code.
int DecodeLaterPages(TIFF* pTiff)
{
    while (TIFFLastDirectory(pTiff) == 0)
    {
        if (TIFFReadDirectory(pTiff) == 0 || !OpensInThe32BitLibrary(pTiff) ||
            DecodeEveryStripOrTile(pTiff, READ_ERR_INCOMPLETE) != READ_OK)
            return READ_ERR_INCOMPLETE;
    }
    return READ_OK;
}

// Copies the raster into the block: raster row i (bottom row first) is block row height - 1 - i;
// alpha is dropped unblended.
void CopyRaster(const uint32_t* pixels, uint32_t width, uint32_t height, const CImageBlock& block)
{
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint32_t* in = pixels + static_cast<size_t>(i) * width;
        uint8_t* out = block.Row(height - 1 - i);
        for (uint32_t x = 0; x < width; ++x)
        {
            out[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(TIFFGetR(in[x]));
            out[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(TIFFGetG(in[x]));
            out[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(TIFFGetB(in[x]));
        }
    }
}

// Decodes the first image of an open file into the block, then with the strict check the later
// pages, and closes the handle.
int DecodeFirstImage(CTiffFile tiff, bool strict, CImageBlock& block, uint32_t* pWidth, uint32_t* pHeight)
{
    uint32_t width = 0;
    uint32_t height = 0;
    // Not tested: libtiff opens no file whose first directory lacks the image size.
    TIFFGetField(tiff.Get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.Get(), TIFFTAG_IMAGELENGTH, &height);

    char refusal[1024]; // the RGBA interface's reason, not used
    if (TIFFRGBAImageOK(tiff.Get(), refusal) == 0)
    {
        // A kind of image the RGBA interface has no conversion for: its data decides. The
        // block stays black, as the picture is not converted.
        int code = DecodeEveryStripOrTile(tiff.Get(), READ_ERR_TIFF);
        if (code != READ_OK)
            return code;
        if (!block.Allocate(width, height))
            return READ_ERR_MEMORY;
    }
    else
    {
        CHeapBuffer raster;
        if (!raster.Allocate(static_cast<uint64_t>(width) * height * sizeof(uint32_t)))
            return READ_ERR_MEMORY;
        auto* pixels = reinterpret_cast<uint32_t*>(raster.Get());
        int code = ConvertToRaster(tiff.Get(), width, height, pixels, strict);
        if (code != READ_OK)
            return code;
        if (!block.Allocate(width, height))
            return READ_ERR_MEMORY;
        CopyRaster(pixels, width, height, block);
    }
    if (strict)
    {
        if (int code = DecodeLaterPages(tiff.Get()); code != READ_OK)
            return code;
    }
    tiff.Reset();
    *pWidth = width;
    *pHeight = height;
    return READ_OK;
}
// Decodes the first image of the file libtiff opened (or failed to open) into the block.
int DecodeOpened(CTiffFile tiff, bool strict, uint32_t* pWidth, uint32_t* pHeight, CImageBlock& block)
{
    if (!tiff || !OpensInThe32BitLibrary(tiff.Get()))
        return READ_ERR_OPEN;
    return DecodeFirstImage(std::move(tiff), strict, block, pWidth, pHeight);
}

// What a read decodes: a path or an open stream, and whether with the strict check.
template <class TFrom> struct TiffSource
{
    TFrom from;
    bool bStrict;
};

int DecodePath(TiffSource<const char*> source, uint32_t* pWidth, uint32_t* pHeight, CImageBlock& block)
{
    SilenceLibraryMessages();
    intptr_t file = OpenRegularFile(source.from);
    if (file == kNoFile)
        return OpenFailureCode(source.from);
    return DecodeOpened(CTiffFile(OpenTiff(file, source.from)), source.bStrict, pWidth, pHeight, block);
}

int DecodeStream(TiffSource<FILE*> source, uint32_t* pWidth, uint32_t* pHeight, CImageBlock& block)
{
    SilenceLibraryMessages();
    return DecodeOpened(CTiffFile(TIFFClientOpen("stream", "r", reinterpret_cast<thandle_t>(source.from),
                                                 ReadStreamProc, WriteStreamProc, SeekStreamProc, CloseStreamProc,
                                                 SizeStreamProc, MapStreamProc, UnmapStreamProc)),
                        source.bStrict, pWidth, pHeight, block);
}
} // namespace

HGLOBAL CTiffDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    // libtiff opens a named file itself; see Decoder.h.
    return RunRead(*this, DecodePath, TiffSource<const char*>{path, m_bStrict}, width, height);
}

HGLOBAL CTiffDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, TiffSource<FILE*>{pFile, m_bStrict}, width, height);
}
