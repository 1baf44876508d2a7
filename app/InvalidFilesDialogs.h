// SPDX-License-Identifier: GPL-3.0-or-later
// The two dialogs that show a run's invalid files, each with its reason: CMovedFilesDialog
// (130), the report shown before they are moved, and CInvalidFilesDialog (146), the review in
// which the user may take files off the list and confirms with "Move All" or gives up with
// "Cancel". Both save the list as CSV with "Save List...".
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/FileListBox.h"
#include "app/ListReport.h"
#include "framework/Dialog.h"
#include "framework/ListBox.h"

// What both dialogs hold. Neither owns the invalid list: the run frees whichever block
// m_hInvalidList holds when the dialog is done.
template <class TFileList> class CInvalidListDialog : public CDialog
{
public:
    CInvalidListDialog(UINT nTemplateId, HWND hwndParent) : CDialog(nTemplateId, hwndParent) {}

    CReasonList<TFileList> m_lstFiles; // 1000
    CWnd m_wndDestination;             // 1018
    HGLOBAL m_hInvalidList = nullptr;
    // The code of each path of m_hInvalidList, in its order; empty when the library kept none.
    std::vector<int> m_invalidCodes;
    std::string m_strDestFolder;
    BOOL m_bToRecycleBin = TRUE;

protected:
    void DoDataExchange(CDataExchange& dx) override
    {
        DdxControl(dx, 1000, m_lstFiles);
        DdxControl(dx, 1018, m_wndDestination);
    }
    BOOL OnInitDialog() override;
    bool OnCommand(UINT nId, UINT nCode, HWND hwndControl) override;
    // "Save List...": the list as the dialog shows it.
    void OnSaveList();
};

class CMovedFilesDialog : public CInvalidListDialog<CListBox>
{
public:
    explicit CMovedFilesDialog(HWND hwndParent = nullptr);
};

class CInvalidFilesDialog : public CInvalidListDialog<CFileListBox>
{
public:
    explicit CInvalidFilesDialog(HWND hwndParent = nullptr);

protected:
    // "Move All": the list as the dialog shows it becomes the invalid list.
    void OnOK() override;
    bool OnCommand(UINT nId, UINT nCode, HWND hwndControl) override;

private:
    static const CommandEntry<CInvalidFilesDialog> kCommands[];

    void OnRemoveSelected();
};
