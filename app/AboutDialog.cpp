// SPDX-License-Identifier: GPL-3.0-or-later
// CAboutDialog: the version text and the way to the credits.
#include "app/AboutDialog.h"

#include <shellapi.h>

#include <algorithm>
#include <string>

#include "app/CreditsDialog.h"
#include "app/VersionInfo.h"
#include "app/resource.h"
#include "framework/WinApp.h"

namespace
{
// Installed beside the program, as the build writes it beside the programs.
const char kNoticesFile[] = "THIRD-PARTY-NOTICES.txt";

// The notices file in the folder of the running program; empty when the name does not fit.
std::string NoticesPath()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return std::string();
    std::string folder(path, length);
    size_t slash = folder.find_last_of('\\');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1) + kNoticesFile;
}
} // namespace

const CDialog::CommandEntry<CAboutDialog> CAboutDialog::kCommands[] = {
    {IDC_CREDITS, &CAboutDialog::OnCredits},
    {IDC_NOTICES, &CAboutDialog::OnNotices},
};

CAboutDialog::CAboutDialog() : CDialog(IDD_ABOUTBOX)
{
}

void CAboutDialog::DoDataExchange(CDataExchange& dx)
{
    DdxControl(dx, IDC_VERSION, m_wndVersion);
}

BOOL CAboutDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The fixed file version, "1,0,4,0", shown as 1.0.4.0; the string table is not asked.
    CVersionInfo version(AppInstance(), "040904E4", "FILEVERSION");
    std::string text = version.m_strFileVersion;
    std::replace(text.begin(), text.end(), ',', '.');
    m_wndVersion.SetWindowText(text);
    return TRUE;
}

bool CAboutDialog::OnCommand(UINT nId, UINT nCode, HWND hwndControl)
{
    return DispatchCommand(this, kCommands, nId, nCode) || CDialog::OnCommand(nId, nCode, hwndControl);
}

void CAboutDialog::OnCredits()
{
    // Owned by About itself: the window last active over the main dialog need not be About
    // once activation has been elsewhere (another program's window, or the closing Credits).
    CCreditsDialog credits(m_hWnd);
    credits.DoModal();
}

void CAboutDialog::OnNotices()
{
    // Opened with whatever the user reads text files with (Notepad unless chosen otherwise).
    std::string path = NoticesPath();
    if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        std::string text =
            "The notices of the libraries, " + std::string(kNoticesFile) + ", are missing from the program's folder.";
        AppMessageBox(text.c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteA(m_hWnd, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Without a program for text files, Notepad, which every Windows has.
    if (result == SE_ERR_NOASSOC || result == SE_ERR_ASSOCINCOMPLETE)
    {
        std::string quoted = "\"" + path + "\"";
        result = reinterpret_cast<INT_PTR>(
            ShellExecuteA(m_hWnd, "open", "notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL));
    }
    if (result <= 32)
    {
        std::string text = "Cannot open " + path + " (error " + std::to_string(result) + ").";
        AppMessageBox(text.c_str(), MB_OK | MB_ICONWARNING);
    }
}
