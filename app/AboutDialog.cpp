// SPDX-License-Identifier: GPL-3.0-or-later
// CAboutDialog: the version text and the way to the credits.
#include "app/AboutDialog.h"

#include <algorithm>

#include "app/CreditsDialog.h"
#include "app/VersionInfo.h"
#include "app/resource.h"
#include "framework/WinApp.h"

const CDialog::CommandEntry<CAboutDialog> CAboutDialog::kCommands[] = {
    {IDC_CREDITS, &CAboutDialog::OnCredits},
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
