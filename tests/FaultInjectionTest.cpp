// SPDX-License-Identifier: GPL-3.0-or-later
// Fault injection through the native platform layer: every global-memory allocation, lock and
// heap allocation of each decoder's read and of a batch run fails in turn. Each failure must give
// the memory code (or the batch's documented outcome) and leave no block, lock or work memory
// behind. The image libraries' own mallocs (libjpeg, libpng, libtiff) do not pass through the
// platform layer and are not failed here.
#include "tests/BatchRun.h"
#include "kit/BmpBuilder.h"
#include "kit/CodecImages.h"
#include "kit/DngBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "common/PathList.h"
#include "validation/decoders/BmpDecoder.h"
#include "validation/decoders/GifDecoder.h"
#include "validation/decoders/HeifDecoder.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/JxlDecoder.h"
#include "validation/decoders/PcxDecoder.h"
#include "validation/decoders/PngDecoder.h"
#include "validation/decoders/RawDecoder.h"
#include "validation/decoders/TiffDecoder.h"
#include "validation/decoders/WebpDecoder.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
// Small good files of each format, built so that every kind of memory the decoder takes is
// taken: the BMP has a colour table, the GIF a local table, the PCX its two work buffers.
Bytes GoodBmp()
{
    return BmpBuilder()
        .Bits(8)
        .Size(3, 2)
        .Pixels([](int32_t x, int32_t y) { return static_cast<uint32_t>(x + 3 * y); })
        .Build();
}

Bytes GoodGif()
{
    return GifBuilder().Image(3, 2).LocalTable(GifPalette(4, 9)).Indexes({0, 1, 2, 3, 2, 1}).Build();
}

Bytes GoodPcx()
{
    return PcxBuilder()
        .Layout(8, 1)
        .Size(3, 2)
        .EndPalette(true)
        .Pixels([](uint32_t x, uint32_t y) { return x + 7 * y; })
        .Build();
}

Bytes GoodJpeg()
{
    return WriteJpeg(JpegKind::Baseline, 16, 8, [](uint32_t x, uint32_t y) {
        return Rgb{static_cast<uint8_t>(16 * x), static_cast<uint8_t>(30 * y), 90};
    });
}

PngImage SmallPng()
{
    PngImage image;
    image.sample = [](uint32_t x, uint32_t y, int channel) {
        return (x * 50 + y * 20 + static_cast<uint32_t>(channel) * 70) & 0xFF;
    };
    return image;
}

Bytes GoodPng()
{
    return WritePng(SmallPng());
}

Bytes GoodTiff()
{
    TiffPage page;
    page.value = [](uint32_t x, uint32_t y, int sample) {
        return (x * 40 + y * 25 + static_cast<uint32_t>(sample) * 60) & 0xFFu;
    };
    return WriteTiff({page});
}

constexpr long kMaxOperations = 100; // far more than any run below takes
} // namespace

namespace
{
HeifImage Av1Image()
{
    HeifImage image;
    image.codec = HeifCodec::Av1;
    return image;
}
} // namespace

TEST(FaultInjection, EachFailedMemoryOperationOfADecoderGivesTheMemoryCode)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        DecodeResult (*read)(const std::string&, long, bool*);
        long operations; // memory operations of a good read, all of which must be reached
    };
    const Case cases[] = {
        {"BMP: colour table, block, lock", GoodBmp(), DecodeFileFailing<CBmpDecoder>, 3},
        {"GIF: block, lock", GoodGif(), DecodeFileFailing<CGifDecoder>, 2},
        {"PCX: line buffer, scan-line buffer, block, lock", GoodPcx(), DecodeFileFailing<CPcxDecoder>, 4},
        {"JPEG: block, lock", GoodJpeg(), DecodeFileFailing<CJpegDecoder>, 2},
        {"PNG: block, lock, row pointers", GoodPng(), DecodeFileFailing<CPngDecoder>, 3},
        {"TIFF: block, lock, band raster", GoodTiff(), DecodeFileFailing<CTiffDecoder>, 3},
        {"WebP: file, block, lock", WriteWebp(WebpKind::Lossy, 8, 6, TestPicture()), DecodeFileFailing<CWebpDecoder>,
         3},
        {"animated WebP: file, block, lock", WriteAnimatedWebp(8, 6, 2, true), DecodeFileFailing<CWebpDecoder>, 3},
        {"HEIF: file, block, lock", WriteHeif(HeifImage{}, TestPicture()), DecodeFileFailing<CHeifDecoder>, 3},
        {"AVIF: file, block, lock", WriteHeif(Av1Image(), TestPicture()), DecodeFileFailing<CAvifDecoder>, 3},
        {"JPEG XL: file, block, lock", WriteJxl(JxlKind::Lossless, 8, 6), DecodeFileFailing<CJxlDecoder>, 3},
        // LibRaw's own memory is its own: only the file's bytes and the block are ours.
        {"RAW: file bytes, block, lock", DngBuilder().Size(32, 24).Build(), DecodeFileFailing<CRawDecoder>, 3},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Write("image", c.bytes);
        bool fired = false;
        DecodeResult good = c.read(path, 0, &fired);
        ASSERT_EQ(good.nError, READ_OK);
        for (long nth = 1;; ++nth)
        {
            SCOPED_TRACE("failing memory operation " + std::to_string(nth));
            ASSERT_LE(nth, kMaxOperations);
            DecodeResult result = c.read(path, nth, &fired);
            if (!fired)
            {
                EXPECT_EQ(result.nError, READ_OK);
                EXPECT_EQ(result.pixels, good.pixels);
                EXPECT_EQ(nth - 1, c.operations) << "memory operations of the read";
                break;
            }
            EXPECT_EQ(result.nError, READ_ERR_MEMORY);
        }
    }
}

TEST(FaultInjection, BatchRunEndsAsDocumentedWhicheverMemoryOperationFails)
{
    CTempFolder folder;
    Bytes bmp = GoodBmp();
    Bytes pcx = GoodPcx();
    Bytes jpeg = GoodJpeg();
    Bytes png = GoodPng();
    struct Entry
    {
        std::string name;
        Bytes bytes; // empty: the file is not written
        bool valid;
    };
    // Good and bad files of every format; the bad ones fail at different stages, some of them
    // after their block or work memory was taken.
    const Entry entries[] = {
        {"good.bmp", bmp, true},
        {"rows-cut.bmp", Truncate(bmp, bmp.size() - 3), false},
        {"good.gif", GoodGif(), true},
        {"version.gif", GifBuilder().Version("88a").Build(), false},
        {"good.pcx", pcx, true},
        {"line-cut.pcx", Truncate(pcx, kPcxHeaderBytes + 2), false},
        {"notes.txt", {'h', 'i'}, true},
        {"good.jpg", jpeg, true},
        {"no-scan.jpg", Truncate(jpeg, JpegSegmentOffset(jpeg, 0xDA)), false},
        {"good.png", png, true},
        {"data-cut.png", Truncate(png, FindPngChunk(png, "IDAT").DataOffset() + 5), false},
        {"good.tif", GoodTiff(), true},
        {"text.tif", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'}, false},
        {"missing.bmp", {}, false},
    };
    std::vector<std::string> paths;
    std::vector<std::string> baseline; // the invalid files when no operation fails
    for (const Entry& e : entries)
    {
        paths.push_back(e.bytes.empty() ? folder.File(e.name) : folder.Write(e.name, e.bytes));
        if (!e.valid)
            baseline.push_back(paths.back());
    }
    CGlobalBlock list(CreatePathList(paths));
    ASSERT_NE(list.Get(), nullptr);
    const int total = static_cast<int>(paths.size());

    std::vector<long> outputFailures; // operations whose failure left the output undelivered
    long nth = 1;
    for (;; ++nth)
    {
        SCOPED_TRACE("failing memory operation " + std::to_string(nth));
        ASSERT_LE(nth, kMaxOperations);
        long globalBefore = CPlatformProbe::LiveGlobalBlocks();
        long heapBefore = CPlatformProbe::LiveHeapBlocks();
        bool fired = false;
        {
            CReadsInProcess inProcess; // where the failing operation reaches the reads
            BatchRun run(list.Get());
            CPlatformProbe::FailMemoryOperation(nth);
            KelvashProcessFiles(&run.record);
            fired = CPlatformProbe::InjectedFailureFired();
            CPlatformProbe::FailMemoryOperation(0);

            // Whatever failed: the run finishes, and the input is left unlocked and unchanged.
            EXPECT_EQ(run.nDone, 1);
            EXPECT_EQ(LockCount(list.Get()), 0u);
            EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), globalBefore + (run.hInvalid != nullptr ? 1 : 0));
            EXPECT_EQ(CPlatformProbe::LiveHeapBlocks(), heapBefore);
            if (!fired)
            {
                EXPECT_EQ(run.nResult, 1);
                EXPECT_EQ(run.Invalid(), baseline);
                break;
            }
            if (nth == 1)
            {
                // The input's lock: nothing is tested, nothing delivered.
                EXPECT_EQ(run.hInvalid, nullptr);
                EXPECT_EQ(run.nResult, 0);
                EXPECT_EQ(run.record.nTotal, 0);
                EXPECT_EQ(run.record.nCurrent, 0);
                continue;
            }
            // Any later failure lets the run test every file.
            EXPECT_EQ(run.record.nTotal, total);
            EXPECT_EQ(run.record.nCurrent, total);
            if (run.hInvalid == nullptr)
            {
                EXPECT_EQ(run.nResult, 0) << "output block not built";
                outputFailures.push_back(nth);
                continue;
            }
            EXPECT_EQ(run.nResult, 1);
            // A read refused memory is read again alone, and the run goes on: a good file never
            // becomes invalid for a shortage, a bad one stays invalid.
            EXPECT_EQ(run.Invalid(), baseline);
        }
    }
    // The output block's allocation and its lock are the run's last two operations.
    EXPECT_EQ(outputFailures, (std::vector<long>{nth - 2, nth - 1}));
}
