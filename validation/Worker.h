// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's worker processes (Worker.cpp): each runs the worker program beside the library and
// judges one file at a time for one batch thread; idle ones are kept for the next run. Used by
// Batch.cpp; the tests set the program and the deadline rule.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

// How a read in a worker ended.
enum class WorkerEnd
{
    Replied,    // nCode is the read's code
    Crashed,    // the worker died during the read
    OverBudget, // the read took more memory than its budget, or died for want of it
    OverTime,   // the read passed its deadline; the worker was killed
    Stopped,    // a stop request came during the read; the worker was killed
    Lost        // the worker was gone before it took the file: nothing was judged
};

struct CWorkerResult
{
    WorkerEnd end;
    int nCode;              // for Replied
    bool bShortOfResources; // for Replied: a library was refused memory or a thread on the way
};

class CWorkerProcess;

// One running worker; move-only, killed and waited for when it goes.
class CWorker
{
public:
    explicit CWorker(std::unique_ptr<CWorkerProcess> process);
    CWorker(CWorker&&) noexcept;
    CWorker& operator=(CWorker&&) noexcept;
    ~CWorker();

    // Judges one file. budgetBytes: what the read may allocate (0: no limit); deadlineMs: how
    // long it may take; pbCancel: the batch's stop request, read while the read runs.
    CWorkerResult Check(const char* pszPath, size_t length, bool strict, uint64_t budgetBytes, uint64_t deadlineMs,
                        const int* pbCancel);

    // On Windows the worker reads at the priority of the calling thread (a scan the user asked to
    // run at low priority runs its decoders so too); called when a batch thread takes it.
    void FollowCallerPriority();

#ifndef _WIN32
    // Lets go of the process without ending it (a child of fork() holds its parent's workers).
    void Abandon();
#endif

private:
    std::unique_ptr<CWorkerProcess> m_process;
};

// A worker for one batch thread: an idle one of an earlier run, or (always when `fresh`) a new
// one; null when none can be started (no worker program beside the library, or the system
// refused a process).
std::unique_ptr<CWorker> TakeWorker(bool fresh = false);
// Whether the worker program lies beside the library (or where the tests set it); a library
// without it reads its batches in the caller's process.
bool HasWorkerProgram();
// Keeps a worker that ended its last read with a reply for the next run.
void KeepWorker(std::unique_ptr<CWorker> worker);

// The size of a file, 0 when it cannot be read.
uint64_t FileBytesOf(const char* pszPath);

// How long the read of a file of `fileBytes` bytes may take, in milliseconds: two minutes, and
// four seconds more for every MiB (a decoder that goes slower than 256 KB a second is stuck).
uint64_t ReadDeadlineMs(uint64_t fileBytes);

// The memory budget of one read when `workers` reads run at once: the setting (or the default),
// at most three quarters of the machine's physical memory shared among them, never below the
// floor.
uint64_t ReadBudgetBytes(int settingMb, size_t workers);

// For the tests: the program to start as a worker (empty: the one beside the library), and the
// deadline rule. Between runs only.
void SetWorkerProgram(const std::string& path);
void SetReadDeadlineRule(uint64_t baseMs, uint64_t msPerMiB);
