// SPDX-License-Identifier: GPL-3.0-or-later
// CFileInfoDialog: the texts of one file's information.
#include "app/FileInfoDialog.h"

#include <cstdio>

#include "app/resource.h"

namespace
{
// English names whatever the user's locale, as the time text has always read.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

// Converts with the C run time and formats by hand. tm_year counts from 1900, so 80 prints as
// 1980, and the seconds come before the year, followed by a line feed.
std::string FileTimeText(__time64_t time)
{
    const struct tm* pLocal = _localtime64(&time);
    // The range tests protect the two name tables, which are indexed directly by tm_wday and
    // tm_mon.
    if (pLocal == nullptr || pLocal->tm_wday < 0 || pLocal->tm_wday > 6 || pLocal->tm_mon < 0 || pLocal->tm_mon > 11)
        return std::string();
    // The run time owns the structure behind pLocal and reuses it on later calls, so the fields
    // are copied before they are formatted.
    const struct tm local = *pLocal;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d\n", kDayNames[local.tm_wday],
                  kMonthNames[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return text;
}

CFileInfoDialog::CFileInfoDialog(HWND hwndParent) : CDialog(IDD_FILE_INFO, hwndParent)
{
}

void CFileInfoDialog::DoDataExchange(CDataExchange& dx)
{
    DdxControl(dx, IDC_INFO_CREATED, m_wndCreated);
    DdxControl(dx, IDCANCEL, m_btnCancel);
    DdxControl(dx, IDOK, m_btnNext);
    DdxControl(dx, IDC_INFO_PATH, m_wndPath);
    DdxControl(dx, IDC_INFO_SIZE, m_wndSize);
    DdxControl(dx, IDC_INFO_MODIFIED, m_wndModified);
}

BOOL CFileInfoDialog::OnInitDialog()
{
    // The base class goes first: the lines below already write through the control members that
    // DoDataExchange connects.
    CDialog::OnInitDialog();
    // OnShowInfo stops its series at any answer but IDOK; after the last file there is nothing
    // left to cancel.
    if (m_bLast)
    {
        m_btnNext.SetWindowText("Done");
        m_btnCancel.ShowWindow(SW_HIDE);
    }
    m_wndPath.SetWindowText(" " + m_strPath);
    // " %I64d Bytes": the full count, also past 2^31 bytes.
    m_wndSize.SetWindowText(" " + std::to_string(m_nSize) + " Bytes");
    m_wndModified.SetWindowText(FileTimeText(m_tModified));
    m_wndCreated.SetWindowText(FileTimeText(m_tCreated));
    return TRUE;
}
