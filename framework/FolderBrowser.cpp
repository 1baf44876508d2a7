// SPDX-License-Identifier: GPL-3.0-or-later
// The folder browser over SHBrowseForFolderA.
#include "framework/FolderBrowser.h"

#include <objbase.h>
#include <shlobj.h>

namespace
{
// Lets the user pick a folder in the shell's browser and returns its path. BrowseForFolder passes
// the start folder along as callback data, and this callback selects it once the browser reports
// that it is ready; the TRUE says that the data is a path, not an item list.
int CALLBACK BrowseCallback(HWND hWnd, UINT message, LPARAM, LPARAM lpData)
{
    if (message == BFFM_INITIALIZED && lpData != 0)
        ::SendMessageA(hWnd, BFFM_SETSELECTIONA, TRUE, lpData);
    return 0;
}
} // namespace

bool BrowseForFolder(HWND hwndOwner, const char* pszTitle, const char* pszStartFolder, std::string& folder)
{
    IMalloc* pMalloc = nullptr;
    if (FAILED(SHGetMalloc(&pMalloc)) || pMalloc == nullptr)
        return false;
    // The browser's tree needs COM on this thread; an earlier start leaves it as it is.
    HRESULT comStatus = CoInitialize(nullptr);

    char displayName[MAX_PATH] = {};
    BROWSEINFOA info = {};
    info.hwndOwner = hwndOwner;
    info.pidlRoot = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle = pszTitle;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = &BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(pszStartFolder);

    bool chosen = false;
    LPITEMIDLIST pidl = SHBrowseForFolderA(&info);
    if (pidl != nullptr)
    {
        char path[MAX_PATH] = {};
        if (SHGetPathFromIDListA(pidl, path))
        {
            folder = path;
            chosen = true;
        }
        // The item list belongs to the caller and is freed even when it has no path.
        pMalloc->Free(pidl);
    }
    pMalloc->Release();
    // S_FALSE, for COM already started, also counts as success and needs its matching call; a
    // failed start must not get one.
    if (SUCCEEDED(comStatus))
        CoUninitialize();
    return chosen;
}
