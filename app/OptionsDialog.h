// SPDX-License-Identifier: GPL-3.0-or-later
// COptionsDialog: the Options dialog (template 129). It edits copies of the main dialog's
// settings; its creator copies them in before it runs and back after OK.
#pragma once

#include <windows.h>

#include <string>

#include "app/FileTypeCheckList.h"
#include "app/FileTypes.h"
#include "framework/Dialog.h"

class COptionsDialog : public CDialog
{
public:
    explicit COptionsDialog(HWND hwndParent = nullptr);

    // The flag member of a type.
    BOOL& TypeFlag(FileType type);

    CFileTypeCheckList m_lstFileTypes; // 1000
    CWnd m_btnBrowse;                  // 1014
    std::string m_strFolder;           // edit 1013
    BOOL m_bRecurse = 0;               // check box 1016
    BOOL m_bPromptBeforeMove = 0;      // check box 1031
    BOOL m_bStrictCheck = 0;           // check box 1036
    BOOL m_bUseAllCores = 1;           // check box 1037
    BOOL m_bLowPriority = 0;           // check box 1038
    BOOL m_bToRecycleBin = 1;          // radio buttons 1017 and 1018
    BOOL m_bTypeGIF = 1;
    BOOL m_bTypeTIF = 1;
    BOOL m_bTypePCX = 1;
    BOOL m_bTypePNG = 1;
    BOOL m_bTypeBMP = 1;
    BOOL m_bTypeJPG = 1;
    BOOL m_bTypeWEBP = 1;
    BOOL m_bTypeHEIC = 1;
    BOOL m_bTypeAVIF = 1;
    BOOL m_bTypeJXL = 1;
    BOOL m_bTypeRAW = 1;
    CWnd m_edtFolder; // 1013

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    // Refuses to end with no file type checked.
    void OnOK() override;
    bool OnCommand(UINT nId, UINT nCode, HWND hwndControl) override;

private:
    static const CommandEntry<COptionsDialog> kCommands[];

    void OnRecycleBin();
    void OnToFolder();
    void OnBrowse();
    // The folder edit and "..." are usable exactly while the destination is a folder.
    void EnableFolderControls() const;
};
