// SPDX-License-Identifier: GPL-3.0-or-later
// CWorkerThread: one thread that runs a cdecl procedure with one parameter (the validation
// library's batch function). It is created suspended, at normal priority, with the default stack
// and default security; it deletes itself when the procedure returns and is never joined.
#pragma once

#include <windows.h>

#include "common/UniqueHandle.h"

struct ThreadHandleTraits
{
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Release(HANDLE hThread) { CloseHandle(hThread); }
};
using CThreadHandle = CUniqueHandle<ThreadHandleTraits>;

class CWorkerThread
{
public:
    using Procedure = unsigned int(__cdecl*)(void*);

    // A new suspended thread that will run procedure(pParam); null when it cannot be created.
    static CWorkerThread* Create(Procedure procedure, void* pParam);

    // Lets the thread run. From then on the object belongs to the thread, which deletes it when
    // the procedure has returned: the caller must not touch it again. False when the thread
    // cannot be resumed; the object is then deleted here and the procedure never runs.
    bool Resume();

    // Sets the thread's priority (a THREAD_PRIORITY_ value) before it is resumed.
    bool SetPriority(int nPriority) { return SetThreadPriority(m_hThread.Get(), nPriority) != FALSE; }

    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

private:
    CWorkerThread(Procedure procedure, void* pParam) : m_pfnProcedure(procedure), m_pParam(pParam) {}
    ~CWorkerThread() = default;

    // Thread procedures are stdcall; the library's batch function is cdecl: this calls it.
    static DWORD WINAPI Trampoline(void* pSelf);

    CThreadHandle m_hThread;
    Procedure m_pfnProcedure;
    void* m_pParam;
};
