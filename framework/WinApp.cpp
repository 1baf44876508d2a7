// SPDX-License-Identifier: GPL-3.0-or-later
// CWinApp and the application message box.
#include "framework/WinApp.h"

#include "framework/Wnd.h"

namespace
{
// Holds the application object that registers itself here on construction and withdraws on
// destruction; AppMessageBox takes its caption and owner window from it, and works without one
// too.
CWinApp* g_pApp = nullptr;

std::string ExecutableBaseName()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A truncated path returns the full buffer size as its length, which gives an empty name here
    // instead of a cut one.
    std::string name(path, length < sizeof path ? length : 0);
    size_t slash = name.find_last_of("\\/:");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The folders are gone by now, so a dot in a folder name cannot match: "C:\my.dir\view.exe"
    // became "view.exe" and ends as "view". A leading dot is kept.
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}
} // namespace

CWinApp::CWinApp(const char* pszAppName)
    : m_strAppName(pszAppName != nullptr ? pszAppName : ExecutableBaseName()), m_hInstance(GetModuleHandleA(nullptr))
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    // A later object may have taken the place; its registration must survive this one's end.
    if (g_pApp == this)
        g_pApp = nullptr;
}

int CWinApp::Run()
{
    MSG msg;
    // WM_QUIT makes GetMessageA return 0, and its wParam is the exit code returned below.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

CWinApp* CWinApp::Current()
{
    return g_pApp;
}

HINSTANCE AppInstance()
{
    return GetModuleHandleA(nullptr);
}

int AppMessageBox(const char* pszText, UINT type)
{
    CWinApp* pApp = CWinApp::Current();
    std::string caption = pApp != nullptr ? pApp->GetAppName() : ExecutableBaseName();
    HWND hwndOwner = nullptr;
    if (pApp != nullptr && pApp->m_pMainWnd != nullptr)
        hwndOwner = pApp->m_pMainWnd->GetSafeHwnd();
    // A dialog open over the main window (Options) owns the box, so that it waits for the answer.
    if (hwndOwner != nullptr)
        hwndOwner = ::GetLastActivePopup(hwndOwner);
    if ((type & MB_ICONMASK) == 0)
        type |= MB_ICONEXCLAMATION;
    return MessageBoxA(hwndOwner, pszText, caption.c_str(), type);
}
