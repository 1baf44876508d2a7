// SPDX-License-Identifier: GPL-3.0-or-later
// CAddFileDialog: the file-open dialog of "Add Files...", whose OK button reads "Add to list".
#pragma once

#include "framework/FileDialog.h"

class CAddFileDialog : public CFileDialog
{
public:
    CAddFileDialog(BOOL bOpenFileDialog, const char* pszDefExt, const char* pszFileName, DWORD dwFlags,
                   const char* pszFilter, HWND hwndParent)
        : CFileDialog(bOpenFileDialog, pszDefExt, pszFileName, dwFlags, pszFilter, hwndParent)
    {
    }

protected:
    BOOL OnInitDialog() override;
};
