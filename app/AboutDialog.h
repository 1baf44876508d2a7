// SPDX-License-Identifier: GPL-3.0-or-later
// CAboutDialog: About Vorlund (template 100): the program's version, read from its own version
// resource, the "Credits" button, the licence and the "Notices" button, which opens the
// libraries' licences (THIRD-PARTY-NOTICES.txt beside the program). Closed with Escape or the
// close box.
#pragma once

#include <windows.h>

#include "framework/Dialog.h"

class CAboutDialog : public CDialog
{
public:
    CAboutDialog();

    CWnd m_wndVersion; // 1026

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnCommand(UINT nId, UINT nCode, HWND hwndControl) override;

private:
    static const CommandEntry<CAboutDialog> kCommands[];

    void OnCredits();
    void OnNotices();
};
