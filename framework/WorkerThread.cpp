// SPDX-License-Identifier: GPL-3.0-or-later
// CWorkerThread: creation, the stdcall trampoline and the self-deletion.
#include "framework/WorkerThread.h"

#include <new>

// Ties a heap object's life to its thread. Create starts the thread suspended, so m_hThread is
// stored before the procedure can run and the object be deleted. Resume hands the object to the
// thread, and Trampoline runs the procedure and deletes it.
CWorkerThread* CWorkerThread::Create(Procedure procedure, void* pParam)
{
    CWorkerThread* pThread = new (std::nothrow) CWorkerThread(procedure, pParam);
    if (pThread == nullptr)
        return nullptr;
    DWORD threadId = 0;
    pThread->m_hThread.Reset(
        CreateThread(nullptr, 0, &CWorkerThread::Trampoline, pThread, CREATE_SUSPENDED, &threadId));
    if (!pThread->m_hThread)
    {
        delete pThread;
        return nullptr;
    }
    return pThread;
}

bool CWorkerThread::Resume()
{
    HANDLE hThread = m_hThread.Get();
    // After a successful resume this object may already be gone.
    if (ResumeThread(hThread) != static_cast<DWORD>(-1))
        return true;
    delete this;
    return false;
}

DWORD WINAPI CWorkerThread::Trampoline(void* pSelf)
{
    auto* pThread = static_cast<CWorkerThread*>(pSelf);
    unsigned int exitCode = pThread->m_pfnProcedure(pThread->m_pParam);
    // The exit code is already in a local, as the object is gone before the return.
    delete pThread;
    return exitCode;
}
