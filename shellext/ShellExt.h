// SPDX-License-Identifier: GPL-3.0-or-later
// The two context-menu handlers: CShellExt for files and CShellExtFld for folders. They put one
// item into the shell's context menu and hand the selection to the main program when it is picked.
#pragma once

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

// The trace texts of one handler class and the one point in which the two behave differently.
struct FileHandlerKind
{
    static constexpr const char* kConstructor = "CShellExt::CShellExt()\r\n";
    static constexpr const char* kQueryShellExtInit = "CShellExt::QueryInterface()==>IID_IShellExtInit\r\n";
    static constexpr const char* kQueryContextMenu = "CShellExt::QueryInterface()==>IID_IContextMenu\r\n";
    static constexpr const char* kQueryUnknown = "CShellExt::QueryInterface()==>Unknown Interface!\r\n";
    static constexpr const char* kAddRef = "CShellExt::AddRef()\r\n";
    static constexpr const char* kRelease = "CShellExt::Release()\r\n";
    static constexpr const char* kQueryContextMenuOp = "CShellExt::QueryContextMenu()\r\n";
    static constexpr const char* kInvokeCommand = "CShellExt::InvokeCommand()\r\n";
    static constexpr const char* kGetCommandString = "CShellExt::GetCommandString()\r\n";
    // The file handler offers its item only when a selected item may be an image.
    static constexpr bool kNeedsQualifyingItem = true;
};

struct FolderHandlerKind
{
    static constexpr const char* kConstructor = "CShellExtFld::CShellExtFld()\r\n";
    static constexpr const char* kQueryShellExtInit = "CShellExtFld::QueryInterface()==>IID_IShellExtInit\r\n";
    static constexpr const char* kQueryContextMenu = "CShellExtFld::QueryInterface()==>IID_IContextMenu\r\n";
    static constexpr const char* kQueryUnknown = "CShellExtFld::QueryInterface()==>Unknown Interface!\r\n";
    static constexpr const char* kAddRef = "CShellExtFld::AddRef()\r\n";
    static constexpr const char* kRelease = "CShellExtFld::Release()\r\n";
    static constexpr const char* kQueryContextMenuOp = "CShellExtFld::QueryContextMenu()\r\n";
    static constexpr const char* kInvokeCommand = "CShellExtFld::InvokeCommand()\r\n";
    static constexpr const char* kGetCommandString = "CShellExtFld::GetCommandString()\r\n";
    static constexpr bool kNeedsQualifyingItem = false;
};

// The handler object: IContextMenu's table first, IShellExtInit's second, then the reference
// count, the held data object and the selection list. Its IUnknown is the IShellExtInit part.
template <class TKind> class CContextMenuHandler : public IContextMenu, public IShellExtInit
{
public:
    CContextMenuHandler();
    virtual ~CContextMenuHandler();
    CContextMenuHandler(const CContextMenuHandler&) = delete;
    CContextMenuHandler& operator=(const CContextMenuHandler&) = delete;

    // IUnknown (both tables forward here).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IShellExtInit
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pDataObj, HKEY hkeyProgID) override;

    // IContextMenu
    STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
    STDMETHODIMP GetCommandString(UINT_PTR idCmd, UINT uFlags, UINT* pwReserved, CHAR* pszName, UINT cchMax) override;

private:
    ULONG m_nRefs = 0;
    IDataObject* m_pDataObject = nullptr;  // one reference, held since the last Initialize
    std::vector<std::wstring> m_selection; // full paths in the shell's order; "" where none was given
};

class CShellExt final : public CContextMenuHandler<FileHandlerKind>
{
};

class CShellExtFld final : public CContextMenuHandler<FolderHandlerKind>
{
};

// Whether a selected path makes the file handler offer its item: its extension (from the last "."
// of the whole path) is a name of one of the image types, or the path has no "." at all.
bool IsQualifyingPath(const std::wstring& path);
