// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile inputs for every decoder and the batch: header dimensions at their extremes, tiny files
// that announce gigantic images (read in a child process whose peak memory is measured), files
// cut at every byte, and paths longer than the batch record's progress field.
#include "kit/BmpBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "common/PathList.h"
#include "tests/TestSupport.h"
#include "validation/decoders/BmpDecoder.h"
#include "validation/decoders/GifDecoder.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/PcxDecoder.h"
#include "validation/decoders/PngDecoder.h"
#include "validation/decoders/RawDecoder.h"
#include "validation/decoders/TiffDecoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

namespace
{
// ---- Reading in a child process -----------------------------------------------------------

// Kibibytes of a "Vm...:" line of /proc/self/status, or -1.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line))
    {
        if (line.compare(0, length, field) == 0)
            return std::stol(line.substr(length));
    }
    return -1;
}

struct IsolatedRead
{
    int nError = -1;
    // A block came back exactly on READ_OK, unlocked, of width x height x 3 bytes, and nothing
    // of the read stayed allocated once it was released.
    bool bContractHeld = false;
    long nPeakGrowthKiB = -1; // how far the resident set grew above where it was before the read
};

// Runs one decoder's read on the file in a forked child, so that the peak of its resident set
// belongs to that read alone; with a limit, larger memory requests fail there. The block is
// released without being touched.
template <class TDecoder> IsolatedRead ReadIsolated(const std::string& path, size_t limitBytes)
{
    IsolatedRead outcome;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
    {
        ADD_FAILURE() << "no pipe";
        return outcome;
    }
    pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        CPlatformProbe::LimitAllocationSize(limitBytes);
        IsolatedRead report;
        CReadContract contract;
        // Resets the peak to the current resident set (Linux 4.0 on); where that is refused the
        // child's peak still starts at its resident set after the fork.
        std::ofstream("/proc/self/clear_refs") << "5";
        long start = StatusKiB("VmRSS:");
        TDecoder decoder;
        uint32_t width = 0;
        uint32_t height = 0;
        HGLOBAL hImage = decoder.Read(path.c_str(), &width, &height);
        // Measured before the block is released: freeing is not the read's doing.
        report.nPeakGrowthKiB = StatusKiB("VmHWM:") - start;
        report.nError = decoder.m_nError;
        report.bContractHeld = contract.Finish(report.nError, hImage, width, height) == nullptr;
        ssize_t written = write(pipeEnds[1], &report, sizeof report);
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (child < 0)
    {
        close(pipeEnds[0]);
        ADD_FAILURE() << "no child process";
        return outcome;
    }
    ssize_t got = read(pipeEnds[0], &outcome, sizeof outcome);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(got == static_cast<ssize_t>(sizeof outcome) && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended without its report (status " << status << ")";
    return outcome;
}

using IsolatedReader = IsolatedRead (*)(const std::string&, size_t);

// The sanitizer's shadow memory (a byte for every eight allocated, written when a block is
// allocated) grows the resident set with what is allocated rather than with what the read
// touches, so the peak is only bounded in builds without it.
constexpr bool kPeakIsMeasurable = !kAddressSanitizer;

// How far a read's resident set may grow: far below the gigabytes the hostile headers announce.
constexpr long kPeakLimitKiB = 64 * 1024;

// The code, the reader contract, and the peak where it can be measured.
void ExpectOutcome(const IsolatedRead& outcome, int code)
{
    EXPECT_EQ(outcome.nError, code);
    EXPECT_TRUE(outcome.bContractHeld);
    if (kPeakIsMeasurable)
    {
        EXPECT_LT(outcome.nPeakGrowthKiB, kPeakLimitKiB) << "resident set growth of the read, KiB";
    }
}

// ---- Small good files and their size fields -----------------------------------------------

// 2 x 2, 24 bits, 16 bytes of pixels.
Bytes SmallBmp()
{
    return BmpBuilder()
        .Size(2, 2)
        .Pixels([](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 * (x + 1) + y); })
        .Build();
}

Bytes BmpSized(int32_t width, int32_t height)
{
    Bytes bytes = SmallBmp();
    PutLE32(bytes, kBmpOffWidth, static_cast<uint32_t>(width));
    PutLE32(bytes, kBmpOffHeight, static_cast<uint32_t>(height));
    return bytes;
}

Bytes BmpWithTable(uint32_t clrUsed)
{
    Bytes bytes = BmpBuilder().Bits(8).Size(1, 1).ClrUsed(1).Build();
    PutLE32(bytes, kBmpOffClrUsed, clrUsed);
    return bytes;
}

GifBuilder SmallGifBuilder()
{
    return GifBuilder().Image(2, 2).Indexes({0, 1, 2, 3});
}

Bytes GifSized(uint16_t width, uint16_t height)
{
    GifBuilder builder = SmallGifBuilder();
    Bytes bytes = builder.Build();
    size_t descriptor = builder.DescriptorOffset() + 1; // after the ','
    PutLE16(bytes, descriptor + 4, width);
    PutLE16(bytes, descriptor + 6, height);
    return bytes;
}

Bytes GifScreenSized(uint16_t width, uint16_t height)
{
    Bytes bytes = SmallGifBuilder().Build();
    PutLE16(bytes, 6, width);
    PutLE16(bytes, 8, height);
    return bytes;
}

PcxBuilder SmallPcxBuilder()
{
    return PcxBuilder().Layout(8, 1).Size(2, 2).Pixels([](uint32_t x, uint32_t y) { return 3 * x + 5 * y; });
}

// The window as stored, over the scan lines of the 2 x 2 image (2 bytes per line).
Bytes PcxWindow(uint16_t xMin, uint16_t yMin, uint16_t xMax, uint16_t yMax)
{
    Bytes bytes = SmallPcxBuilder().Build();
    PutLE16(bytes, kPcxOffXMin, xMin);
    PutLE16(bytes, kPcxOffYMin, yMin);
    PutLE16(bytes, kPcxOffXMax, xMax);
    PutLE16(bytes, kPcxOffYMax, yMax);
    return bytes;
}

Bytes PcxLayout(uint8_t bits, uint8_t planes, uint16_t bytesPerLine)
{
    Bytes bytes = SmallPcxBuilder().Build();
    bytes[kPcxOffBitsPerPixel] = bits;
    bytes[kPcxOffPlanes] = planes;
    PutLE16(bytes, kPcxOffBytesPerLine, bytesPerLine);
    return bytes;
}

// 24 x 16 baseline.
Bytes SmallJpeg()
{
    return WriteJpeg(JpegKind::Baseline, 24, 16, [](uint32_t x, uint32_t y) {
        return Rgb{static_cast<uint8_t>(10 * x), static_cast<uint8_t>(15 * y), 100};
    });
}

Bytes JpegSized(uint16_t width, uint16_t height)
{
    Bytes bytes = SmallJpeg();
    size_t sof = JpegSegmentOffset(bytes, 0xC0);
    EXPECT_NE(sof, std::string::npos);
    // Marker, length, precision, then height and width, big-endian.
    bytes.at(sof + 5) = static_cast<uint8_t>(height >> 8);
    bytes.at(sof + 6) = static_cast<uint8_t>(height);
    bytes.at(sof + 7) = static_cast<uint8_t>(width >> 8);
    bytes.at(sof + 8) = static_cast<uint8_t>(width);
    return bytes;
}

PngImage SmallPngImage()
{
    PngImage image; // 4 x 3 RGB
    image.sample = [](uint32_t x, uint32_t y, int channel) {
        return (x * 60 + y * 30 + static_cast<uint32_t>(channel) * 80) & 0xFF;
    };
    return image;
}

Bytes PngSized(uint32_t width, uint32_t height)
{
    Bytes bytes = WritePng(SmallPngImage());
    PngChunk ihdr = FindPngChunk(bytes, "IHDR");
    for (size_t i = 0; i < 4; ++i)
    {
        bytes.at(ihdr.DataOffset() + i) = static_cast<uint8_t>(width >> (24 - 8 * i));
        bytes.at(ihdr.DataOffset() + 4 + i) = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    FixPngCrc(bytes, ihdr);
    return bytes;
}

TiffPage SmallTiffPage()
{
    TiffPage page; // 4 x 3 RGB, one row per strip
    page.value = [](uint32_t x, uint32_t y, int sample) {
        return (x * 40 + y * 25 + static_cast<uint32_t>(sample) * 60) & 0xFFu;
    };
    return page;
}

Bytes TiffSized(uint32_t width, uint32_t height)
{
    Bytes bytes = WriteTiff({SmallTiffPage()});
    uint32_t ifd = TiffFirstIfd(bytes);
    const std::pair<uint16_t, uint32_t> fields[] = {{TIFFTAG_IMAGEWIDTH, width}, {TIFFTAG_IMAGELENGTH, height}};
    for (const auto& [tag, value] : fields)
    {
        size_t entry = TiffEntryOffset(bytes, ifd, tag);
        EXPECT_NE(entry, std::string::npos);
        PutLE16(bytes, entry + 2, TIFF_LONG); // libtiff writes small sizes as SHORT
        PutLE32(bytes, entry + 8, value);
    }
    return bytes;
}

constexpr uint32_t k2p15 = 1u << 15;
constexpr uint32_t k2p16m1 = 0xFFFF;
constexpr uint32_t k2p31m1 = 0x7FFFFFFF;
} // namespace

// Every header size field at its extremes, each read in a child process: the code its rules
// give, the reader contract, and a resident set that grows by no more than 64 MiB even where
// the header announces gigabytes (blocks that fit are allocated but never touched, since the
// data they would be filled from is not in the file). Sizes whose block fits and whose rules
// then decode every row all the same (a JPEG cut short, a TIFF without its strips) are read in
// the next test, under a 32-bit process's address space.
TEST(HostileInput, SizeFieldsAtTheirExtremes)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        IsolatedReader read;
        int code;
    };
    const IsolatedReader bmp = ReadIsolated<CBmpDecoder>;
    const IsolatedReader gif = ReadIsolated<CGifDecoder>;
    const IsolatedReader pcx = ReadIsolated<CPcxDecoder>;
    const IsolatedReader jpeg = ReadIsolated<CJpegDecoder>;
    const IsolatedReader png = ReadIsolated<CPngDecoder>;
    const IsolatedReader tiff = ReadIsolated<CTiffDecoder>;
    const Case cases[] = {
        // BMP: signed 32-bit width and height; a negative width is refused, a negative height
        // stores the rows top first; only a size up to a signed 32-bit block is allocated, and
        // rows not in the file fail the read.
        {"BMP 0 x 2", BmpSized(0, 2), bmp, READ_ERR_MEMORY},
        {"BMP 2 x 0", BmpSized(2, 0), bmp, READ_ERR_MEMORY},
        {"BMP 1 x 1", BmpSized(1, 1), bmp, READ_OK},
        {"BMP 2^15 x 2", BmpSized(32768, 2), bmp, READ_ERR_READ},
        {"BMP 2 x 2^15", BmpSized(2, 32768), bmp, READ_ERR_READ},
        {"BMP 2^15 x 2^14: a 1.5 GiB block", BmpSized(32768, 16384), bmp, READ_ERR_READ},
        {"BMP 2^15 x 2^15: 3 GiB fit in 32 bits, not in a signed size", BmpSized(32768, 32768), bmp, READ_ERR_MEMORY},
        {"BMP 2^16-1 x 2^16-1", BmpSized(65535, 65535), bmp, READ_ERR_MEMORY},
        {"BMP 2^31-1 x 1", BmpSized(INT32_MAX, 1), bmp, READ_ERR_MEMORY},
        {"BMP 1 x 2^31-1", BmpSized(1, INT32_MAX), bmp, READ_ERR_MEMORY},
        {"BMP -1 x 2", BmpSized(-1, 2), bmp, READ_ERR_BMP_FORMAT},
        {"BMP 2 x -2 (top-down)", BmpSized(2, -2), bmp, READ_OK},
        {"BMP 2 x -2^31: top-down, 2^31 rows", BmpSized(2, INT32_MIN), bmp, READ_ERR_MEMORY},
        {"BMP -2^31 x 1", BmpSized(INT32_MIN, 1), bmp, READ_ERR_BMP_FORMAT},
        {"BMP -2 x -2", BmpSized(-2, -2), bmp, READ_ERR_BMP_FORMAT},
        {"BMP -2^31 x -2^31", BmpSized(INT32_MIN, INT32_MIN), bmp, READ_ERR_BMP_FORMAT},
        {"BMP colour table of 2^30-1 entries: 4 GiB, more than a 32-bit process has", BmpWithTable(0x3FFFFFFF), bmp,
         READ_ERR_MEMORY},
        {"BMP colour table of 2^32-1 entries", BmpWithTable(0xFFFFFFFF), bmp, READ_ERR_MEMORY},

        // GIF: unsigned 16-bit image size; the image data ends early, which never fails.
        {"GIF 0 x 2", GifSized(0, 2), gif, READ_ERR_MEMORY},
        {"GIF 2 x 0", GifSized(2, 0), gif, READ_ERR_MEMORY},
        {"GIF 1 x 1", GifSized(1, 1), gif, READ_OK},
        {"GIF 2^15 x 1", GifSized(k2p15, 1), gif, READ_OK},
        {"GIF 1 x 2^16-1", GifSized(1, k2p16m1), gif, READ_OK},
        {"GIF 2^15 x 2^15: a 3 GiB block", GifSized(k2p15, k2p15), gif, READ_ERR_MEMORY},
        {"GIF 2^16-1 x 2^16-1", GifSized(k2p16m1, k2p16m1), gif, READ_ERR_MEMORY},
        {"GIF screen 2^16-1 x 2^16-1 is not used", GifScreenSized(k2p16m1, k2p16m1), gif, READ_OK},

        // PCX: width and height from the window in 16-bit arithmetic; scan lines not in the
        // file fail the read.
        {"PCX width 0", PcxWindow(5, 0, 4, 1), pcx, READ_ERR_MEMORY},
        {"PCX height 0", PcxWindow(0, 5, 1, 4), pcx, READ_ERR_MEMORY},
        {"PCX 1 x 1", PcxWindow(0, 0, 0, 0), pcx, READ_OK},
        {"PCX 2^15 x 2", PcxWindow(0, 0, k2p15 - 1, 1), pcx, READ_OK},
        {"PCX 2 x 2^15", PcxWindow(0, 0, 1, k2p15 - 1), pcx, READ_ERR_PCX},
        {"PCX 2^15 x 2^15: a 3 GiB block", PcxWindow(0, 0, k2p15 - 1, k2p15 - 1), pcx, READ_ERR_MEMORY},
        {"PCX 2^16-1 x 2^16-1", PcxWindow(0, 0, 0xFFFE, 0xFFFE), pcx, READ_ERR_MEMORY},
        {"PCX both windows inverted: 2^16-4 x 2^16-4", PcxWindow(10, 10, 5, 5), pcx, READ_ERR_MEMORY},
        {"PCX window at the top of the range", PcxWindow(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), pcx, READ_OK},
        {"PCX 255 planes of 2^16-1 bytes: a 16 MiB scan line", PcxLayout(8, 255, 0xFFFF), pcx, READ_ERR_PCX},
        {"PCX 0 bytes per line", PcxLayout(8, 1, 0), pcx, READ_OK},

        // JPEG: unsigned 16-bit sizes, at most 65500 for libjpeg.
        {"JPEG 0 x 16", JpegSized(0, 16), jpeg, READ_ERR_JPEG},
        {"JPEG 24 x 0", JpegSized(24, 0), jpeg, READ_ERR_JPEG},
        {"JPEG 1 x 1", JpegSized(1, 1), jpeg, READ_OK},
        {"JPEG 2^15 x 16", JpegSized(k2p15, 16), jpeg, READ_OK},
        {"JPEG 24 x 2^15", JpegSized(24, k2p15), jpeg, READ_OK},
        {"JPEG 65500 x 65500: size beyond 32 bits", JpegSized(65500, 65500), jpeg, READ_ERR_MEMORY},
        {"JPEG 2^16-1 x 1: beyond libjpeg's limit", JpegSized(k2p16m1, 1), jpeg, READ_ERR_JPEG},

        // PNG: unsigned 32-bit sizes of at most 2^31-1, libpng's own limit 1,000,000.
        {"PNG 0 x 3", PngSized(0, 3), png, READ_ERR_PNG},
        {"PNG 4 x 0", PngSized(4, 0), png, READ_ERR_PNG},
        {"PNG 1 x 1: the rest of the data is only warned about", PngSized(1, 1), png, READ_OK},
        {"PNG 2^15 x 3", PngSized(k2p15, 3), png, READ_ERR_PNG},
        {"PNG 2^15 x 2^15: a 3 GiB block", PngSized(k2p15, k2p15), png, READ_ERR_MEMORY},
        {"PNG 2^16-1 x 2^16-1: size beyond 32 bits", PngSized(k2p16m1, k2p16m1), png, READ_ERR_MEMORY},
        {"PNG 2^31-1 x 1", PngSized(k2p31m1, 1), png, READ_ERR_PNG},
        {"PNG 2^31 x 1 (negative as signed)", PngSized(0x80000000u, 1), png, READ_ERR_PNG},
        {"PNG 1 x 2^32-1", PngSized(1, 0xFFFFFFFFu), png, READ_ERR_PNG},

        // TIFF: unsigned 32-bit sizes; the raster needs 4 bytes a pixel.
        {"TIFF 0 x 3", TiffSized(0, 3), tiff, READ_ERR_OPEN},
        {"TIFF 4 x 0", TiffSized(4, 0), tiff, READ_ERR_OPEN},
        {"TIFF 1 x 1", TiffSized(1, 1), tiff, READ_OK},
        {"TIFF 2^15 x 3: short strips are passed over", TiffSized(k2p15, 3), tiff, READ_OK},
        {"TIFF 4 x 2^15", TiffSized(4, k2p15), tiff, READ_OK},
        {"TIFF 2^15 x 2^15: raster beyond 32 bits", TiffSized(k2p15, k2p15), tiff, READ_ERR_MEMORY},
        {"TIFF 2^16-1 x 2^16-1", TiffSized(k2p16m1, k2p16m1), tiff, READ_ERR_MEMORY},
        {"TIFF 2^31-1 x 1: a scan line no 32-bit libtiff opens", TiffSized(k2p31m1, 1), tiff, READ_ERR_OPEN},
        // One row a strip: libtiff opens no file that needs more than a million strips.
        {"TIFF 1 x 2^32-1", TiffSized(1, 0xFFFFFFFFu), tiff, READ_ERR_OPEN},
        {"TIFF 2^31-1 x 2^31-1", TiffSized(k2p31m1, k2p31m1), tiff, READ_ERR_OPEN},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectOutcome(c.read(folder.Write("image", c.bytes), 0), c.code);
    }
}

// Where the rules let a gigantic image decode (a JPEG cut short, a TIFF whose strips are
// missing) every row of it would be written. A 32-bit Windows process cannot have such a block
// or raster, and the native platform refuses the same requests: the read must fail with the
// memory code before any pixel work begins, in a few bytes of memory.
TEST(HostileInput, ImagesTooLargeForA32BitProcessFailBeforeAnyPixelWork)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        IsolatedReader read;
    };
    const Case cases[] = {
        {"GIF 2^15 x 2^15", GifSized(k2p15, k2p15), ReadIsolated<CGifDecoder>},
        {"PCX 2^15 x 2^15", PcxWindow(0, 0, k2p15 - 1, k2p15 - 1), ReadIsolated<CPcxDecoder>},
        {"JPEG 2^15 x 2^15 cut short", JpegSized(k2p15, k2p15), ReadIsolated<CJpegDecoder>},
        {"PNG 2^15 x 2^15", PngSized(k2p15, k2p15), ReadIsolated<CPngDecoder>},
        {"TIFF 2^15-1 x 2^15-1 without its strips: a 4 GiB raster", TiffSized(k2p15 - 1, k2p15 - 1),
         ReadIsolated<CTiffDecoder>},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectOutcome(c.read(folder.Write("image", c.bytes), 0), READ_ERR_MEMORY);
    }
}

namespace
{
// A file cut at byte n, for every n below its size.
struct CutFile
{
    const char* name;
    Bytes good;
    DecodeResult (*decode)(const std::string&);
    std::function<int(size_t n)> rule; // the code the rules give for the cut at n
};
} // namespace

// Every prefix of a small good file of each format gives the code that the rules give for the
// structure the cut falls in; DecodeFile checks the reader contract (block exactly on READ_OK,
// unlocked, nothing left behind) on every read.
TEST(HostileInput, FilesCutAtEveryByte)
{
    Bytes bmp = BmpBuilder()
                    .Bits(4)
                    .Size(3, 2)
                    .Pixels([](int32_t x, int32_t y) { return static_cast<uint32_t>(x + 5 * y); })
                    .Build();

    GifBuilder gifBuilder = GifBuilder()
                                .Extension(0xFE, {{'c', 'u', 't'}})
                                .Block({0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x02, 0x00}) // graphic control
                                .LocalTable(GifPalette(4, 50))
                                .Image(3, 2)
                                .Indexes({0, 1, 2, 3, 2, 1})
                                .SubBlockSize(2);
    Bytes gif = gifBuilder.Build();
    size_t gifScreenEnd = 6 + 7 + 4 * 3;                          // header, screen, global table
    size_t gifDescriptorEnd = gifBuilder.DescriptorOffset() + 10; // ',' and 9 bytes
    size_t gifMinCodeSize = gifBuilder.MinCodeSizeOffset();

    Bytes pcx = PcxBuilder()
                    .Layout(8, 1)
                    .Size(3, 2)
                    .EndPalette(true)
                    .Pixels([](uint32_t x, uint32_t y) { return 0xC0 + x + 7 * y; })
                    .Build();
    size_t pcxDataEnd = pcx.size() - kPcxEndPaletteBytes;

    Bytes jpeg = SmallJpeg();
    size_t sos = JpegSegmentOffset(jpeg, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    // The scan header up to its component selectors: marker, length, count, two bytes each.
    size_t scanComponentsEnd = sos + 5 + 2 * size_t{jpeg[sos + 4]};

    Bytes png = WritePng(SmallPngImage());
    Bytes tiff = WriteTiff({SmallTiffPage()});
    ASSERT_GT(TiffFirstIfd(tiff), TiffStrips(tiff, TiffFirstIfd(tiff)).back().offset);

    const CutFile cases[] = {
        // Every structure is required up to the last row's padding.
        {"BMP, 4 bits", bmp, DecodeFile<CBmpDecoder>, [](size_t) { return READ_ERR_READ; }},
        // Structure up to the minimum code size is required; the image data never is.
        {"GIF with extensions and a local table", gif, DecodeFile<CGifDecoder>,
         [&](size_t n) {
             if (n < gifScreenEnd)
                 return READ_ERR_GIF_FORMAT;
             if (n < gifDescriptorEnd)
                 return READ_ERR_READ;
             if (n < gifMinCodeSize)
                 return READ_ERR_GIF_FORMAT; // the local table is short
             return n == gifMinCodeSize ? READ_ERR_READ : READ_OK;
         }},
        // Every scan line is required; the end palette is not.
        {"PCX, 256 colours", pcx, DecodeFile<CPcxDecoder>,
         [&](size_t n) { return n < pcxDataEnd ? READ_ERR_PCX : READ_OK; }},
        // Fatal until the first scan's header has its components. After that libjpeg's fake
        // end marker only supplies spectral selection and approximation bytes, which it merely
        // warns about for a sequential file, or the scan's data is cut, which it warns about too.
        {"JPEG, baseline", jpeg, DecodeFile<CJpegDecoder>,
         [&](size_t n) { return n < scanComponentsEnd ? READ_ERR_JPEG : READ_OK; }},
        // Every chunk up to and including IEND is read.
        {"PNG", png, DecodeFile<CPngDecoder>, [](size_t) { return READ_ERR_PNG; }},
        // libtiff writes the directory and its values after the strips, so every cut takes
        // some of them, and libtiff opens no file whose first directory is not whole.
        {"TIFF", tiff, DecodeFile<CTiffDecoder>, [](size_t) { return READ_ERR_OPEN; }},
    };
    CTempFolder folder;
    for (const CutFile& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.decode(folder.Write("good", c.good)).nError, READ_OK);
        for (size_t n = 0; n < c.good.size(); ++n)
        {
            SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(c.good.size()));
            int code = c.decode(folder.Write("cut", Truncate(c.good, n))).nError;
            int want = c.rule(n);
            if (code != want)
            {
                ADD_FAILURE() << "have code " << code << ", want " << want;
                break; // one cut is enough to show
            }
        }
    }
}

namespace
{
// A batch record filled with 0xCC before its fields are set, so that a write past the end of
// szCurrentFile's text shows.
struct CanaryRun
{
    KelvashBatchRecord record;
    HGLOBAL hInvalid = nullptr;
    int nResult = 1;
    int nDone = 0;
    int nCancel = 0;

    explicit CanaryRun(HGLOBAL hList)
    {
        std::memset(&record, 0xCC, sizeof record);
        record.hFileList = hList;
        record.phInvalidList = &hInvalid;
        record.bToRecycleBin = FALSE;
        record.pszDestFolder = nullptr;
        record.hwndOwner = nullptr;
        record.pbResult = &nResult;
        record.pbDone = &nDone;
        record.nCurrent = 0;
        record.nTotal = 0;
        record.pbCancel = &nCancel;
    }
    CanaryRun(const CanaryRun&) = delete;
    CanaryRun& operator=(const CanaryRun&) = delete;
    ~CanaryRun()
    {
        if (hInvalid != nullptr)
            CGlobalBlock::Release(hInvalid);
    }
};

// A path of exactly `length` characters whose file name ends in `suffix`, through folders of 100
// characters so that no single name passes the file system's limit of 255.
std::string PathOfLength(const CTempFolder& folder, size_t length, const std::string& suffix)
{
    std::string path = folder.Path();
    while (length - path.size() > 200)
    {
        path += kPathSeparatorText + std::string(100, 'd');
        MakeFolder(path);
    }
    return path + kPathSeparatorText + std::string(length - path.size() - 1 - suffix.size(), 'n') + suffix;
}
} // namespace

// Paths of 259, 260 and 300 characters through the batch: each real image file is decoded,
// szCurrentFile shows as much of the path as fits with its NUL and nothing after it is written,
// and the invalid list holds the whole path from the input.
TEST(HostileInput, LongPathsThroughTheBatch)
{
    CTempFolder folder;
    Bytes good = SmallBmp();
    for (size_t length : {259u, 260u, 300u})
    {
        SCOPED_TRACE(length);
        std::string validPath = PathOfLength(folder, length, "-valid.bmp");
        std::string invalidPath = PathOfLength(folder, length, "-invalid.bmp");
        ASSERT_EQ(validPath.size(), length);
        ASSERT_EQ(invalidPath.size(), length);
        ASSERT_TRUE(WriteBytes(validPath, good));
        ASSERT_TRUE(WriteBytes(invalidPath, Truncate(good, 20)));
        for (const std::vector<std::string>& paths :
             {std::vector<std::string>{invalidPath, validPath}, std::vector<std::string>{validPath, invalidPath}})
        {
            CGlobalBlock list(CreatePathList(paths));
            CanaryRun run(list.Get());
            KelvashProcessFiles(&run.record);
            EXPECT_EQ(run.nDone, 1);
            EXPECT_EQ(run.nResult, 1);
            EXPECT_EQ(run.record.nTotal, 2);
            EXPECT_EQ(run.record.nCurrent, 2);
            EXPECT_EQ(run.record.pbCancel, &run.nCancel) << "the field after szCurrentFile is intact";
            ASSERT_NE(run.hInvalid, nullptr);
            EXPECT_EQ(ReadPathList(run.hInvalid), std::vector<std::string>{invalidPath});

            const char* shown = run.record.szCurrentFile;
            size_t fits = std::min<size_t>(length, KELVASH_CURRENT_FILE_BYTES - 1);
            EXPECT_EQ(std::string(shown, fits), paths.back().substr(0, fits));
            EXPECT_EQ(shown[fits], '\0');
            for (size_t i = fits + 1; i < KELVASH_CURRENT_FILE_BYTES; ++i)
                EXPECT_EQ(static_cast<uint8_t>(shown[i]), 0xCC) << "byte " << i << " of szCurrentFile";
        }
    }
}

// The kept fuzz findings (tests/fixtures/hostile, README.md there) that the decoders now refuse
// in-process, read from their files: each is invalid, by default and strictly, the same every
// time. Before the decoders refused them, the first crashed the process and the second opened
// or not from one read to the next.
TEST(HostileInput, KeptFuzzFindingsThatTheDecodersRefuse)
{
    const char* refused[] = {"raw-pattern-overrun.dng", "raw-pattern-unread.dng"};
    for (const char* name : refused)
    {
        SCOPED_TRACE(name);
        std::string path = std::string(HOSTILE_FIXTURES_DIR) + "/" + name;
        ASSERT_FALSE(ReadFileBytes(path).empty()) << path;
        for (bool strict : {false, true})
            for (int time = 0; time < 2; ++time)
                EXPECT_EQ(DecodeFileInMode<CRawDecoder>(path, strict).nError, READ_ERR_RAW)
                    << (strict ? "strict" : "default");
    }
}
