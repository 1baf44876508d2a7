// SPDX-License-Identifier: GPL-3.0-or-later
// The batch benchmarks: one KelvashProcessFiles run over 10,000 small files of the six formats
// (one in ten damaged) against the same files' KelvashIsValidFile calls in a loop, and the peak
// memory of runs over 100 and 10,000 damaged files of one format, each in a process of its own
// so that no peak carries over from one measurement to the next.
#include "bench/BatchBench.h"

#include "bench/BenchImages.h"
#include "bench/ReadPeak.h"
#include "common/BatchCall.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "kit/BmpBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "include/Kelvash.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#ifndef _WIN32
#include <malloc.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

const char* const kBatchSingleName = "Batch/10000files/single";
const char* const kBatchRunName = "Batch/10000files/run";

namespace
{
struct CFormat
{
    const char* pszName;
    const char* pszExtension;
    int (*read)(const char*);
};

const CFormat kFormats[] = {
    {"JPEG", "jpg", KelvashReadJPG}, {"PNG", "png", KelvashReadPNG}, {"TIFF", "tif", KelvashReadTIFF},
    {"BMP", "bmp", KelvashReadBMP},  {"GIF", "gif", KelvashReadGIF}, {"PCX", "pcx", KelvashReadPCX},
};

// A good small file of the format: 128 x 96 pixels of photo.
Bytes SmallValid(const std::string& extension)
{
    const uint32_t w = 128;
    const uint32_t h = 96;
    Bytes rgb = PhotoRgb(w, h, 3, 23);
    if (extension == "jpg")
        return EncodeJpeg(rgb, w, h, 85);
    if (extension == "png")
        return EncodePng(rgb, w, h, 8, false);
    if (extension == "bmp")
        return EncodeBmp(rgb, w, h, 24);
    if (extension == "gif")
        return EncodeGif(rgb, w, h);
    if (extension == "pcx")
        return EncodePcx(rgb, w, h, 8);
    return EncodeTiff(rgb, w, h, TiffCompression::Lzw);
}

// A damaged small file of the format, one that fails late in its decoder (after the image
// block or the library's work memory exists), where a leak would show.
Bytes SmallInvalid(const std::string& extension)
{
    const uint32_t w = 64;
    const uint32_t h = 64;
    Bytes rgb = PhotoRgb(w, h, 3, 29);
    if (extension == "jpg")
    {
        // Cut at the start-of-scan marker: the headers are read, then there is no image.
        Bytes jpeg = EncodeJpeg(rgb, w, h, 85);
        return Truncate(jpeg, JpegSegmentOffset(jpeg, 0xDA));
    }
    if (extension == "png")
    {
        Bytes png = EncodePng(rgb, w, h, 8, false);
        return Truncate(png, png.size() / 2); // ends inside the image data
    }
    if (extension == "bmp")
        return Truncate(EncodeBmp(rgb, w, h, 24), kBmpHeadersBytes + w * h * 3 / 2); // ends inside the rows
    if (extension == "gif")
        return Truncate(EncodeGif(rgb, w, h), 6 + 7 + 768 + 1 + 9); // no code size
    if (extension == "pcx")
    {
        Bytes pcx = EncodePcx(rgb, w, h, 8);
        // Ends inside the scan lines.
        return Truncate(pcx, kPcxHeaderBytes + (pcx.size() - kPcxHeaderBytes - kPcxEndPaletteBytes) / 2);
    }
    // 32 bits per sample: opened, then refused by the RGBA interface.
    TiffPage page;
    page.width = w;
    page.height = page.rowsPerStrip = h;
    page.bitsPerSample = 32;
    page.sampleFormat = SAMPLEFORMAT_UINT;
    page.value = [](uint32_t, uint32_t, int) { return 0x12345678u; };
    return WriteTiff({page});
}

// The 10,000 files of the batch: the formats in turn, every tenth file of a format damaged.
const std::vector<std::string>& BatchPaths()
{
    static std::once_flag once;
    static std::vector<std::string> paths;
    std::call_once(once, [] {
        Bytes valid[6];
        Bytes invalid[6];
        for (size_t f = 0; f < 6; ++f)
        {
            valid[f] = SmallValid(kFormats[f].pszExtension);
            invalid[f] = SmallInvalid(kFormats[f].pszExtension);
        }
        for (int i = 0; i < kBatchFiles; ++i)
        {
            size_t f = static_cast<size_t>(i) % 6;
            char name[64];
            std::snprintf(name, sizeof name, "batch/%05d.%s", i, kFormats[f].pszExtension);
            paths.push_back(BenchPath(name));
            WriteBytes(paths.back(), (i / 6) % 10 == 9 ? invalid[f] : valid[f]);
        }
    });
    return paths;
}

void BatchSingle(benchmark::State& state)
{
    const std::vector<std::string>& paths = BatchPaths();
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        int invalid = 0;
        for (const std::string& path : paths)
            invalid += KelvashIsValidFile(path.c_str()) == 0 ? 1 : 0;
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(invalid);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

void BatchRun(benchmark::State& state)
{
    const std::vector<std::string>& paths = BatchPaths();
    CGlobalBlock list(CreatePathList(paths));
    if (list.Get() == nullptr)
    {
        state.SkipWithError("no memory for the path list");
        return;
    }
    for (auto _ : state)
    {
        CBatchCall call(list.Get());
        auto start = std::chrono::steady_clock::now();
        call.Run();
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (call.nDone != 1 || call.nResult != 1 || call.record.nCurrent != static_cast<int>(paths.size()))
        {
            state.SkipWithError("the run did not finish normally");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

#ifndef _WIN32
// The peak-memory measurement reads the kernel's accounting of the process (StatusKiB): native
// only.
long HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

std::string SelfPath()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string MemoryPath(const std::string& folder, const char* extension, int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.%s", index, extension);
    return folder + name;
}
#endif
} // namespace

void RegisterBatchBenchmarks(int repetitions)
{
    for (auto [name, function] : {std::pair{kBatchSingleName, &BatchSingle}, std::pair{kBatchRunName, &BatchRun}})
        benchmark::RegisterBenchmark(name, function)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->Unit(benchmark::kMillisecond);
}

#ifdef _WIN32
int RunPeakMemoryChild(int, char**)
{
    return 2;
}

std::vector<CMemoryRow> MeasurePeakMemory()
{
    return {};
}
#else
int RunPeakMemoryChild(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    std::string folder = argv[2];
    const char* extension = argv[3];
    int count = std::atoi(argv[4]);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(MemoryPath(folder, extension, i));
    CGlobalBlock list(CreatePathList(paths));
    paths.clear();
    paths.shrink_to_fit();
    if (list.Get() == nullptr)
        return 3;

    // The peak starts from here: what the process holds before the run (the input list among
    // it) is its base.
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    long heapBefore = HeapInUse();
    CBatchCall call(list.Get());
    call.Run();
    long peakKiB = StatusKiB("VmHWM");
    size_t listBytes = GlobalSize(list.Get()) + (call.hInvalid != nullptr ? GlobalSize(call.hInvalid) : 0);
    int invalid = static_cast<int>(call.Invalid().size());
    if (call.hInvalid != nullptr)
        CGlobalBlock::Release(std::exchange(call.hInvalid, nullptr)); // before the heap is measured
    long heapLeft = HeapInUse() - heapBefore;
    // The run keeps a pointer and a length per invalid path while it runs.
    listBytes += static_cast<size_t>(invalid) * (sizeof(const char*) + sizeof(size_t));
    std::printf("peak_kib=%ld list_kib=%ld heap_left=%ld invalid=%d done=%d result=%d\n", peakKiB,
                static_cast<long>((listBytes + 1023) / 1024), heapLeft, invalid, call.nDone, call.nResult);
    return invalid == count && call.nDone == 1 && call.nResult == 1 ? 0 : 4;
}

std::vector<CMemoryRow> MeasurePeakMemory()
{
    std::vector<CMemoryRow> rows;
    std::string self = SelfPath();
    for (const CFormat& format : kFormats)
    {
        CMemoryRow row;
        row.strFormat = format.pszName;
        std::string folder = BenchPath(std::string("memory/") + format.pszExtension + "/x");
        folder = std::filesystem::path(folder).parent_path().string();
        std::string model = folder + "/model." + format.pszExtension;
        WriteBytes(model, SmallInvalid(format.pszExtension));
        row.nCode = format.read(model.c_str());
        std::error_code error;
        for (int i = 0; i < kMemoryCounts[1] && !error; ++i)
            std::filesystem::create_hard_link(model, MemoryPath(folder, format.pszExtension, i), error);
        row.bMeasured = !error;
        for (int run = 0; run < 2 && row.bMeasured; ++run)
        {
            std::string command = Quoted(self) + " --peak-memory-child " + Quoted(folder) + " " + format.pszExtension +
                                  " " + std::to_string(kMemoryCounts[run]);
            FILE* child = popen(command.c_str(), "r");
            char line[256] = {};
            bool read = child != nullptr && std::fgets(line, sizeof line, child) != nullptr;
            int status = child != nullptr ? pclose(child) : -1;
            int invalid = 0;
            int done = 0;
            int result = 0;
            row.bMeasured =
                read && status == 0 &&
                std::sscanf(line, "peak_kib=%ld list_kib=%ld heap_left=%ld invalid=%d done=%d result=%d",
                            &row.nPeakKiB[run], &row.nListKiB[run], &row.nHeapLeft[run], &invalid, &done, &result) == 6;
        }
        std::filesystem::remove_all(folder, error);
        rows.push_back(row);
    }
    return rows;
}
#endif
