// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point of a program built on the framework: runs its application object's start-up
// routine, and the message loop when the start-up asks for one.
#include "framework/WinApp.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    CWinApp* pApp = CWinApp::Current();
    if (pApp == nullptr)
        return 1;
    try
    {
        if (!pApp->InitInstance())
            return 0;
        return pApp->Run();
    }
    catch (...)
    {
        return 1;
    }
}
