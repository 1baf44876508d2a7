// SPDX-License-Identifier: GPL-3.0-or-later
// The camera RAW decoder: reads the whole file and hands it to LibRaw, which recognises the
// camera's format, unpacks every stream of its raw data (uncompressed, lossless JPEG, and the
// makers' own compressions) and renders it at half size (one pixel per 2x2 sensor block, no
// demosaicing), 8-bit RGB, into the block. A file LibRaw does not open as a camera file, or fails
// to unpack or to render, is invalid (READ_ERR_RAW).
//
// LibRaw fills raw data it cannot read with zeros and goes on: a file cut short within its raw
// data still unpacks, and one whose lossless JPEG stream breaks off fills the rest of the tile.
// The strict check compares what the file holds with what its data needs (every strip and tile
// a TIFF-based raw file names must lie inside the file, and every lossless JPEG one must run to
// its end), and counts the corrupt data LibRaw reports through its data-error callback; any of
// them makes the file READ_ERR_INCOMPLETE.
//
// One rule is checked before LibRaw sees the file, strict or not: the colour filter pattern of a
// TIFF-based raw file must be one LibRaw can read. A pattern of 36 values without a 6 x 6
// declaration makes the linked LibRaw write over its own state until the process crashes. And
// LibRaw reads other patterns into memory it never clears, looking each value up in a table it
// fills only for the file's plane colours: a pattern whose bytes lie past the end of the file, or
// one that names a colour the plane colours do not, gives it whatever that memory held, and the
// same file opens or not from one read to the next. Without its pattern a mosaic cannot be
// rendered, so such a file is invalid (READ_ERR_RAW).
#include "validation/decoders/RawDecoder.h"

#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"
#include "validation/decoders/StreamBytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#include <libraw/libraw.h>

#if VORLUND_RAW_OPENMP
// Debian's LibRaw runs some of its loops with OpenMP (GNU libgomp). OpenMP's own header is the
// compiler's, which not every compiler of this build has; these two are all the decoder calls.
extern "C" int omp_get_max_threads();
extern "C" void omp_set_num_threads(int threads);
#endif

static_assert(std::is_standard_layout_v<CRawDecoder> && offsetof(CRawDecoder, m_nError) == 0);

namespace
{
struct RawDataTraits
{
    using Type = libraw_data_t*;
    static Type Empty() { return nullptr; }
    static void Release(libraw_data_t* pRaw) { libraw_close(pRaw); }
};
using CRawData = CUniqueHandle<RawDataTraits>;

struct ProcessedImageTraits
{
    using Type = libraw_processed_image_t*;
    static Type Empty() { return nullptr; }
    static void Release(libraw_processed_image_t* pImage) { libraw_dcraw_clear_mem(pImage); }
};
using CProcessedImage = CUniqueHandle<ProcessedImageTraits>;

struct RawSource
{
    FILE* pFile;
    bool bStrict;
};

int CodeOf(int librawResult)
{
    if (librawResult == LIBRAW_SUCCESS)
        return READ_OK;
    return librawResult == LIBRAW_UNSUFFICIENT_MEMORY ? READ_ERR_MEMORY : READ_ERR_RAW;
}

// LibRaw calls this on the first corrupt value it meets in the raw data (its default handler
// would write to the console).
void CountDataError(void* pCount, const char* /*file*/, const int /*offset*/)
{
    ++*static_cast<unsigned*>(pCount);
}

// --- the strict check's extent rule for TIFF-based raw files ---------------------------------
// DNG, CR2, NEF, NRW, ARW, SR2, PEF, SRW, 3FR, ERF, DCR, KDC, MOS, RWL and IIQ are TIFF files;
// ORF and RW2 are too, with a magic number of their own in the header.
constexpr size_t kTiffHeaderBytes = 8;
constexpr size_t kOffMagic = 2;    // 16 bits: 42, or Olympus' and Panasonic's own numbers
constexpr size_t kOffFirstIfd = 4; // 32 bits
constexpr size_t kIfdEntryBytes = 12;
constexpr size_t kOffEntryTag = 0;   // 16 bits
constexpr size_t kOffEntryType = 2;  // 16 bits
constexpr size_t kOffEntryCount = 4; // 32 bits
constexpr size_t kOffEntryValue = 8; // 32 bits: the value itself when it fits, else its offset

constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagSubIfds = 330;
constexpr uint16_t kTagCfaRepeatPatternDim = 33421;
constexpr uint16_t kTagCfaPattern = 33422;
constexpr uint16_t kTagKodakCfaPattern = 64777; // read by LibRaw as the same tag
constexpr uint16_t kTagCfaPlaneColor = 50710;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;

// Bounds of the walk, so that a hostile chain ends: directories visited, values of one list.
constexpr size_t kMaxIfds = 64;
constexpr uint32_t kMaxListValues = 1u << 20;

class CTiffView
{
public:
    CTiffView(const uint8_t* pBytes, size_t size) : m_pBytes(pBytes), m_nSize(size) {}

    // Whether the bytes start with a TIFF header this rule knows; sets the byte order.
    bool ReadHeader(uint32_t* pFirstIfd)
    {
        if (m_nSize < kTiffHeaderBytes)
            return false;
        if (m_pBytes[0] == 'I' && m_pBytes[1] == 'I')
            m_bBigEndian = false;
        else if (m_pBytes[0] == 'M' && m_pBytes[1] == 'M')
            m_bBigEndian = true;
        else
            return false;
        uint16_t magic = Load16(kOffMagic);
        if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55)
            return false;
        *pFirstIfd = Load32(kOffFirstIfd);
        return true;
    }

    bool Holds(uint64_t offset, uint64_t bytes) const { return offset <= m_nSize && bytes <= m_nSize - offset; }

    uint16_t Load16(size_t offset) const
    {
        uint16_t a = m_pBytes[offset];
        uint16_t b = m_pBytes[offset + 1];
        return static_cast<uint16_t>(m_bBigEndian ? (a << 8) | b : (b << 8) | a);
    }

    uint32_t Load32(size_t offset) const
    {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
        {
            uint32_t byte = m_pBytes[offset + (m_bBigEndian ? i : 3 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }

    uint8_t Byte(size_t offset) const { return m_pBytes[offset]; }
    size_t Size() const { return m_nSize; }

private:
    const uint8_t* m_pBytes;
    size_t m_nSize;
    bool m_bBigEndian = false;
};

// One list-valued entry of a directory (offsets, byte counts, sub-directories): where its
// values are, and how many. Empty when the entry is absent, of another type, or its values do
// not lie inside the file (then nothing is known of the data it describes).
struct ValueList
{
    uint64_t nOffset = 0;
    uint32_t nCount = 0;
    uint32_t nValueBytes = 0;
};

ValueList FindList(const CTiffView& tiff, uint64_t entries, uint16_t entryCount, uint16_t tag)
{
    for (uint16_t i = 0; i < entryCount; ++i)
    {
        size_t entry = static_cast<size_t>(entries + uint64_t{i} * kIfdEntryBytes);
        if (tiff.Load16(entry + kOffEntryTag) != tag)
            continue;
        uint16_t type = tiff.Load16(entry + kOffEntryType);
        uint32_t count = tiff.Load32(entry + kOffEntryCount);
        uint32_t valueBytes = type == kTypeShort ? 2 : (type == kTypeLong || type == kTypeIfd) ? 4 : 0;
        if (valueBytes == 0 || count == 0 || count > kMaxListValues)
            return {};
        uint64_t total = uint64_t{count} * valueBytes;
        uint64_t at = total <= 4 ? entry + kOffEntryValue : tiff.Load32(entry + kOffEntryValue);
        if (!tiff.Holds(at, total))
            return {};
        return {at, count, valueBytes};
    }
    return {};
}

uint32_t ValueAt(const CTiffView& tiff, const ValueList& list, uint32_t index)
{
    size_t at = static_cast<size_t>(list.nOffset + uint64_t{index} * list.nValueBytes);
    return list.nValueBytes == 2 ? tiff.Load16(at) : tiff.Load32(at);
}

// True when a piece of lossless JPEG data is no whole stream: it does not start with SOI and the
// marker segments up to the scan header, or its entropy-coded data holds a marker other than a
// restart before its end (EOI). LibRaw stops at either and fills what is left of the image (a
// stream that does not start ends the tiles it reads) with zeros or the last value.
bool LosslessJpegStreamBroken(const uint8_t* pData, size_t size)
{
    if (size < 4 || pData[0] != 0xFF || pData[1] != 0xD8)
        return true;
    size_t at = 2;
    for (;;) // the marker segments before the scan
    {
        if (at + 4 > size || pData[at] != 0xFF)
            return true;
        uint8_t marker = pData[at + 1];
        size_t length = (size_t{pData[at + 2]} << 8) | pData[at + 3];
        if (length < 2)
            return true;
        at += 2 + length;
        if (marker == 0xDA)
            break;
    }
    for (; at + 1 < size; ++at)
    {
        if (pData[at] != 0xFF)
            continue;
        uint8_t next = pData[at + 1];
        if (next == 0xD9)
            return false; // the stream's end
        bool stuffingOrRestart = next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7);
        if (!stuffingOrRestart)
            return true;
    }
    return false;
}

constexpr uint32_t kCompressionLosslessJpeg = 7;

// Whether every piece that the offsets and byte counts name lies inside the file and, in a
// directory of lossless JPEG data, is a whole stream.
bool PiecesSound(const CTiffView& tiff, const uint8_t* pBytes, const ValueList& offsets, const ValueList& byteCounts,
                 bool losslessJpeg)
{
    if (offsets.nCount == 0 || offsets.nCount != byteCounts.nCount)
        return true; // nothing to compare
    for (uint32_t i = 0; i < offsets.nCount; ++i)
    {
        uint32_t bytes = ValueAt(tiff, byteCounts, i);
        uint32_t offset = ValueAt(tiff, offsets, i);
        if (bytes == 0)
            continue;
        if (!tiff.Holds(offset, bytes))
            return false;
        if (losslessJpeg && LosslessJpegStreamBroken(pBytes + offset, bytes))
            return false;
    }
    return true;
}

// What the walk does with a directory whose entries run past the end of the file.
enum class CutDirectory
{
    PassOver,       // what it would describe is not known
    ReadItsEntries, // the entries inside the file, as LibRaw reads them before it stops
};

// Whether any directory of a TIFF-based raw file (the chain from the header and every
// sub-directory) makes damaged(tiff, entries, entryCount) true. A directory that does not lie
// inside the file is passed over, and one cut short as `cut` says.
template <class TRule>
bool AnyDirectoryDamaged(const uint8_t* pBytes, size_t size, TRule damaged, CutDirectory cut = CutDirectory::PassOver)
{
    CTiffView tiff(pBytes, size);
    uint32_t first = 0;
    if (!tiff.ReadHeader(&first))
        return false;
    std::array<uint32_t, kMaxIfds> pending{};
    std::array<uint32_t, kMaxIfds> visited{};
    size_t pendingCount = 0;
    size_t visitedCount = 0;
    pending[pendingCount++] = first;
    while (pendingCount > 0 && visitedCount < kMaxIfds)
    {
        uint32_t ifd = pending[--pendingCount];
        bool seen = false;
        for (size_t i = 0; i < visitedCount; ++i)
            seen = seen || visited[i] == ifd;
        if (seen || ifd == 0 || !tiff.Holds(ifd, 2))
            continue;
        visited[visitedCount++] = ifd;
        uint16_t entryCount = tiff.Load16(ifd);
        uint64_t entries = uint64_t{ifd} + 2;
        bool whole = tiff.Holds(entries, uint64_t{entryCount} * kIfdEntryBytes + 4);
        if (!whole)
        {
            if (cut == CutDirectory::PassOver)
                continue;
            entryCount = static_cast<uint16_t>((size - entries) / kIfdEntryBytes); // fewer than it says
        }
        if (damaged(tiff, entries, entryCount))
            return true;
        ValueList subIfds = FindList(tiff, entries, entryCount, kTagSubIfds);
        for (uint32_t i = 0; i < subIfds.nCount && pendingCount < kMaxIfds; ++i)
            pending[pendingCount++] = ValueAt(tiff, subIfds, i);
        if (!whole)
            continue; // no link to the next directory
        uint32_t next = tiff.Load32(static_cast<size_t>(entries + uint64_t{entryCount} * kIfdEntryBytes));
        if (pendingCount < kMaxIfds)
            pending[pendingCount++] = next;
    }
    return false;
}

// True when a directory names a strip or tile that reaches past the end of the file, or one of
// lossless JPEG data whose stream breaks off.
bool PiecesDamaged(const uint8_t* pBytes, size_t size)
{
    return AnyDirectoryDamaged(pBytes, size, [pBytes](const CTiffView& tiff, uint64_t entries, uint16_t entryCount) {
        ValueList compression = FindList(tiff, entries, entryCount, kTagCompression);
        bool losslessJpeg = compression.nCount == 1 && ValueAt(tiff, compression, 0) == kCompressionLosslessJpeg;
        return !PiecesSound(tiff, pBytes, FindList(tiff, entries, entryCount, kTagStripOffsets),
                            FindList(tiff, entries, entryCount, kTagStripByteCounts), losslessJpeg) ||
               !PiecesSound(tiff, pBytes, FindList(tiff, entries, entryCount, kTagTileOffsets),
                            FindList(tiff, entries, entryCount, kTagTileByteCounts), losslessJpeg);
    });
}

// --- the colour filter pattern, as LibRaw reads it ------------------------------------------
// LibRaw gives up on a directory of more entries, and passes over an entry of more than 8 values
// whose values would end beyond twice the file's size.
constexpr uint16_t kMaxLibRawEntries = 512;
constexpr size_t kMaxPatternBytes = 16;
constexpr uint32_t kXTransPatternBytes = 36; // a 6 x 6 pattern
constexpr uint16_t kXTransSide = 6;

// The bytes of one value of each TIFF type, as LibRaw sizes an entry (1 for a type it does not know).
uint32_t TypeBytes(uint16_t type)
{
    static constexpr std::array<uint8_t, 19> kBytes = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 2, 8, 8, 8, 8};
    return type < kBytes.size() ? kBytes[type] : 1;
}

// Where LibRaw reads an entry's values: in the entry when they fit in 4 bytes, else at its offset.
// False when LibRaw passes over the entry.
bool EntryValues(const CTiffView& tiff, size_t entry, uint64_t* pAt, uint32_t* pCount)
{
    uint32_t count = tiff.Load32(entry + kOffEntryCount);
    // LibRaw's product is 32-bit and wraps: so does this one.
    uint32_t bytes = static_cast<uint32_t>(count * TypeBytes(tiff.Load16(entry + kOffEntryType)));
    uint64_t at = bytes > 4 ? tiff.Load32(entry + kOffEntryValue) : entry + kOffEntryValue;
    at = std::min<uint64_t>(at, tiff.Size()); // LibRaw's memory stream stops a seek at its end
    if (count > 8 && at + count > uint64_t{2} * tiff.Size())
        return false;
    *pAt = at;
    *pCount = count;
    return true;
}

// Whether a directory declares a 6 x 6 pattern (CFARepeatPatternDim), which turns LibRaw's
// reading of the pattern into that of an X-Trans sensor, for this directory and every one after.
bool DeclaresXTrans(const CTiffView& tiff, uint64_t entries, uint16_t entryCount)
{
    for (uint16_t i = 0; i < entryCount; ++i)
    {
        size_t entry = static_cast<size_t>(entries + uint64_t{i} * kIfdEntryBytes);
        uint64_t at = 0;
        uint32_t count = 0;
        if (tiff.Load16(entry + kOffEntryTag) == kTagCfaRepeatPatternDim && EntryValues(tiff, entry, &at, &count) &&
            tiff.Holds(at, 4) && tiff.Load16(static_cast<size_t>(at)) == kXTransSide &&
            tiff.Load16(static_cast<size_t>(at + 2)) == kXTransSide)
            return true;
    }
    return false;
}

// True when LibRaw cannot read a directory's colour filter pattern. Two ways:
// - a pattern of 36 values that no 6 x 6 declaration comes with (and every Kodak one of 36):
//   the linked LibRaw then stores them as X-Trans rows past the end of its first row, and its
//   optimised loop goes on writing over the library's own state until the process crashes;
// - a pattern that it reads into memory it never cleared: one whose bytes lie past the end of
//   the file, one that names a colour outside the plane colours in force, or plane colours with
//   no pattern before them.
// A file that declares a 6 x 6 pattern anywhere (xTransFile) is left to LibRaw: which of its
// directories LibRaw reads as X-Trans depends on the order it reads them in.
bool PatternUnreadable(const CTiffView& tiff, uint64_t entries, uint16_t entryCount, bool xTransFile)
{
    if (entryCount > kMaxLibRawEntries)
        return false;
    std::array<uint8_t, kMaxPatternBytes> pattern{};
    size_t patternBytes = 0; // 0: no pattern read in this directory yet
    std::array<uint8_t, 4> planeColors = {0, 1, 2, 3};
    size_t colorCount = 0;
    for (uint16_t i = 0; i < entryCount; ++i)
    {
        size_t entry = static_cast<size_t>(entries + uint64_t{i} * kIfdEntryBytes);
        uint16_t tag = tiff.Load16(entry + kOffEntryTag);
        if (tag != kTagCfaPattern && tag != kTagKodakCfaPattern && tag != kTagCfaPlaneColor)
            continue;
        uint64_t at = 0;
        uint32_t count = 0;
        if (!EntryValues(tiff, entry, &at, &count))
            continue;
        if (count == kXTransPatternBytes && tag != kTagCfaPlaneColor)
        {
            if (tag == kTagKodakCfaPattern || !xTransFile)
                return true;
            continue;
        }
        if (xTransFile && tag != kTagKodakCfaPattern)
            continue;
        if (tag == kTagCfaPlaneColor)
        {
            colorCount = std::min<size_t>(count, planeColors.size());
            for (size_t c = 0; c < colorCount && tiff.Holds(at + c, 1); ++c)
                planeColors[c] = tiff.Byte(static_cast<size_t>(at + c));
            if (patternBytes == 0)
                return true;
        }
        else
        {
            if (count == 0)
                continue;
            patternBytes = std::min<size_t>(count, kMaxPatternBytes);
            if (!tiff.Holds(at, patternBytes))
                return true;
            for (size_t k = 0; k < patternBytes; ++k)
                pattern[k] = tiff.Byte(static_cast<size_t>(at + k));
            // The colours the pattern uses, counted as LibRaw counts them: values above 31 are
            // passed over, and the count stops at 4.
            unsigned used = 0;
            colorCount = 0;
            for (size_t k = 0; k < patternBytes && colorCount < 4; ++k)
            {
                if (pattern[k] > 31)
                    continue;
                colorCount += (used & (1u << pattern[k])) == 0 ? 1 : 0;
                used |= 1u << pattern[k];
            }
            if (used == 070)
                planeColors = {3, 4, 5, planeColors[3]}; // cyan, magenta, yellow
            if (used == 072)
                planeColors = {5, 3, 4, 1}; // green, magenta, cyan, yellow
        }
        // Every value of the pattern must be one of the plane colours in force.
        for (size_t k = 0; k < kMaxPatternBytes; ++k)
        {
            uint8_t value = pattern[k % patternBytes];
            bool named = false;
            for (size_t c = 0; c < colorCount; ++c)
                named = named || planeColors[c] == value;
            if (!named)
                return true;
        }
    }
    return false;
}

// True when the colour filter pattern of a TIFF-based raw file is one LibRaw cannot read.
bool PatternDamaged(const uint8_t* pBytes, size_t size)
{
    bool xTransFile = AnyDirectoryDamaged(pBytes, size, DeclaresXTrans, CutDirectory::ReadItsEntries);
    return AnyDirectoryDamaged(
        pBytes, size,
        [xTransFile](const CTiffView& tiff, uint64_t entries, uint16_t entryCount) {
            return PatternUnreadable(tiff, entries, entryCount, xTransFile);
        },
        CutDirectory::ReadItsEntries);
}

// The rendered image into the block: 8-bit RGB, or grey (a monochrome camera) as RGB.
int CopyImage(const libraw_processed_image_t& image, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 || (image.colors != 3 && image.colors != 1))
        return READ_ERR_RAW;
    uint32_t imageWidth = image.width;
    uint32_t imageHeight = image.height;
    uint64_t sourceRowBytes = uint64_t{imageWidth} * image.colors;
    if (sourceRowBytes * imageHeight > image.data_size)
        return READ_ERR_RAW;
    if (!block.Allocate(imageWidth, imageHeight))
        return READ_ERR_MEMORY;
    *width = imageWidth;
    *height = imageHeight;
    for (uint32_t y = 0; y < imageHeight; ++y)
    {
        const uint8_t* pSource = image.data + static_cast<size_t>(sourceRowBytes * y);
        uint8_t* pRow = block.Row(y);
        if (image.colors == 3)
        {
            std::copy(pSource, pSource + sourceRowBytes, pRow);
            continue;
        }
        for (uint32_t x = 0; x < imageWidth; ++x)
            pRow[x * 3] = pRow[x * 3 + 1] = pRow[x * 3 + 2] = pSource[x];
    }
    return READ_OK;
}

// While one lives, LibRaw's OpenMP loops on this thread run on this thread alone. Otherwise
// each would start a team of one thread per processor (the calling thread's OpenMP setting,
// which is the process's default), and libgomp ends the process when one of them cannot start.
// The setting is the calling thread's own and is put back afterwards; the Windows LibRaw is
// built without OpenMP.
class COneOpenMpThread
{
public:
#if VORLUND_RAW_OPENMP
    COneOpenMpThread() : m_nSaved(omp_get_max_threads())
    {
        omp_set_num_threads(1);
    }
    ~COneOpenMpThread()
    {
        omp_set_num_threads(m_nSaved);
    }

private:
    int m_nSaved;
#else
    COneOpenMpThread()
    {
    }
#endif
};

// Decodes the file on the stream into block; the read's code.
int DecodeStream(RawSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    CHeapBuffer bytes;
    size_t size = 0;
    int code = ReadStreamBytes(source.pFile, &bytes, &size);
    if (code != READ_OK)
        return code;
    if (PatternDamaged(bytes.Get(), size))
        return READ_ERR_RAW;
    // LibRaw's own memory-error handler writes to the console; none is wanted.
    CRawData raw(libraw_init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
    if (!raw)
        return READ_ERR_MEMORY;
    COneOpenMpThread oneThread; // LibRaw is loaded now (natively it is loaded on demand)
    unsigned dataErrors = 0;
    libraw_set_dataerror_handler(raw.Get(), CountDataError, &dataErrors);
    raw.Get()->params.half_size = 1;
    code = CodeOf(libraw_open_buffer(raw.Get(), bytes.Get(), size));
    if (code != READ_OK)
        return code;
    code = CodeOf(libraw_unpack(raw.Get()));
    if (code != READ_OK)
        return code;
    code = CodeOf(libraw_dcraw_process(raw.Get()));
    if (code != READ_OK)
        return code;
    int result = LIBRAW_SUCCESS;
    CProcessedImage image(libraw_dcraw_make_mem_image(raw.Get(), &result));
    if (!image)
        return result == LIBRAW_SUCCESS ? READ_ERR_MEMORY : CodeOf(result);
    code = CopyImage(*image.Get(), width, height, block);
    if (code != READ_OK || !source.bStrict)
        return code;
    return dataErrors > 0 || PiecesDamaged(bytes.Get(), size) ? READ_ERR_INCOMPLETE : READ_OK;
}
} // namespace

HGLOBAL CRawDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CRawDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, RawSource{pFile, m_bStrict}, width, height);
}
