// SPDX-License-Identifier: GPL-3.0-or-later
// The move run: KelvashRemoveFiles file by file on a worker thread, watched by a poll loop.
#include "app/MoveRun.h"

#include "app/MessagePump.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "framework/WorkerThread.h"
#include "include/Kelvash.h"

#include <objbase.h>

#include <vector>

namespace
{
constexpr DWORD kPumpLimitMs = 200;
constexpr DWORD kIdlePollMs = 20;

// What the worker thread moves and reports; it lives in MoveFilesAnswering until done reads 1.
struct CMoveJob
{
    std::vector<std::string> paths;
    CMoveTarget target;
    CMoveResult result; // the worker's; read once done reads 1
    int nMoved = 0;     // files handled so far (worker writes, the poll loop reads)
    int nDone = 0;      // the worker's last write (release)
};

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// One file of the job: a path listed again after it moved counts as moved (the first entry
// moved the file).
void MoveInto(CMoveJob& job, const std::string& path)
{
    try
    {
        bool movedAlready = false;
        for (const std::string& moved : job.result.moved)
            movedAlready = movedAlready || SameTextIgnoringCase(moved, path);
        std::string reason;
        if (movedAlready || MoveOneFile(path, job.target, reason))
            job.result.moved.push_back(path);
        else
            job.result.stayed.push_back({path, reason});
    }
    catch (...)
    {
        // Memory ran short for the outcome's own lists: the file is where the system left it.
    }
}

// Each file goes alone, through the same export a whole list goes through, so the numbering of
// clashing names and the result are those of one call: that call handles the files one by one
// and none keeps another from moving.
unsigned int __cdecl MoveEach(void* pParam)
{
    auto& job = *static_cast<CMoveJob*>(pParam);
    // The shell's file operation (the Recycle Bin) expects a single-threaded apartment on the
    // thread that calls it, as the user-interface thread has.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const std::string& path : job.paths)
    {
        MoveInto(job, path);
        __atomic_store_n(&job.nMoved, __atomic_load_n(&job.nMoved, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    __atomic_store_n(&job.nDone, 1, __ATOMIC_RELEASE);
    return 0;
}
} // namespace

CMoveResult MoveFilesAnswering(HWND hDialog, HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder,
                               const std::function<void(int moved, int total)>& showProgress)
{
    CMoveJob job;
    job.target = MoveTargetOf(bToRecycleBin, destFolder);
    try
    {
        job.paths = ReadPathList(hList);
    }
    catch (...)
    {
        job.paths.clear();
    }
    // An empty or unreadable list, and a thread that cannot start: the same moves on this thread.
    CWorkerThread* pThread = job.paths.empty() ? nullptr : CWorkerThread::Create(&MoveEach, &job);
    if (pThread == nullptr || !pThread->Resume())
    {
        for (const std::string& path : job.paths)
            MoveInto(job, path);
        return job.result;
    }

    auto total = static_cast<int>(job.paths.size());
    int shown = -1;
    while (__atomic_load_n(&job.nDone, __ATOMIC_ACQUIRE) == 0)
    {
        int moved = __atomic_load_n(&job.nMoved, __ATOMIC_RELAXED);
        if (moved != shown)
        {
            showProgress(moved, total);
            shown = moved;
        }
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
            MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdlePollMs, QS_ALLINPUT);
        PumpWaitingMessages(hDialog, kPumpLimitMs);
    }
    showProgress(total, total);
    return job.result;
}
