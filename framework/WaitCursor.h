// SPDX-License-Identifier: GPL-3.0-or-later
// CWaitCursor: the hourglass while an operation runs on the interface thread; the cursor shown
// before comes back when the object goes.
#pragma once

#include <windows.h>

class CWaitCursor
{
public:
    CWaitCursor() : m_hPrevious(::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)))) {}
    ~CWaitCursor() { Restore(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

    // Shows the previous cursor again (before the object goes, where that matters).
    void Restore()
    {
        if (m_bShown)
            ::SetCursor(m_hPrevious);
        m_bShown = false;
    }

private:
    HCURSOR m_hPrevious;
    bool m_bShown = true;
};
