// The TIFF decoder: no parsing of its own. libtiff opens the file and its RGBA image interface
// converts the first image (stopping at no damaged strip or tile); the decoder copies the raster,
// which arrives bottom row first, into the block top row first and drops the alpha.
#include "TiffDecoder.h"

#include "RegularFile.h"
#include "common/HeapBuffer.h"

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
class CTiffFile
{
public:
    CTiffFile() = default;
    explicit CTiffFile(TIFF* pTiff) : m_pTiff(pTiff) {}
    CTiffFile(CTiffFile&& other) noexcept : m_pTiff(other.Detach()) {}
    CTiffFile& operator=(CTiffFile&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    CTiffFile(const CTiffFile&) = delete;
    CTiffFile& operator=(const CTiffFile&) = delete;
    ~CTiffFile() { Reset(); }

    TIFF* Get() const { return m_pTiff; }
    TIFF* Detach()
    {
        TIFF* pTiff = m_pTiff;
        m_pTiff = nullptr;
        return pTiff;
    }
    void Reset(TIFF* pTiff = nullptr)
    {
        if (m_pTiff != nullptr)
            TIFFClose(m_pTiff);
        m_pTiff = pTiff;
    }

private:
    TIFF* m_pTiff = nullptr;
};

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

// libtiff's own open, on a file that is known to be a regular one; null when it is none or
// libtiff refuses it.
TIFF* OpenTiff(const char* path)
{
    intptr_t file = OpenRegularFile(path);
    if (file == kNoFile)
        return nullptr;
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

// Converts the first image of an open file into the block and closes the handle right after
// the conversion, whatever its result.
int DecodeFirstImage(CTiffFile tiff, CImageBlock& block, uint32_t* pWidth, uint32_t* pHeight)
{
    uint32_t width = 0;
    uint32_t height = 0;
    // Not tested: libtiff opens no file whose first directory lacks the image size.
    TIFFGetField(tiff.Get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.Get(), TIFFTAG_IMAGELENGTH, &height);

    CHeapBuffer raster;
    if (!raster.Allocate(static_cast<uint64_t>(width) * height * sizeof(uint32_t)))
        return READ_ERR_MEMORY;
    auto* pixels = reinterpret_cast<uint32_t*>(raster.Get());
    int converted = TIFFReadRGBAImage(tiff.Get(), width, height, pixels, 0);
    tiff.Reset();
    if (converted == 0)
        return READ_ERR_TIFF;

    if (!block.Allocate(width, height))
        return READ_ERR_MEMORY;
    // Raster row i (bottom row first) is block row height - 1 - i; alpha is dropped unblended.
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
    raster.Reset();
    *pWidth = width;
    *pHeight = height;
    return READ_OK;
}
} // namespace

HGLOBAL CTiffDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    m_nError = READ_OK;
    *width = 0;
    *height = 0;
    SilenceLibraryMessages();
    CTiffFile tiff(OpenTiff(path));
    if (tiff.Get() == nullptr || !OpensInThe32BitLibrary(tiff.Get()))
        return m_nError = READ_ERR_OPEN, nullptr;
    CImageBlock block;
    m_nError = DecodeFirstImage(std::move(tiff), block, width, height);
    return m_nError == READ_OK ? block.Detach() : nullptr;
}

HGLOBAL CTiffDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    m_nError = READ_OK;
    *width = 0;
    *height = 0;
    SilenceLibraryMessages();
    CTiffFile tiff(TIFFClientOpen("stream", "r", reinterpret_cast<thandle_t>(pFile), ReadStreamProc, WriteStreamProc,
                                  SeekStreamProc, CloseStreamProc, SizeStreamProc, MapStreamProc, UnmapStreamProc));
    if (tiff.Get() == nullptr || !OpensInThe32BitLibrary(tiff.Get()))
        return m_nError = READ_ERR_OPEN, nullptr;
    CImageBlock block;
    m_nError = DecodeFirstImage(std::move(tiff), block, width, height);
    return m_nError == READ_OK ? block.Detach() : nullptr;
}
