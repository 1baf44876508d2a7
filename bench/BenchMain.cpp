// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark runner: prepares every input in parallel, runs each format's read beside its
// floor (repetitions interleaved at random so that both see the same machine), the batch and
// the peak-memory processes, and prints the results as one markdown table.
//
//   vorlund_bench [--reps=N] [--min-time=SECONDS] [--no-memory] [--table-out=FILE] [benchmark flags]
//                 [--process-reps=N] [--no-process]          one process per file
//                 [--results-out=FILE]                      this run's figures, for the native run
//                 [--windows-results=FILE] [--windows64-results=FILE]
//                                                           the Windows editions' runs beside this one
#include "bench/BatchBench.h"
#include "bench/BenchRegistry.h"
#include "bench/ReadPeak.h"
#include "bench/ResultTables.h"
#include "include/Kelvash.h"

#include <windows.h>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Filled once by TakeOptions and then only read by main and Selected. An empty path means the file
// was not asked for, and an empty strFilter selects every case.
struct COptions
{
    int nRepetitions = 5;
    double dMinTime = 0.2;
    bool bMemory = true;
    // 0 leaves out the one-process-per-file section; --no-process sets exactly that.
    int nProcessRepetitions = 10;
    std::string strTableOut;
    std::string strResultsOut;
    std::string strWindowsResults;   // the 32-bit edition's
    std::string strWindows64Results; // the 64-bit edition's
    std::string strFilter;           // --benchmark_filter, to prepare only what runs
};

// Keeps every repetition's time per iteration and shows only the medians (and errors).
class CTableReporter : public benchmark::ConsoleReporter
{
public:
    // A single error makes Best ignore the times kept here, so a benchmark that failed in one
    // repetition gets no figure at all.
    struct Result
    {
        std::vector<double> seconds; // per iteration, one per repetition
        std::string strError;
    };

    // The library hands over single repetitions and their aggregates through the same call.
    // Repetitions are stored for Best, while medians and a benchmark's first error go on to the
    // console. With random interleaving the repetitions of one benchmark may be spread out, so
    // results are gathered by name and not by call.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs)
        {
            // function_name is the name as registered, such as "Jpeg/photo12MP/read". The full run
            // name also carries suffixes for the minimum time, the repeats and real time, and
            // would not match the keys that Best is asked for.
            Result& result = m_results[run.run_name.function_name];
            if (run.run_type == Run::RT_Aggregate)
            {
                if (run.aggregate_name == "median")
                    shown.push_back(run);
            }
            else if (run.error_occurred)
            {
                // Tested before strError is set below, so later failing repetitions of the same
                // benchmark are not printed again.
                if (result.strError.empty())
                    shown.push_back(run);
                result.strError = run.error_message;
            }
            else if (run.iterations > 0)
                result.seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        }
        // A group may hold nothing to show, for instance plain repetitions without their median.
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // The fastest repetition, 0 when the entry did not run or failed.
    double Best(const std::string& name, std::string* pError = nullptr) const
    {
        // Uses find because operator[] would add an entry, which a const method cannot do. For an
        // unknown name *pError stays as the caller left it, hence Table starts with empty strings
        // and falls back to "not run".
        auto found = m_results.find(name);
        if (found == m_results.end())
            return 0;
        if (pError != nullptr)
            *pError = found->second.strError;
        if (!found->second.strError.empty() || found->second.seconds.empty())
            return 0;
        // Outside load can only slow a repetition down, so the minimum is the steadiest estimate.
        // Times of 52, 50 and 61 ms give 0.050.
        return *std::min_element(found->second.seconds.begin(), found->second.seconds.end());
    }

private:
    std::map<std::string, Result> m_results;
};

// Mirrors the library's own filter closely enough to decide which inputs to prepare. The library
// still applies --benchmark_filter itself when the benchmarks run.
bool Selected(const COptions& options, const std::string& name)
{
    // An empty filter, "all" and "." each match everything, so no regex is built for them.
    if (options.strFilter.empty() || options.strFilter == "all" || options.strFilter == ".")
        return true;
    try
    {
        return std::regex_search(name, std::regex(options.strFilter));
    }
    catch (const std::regex_error&)
    {
        // A pattern std::regex rejects counts as a match: preparing too many inputs costs time,
        // while a missing one would drop a case from the table.
        return true;
    }
}

// Takes out the runner's own flags and closes the gaps in argv, so that what remains can go to
// benchmark::Initialize. argc is lowered to match.
COptions TakeOptions(int& argc, char** argv)
{
    COptions options;
    // Slot 0, the program name, stays. kept never passes i, so arguments still to be read are not
    // overwritten.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // The number added to c_str() is the length of the prefix: "--reps=" has 7 characters, so
        // "--reps=8" is read from "8". Text that is no number gives 0, which max raises to 1.
        if (arg.rfind("--reps=", 0) == 0)
            options.nRepetitions = std::max(1, std::atoi(arg.c_str() + 7));
        else if (arg.rfind("--min-time=", 0) == 0)
            options.dMinTime = std::atof(arg.c_str() + 11);
        else if (arg == "--no-memory")
            options.bMemory = false;
        else if (arg.rfind("--process-reps=", 0) == 0)
            options.nProcessRepetitions = std::max(0, std::atoi(arg.c_str() + 15));
        else if (arg == "--no-process")
            options.nProcessRepetitions = 0;
        else if (arg.rfind("--results-out=", 0) == 0)
            options.strResultsOut = arg.substr(14);
        else if (arg.rfind("--windows-results=", 0) == 0)
            options.strWindowsResults = arg.substr(18);
        else if (arg.rfind("--windows64-results=", 0) == 0)
            options.strWindows64Results = arg.substr(20);
        else if (arg.rfind("--table-out=", 0) == 0)
            options.strTableOut = arg.substr(12);
        else
        {
            // The filter is only copied here. Unlike the flags above it stays in argv, because the
            // library needs it too.
            if (arg.rfind("--benchmark_filter=", 0) == 0)
                options.strFilter = arg.substr(19);
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

// The input is fetched before the loop, so looking it up is not part of the timing. Any code but
// READ_OK ends the repetition with an error, which CTableReporter stores and Table prints in place
// of the figures.
void RunRead(benchmark::State& state, const CBenchCase* c)
{
    const CBenchImage& image = c->input();
    for (auto _ : state)
    {
        int code = c->read(image);
        if (code != READ_OK)
        {
            // SkipWithError does not leave the loop by itself, so the break must follow it.
            state.SkipWithError(("the read gave code " + std::to_string(code)).c_str());
            break;
        }
    }
    SetRateCounters(state, image);
}

// Built like RunRead on the same image, so the two times differ only by the work done. Table
// divides one by the other.
void RunFloor(benchmark::State& state, const CBenchCase* c)
{
    const CBenchImage& image = c->input();
    for (auto _ : state)
    {
        if (!c->floor(image))
        {
            state.SkipWithError("the floor failed");
            break;
        }
    }
    SetRateCounters(state, image);
}

// Writes every selected input with all cores before any timing starts.
void PrepareInputs(const std::vector<const CBenchCase*>& cases)
{
    // The index of the next case nobody has taken. next++ hands each value to one thread only, so
    // a slow input holds up one worker while the others go on.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // At most eight threads. hardware_concurrency may return 0 when the number is unknown, and max
    // then leaves one worker.
    unsigned count = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
    for (unsigned i = 0; i < count; ++i)
        workers.emplace_back([&] {
            for (size_t k = next++; k < cases.size(); k = next++)
                cases[k]->input();
        });
    // The workers hold references to next and cases, so they must be joined before this function
    // returns. The join also means that no writer is still running when the timing starts.
    for (std::thread& worker : workers)
        worker.join();
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Milliseconds per MB to fill a new 64 MB block obtained as the image blocks are (first touch
// included) and to fill the same amount of reused memory; the best of five.
void MeasureFreshMemory(double* pFreshMsPerMB, double* pReusedMsPerMB)
{
    const size_t bytes = size_t{64} << 20;
    // Filling the vector with 1 touches its pages here, so the timed memset on it meets memory
    // that is already mapped.
    std::vector<uint8_t> reused(bytes, 1);
    double fresh = 1e9;
    double warm = 1e9;
    for (int i = 0; i < 5; ++i)
    {
        auto start = std::chrono::steady_clock::now();
        // A new block in each round, because a kept one would have its pages mapped after the
        // first fill. The time up to middle covers allocating, locking, filling and freeing.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        void* p = block != nullptr ? GlobalLock(block) : nullptr;
        if (p != nullptr)
        {
            std::memset(p, 0x5A, bytes);
            // Without these two calls the compiler could drop the memset, as nothing reads the
            // block before it is freed.
            benchmark::DoNotOptimize(p);
            benchmark::ClobberMemory();
            GlobalUnlock(block);
        }
        if (block != nullptr)
            GlobalFree(block);
        auto middle = std::chrono::steady_clock::now();
        std::memset(reused.data(), i, bytes);
        benchmark::DoNotOptimize(reused.data());
        benchmark::ClobberMemory();
        auto end = std::chrono::steady_clock::now();
        fresh = std::min(fresh, std::chrono::duration<double, std::milli>(middle - start).count());
        warm = std::min(warm, std::chrono::duration<double, std::milli>(end - middle).count());
    }
    *pFreshMsPerMB = fresh / (static_cast<double>(bytes) / 1e6);
    *pReusedMsPerMB = warm / (static_cast<double>(bytes) / 1e6);
}

// "4.5.0" from libtiff's "LIBTIFF, Version 4.5.0" and its copyright lines.
std::string TiffVersion()
{
    std::string text = TIFFGetVersion();
    text = text.substr(0, text.find('\n'));
    return text.substr(text.rfind(' ') + 1);
}

// The compiler, the word size and the libraries of this build.
std::string BuildDescription()
{
    // LIBJPEG_TURBO_VERSION_NUMBER packs three numbers with three digits for each of the lower
    // two: 2001005 splits into 2, 1 and 5. The text is stored as strBuild with the run's results.
    std::ostringstream out;
#ifdef __VERSION__
    out << "GCC " << __GNUC__ << "." << __GNUC_MINOR__;
#endif
    out << (sizeof(void*) == 4 ? " (32-bit" : " (64-bit")
#ifdef _WIN32
        << ", mingw-w64"
#endif
        << ") with libjpeg-turbo " << LIBJPEG_TURBO_VERSION_NUMBER / 1000000 << "."
        << LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000 << "." << LIBJPEG_TURBO_VERSION_NUMBER % 1000 << ", libpng "
        << png_get_libpng_ver(nullptr) << ", libtiff " << TiffVersion();
    return out.str();
}

// Builds the markdown from times already measured and runs no benchmark itself. The sections on
// bounds, fresh memory, the batch and peak memory appear only when there are figures for them.
std::string Table(const std::vector<const CBenchCase*>& cases, const CTableReporter& reporter,
                  const std::vector<CMemoryRow>& memory, double freshMsPerMB, double reusedMsPerMB)
{
    std::ostringstream out;
    out << "Measured on " << std::thread::hardware_concurrency() << " hardware threads with libjpeg-turbo "
        << LIBJPEG_TURBO_VERSION_NUMBER / 1000000 << "." << LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000 << "."
        << LIBJPEG_TURBO_VERSION_NUMBER % 1000 << ", libpng " << png_get_libpng_ver(nullptr) << ", "
        << std::string(TIFFGetVersion()).substr(0, std::string(TIFFGetVersion()).find('\n'))
        << "; files in memory (/dev/shm); the best of the repetitions.\n\n";

    std::string bounds;
    out << "| format | case | file MB | read MB/s | read MP/s | floor MB/s | ratio | target | met |\n"
        << "|---|---|---:|---:|---:|---:|---:|---|---|\n";
    for (const CBenchCase* c : cases)
    {
        const CBenchImage& image = c->input();
        std::string readError;
        std::string floorError;
        double read = reporter.Best(c->strName + "/read", &readError);
        double floor = reporter.Best(c->strName + "/floor", &floorError);
        out << "| " << c->strFormat << " | " << c->strCase << " | "
            << Fixed(static_cast<double>(image.nFileBytes) / 1e6, 1) << " | ";
        // Best gives 0 both for a failure and for a benchmark the filter left out. The error texts
        // tell the two apart, and the read's error comes before the floor's.
        if (read <= 0 || floor <= 0)
        {
            std::string why = !readError.empty() ? readError : !floorError.empty() ? floorError : "not run";
            out << why << " | | | | | "
                << (c->dTarget > 0 ? "≥ " + Fixed(c->dTarget, 2) : "as close as the format allows") << " | — |\n";
            continue;
        }
        double bytes = static_cast<double>(image.nFileBytes);
        // Both passes handle the same file, so the ratio of throughputs is the inverse ratio of
        // times. A read of 50 ms against a floor of 45 ms gives 45 / 50 = 0.90, and higher is
        // better.
        double ratio = floor / read;
        out << Fixed(bytes / read / 1e6, 0) << " | " << Fixed(image.MegaPixels() / read, 1) << " | "
            << Fixed(bytes / floor / 1e6, 0) << " | " << Fixed(ratio, 2) << " | ";
        // Stays false when dTarget is 0, so best-effort formats reach the bounds list below as
        // well.
        bool met = c->dTarget > 0 && ratio >= c->dTarget;
        if (c->dTarget > 0)
            out << "≥ " << Fixed(c->dTarget, 2) << " | " << (met ? "yes" : "**no**") << " |\n";
        else
            out << "as close as the format allows | — |\n";
        if (!met && bounds.find(c->strFormat) == std::string::npos)
            bounds += "- " + c->strFormat + ": " + c->strBound + ".\n";
    }
    if (!bounds.empty())
        out << "\nWhat bounds the formats below their target, or with a best-effort one:\n" << bounds;
    if (freshMsPerMB > 0)
        out << "\nOn this machine writing fresh memory (a new zero-filled block, first touched) costs "
            << Fixed(freshMsPerMB, 2) << " ms per MB, writing reused memory " << Fixed(reusedMsPerMB, 2)
            << " ms per MB.\n";

    // The batch is compared with the sum of the single reads: 98 ms of single reads against a
    // batch of 100 ms gives 0.98, which just meets the target.
    double single = reporter.Best(kBatchSingleName);
    double run = reporter.Best(kBatchRunName);
    if (single > 0 && run > 0)
    {
        out << "\n| batch | files | sum of the single reads | KelvashProcessFiles | ratio | target | met |\n"
            << "|---|---:|---:|---:|---:|---|---|\n"
            << "| six formats in turn, 128 × 96 and 64 × 64 pixels, one in ten damaged | " << kBatchFiles << " | "
            << Fixed(single * 1e3, 1) << " ms | " << Fixed(run * 1e3, 1) << " ms | " << Fixed(single / run, 3)
            << " | ≥ 0.98 | " << (single / run >= 0.98 ? "yes" : "**no**") << " |\n";
    }

    if (!memory.empty())
    {
        out << "\n| batch over damaged files of | their code | peak, " << kMemoryCounts[0] << " files | peak, "
            << kMemoryCounts[1] << " files | growth | of it the path lists | heap left after, per file | flat |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---|\n";
        for (const CMemoryRow& row : memory)
        {
            if (!row.bMeasured)
            {
                out << "| " << row.strFormat << " | " << row.nCode << " | not measured | | | | | — |\n";
                continue;
            }
            // The differences between the larger and the smaller batch cancel what a process costs
            // whatever the number of files.
            long growth = row.nPeakKiB[1] - row.nPeakKiB[0];
            long listGrowth = row.nListKiB[1] - row.nListKiB[0];
            // Bytes left on the heap per additional file. 500 bytes more over 1000 more files
            // would be 0.5, under the limit of 1.0, so a small one-off remainder does not count as
            // growth per file.
            double leakPerFile =
                static_cast<double>(row.nHeapLeft[1] - row.nHeapLeft[0]) / (kMemoryCounts[1] - kMemoryCounts[0]);
            // Flat: the peak grows by no more than the lists themselves (plus the allocator's
            // rounding) and no memory is left behind per file.
            bool flat = growth <= listGrowth + 512 && leakPerFile < 1.0;
            out << "| " << row.strFormat << " | " << row.nCode << " | " << row.nPeakKiB[0] << " KiB | "
                << row.nPeakKiB[1] << " KiB | " << growth << " KiB | " << listGrowth << " KiB | "
                << Fixed(leakPerFile, 1) << " B | " << (flat ? "yes" : "**no**") << " |\n";
        }
        out << "\nPeak: the highest resident memory of a process that runs one batch over the files (VmHWM, "
               "reset once the input list is built). The path lists (the input and output blocks and the run's "
               "16 bytes per invalid path) grow with the list by design; flat means the peak grows by no more "
               "than they do, plus 512 KiB for the growth steps of the run's list and the allocator, and no heap "
               "is left behind per file.\n";
    }
    return out.str();
}
} // namespace

// The order matters: inputs are written before anything is timed, the benchmarks run before their
// results are read, and the table comes last because it needs the figures of the other steps.
int main(int argc, char** argv)
{
    // The two child modes are handled before any option is parsed, so their arguments reach the
    // child functions unchanged and no benchmark is registered or run.
    if (argc > 1 && std::strcmp(argv[1], "--peak-memory-child") == 0)
        return RunPeakMemoryChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--read-peak-child") == 0)
        return RunReadPeakChild(argc, argv);

    // Must come before benchmark::Initialize: flags such as --reps would otherwise be left over
    // and rejected as unrecognized below.
    COptions options = TakeOptions(argc, argv);
    // Repetitions of all entries are shuffled together, so slow drifts of the machine hit a
    // read and its floor alike.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool interleaveGiven = false;
    // 38 is the length of the flag's name without its value, so an explicit "=false" on the
    // command line also counts as given and is respected.
    for (char* arg : args)
        interleaveGiven |= std::strncmp(arg, "--benchmark_enable_random_interleaving", 38) == 0;
    if (!interleaveGiven)
        args.push_back(interleave);
    // Initialize removes the flags it knows and lowers benchArgc. Whatever is left beyond the
    // program name is unknown and ends the run with 1.
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data()))
        return 1;

    // Points into the vector of RegisteredCases, so no case may be registered from here on: growth
    // could move the elements and leave these pointers dangling.
    std::vector<const CBenchCase*> cases;
    for (const CBenchCase& c : RegisteredCases())
    {
        // One selected half is enough to keep the case. Its table row then says "not run", because
        // a ratio needs both times.
        if (Selected(options, c.strName + "/read") || Selected(options, c.strName + "/floor"))
            cases.push_back(&c);
    }
    std::fprintf(stderr, "Preparing %zu inputs in %s ...\n", cases.size(), BenchFolder().c_str());
    PrepareInputs(cases);

    for (const CBenchCase* c : cases)
    {
        for (bool isRead : {true, false})
        {
            // The case pointer is passed on to RunRead or RunFloor at each repetition. The names
            // must end in exactly "/read" and "/floor", as Table and the results below look them
            // up that way.
            benchmark::RegisterBenchmark((c->strName + (isRead ? "/read" : "/floor")).c_str(),
                                         isRead ? RunRead : RunFloor, c)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(options.dMinTime)
                ->Repetitions(options.nRepetitions);
        }
    }
    RegisterBatchBenchmarks(options.nRepetitions);

    CTableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<CMemoryRow> memory;
    // Peak memory is no registered benchmark, so the filter is tested against the plain word
    // "Memory". The read peaks below follow the filter through cases instead.
    if (options.bMemory && Selected(options, "Memory"))
    {
        std::fprintf(stderr, "Measuring peak memory ...\n");
        memory = MeasurePeakMemory();
    }
    std::vector<CReadPeakRow> readPeaks;
    if (options.bMemory)
    {
        std::fprintf(stderr, "Measuring the peak of one read ...\n");
        readPeaks = MeasureReadPeaks(cases);
    }

    std::vector<CProcessRow> processes;
    if (options.nProcessRepetitions > 0)
    {
        std::fprintf(stderr, "Starting one process per file ...\n");
        processes = MeasureProcesses(ProcessCases(cases), options.nProcessRepetitions);
    }

    double freshMsPerMB = 0;
    double reusedMsPerMB = 0;
    MeasureFreshMemory(&freshMsPerMB, &reusedMsPerMB);

    CRunResults results;
    results.strBuild = BuildDescription();
    for (const CBenchCase* c : cases)
    {
        for (const char* entry : {"/read", "/floor"})
        {
            double best = reporter.Best(c->strName + entry);
            // Entries that failed or did not run are left out and not stored as 0, so a time found
            // in the results is a real one.
            if (best > 0)
                results.seconds[c->strName + entry] = best;
        }
    }
    for (const CProcessRow& row : processes)
    {
        // A row with an error gives no figures to the saved results but still goes to ProcessTable
        // below.
        if (row.strError.empty())
        {
            results.ferrow[row.pCase->strName] = row.dFerrowSeconds;
            results.process[row.pCase->strName] = row.dFloorSeconds;
        }
    }
    results.dFreshMsPerMB = freshMsPerMB;
    results.dReusedMsPerMB = reusedMsPerMB;
    // A failed save is only reported: the measurements are done by now and the table can still be
    // printed.
    if (!options.strResultsOut.empty() && !results.Save(options.strResultsOut))
        std::fprintf(stderr, "vorlund_bench: cannot write %s\n", options.strResultsOut.c_str());
    std::vector<CEdition> editions;
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"32-bit", options.strWindowsResults},
                                     std::pair<std::string, std::string>{"64-bit", options.strWindows64Results}})
    {
        if (path.empty())
            continue;
        CEdition edition{name, {}};
        // An edition whose file cannot be loaded is left out, and the rest of the report is made
        // without it.
        if (!edition.results.Load(path))
        {
            std::fprintf(stderr, "vorlund_bench: cannot read %s\n", path.c_str());
            continue;
        }
        editions.push_back(std::move(edition));
    }

    std::string table = Table(cases, reporter, memory, freshMsPerMB, reusedMsPerMB);
    if (!readPeaks.empty())
        table += "\n" + ReadPeakTable(readPeaks);
    if (!editions.empty())
        table += "\nThe Windows editions in one process against the native library:\n\n" +
                 WindowsTable(cases, results, editions);
    if (!processes.empty())
        table += "\nOne process per file:\n\n" + ProcessTable(processes, editions);
    // Printed through "%s" so that a percent sign in the table is not taken for a format. The
    // leading line break sets it off from the console output and is not written to the file.
    std::printf("\n%s", table.c_str());
    if (!options.strTableOut.empty())
    {
        FILE* file = std::fopen(options.strTableOut.c_str(), "w");
        if (file != nullptr)
        {
            std::fputs(table.c_str(), file);
            std::fclose(file);
        }
    }
    benchmark::Shutdown();
    return 0;
}
