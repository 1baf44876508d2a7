// SPDX-License-Identifier: GPL-3.0-or-later
// CWinApp: the one application object of a program. The framework's WinMain runs its start-up
// routine; message boxes take their caption from it.
#pragma once

#include <windows.h>

#include <string>

class CWnd;

class CWinApp
{
public:
    // With no name the application is named after its executable's base name ("Vorlund" for
    // Vorlund.exe), which is then the caption of its message boxes.
    explicit CWinApp(const char* pszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The start-up routine. Returning FALSE ends the program without a message loop.
    virtual BOOL InitInstance() { return FALSE; }
    // The message loop, for applications whose start-up returns TRUE.
    virtual int Run();

    const std::string& GetAppName() const { return m_strAppName; }
    HINSTANCE GetInstance() const { return m_hInstance; }

    CWnd* m_pMainWnd = nullptr;

    // The program's application object, or null in a program without one (the tests).
    static CWinApp* Current();

private:
    std::string m_strAppName;
    HINSTANCE m_hInstance = nullptr;
};

// The program's module handle (also without an application object).
HINSTANCE AppInstance();

// The application message box: captioned with the application's name, owned by the main window
// when it exists (or by the dialog last active over it), and with the exclamation icon when type
// names no icon of its own.
int AppMessageBox(const char* pszText, UINT type = MB_OK);
