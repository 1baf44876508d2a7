// SPDX-License-Identifier: GPL-3.0-or-later
// CFileDialog: set-up, the hook and the walk over the double-NUL selection.
#include "framework/FileDialog.h"

#include <cstring>

// Prepares the platform's open or save dialog, shows it and splits the text it returns into paths.
// The structure points into this object's own strings and buffer and carries the object's address
// for the hook, so the object must stay in place while it is in use. DoModal blocks until the user
// is done, and HookProc meanwhile calls OnInitDialog. GetPathNames reads the buffer and flags from
// m_ofn, so it also follows values a caller has set there.
CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* pszDefExt, const char* pszFileName, DWORD dwFlags,
                         const char* pszFilter, HWND hwndParent)
    : m_ofn{}, m_bOpenFileDialog(bOpenFileDialog)
{
    if (pszDefExt != nullptr)
        m_strDefExt = pszDefExt;
    if (pszFileName != nullptr)
    {
        // At most 259 characters fit beside the closing NUL; a longer name is cut.
        std::strncpy(m_szFileName, pszFileName, sizeof m_szFileName - 1);
        m_szFileName[sizeof m_szFileName - 1] = '\0';
    }
    if (pszFilter != nullptr)
    {
        // The platform wants NULs where the filter text has its separators.
        m_strFilter = pszFilter;
        // "Text|*.txt||" becomes "Text", NUL, "*.txt", NUL, NUL, and the double NUL ends the list.
        for (char& c : m_strFilter)
        {
            if (c == '|')
                c = '\0';
        }
    }
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = hwndParent;
    m_ofn.hInstance = GetModuleHandleA(nullptr);
    m_ofn.lpstrFilter = m_strFilter.empty() ? nullptr : m_strFilter.c_str();
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    m_ofn.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
    // A caller that changes Flags must keep both bits. Without OFN_ENABLEHOOK the hook is not
    // called, and without OFN_EXPLORER a multiple selection is separated by spaces, which
    // GetPathNames does not split.
    m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLEHOOK;
    m_ofn.lpfnHook = &CFileDialog::HookProc;
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
}

INT_PTR CFileDialog::DoModal()
{
    BOOL confirmed = m_bOpenFileDialog ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    m_hWnd = nullptr;
    return confirmed ? IDOK : IDCANCEL;
}

std::vector<std::string> CFileDialog::GetPathNames(bool& complete) const
{
    std::vector<std::string> paths;
    complete = true;
    const char* p = m_ofn.lpstrFile;
    // An empty buffer gives no paths and still counts as complete.
    if (p == nullptr || m_ofn.nMaxFile == 0 || *p == '\0')
        return paths;
    const char* end = p + m_ofn.nMaxFile;
    // The next NUL-terminated string at p inside the buffer; false when it runs to the end.
    auto next = [&](std::string& text) {
        const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
        if (nul == nullptr)
            return false;
        text.assign(p, static_cast<const char*>(nul));
        p = static_cast<const char*>(nul) + 1;
        return true;
    };
    std::string first;
    if (!next(first))
    {
        complete = false;
        return paths;
    }
    // With multiple selection allowed, a single file is recognised by the second NUL directly
    // after its path.
    if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || (p < end && *p == '\0'))
    {
        // One file: the whole text is its path.
        paths.push_back(first);
        return paths;
    }
    // Several files: the folder, then the names, then an empty string.
    std::string folder = first;
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    std::string name;
    while (p < end && *p != '\0')
    {
        if (!next(name))
        {
            complete = false;
            return paths;
        }
        paths.push_back(folder + name);
    }
    // The closing empty string was not found inside the buffer. The names read so far are still
    // returned.
    if (p >= end)
        complete = false;
    return paths;
}

UINT_PTR CALLBACK CFileDialog::HookProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam)
{
    // Only with WM_INITDIALOG does lParam point to the OPENFILENAMEA, from which the object is
    // recovered.
    if (message != WM_INITDIALOG)
        return 0;
    auto* pOfn = reinterpret_cast<OPENFILENAMEA*>(lParam);
    auto* pDialog = reinterpret_cast<CFileDialog*>(pOfn->lCustData);
    pDialog->m_hWnd = hWnd;
    try
    {
        pDialog->OnInitDialog();
    }
    catch (...)
    {
    }
    return 0;
}
