// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping the main window answering while its own thread works: the waiting messages handled
// for a bounded time. Used by the scan run's poll loop, the folder search and the move.
#pragma once

#include <windows.h>

#include <functional>

// Handles the messages waiting in this thread's queue, those of the dialog through its dialog
// manager, for at most limitMs; returns when none is waiting, without waiting for one.
void PumpWaitingMessages(HWND hDialog, DWORD limitMs);

// For a long task on the user-interface thread itself: Tick(), called often (once a file),
// handles the waiting messages and shows the task's progress at most every kTickMs.
class CKeepAnswering
{
public:
    static constexpr DWORD kTickMs = 50;
    static constexpr DWORD kPumpLimitMs = 200;

    CKeepAnswering(HWND hDialog, std::function<void()> showProgress)
        : m_hDialog(hDialog), m_showProgress(std::move(showProgress)), m_dwLast(GetTickCount())
    {
    }

    void Tick()
    {
        if (GetTickCount() - m_dwLast < kTickMs)
            return;
        if (m_showProgress)
            m_showProgress();
        PumpWaitingMessages(m_hDialog, kPumpLimitMs);
        m_dwLast = GetTickCount();
    }

private:
    HWND m_hDialog;
    std::function<void()> m_showProgress;
    DWORD m_dwLast;
};
