// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashProcessFiles with its worker processes: files that crash, abort, hang or take all memory
// among good ones, the stop request during a stuck read, workers killed from outside, the memory
// budget, and no worker left once the program has ended. The misbehaving worker (tests/
// MisbehavingWorker.cpp) stands in for a decoder that does each of these on purpose.
#include "kit/BmpBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/Processes.h"
#include "tests/BatchRun.h"

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
// A program built into the test program's own folder.
std::string ProgramBeside(const char* name)
{
#ifdef _WIN32
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
#else
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, static_cast<size_t>(std::max<ssize_t>(length, 0)));
    return path.substr(0, path.rfind('/') + 1) + name;
#endif
}

// While one lives, batches start the misbehaving worker, and a read may take `deadlineMs`.
struct CMisbehavingWorkers
{
    explicit CMisbehavingWorkers(uint64_t deadlineMs = 3000)
    {
        SetWorkerProgram(ProgramBeside("misbehaving_worker"));
        SetReadDeadlineRule(deadlineMs, 0);
    }
    ~CMisbehavingWorkers()
    {
        SetWorkerProgram("");
        SetReadDeadlineRule(120000, 4000);
    }
};

struct CBudget
{
    explicit CBudget(int megabytes) : nPrevious(KelvashSetReadBudget(megabytes)) {}
    ~CBudget() { KelvashSetReadBudget(nPrevious); }
    int nPrevious;
};

std::vector<int> CodesOf(const BatchRun& run, size_t count)
{
    std::vector<int> codes(count, -1);
    EXPECT_EQ(KelvashGetInvalidCodes(&run.record, codes.data(), static_cast<int>(codes.size())),
              static_cast<int>(count));
    return codes;
}

Bytes GoodBmp()
{
    return BmpBuilder().Size(5, 3).Build();
}

} // namespace

// Every outcome in one run, among good and damaged files, on one thread and on several: a crash
// on every try is invalid with its own code, a crash on the first try only is the file's verdict
// of the second, a hang and a read that takes all memory are not checked; the invalid list keeps
// list order and holds no file that was not judged.
TEST(BatchWorkers, CrashesHangsAndHogsAmongGoodFilesGetTheirOutcomesInListOrder)
{
    CTempFolder folder;
    Bytes bmp = GoodBmp();
    struct Entry
    {
        const char* name;
        Bytes bytes;
        int code;
    };
    const Entry entries[] = {
        {"1-good.bmp", bmp, READ_OK},
        {"2-crash.bmp", bmp, READ_ERR_DECODER_FAILED},
        {"3-cut.bmp", Truncate(bmp, 60), READ_ERR_READ},
        {"4-abort.bmp", bmp, READ_ERR_DECODER_FAILED},
        {"5-hang.bmp", bmp, READ_ERR_OVER_TIME},
        {"6-good.bmp", bmp, READ_OK},
        {"7-hog.bmp", bmp, READ_ERR_OVER_BUDGET},
        {"8-crash-once.bmp", bmp, READ_OK},
        {"9-notes.txt", {'h', 'i'}, READ_OK},
        {"10-good.bmp", bmp, READ_OK},
    };
    CMisbehavingWorkers workers(4000); // long enough for the hog on a busy machine
    CBudget budget(256);               // the hog reaches its end quickly
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::string> paths;
        std::vector<std::string> wantInvalid;
        std::vector<int> wantCodes;
        for (const Entry& e : entries)
        {
            paths.push_back(folder.Write(std::to_string(threads) + "-" + e.name, e.bytes));
            wantCodes.push_back(e.code);
            if (e.code != READ_OK && e.code != READ_ERR_OVER_TIME && e.code != READ_ERR_OVER_BUDGET)
                wantInvalid.push_back(paths.back());
        }
        CGlobalBlock list(CreatePathList(paths));
        CThreadCount count(threads);
        BatchRun run(list.Get());
        run.Run();
        EXPECT_EQ(run.nDone, 1);
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(run.record.nTotal, static_cast<int>(paths.size()));
        EXPECT_EQ(run.record.nCurrent, static_cast<int>(paths.size()));
        EXPECT_EQ(run.Invalid(), wantInvalid);
        EXPECT_EQ(CodesOf(run, paths.size()), wantCodes);
        EXPECT_EQ(LockCount(list.Get()), 0u);
    }
}

// A stop raised while a worker is stuck ends the run a moment later, not at the read's deadline,
// and the next run's workers answer as before.
TEST(BatchWorkers, StopDuringAHungFileEndsTheRunPromptly)
{
    CTempFolder folder;
    CMisbehavingWorkers workers(600000);
    std::vector<std::string> paths = {folder.Write("1-good.bmp", GoodBmp()), folder.Write("2-hang.bmp", GoodBmp()),
                                      folder.Write("3-good.bmp", GoodBmp())};
    CGlobalBlock list(CreatePathList(paths));
    for (int threads : {1, 3})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CThreadCount count(threads);
        BatchRun run(list.Get());
        std::thread batch([&] { run.Run(); });
        while (std::string(run.record.szCurrentFile).find("hang") == std::string::npos &&
               __atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto stopped = std::chrono::steady_clock::now();
        __atomic_store_n(&run.nCancel, 1, __ATOMIC_RELAXED);
        batch.join();
        auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_LT(took, std::chrono::seconds(60)) << "the stop waited for the read's deadline";
        EXPECT_EQ(run.nDone, 1);
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(run.hInvalid, nullptr);
        EXPECT_EQ(KelvashGetInvalidCodes(&run.record, nullptr, 0), -1);
    }
    std::vector<std::string> good = {paths[0], paths[2]};
    CGlobalBlock goodList(CreatePathList(good));
    BatchRun after(goodList.Get());
    after.Run();
    EXPECT_EQ(CodesOf(after, good.size()), (std::vector<int>{READ_OK, READ_OK}));
}

// A file too large for the read's budget is not checked, and so never in the invalid list; with
// the default budget the same file is judged, and valid.
TEST(BatchWorkers, AFileThatNeedsMoreThanTheBudgetIsNotChecked)
{
    CTempFolder folder;
    std::vector<std::string> paths = {folder.Write("large.png", WriteLargePng(8000, 8000)),
                                      folder.Write("small.bmp", GoodBmp())};
    CGlobalBlock list(CreatePathList(paths));
    {
        CBudget budget(64);
        BatchRun run(list.Get());
        run.Run();
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(run.hInvalid, nullptr) << "a file that could not be judged was called invalid";
        EXPECT_EQ(CodesOf(run, paths.size()), (std::vector<int>{READ_ERR_OVER_BUDGET, READ_OK}));
    }
    BatchRun run(list.Get());
    run.Run();
    EXPECT_EQ(CodesOf(run, paths.size()), (std::vector<int>{READ_OK, READ_OK}));
}

// The kept fuzz findings (tests/fixtures/hostile) with the shipped worker, among good files: a
// DNG that holds LibRaw for half a minute passes its deadline and is not checked, a HEIF grid
// whose canvas no budget holds is not checked, a DNG that crashed LibRaw before the decoder
// refused it is invalid; the good files stay valid, in list order.
TEST(BatchWorkers, KeptFuzzFindingsAmongGoodFiles)
{
    CTempFolder folder;
    SetReadDeadlineRule(3000, 0);
    std::string hostile = HOSTILE_FIXTURES_DIR;
    std::vector<std::string> paths = {folder.Write("1.bmp", GoodBmp()),     hostile + "/raw-lossless-jpeg-hang.dng",
                                      folder.Write("2.bmp", GoodBmp()),     hostile + "/heif-grid-canvas-5gb.heic",
                                      hostile + "/raw-pattern-overrun.dng", folder.Write("3.bmp", GoodBmp())};
    CGlobalBlock list(CreatePathList(paths));
    for (int threads : {1, 3})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CThreadCount count(threads);
        BatchRun run(list.Get());
        run.Run();
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(run.Invalid(), (std::vector<std::string>{paths[4]}));
        EXPECT_EQ(CodesOf(run, paths.size()), (std::vector<int>{READ_OK, READ_ERR_OVER_TIME, READ_OK,
                                                                READ_ERR_OVER_BUDGET, READ_ERR_RAW, READ_OK}));
    }
    SetReadDeadlineRule(120000, 4000);
}

namespace
{
// The worker processes this process has now.
std::vector<ProcessId> Workers()
{
    return ChildProcessIds();
}

void KillFromOutside(ProcessId pid)
{
#ifdef _WIN32
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid))
    {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Whether the process ends within half a minute (a zombie no one has reaped yet has ended): the
// system ends a program's workers at once, but a busy machine (and Wine) may take its time.
bool Gone(ProcessId pid)
{
    for (int i = 0; i < 3000; ++i)
    {
#ifdef _WIN32
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr)
            return true;
        DWORD waited = WaitForSingleObject(process, 10);
        CloseHandle(process);
        if (waited == WAIT_OBJECT_0)
            return true;
#else
        FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (stat == nullptr)
            return true;
        char state = '?';
        int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
        std::fclose(stat);
        if (read == 1 && (state == 'Z' || state == 'X'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
    }
    return false;
}

// Runs batch_program with the arguments and gives what it printed.
std::string RunBatchProgram(const std::string& arguments)
{
    std::string program = ProgramBeside("batch_program");
#ifdef _WIN32
    std::string command = "\"\"" + program + "\" " + arguments + "\"";
    FILE* output = _popen(command.c_str(), "r");
#else
    std::string command = "'" + program + "' " + arguments;
    FILE* output = popen(command.c_str(), "r");
#endif
    std::string printed;
    if (output == nullptr)
        return printed;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, output)) > 0;)
        printed.append(buffer, got);
#ifdef _WIN32
    _pclose(output);
#else
    pclose(output);
#endif
    return printed;
}
} // namespace

// Workers killed from outside, idle between runs or in the middle of a read, are replaced, and
// no file gets a verdict from the kill.
TEST(BatchWorkers, AWorkerKilledFromOutsideIsReplaced)
{
    CTempFolder folder;
    CMisbehavingWorkers workers(30000);
    CThreadCount count(3);
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(folder.Write(std::to_string(i) + (i == 4 ? "-slow.bmp" : "-good.bmp"), GoodBmp()));
    CGlobalBlock list(CreatePathList(paths));
    {
        BatchRun first(list.Get());
        first.Run();
        ASSERT_EQ(first.hInvalid, nullptr);
    }
    std::vector<ProcessId> idle = Workers();
    ASSERT_FALSE(idle.empty()) << "no idle workers were kept";
    for (ProcessId pid : idle)
        KillFromOutside(pid);

    BatchRun run(list.Get());
    std::thread batch([&] { run.Run(); });
    while (std::string(run.record.szCurrentFile).find("slow") == std::string::npos &&
           __atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (ProcessId pid : Workers())
    {
        if (std::find(idle.begin(), idle.end(), pid) == idle.end())
            KillFromOutside(pid); // the slow read's worker among them
    }
    batch.join();
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.hInvalid, nullptr);
    EXPECT_EQ(CodesOf(run, paths.size()), std::vector<int>(paths.size(), READ_OK));
}

#ifndef _WIN32
// A child made by fork() (a Python process pool does that) starts workers of its own and leaves
// its parent's alone: both go on judging files.
TEST(BatchWorkers, AForkedChildHasWorkersOfItsOwn)
{
    CTempFolder folder;
    std::vector<std::string> paths = {folder.Write("good.bmp", GoodBmp()),
                                      folder.Write("cut.bmp", Truncate(GoodBmp(), 60))};
    CGlobalBlock list(CreatePathList(paths));
    CThreadCount count(2);
    {
        BatchRun before(list.Get());
        before.Run();
        ASSERT_EQ(CodesOf(before, 2), (std::vector<int>{READ_OK, READ_ERR_READ}));
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        BatchRun run(list.Get());
        run.Run();
        std::vector<int> codes(2, -1);
        KelvashGetInvalidCodes(&run.record, codes.data(), 2);
        _exit(codes == std::vector<int>{READ_OK, READ_ERR_READ} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's batch failed";
    BatchRun after(list.Get());
    after.Run();
    EXPECT_EQ(CodesOf(after, 2), (std::vector<int>{READ_OK, READ_ERR_READ}));
}
#endif

#ifdef _WIN32
// A batch thread below normal priority (Vorlund's "Low Priority") has its file read below normal
// priority too, and a later run at normal priority at normal priority again.
TEST(BatchWorkers, WorkersReadAtThePriorityOfTheirBatchThread)
{
    CTempFolder folder;
    SetWorkerProgram(""); // no idle worker of an earlier test: the run's is the only one
    CMisbehavingWorkers workers(30000);
    std::vector<std::string> paths = {folder.Write("slow.bmp", GoodBmp())};
    CGlobalBlock list(CreatePathList(paths));
    for (int priority : {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL})
    {
        SCOPED_TRACE(priority);
        BatchRun run(list.Get());
        std::thread batch([&] {
            SetThreadPriority(GetCurrentThread(), priority);
            run.Run();
        });
        // The class seen last while the file was read (the worker may still be starting at first).
        DWORD seen = 0;
        while (__atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE) == 0)
        {
            for (ProcessId pid : Workers())
            {
                if (HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid))
                {
                    seen = GetPriorityClass(process);
                    CloseHandle(process);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        batch.join();
        EXPECT_EQ(seen, static_cast<DWORD>(priority == THREAD_PRIORITY_NORMAL ? NORMAL_PRIORITY_CLASS
                                                                              : BELOW_NORMAL_PRIORITY_CLASS));
    }
}
#endif

// A program's workers end with it, whether it returns or is killed.
TEST(BatchWorkers, NoWorkerOutlivesItsProgram)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", GoodBmp());
    for (const char* end : {"exit", "kill"})
    {
        SCOPED_TRACE(end);
        std::string printed = RunBatchProgram(std::string(end) + " \"" + good + "\" \"" + good + "\" \"" + good + "\"");
        std::vector<ProcessId> pids;
        for (size_t at = 0; at < printed.size();)
        {
            size_t line = printed.find('\n', at);
            pids.push_back(std::stoul(printed.substr(at, line - at)));
            at = line == std::string::npos ? printed.size() : line + 1;
        }
        ASSERT_FALSE(pids.empty()) << "the program started no worker";
        for (ProcessId pid : pids)
            EXPECT_TRUE(Gone(pid)) << "worker " << pid << " outlived its program";
    }
}
