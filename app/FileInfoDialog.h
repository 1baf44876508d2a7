// SPDX-License-Identifier: GPL-3.0-or-later
// CFileInfoDialog: the File Information dialog (template 134) that Show info shows for each
// selected entry of the scan list in turn: the path, the size and the two times of one file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "framework/Dialog.h"

class CFileInfoDialog : public CDialog
{
public:
    explicit CFileInfoDialog(HWND hwndParent = nullptr);

    CWnd m_wndCreated;  // 1035
    CWnd m_btnCancel;   // 2
    CWnd m_btnNext;     // 1
    CWnd m_wndPath;     // 1032
    CWnd m_wndSize;     // 1033
    CWnd m_wndModified; // 1034
    BOOL m_bLast = 0;   // the last selected file: "Done" and no "Cancel"
    std::string m_strPath;
    int64_t m_nSize = 0;
    __time64_t m_tModified = 0;
    __time64_t m_tCreated = 0;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
};

// A calendar time as the dialog shows it: in local time, "Wed Jan 02 02:03:55 1980" and a line
// feed; empty when the time cannot be converted.
std::string FileTimeText(__time64_t time);
