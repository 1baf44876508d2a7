// SPDX-License-Identifier: GPL-3.0-or-later
// The context-menu handlers' operations, written once for both classes.
#include "shellext/ShellExt.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/ComOwners.h"
#include "common/ImageExtensions.h"
#include "shellext/HandOff.h"
#include "shellext/Server.h"
#include "shellext/resource.h"

namespace
{

// The menu item text is loaded into a buffer of this many characters.
constexpr int kMenuTextChars = 80;

// A drop list entry is read into a buffer of the platform's path limit.
constexpr UINT kPathBufferChars = MAX_PATH;

wchar_t FoldAsciiCase(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether the wide text a is the ASCII text b, ignoring the case of A to Z only.
bool EqualsIgnoringAsciiCase(const wchar_t* a, const char* b)
{
    for (; *a != L'\0' && *b != '\0'; ++a, ++b)
    {
        if (FoldAsciiCase(*a) != FoldAsciiCase(static_cast<wchar_t>(static_cast<unsigned char>(*b))))
            return false;
    }
    return *a == L'\0' && *b == '\0';
}

// The flag test of QueryContextMenu: traces which case uFlags is and says whether the item goes
// in. The low four bits are CMF_DEFAULTONLY, CMF_VERBSONLY, CMF_EXPLORE and CMF_NOVERBS.
bool FlagsWantItem(UINT uFlags)
{
    if ((uFlags & 0x0F) == CMF_NORMAL)
    {
        Trace("CMF_NORMAL...\r\n");
        return true;
    }
    if (uFlags & CMF_VERBSONLY)
    {
        Trace("CMF_VERBSONLY...\r\n");
        return true;
    }
    if (uFlags & CMF_EXPLORE)
    {
        Trace("CMF_EXPLORE...\r\n");
        return true;
    }
    if (uFlags & CMF_DEFAULTONLY)
    {
        Trace("CMF_DEFAULTONLY...\r\n");
        return false;
    }
    Trace("CMF_default...\r\n");
    char line[32];
    std::snprintf(line, sizeof line, "uFlags==>%d\r\n", static_cast<int>(uFlags));
    Trace(line);
    return false;
}

// Reads the drop list of a CF_HDROP medium into selection, one entry per item. The names are
// taken as wide text: the shell's code page may not have their characters.
void ReadDropList(HDROP hDrop, std::vector<std::wstring>& selection)
{
    wchar_t buffer[kPathBufferChars];
    UINT count = DragQueryFileW(hDrop, 0xFFFFFFFF, buffer, kPathBufferChars);
    if (count == 0)
        return;
    selection.resize(count);
    for (UINT i = 0; i < count; ++i)
    {
        // A path that does not fit the buffer would come back cut short and name something else;
        // such an item is treated like one whose path the shell cannot give.
        if (DragQueryFileW(hDrop, i, nullptr, 0) >= kPathBufferChars)
            continue;
        std::memset(buffer, 0, sizeof buffer);
        if (DragQueryFileW(hDrop, i, buffer, kPathBufferChars) != 0)
            selection[i] = buffer;
    }
}
} // namespace

bool IsQualifyingPath(const std::wstring& path)
{
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return true;
    // Any name of any image type the program gathers.
    for (const ImageExtensionList& type : kImageExtensions)
    {
        for (const char* extension : type)
        {
            if (extension == nullptr)
                break;
            if (EqualsIgnoringAsciiCase(path.c_str() + dot + 1, extension))
                return true;
        }
    }
    return false;
}

template <class TKind> CContextMenuHandler<TKind>::CContextMenuHandler()
{
    Trace(TKind::kConstructor);
    ++g_nLiveObjects;
}

template <class TKind> CContextMenuHandler<TKind>::~CContextMenuHandler()
{
    if (m_pDataObject != nullptr)
        m_pDataObject->Release();
    --g_nLiveObjects;
}

template <class TKind> STDMETHODIMP CContextMenuHandler<TKind>::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IShellExtInit) || IsEqualIID(riid, IID_IUnknown))
    {
        Trace(TKind::kQueryShellExtInit);
        *ppv = static_cast<IShellExtInit*>(this);
    }
    else if (IsEqualIID(riid, IID_IContextMenu))
    {
        Trace(TKind::kQueryContextMenu);
        *ppv = static_cast<IContextMenu*>(this);
    }
    else
    {
        Trace(TKind::kQueryUnknown);
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

template <class TKind> STDMETHODIMP_(ULONG) CContextMenuHandler<TKind>::AddRef()
{
    Trace(TKind::kAddRef);
    return ++m_nRefs;
}

template <class TKind> STDMETHODIMP_(ULONG) CContextMenuHandler<TKind>::Release()
{
    Trace(TKind::kRelease);
    if (--m_nRefs != 0)
        return m_nRefs;
    delete this;
    return 0;
}

// Both classes share this operation and its trace text.
template <class TKind>
STDMETHODIMP CContextMenuHandler<TKind>::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pDataObj, HKEY)
{
    Trace("CShellExtFld::Initialize()\r\n");
    m_selection.clear();
    if (m_pDataObject != nullptr)
    {
        m_pDataObject->Release();
        m_pDataObject = nullptr;
    }
    if (pDataObj == nullptr)
        return E_FAIL;
    m_pDataObject = pDataObj;
    m_pDataObject->AddRef();

    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    CStgMedium medium;
    if (FAILED(m_pDataObject->GetData(&format, medium.Put())))
    {
        medium.Detach(); // a failed request hands over no medium to release
        return E_FAIL;
    }
    // Only a global block holds a drop list; anything else in the medium is not read as one.
    if (medium.Get().tymed != TYMED_HGLOBAL || medium.Get().hGlobal == nullptr)
        return E_FAIL;
    try
    {
        ReadDropList(static_cast<HDROP>(medium.Get().hGlobal), m_selection);
    }
    catch (const std::bad_alloc&)
    {
        m_selection.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <class TKind>
STDMETHODIMP CContextMenuHandler<TKind>::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT,
                                                          UINT uFlags)
{
    Trace(TKind::kQueryContextMenuOp);
    char text[kMenuTextChars] = {};
    LoadStringA(g_hModule, IDS_MENU_TEXT, text, kMenuTextChars);
    if (!FlagsWantItem(uFlags) || hmenu == nullptr)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    if (TKind::kNeedsQualifyingItem)
    {
        bool qualifies = false;
        for (const std::wstring& path : m_selection)
        {
            if (IsQualifyingPath(path))
            {
                qualifies = true;
                break;
            }
        }
        if (!qualifies)
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    InsertMenuA(hmenu, indexMenu, MF_BYPOSITION | MF_STRING, idCmdFirst, text);
    // One command identifier used: the item's offset is 0.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1);
}

template <class TKind> STDMETHODIMP CContextMenuHandler<TKind>::InvokeCommand(CMINVOKECOMMANDINFO* pici)
{
    Trace(TKind::kInvokeCommand);
    if (pici == nullptr)
        return E_INVALIDARG;
    // A verb below 0x10000 is a command offset, anything else a verb string; only offset 0 is ours.
    if (reinterpret_cast<ULONG_PTR>(pici->lpVerb) != 0)
        return S_OK;
    PostMessageA(pici->hwnd, WM_ENABLE, 0, 0);
    HandOff(m_selection);
    PostMessageA(pici->hwnd, WM_ENABLE, 1, 0);
    return S_OK;
}

template <class TKind>
STDMETHODIMP CContextMenuHandler<TKind>::GetCommandString(UINT_PTR idCmd, UINT uFlags, UINT*, CHAR* pszName,
                                                          UINT cchMax)
{
    Trace(TKind::kGetCommandString);
    if (idCmd != 0 || pszName == nullptr || cchMax == 0)
        return S_OK;
    int limit = cchMax > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cchMax);
    if (uFlags == GCS_VERBA)
        LoadStringA(g_hModule, IDS_VERB, pszName, limit);
    else if (uFlags == GCS_HELPTEXTA)
        LoadStringA(g_hModule, IDS_HELP_TEXT, pszName, limit);
    return S_OK;
}

template class CContextMenuHandler<FileHandlerKind>;
template class CContextMenuHandler<FolderHandlerKind>;
