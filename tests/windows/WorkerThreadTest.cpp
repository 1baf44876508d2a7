// SPDX-License-Identifier: GPL-3.0-or-later
// CWorkerThread: a cdecl procedure runs on a thread of its own with its parameter, only after
// Resume, and the thread object goes by itself.
#include <gtest/gtest.h>

#include <windows.h>

#include "framework/WorkerThread.h"

namespace
{
struct Shared
{
    HANDLE hRan = nullptr;
    DWORD dwThreadId = 0;
    void* pSeen = nullptr;
};

unsigned int __cdecl Procedure(void* pParam)
{
    auto* shared = static_cast<Shared*>(pParam);
    shared->dwThreadId = GetCurrentThreadId();
    shared->pSeen = pParam;
    SetEvent(shared->hRan);
    return 0;
}
} // namespace

TEST(WorkerThreadTest, RunsTheProcedureOnItsOwnThreadOnceResumed)
{
    Shared shared;
    shared.hRan = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CWorkerThread* pThread = CWorkerThread::Create(&Procedure, &shared);
    ASSERT_NE(pThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(shared.hRan, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "it was created suspended";
    ASSERT_TRUE(pThread->Resume());
    ASSERT_EQ(WaitForSingleObject(shared.hRan, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_NE(shared.dwThreadId, GetCurrentThreadId());
    EXPECT_EQ(shared.pSeen, &shared);
    CloseHandle(shared.hRan);
}
