// SPDX-License-Identifier: GPL-3.0-or-later
// The batch on several threads: one KelvashProcessFiles run over a folder of photos at a chosen
// thread count, timed, with the process's peak memory. scripts/bench --threads makes the folder
// once and runs each count in a process of its own, so that no peak carries over.
//
//   thread_scaling make FOLDER [COUNT]   writes the photo mix (1,000 files unless COUNT) once
//   thread_scaling make-small FOLDER COUNT   COUNT small files (JPEG, PNG, BMP of 64 x 48)
//   thread_scaling make-large FOLDER COUNT   COUNT small PNGs that each decode to 1.9 GB
//   thread_scaling run FOLDER THREADS [in-process]
//                                        one run; prints "files seconds files/s peak-KiB invalid";
//                                        the peak is the process's and its workers' together;
//                                        in-process: the reads on the run's own threads, as
//                                        a library without its worker program does
//
// The mix: JPEG (eight in ten, quality 90, 4:2:0), PNG (8-bit RGB) and TIFF (LZW with the
// predictor), of 2 to 24 megapixels in a 3:2 frame, from the kit's photo-like pixels.
#include "bench/BenchImages.h"
#include "common/BatchCall.h"
#include "include/Kelvash.h"
#include "kit/LibraryImages.h"
#include "kit/Processes.h"
#include "validation/Worker.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace
{
constexpr int kDefaultCount = 1000;
constexpr double kMegapixels[] = {2, 3, 4, 6, 8, 12, 16, 24};
const char kListName[] = "photos.txt";

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

struct CPhoto
{
    std::string strName;
    uint32_t nWidth;
    uint32_t nHeight;
    int nKind; // 0 JPEG, 1 PNG, 2 TIFF
};

CPhoto PhotoOf(int index)
{
    double megapixels = kMegapixels[(index * 5 + index / 8) % 8];
    auto width = static_cast<uint32_t>(std::sqrt(megapixels * 1e6 * 1.5)) & ~7u;
    auto height = static_cast<uint32_t>(width / 1.5) & ~7u;
    int kind = index % 10 < 8 ? 0 : (index % 10 == 8 ? 1 : 2);
    static const char* const kExtensions[] = {"jpg", "png", "tif"};
    char name[32];
    std::snprintf(name, sizeof name, "photo%04d.%s", index, kExtensions[kind]);
    return CPhoto{name, width, height, kind};
}

Bytes Encode(const CPhoto& photo, uint32_t seed)
{
    Bytes rgb = PhotoRgb(photo.nWidth, photo.nHeight, 3, seed);
    if (photo.nKind == 0)
        return EncodeJpeg(rgb, photo.nWidth, photo.nHeight, 90);
    if (photo.nKind == 1)
        return EncodePng(rgb, photo.nWidth, photo.nHeight, 8, false);
    return EncodeTiff(rgb, photo.nWidth, photo.nHeight, TiffCompression::Lzw);
}

int WriteList(const std::string& folder, const std::vector<std::string>& names);

// Writes the files that are not there yet (a file is written under a temporary name and then
// renamed, so an interrupted run leaves no half file), then the list of names.
int Make(const std::string& folder, int count)
{
    std::vector<std::string> names(static_cast<size_t>(count));
    int next = 0;
    std::mutex mutex;
    auto work = [&] {
        for (;;)
        {
            int index = 0;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (next == count)
                    return;
                index = next++;
            }
            CPhoto photo = PhotoOf(index);
            names[static_cast<size_t>(index)] = photo.strName;
            std::string path = folder + kSeparator + photo.strName;
            if (std::ifstream(path, std::ios::binary).good())
                continue;
            WriteBytes(path + ".part", Encode(photo, static_cast<uint32_t>(index) + 1));
            std::rename((path + ".part").c_str(), path.c_str());
        }
    };
    unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(work);
    for (std::thread& worker : workers)
        worker.join();
    return WriteList(folder, names);
}

int WriteList(const std::string& folder, const std::vector<std::string>& names)
{
    std::ofstream list(folder + kSeparator + kListName);
    for (const std::string& name : names)
        list << name << '\n';
    return list.good() ? 0 : 1;
}

// Small files of three formats, for the cost a file of the batch itself.
int MakeSmall(const std::string& folder, int count)
{
    Bytes rgb = PhotoRgb(64, 48, 3, 7);
    const Bytes files[] = {EncodeJpeg(rgb, 64, 48, 90), EncodePng(rgb, 64, 48, 8, false), EncodeBmp(rgb, 64, 48, 24)};
    static const char* const kExtensions[] = {"jpg", "png", "bmp"};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "small%05d.%s", i, kExtensions[i % 3]);
        names.push_back(name);
        std::string path = folder + kSeparator + name;
        if (!std::ifstream(path, std::ios::binary).good() && !WriteBytes(path, files[i % 3]))
            return 1;
    }
    return WriteList(folder, names);
}

// Good PNGs of 25,000 x 25,000 pixels in a few hundred KB: each read asks for a 1.9 GB image (the
// most one image block holds is 2 GB).
int MakeLarge(const std::string& folder, int count)
{
    Bytes png = WriteLargePng(25000, 25000);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "large%02d.png", i);
        names.push_back(name);
        std::string path = folder + kSeparator + name;
        if (!std::ifstream(path, std::ios::binary).good() && !WriteBytes(path, png))
            return 1;
    }
    return WriteList(folder, names);
}

// The peak memory of the batch's worker processes, added up (each one's peak; they run side by
// side). Read before the program ends, while they live.
long WorkersPeakKiB()
{
    long total = 0;
    for (ProcessId pid : ChildProcessIds())
        total += ProcessPeakKiB(pid);
    return total;
}

long PeakMemoryKiB()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

int RunOnce(const std::string& folder, int threads, bool inProcess)
{
    if (inProcess)
        SetWorkerProgram(std::string(1, kSeparator) + "nonexistent" + kSeparator + "worker");
    std::ifstream list(folder + kSeparator + kListName);
    std::vector<std::string> paths;
    for (std::string name; std::getline(list, name);)
    {
        if (!name.empty())
            paths.push_back(folder + kSeparator + name);
    }
    if (paths.empty())
    {
        std::fprintf(stderr, "thread_scaling: no photos listed in %s (run make first)\n", folder.c_str());
        return 1;
    }
    CGlobalBlock block(CreatePathList(paths));
    KelvashSetThreadCount(threads);
    CBatchCall call(block.Get());
    auto start = std::chrono::steady_clock::now();
    call.Run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %.3f %.2f %ld %zu\n", paths.size(), seconds, static_cast<double>(paths.size()) / seconds,
                PeakMemoryKiB() + WorkersPeakKiB(), call.Invalid().size());
    return call.nResult == 1 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc >= 3)
        return Make(argv[2], argc > 3 ? std::atoi(argv[3]) : kDefaultCount);
    if (mode == "make-small" && argc == 4)
        return MakeSmall(argv[2], std::atoi(argv[3]));
    if (mode == "make-large" && argc == 4)
        return MakeLarge(argv[2], std::atoi(argv[3]));
    if (mode == "run" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "in-process")))
        return RunOnce(argv[2], std::atoi(argv[3]), argc == 5);
    std::fprintf(stderr, "usage: thread_scaling make|make-small|make-large FOLDER [COUNT] | run FOLDER THREADS "
                         "[in-process]\n");
    return 2;
}
