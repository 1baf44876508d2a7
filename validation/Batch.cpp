// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashProcessFiles: validates a path list block on the caller's worker thread, and on as many
// threads of its own as the caller asked for, and hands back a block of the invalid paths,
// keeping the code of every path for KelvashGetInvalidCodes. Each thread has the files judged in
// a worker process of its own (Worker.cpp), so that a decoder that crashes, hangs or takes all
// memory on one file costs that file's verdict, not the run.
#include "include/Kelvash.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "validation/BatchCodes.h"
#include "validation/Dispatch.h"
#include "validation/Worker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace
{
// Process-wide: a caller sets the thread count and the read budget once for every run that
// follows.
std::atomic<int> g_nThreadSetting{1};
std::atomic<int> g_nReadBudgetSetting{0};

// The caller's interface thread reads these while the run writes them; single aligned 32-bit
// stores and loads, with release order for the done flag, the run's last write.
void StoreRelaxed(int* p, int value)
{
    __atomic_store_n(p, value, __ATOMIC_RELAXED);
}

void StoreDone(int* pbDone)
{
    __atomic_store_n(pbDone, 1, __ATOMIC_RELEASE);
}

bool StopRequested(const int* pbCancel)
{
    return __atomic_load_n(pbCancel, __ATOMIC_RELAXED) != 0;
}

// The record's three outputs, always in this order: handle, result flag, done flag.
void Finish(KelvashBatchRecord& record, HGLOBAL hInvalid, int result)
{
    *record.phInvalidList = hInvalid;
    *record.pbResult = result;
    StoreDone(record.pbDone);
}

// Copies a path into szCurrentFile; a path longer than the field is cut to fit. Byte by byte
// as single stores, since the caller reads the field while it changes.
void ShowCurrentFile(KelvashBatchRecord& record, const PathSpan& path)
{
    size_t shown = std::min(path.nLength, sizeof record.szCurrentFile - 1);
    for (size_t i = 0; i < shown; ++i)
        __atomic_store_n(&record.szCurrentFile[i], path.pszText[i], __ATOMIC_RELAXED);
    __atomic_store_n(&record.szCurrentFile[shown], '\0', __ATOMIC_RELAXED);
}

// How many threads a run over `files` paths uses.
size_t ThreadsFor(int setting, size_t files)
{
    size_t threads = static_cast<size_t>(setting);
    if (setting == 0)
    {
        unsigned processors = std::thread::hardware_concurrency();
        threads = std::min<size_t>(processors != 0 ? processors : 1, KELVASH_AUTO_THREADS_CAP);
    }
    return std::max<size_t>(1, std::min(threads, files));
}

// The code of a file that could not be judged on the first try (its decoder crashed, the read
// ran out of its memory budget or its deadline, or a library was refused memory or a thread):
// it is judged once more in a fresh worker, alone, once every other read has ended.
constexpr int kReadAgainAlone = -1;
constexpr size_t kNone = static_cast<size_t>(-1);

// One try at a file: its code, kReadAgainAlone, or a stop that ended the read.
struct CTry
{
    int nCode;
    bool bStopped;
};

// Judges a file in `worker` (started or replaced as needed); on the last try a file that still
// cannot be judged gets the code that says why. A library without its worker program reads the
// file on this thread.
CTry JudgeFile(std::unique_ptr<CWorker>& worker, const PathSpan& path, bool strict, uint64_t budget, bool lastTry,
               const int* pbCancel)
{
    auto again = [lastTry](int finalCode) { return CTry{lastTry ? finalCode : kReadAgainAlone, false}; };
    // A worker found gone before it took the file is replaced by a new one, once.
    for (int start = 0; start < 2; ++start)
    {
        if (!worker)
        {
            worker = TakeWorker(start > 0);
            if (!worker)
                break;
            worker->FollowCallerPriority();
        }
        CWorkerResult result = worker->Check(path.pszText, path.nLength, strict, budget,
                                             ReadDeadlineMs(FileBytesOf(path.pszText)), pbCancel);
        if (result.end != WorkerEnd::Replied)
            worker.reset();
        switch (result.end)
        {
        case WorkerEnd::Replied:
            if (result.nCode == READ_ERR_MEMORY || (result.bShortOfResources && result.nCode != READ_OK))
                return again(READ_ERR_OVER_BUDGET);
            return CTry{result.nCode, false};
        case WorkerEnd::Crashed:
            return again(READ_ERR_DECODER_FAILED);
        case WorkerEnd::OverBudget:
            return again(READ_ERR_OVER_BUDGET);
        case WorkerEnd::OverTime:
            return again(READ_ERR_OVER_TIME);
        case WorkerEnd::Stopped:
            return CTry{READ_OK, true};
        case WorkerEnd::Lost:
            break;
        }
    }
    // A worker program the system would not start now (no process, no memory for one) judges
    // nothing: the file is not read in this process, where a decoder that crashed on it would
    // end the caller. Only a library without its worker program reads here.
    if (HasWorkerProgram())
        return again(READ_ERR_OVER_BUDGET);
    int code = CheckFile(path.pszText, strict);
    return code == READ_ERR_MEMORY ? again(READ_ERR_OVER_BUDGET) : CTry{code, false};
}

// One run's state, shared by its threads. The paths point into the locked input block; the
// codes are filled by index, so that the invalid files come out in list order whichever thread
// tested them.
class CRun
{
public:
    // testing: one entry per thread, each kNone.
    // budgets: of a read beside the others, and of a read alone.
    CRun(KelvashBatchRecord& record, const std::vector<PathSpan>& paths, std::vector<int>& codes, bool strict,
         std::vector<size_t>& testing, uint64_t sharedBudget, uint64_t aloneBudget)
        : m_record(record), m_paths(paths), m_codes(codes), m_bStrict(strict), m_nSharedBudget(sharedBudget),
          m_nAloneBudget(aloneBudget), m_testing(testing)
    {
    }

    // The work of one thread: files in list order, each the next one no thread has taken, until
    // none is left or a stop was seen. Slot: the thread's own entry of m_testing.
    void Work(size_t slot)
    {
        std::unique_ptr<CWorker> worker;
        for (;;)
        {
            size_t index = kNone;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_bStopped || m_nNext == m_paths.size())
                {
                    ShowAnotherIfDone();
                    break;
                }
                index = m_nNext++;
                m_testing[slot] = index;
                Show(index);
            }
            CTry tried = JudgeFile(worker, m_paths[index], m_bStrict, m_nSharedBudget, false, m_record.pbCancel);
            // Looked at once after each test; a read still going a moment after a stop is ended.
            bool stop = tried.bStopped || StopRequested(m_record.pbCancel);
            std::lock_guard<std::mutex> guard(m_mutex);
            m_testing[slot] = kNone;
            m_codes[index] = tried.nCode;
            m_bStopped = m_bStopped || stop;
            // A test that ends when a stop has been seen is not counted.
            if (m_bStopped)
                break;
            if (tried.nCode != kReadAgainAlone)
                StoreRelaxed(&m_record.nCurrent, ++m_nTested);
        }
        KeepWorker(std::move(worker));
    }

    // After the threads have ended: the files that could not be judged on the first try, judged
    // again one by one in a fresh worker, in list order, with no other read beside them and the
    // whole budget. False when a stop was seen.
    bool ReadAgainAlone()
    {
        if (m_bStopped)
            return false;
        std::unique_ptr<CWorker> worker;
        for (size_t index = 0; index < m_paths.size(); ++index)
        {
            if (m_codes[index] != kReadAgainAlone)
                continue;
            Show(index);
            if (!worker && (worker = TakeWorker()) != nullptr) // one that judged nothing of this file
                worker->FollowCallerPriority();
            CTry tried = JudgeFile(worker, m_paths[index], m_bStrict, m_nAloneBudget, true, m_record.pbCancel);
            m_codes[index] = tried.nCode;
            if (tried.bStopped || StopRequested(m_record.pbCancel))
                return false;
            StoreRelaxed(&m_record.nCurrent, ++m_nTested);
        }
        KeepWorker(std::move(worker));
        return true;
    }

private:
    void Show(size_t index)
    {
        m_nShown = index;
        ShowCurrentFile(m_record, m_paths[index]);
    }

    // With the lock held, for a thread that takes no more files: the current-file text keeps
    // naming a file being tested while one is.
    void ShowAnotherIfDone()
    {
        if (std::find(m_testing.begin(), m_testing.end(), m_nShown) != m_testing.end())
            return;
        auto testing = std::find_if(m_testing.begin(), m_testing.end(), [](size_t i) { return i != kNone; });
        if (testing != m_testing.end())
            Show(*testing);
    }

    KelvashBatchRecord& m_record;
    const std::vector<PathSpan>& m_paths;
    std::vector<int>& m_codes;
    const bool m_bStrict;
    const uint64_t m_nSharedBudget;
    const uint64_t m_nAloneBudget;

    std::mutex m_mutex; // guards everything below
    size_t m_nNext = 0;
    int m_nTested = 0; // files with their verdict
    bool m_bStopped = false;
    std::vector<size_t>& m_testing; // per thread: the index it is testing, or kNone
    size_t m_nShown = kNone;        // the index szCurrentFile names
};

// Runs the work on `threads` threads: this one and threads - 1 of the run's own, which take
// this thread's priority. A thread that cannot be started leaves its share to the others.
void RunThreads(CRun& run, size_t threads)
{
#ifdef _WIN32
    int priority = GetThreadPriority(GetCurrentThread());
#endif
    std::vector<std::thread> started;
    try
    {
        started.reserve(threads - 1);
        for (size_t slot = 1; slot < threads; ++slot)
        {
            started.emplace_back([&run, slot
#ifdef _WIN32
                                  ,
                                  priority
#endif
            ] {
#ifdef _WIN32
                SetThreadPriority(GetCurrentThread(), priority);
#endif
                run.Work(slot);
            });
        }
    }
    catch (...)
    {
    }
    run.Work(0);
    for (std::thread& thread : started)
        thread.join();
}

// A file is invalid when its decoder failed; one the system refused to open, or whose read could
// not be done within its budget or deadline, was not judged.
bool IsInvalid(int code)
{
    return code != READ_OK && code != READ_ERR_ACCESS && code != READ_ERR_OVER_BUDGET && code != READ_ERR_OVER_TIME;
}

void Run(KelvashBatchRecord& record)
{
    CGlobalLock input;
    if (!input.Lock(record.hFileList))
    {
        ForgetBatchCodes(&record);
        Finish(record, nullptr, 0);
        return;
    }
    const char* pList = input.As<const char>();
    size_t listBytes = GlobalSize(record.hFileList);
    size_t total = CountPaths(pList, listBytes);
    StoreRelaxed(&record.nTotal, static_cast<int>(total));
    bool strict = StrictCheckSetting(); // one setting for the whole run

    size_t threads = ThreadsFor(g_nThreadSetting.load(std::memory_order_relaxed), total);
    std::vector<PathSpan> paths; // pointing into the locked input block
    std::vector<int> codes;      // by list index
    std::vector<size_t> testing; // by thread
    try
    {
        paths.reserve(total);
        codes.assign(total, READ_OK);
        testing.assign(threads, kNone);
    }
    catch (...)
    {
        ForgetBatchCodes(&record);
        input.Reset();
        Finish(record, nullptr, 0);
        return;
    }
    ForEachPath(pList, listBytes, [&](const char* path, size_t length) {
        paths.push_back(PathSpan{path, length});
        return true;
    });

    int budgetSetting = g_nReadBudgetSetting.load(std::memory_order_relaxed);
    CRun run(record, paths, codes, strict, testing, ReadBudgetBytes(budgetSetting, threads),
             ReadBudgetBytes(budgetSetting, 1));
    RunThreads(run, threads);
    if (!run.ReadAgainAlone())
    {
        ForgetBatchCodes(&record);
        // Every lock of the input goes before the outputs are written.
        input.UnlockAll();
        Finish(record, nullptr, 1);
        return;
    }

    std::vector<PathSpan> invalid;
    try
    {
        for (size_t index = 0; index < total; ++index)
        {
            if (IsInvalid(codes[index]))
                invalid.push_back(paths[index]);
        }
    }
    catch (...)
    {
        ForgetBatchCodes(&record);
        input.Reset();
        Finish(record, nullptr, 0);
        return;
    }
    HGLOBAL hInvalid = invalid.empty() ? nullptr : CreatePathList(invalid.data(), invalid.size());
    bool delivered = invalid.empty() || hInvalid != nullptr;
    if (delivered)
        KeepBatchCodes(&record, std::move(codes)); // before the done flag: read after it
    else
        ForgetBatchCodes(&record);
    // The input lock is dropped before the handle and then the done flag are stored.
    input.Reset();
    Finish(record, hInvalid, delivered ? 1 : 0);
}
} // namespace

unsigned int KELVASH_API KelvashProcessFiles(void* pRecord)
{
    if (pRecord == nullptr)
        return 0;
    KelvashBatchRecord& record = *static_cast<KelvashBatchRecord*>(pRecord);
    StoreRelaxed(record.pbDone, 0);
    Run(record);
    return 0;
}

int KELVASH_API KelvashSetReadBudget(int megabytes)
{
    if (megabytes < 0)
        return g_nReadBudgetSetting.load(std::memory_order_relaxed);
    return g_nReadBudgetSetting.exchange(megabytes, std::memory_order_relaxed);
}

int KELVASH_API KelvashSetThreadCount(int threads)
{
    if (threads < 0)
        return g_nThreadSetting.load(std::memory_order_relaxed);
    return g_nThreadSetting.exchange(std::min(threads, KELVASH_MAX_THREADS), std::memory_order_relaxed);
}
