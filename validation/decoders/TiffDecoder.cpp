// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF decoder: no parsing of its own. libtiff opens the file and its RGBA image interface
// converts the first image (stopping at no damaged strip or tile, unless the strict check is on);
// the decoder copies the raster, which arrives bottom row first, into the block top row first and
// drops the alpha. An image of a kind the RGBA interface does not convert (floating-point or
// 32-bit samples, a photometric interpretation it has no conversion for) is decoded strip by
// strip or tile by tile instead, and only damage found there makes it invalid. With the strict
// check every later page of the file is decoded as well.
//
// The conversion runs in bands of whole strips or rows of tiles, each converted into a small
// raster and copied into its place in the block, so that a read holds the block and one band
// rather than the block and a raster of the whole image. A band is converted exactly as the same
// rows of a whole-image conversion are, with one difference: libtiff's strip buffer starts out
// cleared in each band, where a whole-image conversion keeps the previous strip's bytes in it.
// The two agree whenever every strip is read and decoded in full, which is what a conversion that
// stops on the first failure and hears no message from libtiff shows. Any other first image (a
// damaged one, or one libtiff warns about) is read again from a fresh open and converted whole,
// as the decoder always did, so that codes and pixels stay the same in every case.
#include "validation/decoders/TiffDecoder.h"

#include "validation/decoders/RegularFile.h"
#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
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

// Owns libtiff's options for one open.
struct TiffOpenOptionsTraits
{
    using Type = TIFFOpenOptions*;
    static Type Empty() { return nullptr; }
    static void Release(TIFFOpenOptions* pOptions) { TIFFOpenOptionsFree(pOptions); }
};
using CTiffOpenOptions = CUniqueHandle<TiffOpenOptionsTraits>;

// Ends one conversion that TIFFRGBAImageBegin started.
struct RgbaImageTraits
{
    using Type = TIFFRGBAImage*;
    static Type Empty() { return nullptr; }
    static void Release(TIFFRGBAImage* pImage) { TIFFRGBAImageEnd(pImage); }
};
using CRgbaImageEnd = CUniqueHandle<RgbaImageTraits>;

// The errors and warnings libtiff has reported about one open file, counted and shown to no one.
// It outlives the handle whose messages it counts.
struct TiffMessages
{
    unsigned long nCount = 0;
};

int CountMessage(TIFF*, void* pMessages, const char*, const char*, va_list)
{
    ++static_cast<TiffMessages*>(pMessages)->nCount;
    return 1; // handled: the process-wide handlers are not called
}

// Options that count every message of the file into pMessages; null when libtiff has no memory
// for them (the file is then opened without, and its messages are not counted).
CTiffOpenOptions CountingOptions(TiffMessages* pMessages)
{
    CTiffOpenOptions options(TIFFOpenOptionsAlloc());
    if (options)
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options.Get(), CountMessage, pMessages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.Get(), CountMessage, pMessages);
    }
    return options;
}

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
TIFF* OpenTiff(intptr_t file, const char* path, TIFFOpenOptions* pOptions)
{
    // TIFFFdOpenExt takes the descriptor, or on Windows the handle, as an int; TIFFClose closes it.
    TIFF* pTiff = TIFFFdOpenExt(static_cast<int>(file), path, "r", pOptions);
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

// How the first image is converted.
enum class Conversion
{
    InBands, // band by band; an image that does not convert cleanly so is read again AtOnce
    AtOnce,  // whole, into a raster of the image's size
};

// Not a READ_ code: the first image did not convert cleanly in bands, and the read starts again
// from a fresh open with Conversion::AtOnce. Never leaves this file.
constexpr int kConvertAgainAtOnce = -1;

// The rows a band holds at least, unless a test asks for fewer: about 4 MB of raster.
constexpr uint64_t kBandRasterBytes = uint64_t{4} << 20;

// Rows of one band: whole strips (or rows of tiles) of the image, at least wantedRows of them,
// at most the image. A band that started inside a strip would make libtiff decode that strip
// twice and see it from its middle; with the strips' own height the bands cut nothing.
uint32_t BandRows(TIFF* pTiff, uint32_t height, uint64_t wantedRows)
{
    uint32_t unit = 0;
    if (TIFFIsTiled(pTiff))
        TIFFGetField(pTiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(pTiff, TIFFTAG_ROWSPERSTRIP, &unit);
    if (unit == 0 || unit >= height)
        return height;
    uint64_t rows = (std::max<uint64_t>(wantedRows, 1) + unit - 1) / unit * unit;
    return rows >= height ? height : static_cast<uint32_t>(rows);
}

// Whether libtiff's raster comes bottom row first for this orientation: the conversion is
// asked for a raster whose first row is the bottom one, and libtiff turns an image over for
// exactly the orientations whose first row is the top (1, 2, 5, 6); it leaves the others as
// they are stored. The rows of a band then stand in the raster in the same order as in a
// raster of the whole image.
bool StoredTopRowFirst(uint16_t orientation)
{
    switch (orientation)
    {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP:
        return true;
    default:
        return false;
    }
}

// Copies `rows` raster rows into the block, raster row i into block row firstBlockRow - i (the
// raster comes bottom row first); alpha is dropped unblended.
void CopyRaster(const uint32_t* pixels, uint32_t width, uint32_t rows, uint32_t firstBlockRow, const CImageBlock& block)
{
    for (uint32_t i = 0; i < rows; ++i)
    {
        const uint32_t* in = pixels + static_cast<size_t>(i) * width;
        uint8_t* out = block.Row(firstBlockRow - i);
        for (uint32_t x = 0; x < width; ++x)
        {
            out[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(TIFFGetR(in[x]));
            out[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(TIFFGetG(in[x]));
            out[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(TIFFGetB(in[x]));
        }
    }
}

// Converts the first image band by band into the block (allocated here), stopping at the first
// strip or tile that fails: READ_OK when every band converted and libtiff reported nothing
// meanwhile; READ_ERR_MEMORY when the block or the band's raster is not obtained; otherwise
// kConvertAgainAtOnce (the block is freed then).
int ConvertInBands(TIFF* pTiff, const TiffMessages& messages, uint32_t width, uint32_t height, uint32_t wantedBandRows,
                   CImageBlock& block)
{
    if (!block.Allocate(width, height))
        return READ_ERR_MEMORY;
    // The width is not 0: a block of no bytes is not allocated.
    uint64_t wanted = wantedBandRows != 0 ? wantedBandRows : kBandRasterBytes / (uint64_t{width} * 4);
    uint32_t bandRows = BandRows(pTiff, height, wanted);
    CHeapBuffer raster;
    if (!raster.Allocate(uint64_t{width} * bandRows * sizeof(uint32_t)))
        return READ_ERR_MEMORY;
    auto* pixels = reinterpret_cast<uint32_t*>(raster.Get());

    unsigned long messagesBefore = messages.nCount;
    TIFFRGBAImage image{};
    char refusal[1024]; // the RGBA interface's reason, not used
    if (TIFFRGBAImageBegin(&image, pTiff, 1, refusal) == 0)
    {
        block.Free();
        return kConvertAgainAtOnce;
    }
    CRgbaImageEnd end(&image);
    // image.req_orientation stays as TIFFRGBAImageBegin set it: bottom row first, as
    // TIFFReadRGBAImage asks.
    bool topRowFirst = StoredTopRowFirst(image.orientation);
    for (uint32_t top = 0; top < height; top += bandRows)
    {
        uint32_t rows = std::min(bandRows, height - top);
        image.row_offset = static_cast<int>(top); // fits: the block's 32-bit size keeps the height below 2^31
        if (TIFFRGBAImageGet(&image, pixels, width, rows) == 0 || messages.nCount != messagesBefore)
        {
            block.Free();
            return kConvertAgainAtOnce;
        }
        // Raster row i holds image row top + rows - 1 - i when the image was turned over, and
        // image row top + i otherwise, which the block keeps bottom row first.
        CopyRaster(pixels, width, rows, topRowFirst ? top + rows - 1 : height - 1 - top, block);
    }
    return READ_OK;
}

// Converts the whole first image into the raster: READ_OK, or READ_ERR_TIFF when the RGBA
// interface refuses or fails it with damaged strips and tiles passed over. With the strict check
// it stops at the first strip or tile that cannot be read or decoded; a conversion that fails
// only so is READ_ERR_INCOMPLETE, which a second pass without stopping tells apart.
int ConvertToRaster(TIFF* pTiff, uint32_t width, uint32_t height, uint32_t* pixels, bool strict)
{
    if (TIFFReadRGBAImage(pTiff, width, height, pixels, strict ? 1 : 0) != 0)
        return READ_OK;
    if (!strict)
        return READ_ERR_TIFF;
    return TIFFReadRGBAImage(pTiff, width, height, pixels, 0) != 0 ? READ_ERR_INCOMPLETE : READ_ERR_TIFF;
}

// Converts the whole first image and copies it into the block (allocated here): READ_OK or the
// code of ConvertToRaster; READ_ERR_MEMORY when the raster or the block is not obtained.
int ConvertAtOnce(TIFF* pTiff, uint32_t width, uint32_t height, bool strict, CImageBlock& block)
{
    CHeapBuffer raster;
    if (!raster.Allocate(static_cast<uint64_t>(width) * height * sizeof(uint32_t)))
        return READ_ERR_MEMORY;
    auto* pixels = reinterpret_cast<uint32_t*>(raster.Get());
    int code = ConvertToRaster(pTiff, width, height, pixels, strict);
    if (code != READ_OK)
        return code;
    if (!block.Allocate(width, height))
        return READ_ERR_MEMORY;
    CopyRaster(pixels, width, height, height - 1, block);
    return READ_OK;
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

// What a read decodes: a path or an open stream, whether with the strict check, and the rows a
// band holds at least (0: the decoder's own choice).
template <class TFrom> struct TiffSource
{
    TFrom from;
    bool bStrict;
    uint32_t nBandRows;
};

// How one attempt at a read converts: the conversion, and the messages of the open file (null
// when they are not counted, which leaves only the conversion at once).
struct TiffAttempt
{
    Conversion conversion;
    const TiffMessages* pMessages;
};

// Decodes the first image of an open file into the block, then with the strict check the later
// pages, and closes the handle.
template <class TFrom>
int DecodeFirstImage(CTiffFile tiff, const TiffSource<TFrom>& source, TiffAttempt attempt, CImageBlock& block,
                     uint32_t* pWidth, uint32_t* pHeight)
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
        int code = attempt.conversion == Conversion::InBands && attempt.pMessages != nullptr
                       ? ConvertInBands(tiff.Get(), *attempt.pMessages, width, height, source.nBandRows, block)
                       : ConvertAtOnce(tiff.Get(), width, height, source.bStrict, block);
        if (code != READ_OK)
            return code;
    }
    if (source.bStrict)
    {
        if (int code = DecodeLaterPages(tiff.Get()); code != READ_OK)
            return code;
    }
    tiff.Reset();
    *pWidth = width;
    *pHeight = height;
    return READ_OK;
}

// Decodes the first image of the file libtiff opened (or failed to open) into the block. A file
// libtiff did not open when it could not even give its options (it did not load, or had no memory
// for a few bytes) has not been judged: the memory code, which a batch reads again.
template <class TFrom>
int DecodeOpened(CTiffFile tiff, const TiffSource<TFrom>& source, TiffAttempt attempt, CImageBlock& block,
                 uint32_t* pWidth, uint32_t* pHeight)
{
    if (!tiff && attempt.pMessages == nullptr)
        return READ_ERR_MEMORY;
    if (!tiff || !OpensInThe32BitLibrary(tiff.Get()))
        return READ_ERR_OPEN;
    return DecodeFirstImage(std::move(tiff), source, attempt, block, pWidth, pHeight);
}

// One attempt at reading the named file: opened afresh each time.
int DecodePathAttempt(const TiffSource<const char*>& source, Conversion conversion, CImageBlock& block,
                      uint32_t* pWidth, uint32_t* pHeight)
{
    intptr_t file = OpenRegularFile(source.from);
    if (file == kNoFile)
        return OpenFailureCode(source.from);
    TiffMessages messages;
    CTiffOpenOptions options = CountingOptions(&messages);
    bool counted = options.IsSet();
    CTiffFile tiff(OpenTiff(file, source.from, options.Get()));
    options.Reset(); // libtiff keeps its own copy of the handlers
    return DecodeOpened(std::move(tiff), source, TiffAttempt{conversion, counted ? &messages : nullptr}, block, pWidth,
                        pHeight);
}

int DecodePath(TiffSource<const char*> source, uint32_t* pWidth, uint32_t* pHeight, CImageBlock& block)
{
    SilenceLibraryMessages();
    int code = DecodePathAttempt(source, Conversion::InBands, block, pWidth, pHeight);
    if (code != kConvertAgainAtOnce)
        return code;
    return DecodePathAttempt(source, Conversion::AtOnce, block, pWidth, pHeight);
}

// One attempt at reading the stream from `start`, where the read found it (or from where it
// stands when start is negative: a stream that cannot say where it is).
int DecodeStreamAttempt(const TiffSource<FILE*>& source, long start, Conversion conversion, CImageBlock& block,
                        uint32_t* pWidth, uint32_t* pHeight)
{
    if (start >= 0 && std::fseek(source.from, start, SEEK_SET) != 0)
        return READ_ERR_OPEN;
    TiffMessages messages;
    CTiffOpenOptions options = CountingOptions(&messages);
    bool counted = options.IsSet();
    CTiffFile tiff(TIFFClientOpenExt("stream", "r", reinterpret_cast<thandle_t>(source.from), ReadStreamProc,
                                     WriteStreamProc, SeekStreamProc, CloseStreamProc, SizeStreamProc, MapStreamProc,
                                     UnmapStreamProc, options.Get()));
    options.Reset(); // libtiff keeps its own copy of the handlers
    return DecodeOpened(std::move(tiff), source, TiffAttempt{conversion, counted ? &messages : nullptr}, block, pWidth,
                        pHeight);
}

int DecodeStream(TiffSource<FILE*> source, uint32_t* pWidth, uint32_t* pHeight, CImageBlock& block)
{
    SilenceLibraryMessages();
    // A stream that cannot say where it is cannot be read a second time: it is converted at once.
    long start = std::ftell(source.from);
    int code = DecodeStreamAttempt(source, start, start >= 0 ? Conversion::InBands : Conversion::AtOnce, block, pWidth,
                                   pHeight);
    if (code != kConvertAgainAtOnce)
        return code;
    return DecodeStreamAttempt(source, start, Conversion::AtOnce, block, pWidth, pHeight);
}
} // namespace

HGLOBAL CTiffDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    // libtiff opens a named file itself; see Decoder.h.
    return RunRead(*this, DecodePath, TiffSource<const char*>{path, m_bStrict, m_nBandRows}, width, height);
}

HGLOBAL CTiffDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, TiffSource<FILE*>{pFile, m_bStrict, m_nBandRows}, width, height);
}
