// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded message pump of the user-interface thread.
#include "app/MessagePump.h"

void PumpWaitingMessages(HWND hDialog, DWORD limitMs)
{
    DWORD start = GetTickCount();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
    {
        if (GetTickCount() - start >= limitMs)
            return;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            return;
        if (!IsDialogMessageA(hDialog, &msg))
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}
