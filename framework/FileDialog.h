// SPDX-License-Identifier: GPL-3.0-or-later
// CFileDialog: the platform's Explorer-style file-open dialog, with a hook through which a
// subclass acts on the dialog's initialisation, and the iteration over a multiple selection.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <string>
#include <vector>

class CFileDialog
{
public:
    // filter: descriptions and patterns alternating, separated by '|', closed by "||".
    CFileDialog(BOOL bOpenFileDialog, const char* pszDefExt = nullptr, const char* pszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* pszFilter = nullptr,
                HWND hwndParent = nullptr);
    virtual ~CFileDialog() = default;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user confirmed, IDCANCEL otherwise (CommDlgExtendedError tells why).
    INT_PTR DoModal();

    // The full paths of the selection, in the order the platform lists them. complete is false
    // when the selection runs to the end of the buffer without its closing empty string: a
    // platform that cuts a selection too large for the buffer instead of refusing it. The walk
    // never reads past nMaxFile bytes.
    std::vector<std::string> GetPathNames(bool& complete) const;

    // Fields callers set before DoModal: lpstrFile and nMaxFile, lpstrInitialDir, lpstrTitle, Flags.
    OPENFILENAMEA m_ofn;

protected:
    // The hook's child dialog was initialised; the dialog's frame is its parent.
    virtual BOOL OnInitDialog() { return TRUE; }

    // The hook's own window: the child of the dialog's frame window.
    HWND m_hWnd = nullptr;

private:
    static UINT_PTR CALLBACK HookProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL m_bOpenFileDialog;
    std::string m_strDefExt;
    std::string m_strFilter;
    char m_szFileName[MAX_PATH] = {};
};
