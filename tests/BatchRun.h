// SPDX-License-Identifier: GPL-3.0-or-later
// The batch call of the tests that run KelvashProcessFiles: the handle variable starts at a
// value the run must overwrite.
#pragma once

#include "common/BatchCall.h"
#include "tests/TestSupport.h"
#include "validation/Worker.h"

struct BatchRun : CBatchCall
{
    explicit BatchRun(HGLOBAL hList) : CBatchCall(hList, reinterpret_cast<HGLOBAL>(1)) {}
};

// While one lives, batches read their files on their own threads, as a library without its
// worker program beside it does: for the tests that reach into a read through the platform's
// hooks, which only this process has.
struct CReadsInProcess
{
    CReadsInProcess() { SetWorkerProgram("/nonexistent/kelvash-worker"); }
    ~CReadsInProcess() { SetWorkerProgram(""); }
    CReadsInProcess(const CReadsInProcess&) = delete;
    CReadsInProcess& operator=(const CReadsInProcess&) = delete;
};

// Sets the thread count of the runs in its scope and puts the previous one back.
class CThreadCount
{
public:
    explicit CThreadCount(int threads) : m_nPrevious(KelvashSetThreadCount(threads)) {}
    ~CThreadCount() { KelvashSetThreadCount(m_nPrevious); }
    CThreadCount(const CThreadCount&) = delete;
    CThreadCount& operator=(const CThreadCount&) = delete;

private:
    int m_nPrevious;
};
