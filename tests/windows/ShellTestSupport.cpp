// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the shell extension's tests (see ShellTestSupport.h).
#include "tests/windows/ShellTestSupport.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

// Stands in for the shell around the DLL under test: it hands over drop lists, calls the exports,
// creates handlers, and observes debug strings, message boxes and started programs. Most helpers
// are objects that set something up when constructed and undo it when destroyed, so their scope in
// a test decides how long the effect lasts. Debug strings go through one process-wide list behind
// a mutex, because they can arrive on any thread. Message boxes are answered by a thread of the
// watcher's own, whose results are read only after it has ended.
const CLSID kFileHandlerClsid = {0xA4D25E2B, 0xA664, 0x458C, {0xB2, 0x94, 0xD2, 0x70, 0x4E, 0xCA, 0xD6, 0x4A}};
const CLSID kFolderHandlerClsid = {0x4BCC8148, 0xEECE, 0x4F5E, {0xB4, 0x10, 0xC4, 0xFD, 0x0A, 0xAB, 0x0C, 0xA4}};
// The text forms must name the same identifiers as the binary constants above. The first two bytes
// of the array form the fourth group (B294), the other six the last one.
const char kFileHandlerClsidText[] = "{A4D25E2B-A664-458C-B294-D2704ECAD64A}";
const char kFolderHandlerClsidText[] = "{4BCC8148-EECE-4F5E-B410-C4FD0AAB0CA4}";

namespace
{
const char kProgramInfoKey[] = "SOFTWARE\\Halvern\\Vorlund\\Program Info";

// Guards g_traceLines, which the exception handler fills on whichever thread raised the debug
// string.
std::mutex g_traceMutex;
// Global because a vectored handler receives no context pointer. Captures alive at the same time
// would therefore share and clear one list.
std::vector<std::string> g_traceLines;

// Runs for each exception in the process ahead of frame-based handlers, so anything but a debug
// string has to be passed on untouched.
LONG CALLBACK RecordDebugString(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // Parameters: the length including the terminating zero, then the text.
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    {
        std::lock_guard<std::mutex> lock(g_traceMutex);
        // The reported length counts the zero: "abc" arrives as 4 and is stored with 3 characters.
        // The test for 0 keeps the subtraction from wrapping around.
        g_traceLines.emplace_back(text, length > 0 ? length - 1 : 0);
    }
    // As a debugger that has taken the string: OutputDebugStringA returns.
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string WindowText(HWND hwnd)
{
    char text[1024] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

std::string ClassOf(HWND hwnd)
{
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

BOOL CALLBACK ReadBoxChild(HWND hwnd, LPARAM param)
{
    auto* seen = reinterpret_cast<CSeenMessage*>(param);
    if (ClassOf(hwnd) != "Static")
        return TRUE;
    // The mask is needed because the low bits of the style hold the kind of static control as a
    // number, next to unrelated flags. An icon control yields the icon; among the others the first
    // non-empty text is kept.
    if ((GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        seen->hIcon = reinterpret_cast<HICON>(SendMessageA(hwnd, STM_GETICON, 0, 0));
    else if (seen->strText.empty())
        seen->strText = WindowText(hwnd);
    return TRUE;
}
} // namespace

std::string BuiltServerPath()
{
    return ProgramFolder() + "\\Tolvane.dll";
}

CTestDataObject::CTestDataObject(std::vector<std::string> paths, bool offersDrop, DropText text)
    : m_paths(std::move(paths)), m_bOffersDrop(offersDrop), m_text(text)
{
}

// The blocks live as long as this object, so texts handed out by GetData must not be used after it
// is gone.
CTestDataObject::~CTestDataObject()
{
    for (HGLOBAL block : m_blocks)
        GlobalFree(block);
}

STDMETHODIMP CTestDataObject::QueryInterface(REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDataObject))
        return E_NOINTERFACE;
    *ppv = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP CTestDataObject::QueryGetData(FORMATETC* format)
{
    // The tymed field is a set of flags, so a caller that accepts other media besides HGLOBAL is
    // served too.
    return m_bOffersDrop && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
}

STDMETHODIMP CTestDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out)
{
    out->ptd = nullptr;
    return E_NOTIMPL;
}

// Builds the text completely before allocating, so the block's size is known. A failure returns
// before anything is counted or written to the medium.
STDMETHODIMP CTestDataObject::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    if (QueryGetData(format) != S_OK)
        return DV_E_FORMATETC;
    // The drop list: a DROPFILES header, then the paths (ANSI or wide), each with its zero, then
    // one more (two zeros for an empty list).
    std::string text;
    for (const std::string& path : m_paths)
    {
        if (m_text == DropText::Ansi)
        {
            text.append(path).push_back('\0');
            continue;
        }
        // UTF-16 never needs more units than UTF-8 has bytes, so the path's size plus one for the
        // zero is enough.
        std::wstring wide(path.size() + 1, L'\0');
        int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
        // With -1 as input length the result includes the zero. A failed conversion leaves a
        // single zero, which is an empty path.
        wide.resize(length > 0 ? static_cast<size_t>(length) : 1);
        text.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    }
    const size_t unit = m_text == DropText::Ansi ? 1 : sizeof(wchar_t);
    // Two ANSI paths C:\a and C:\b give 5 + 5 bytes and one closing zero, 11 in all; as wide text
    // each of these counts doubles.
    text.append((m_paths.empty() ? 2 : 1) * unit, '\0');
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + text.size());
    if (block == nullptr)
        return E_OUTOFMEMORY;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
    // The offset from the start of the block to the first path, which is where the copy to drop +
    // 1 puts it.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = m_text == DropText::WideOfUtf8;
    std::memcpy(drop + 1, text.data(), text.size());
    GlobalUnlock(block);
    m_blocks.push_back(block);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    // With a releaser set, ReleaseStgMedium calls its Release and leaves the HGLOBAL alone, so
    // each release is counted and m_blocks keeps ownership.
    medium->pUnkForRelease = &m_medium;
    ++m_nHandedOut;
    return S_OK;
}

// The 1 puts the handler at the front of the chain. Clearing afterwards drops lines left over from
// an earlier capture.
CTraceCapture::CTraceCapture() : m_pHandler(AddVectoredExceptionHandler(1, RecordDebugString))
{
    Clear();
}

CTraceCapture::~CTraceCapture()
{
    RemoveVectoredExceptionHandler(m_pHandler);
}

std::vector<std::string> CTraceCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return g_traceLines;
}

void CTraceCapture::Clear()
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traceLines.clear();
}

// The thread starts at once and uses m_bStop and m_seen, so m_thread has to stay the last member
// declared.
CMessageBoxWatcher::CMessageBoxWatcher() : m_thread([this] { Watch(); })
{
}

CMessageBoxWatcher::~CMessageBoxWatcher()
{
    Stop();
}

// May be called again, as the destructor does: a joined thread is no longer joinable. Once it is
// joined, m_seen can be read without a lock.
std::vector<CSeenMessage> CMessageBoxWatcher::Stop()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_seen;
}

void CMessageBoxWatcher::Watch()
{
    std::set<HWND> answered;
    while (!m_bStop)
    {
        for (HWND box : VisibleWindowsOf(GetCurrentProcessId(), "#32770"))
        {
            if (answered.count(box) != 0)
                continue;
            answered.insert(box);
            CSeenMessage seen;
            seen.strCaption = WindowText(box);
            seen.hOwner = GetWindow(box, GW_OWNER);
            EnumChildWindows(box, ReadBoxChild, reinterpret_cast<LPARAM>(&seen));
            m_seen.push_back(seen);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        // A handle seen before may be reused by a later box once the first one is gone.
        for (auto it = answered.begin(); it != answered.end();)
            it = IsWindow(*it) ? std::next(it) : answered.erase(it);
        Sleep(20);
    }
}

CLoadedServer::CLoadedServer(const std::string& path) : m_hModule(LoadLibraryA(path.c_str()))
{
}

CLoadedServer::~CLoadedServer()
{
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}

namespace
{
// Gives null when the module lacks the export; the callers below turn that into E_NOTIMPL, which a
// test can tell from the SELFREG_E_CLASS of a failed registration.
template <class TFunction> TFunction Export(HMODULE module, const char* name)
{
    return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
} // namespace

HRESULT CLoadedServer::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const
{
    auto function = Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(m_hModule, "DllGetClassObject");
    return function == nullptr ? E_NOTIMPL : function(clsid, riid, ppv);
}

HRESULT CLoadedServer::CanUnloadNow() const
{
    auto function = Export<HRESULT(STDAPICALLTYPE*)()>(m_hModule, "DllCanUnloadNow");
    return function == nullptr ? E_NOTIMPL : function();
}

HRESULT CLoadedServer::Register() const
{
    auto function = Export<HRESULT(STDAPICALLTYPE*)()>(m_hModule, "DllRegisterServer");
    return function == nullptr ? E_NOTIMPL : function();
}

HRESULT CLoadedServer::Unregister() const
{
    auto function = Export<HRESULT(STDAPICALLTYPE*)()>(m_hModule, "DllUnregisterServer");
    return function == nullptr ? E_NOTIMPL : function();
}

// The key is created even when path is null, so deleting the value leaves a key without it, not a
// missing key.
void SetProgramLocation(const char* path)
{
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProgramInfoKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | kProgramView, nullptr, &key, nullptr);
    ASSERT_EQ(status, ERROR_SUCCESS);
    if (path != nullptr)
        EXPECT_EQ(RegSetValueExA(key, "Vorlund Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                 static_cast<DWORD>(std::strlen(path) + 1)),
                  ERROR_SUCCESS);
    else
        RegDeleteValueA(key, "Vorlund Location");
    RegCloseKey(key);
}

CRegistryString ReadRegistryString(HKEY root, const std::string& key, const char* name, REGSAM view)
{
    CRegistryString value;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &hKey) != ERROR_SUCCESS)
        return value;
    char buffer[1024] = {};
    // One byte is held back so that the buffer ends in a zero whatever was stored. A value longer
    // than 1023 bytes fails the query and is reported with bExists false.
    value.dwBytes = sizeof buffer - 1;
    if (RegQueryValueExA(hKey, name, nullptr, &value.dwType, reinterpret_cast<BYTE*>(buffer), &value.dwBytes) ==
        ERROR_SUCCESS)
    {
        value.bExists = true;
        value.strText = buffer;
    }
    RegCloseKey(hKey);
    return value;
}

bool RegistryKeyExists(HKEY root, const std::string& key, REGSAM view)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

namespace
{
std::string StandInSource()
{
    return ProgramFolder() + "\\StandInProgram.exe";
}
} // namespace

CStandInProgram::CStandInProgram(const std::string& folderName) : m_strPath(m_root.File(folderName + "\\Vorlund.exe"))
{
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(CopyInto(StandInSource(), m_strPath)) << StandInSource() << " -> " << m_strPath;
}

std::string CStandInProgram::Folder() const
{
    return m_strPath.substr(0, m_strPath.find_last_of('\\'));
}

// The partial name counts as well, so a start is noticed before the final record exists;
// WaitForRecord accepts only the final name.
bool CStandInProgram::WasStarted() const
{
    return FileExists(Folder() + "\\started.txt") || FileExists(Folder() + "\\started.txt.partial");
}

std::string CStandInProgram::WaitForRecord(DWORD timeoutMs) const
{
    std::string record = Folder() + "\\started.txt";
    DWORD start = GetTickCount();
    while (!FileExists(record))
    {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 ms.
        if (GetTickCount() - start > timeoutMs)
            return std::string();
        Sleep(20);
    }
    return ReadText(record);
}

namespace
{
std::string Environment(const char* name)
{
    char value[MAX_PATH * 2] = {};
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // On success the length excludes the zero; for a value that does not fit it is the size
    // needed, which fails the comparison. Unset and oversized variables both come back empty.
    return length < sizeof value ? std::string(value, length) : std::string();
}
} // namespace

CPrivateTempFolder::CPrivateTempFolder() : m_strOldTmp(Environment("TMP")), m_strOldTemp(Environment("TEMP"))
{
    // GetTempPathA looks at TMP before TEMP, so both are redirected. The old values are already
    // stored by the initialisers.
    SetEnvironmentVariableA("TMP", m_folder.Path().c_str());
    SetEnvironmentVariableA("TEMP", m_folder.Path().c_str());
}

CPrivateTempFolder::~CPrivateTempFolder()
{
    // Passing null deletes the variable, which brings back the state of one that was not set
    // before.
    SetEnvironmentVariableA("TMP", m_strOldTmp.empty() ? nullptr : m_strOldTmp.c_str());
    SetEnvironmentVariableA("TEMP", m_strOldTemp.empty() ? nullptr : m_strOldTemp.c_str());
}

std::string CPrivateTempFolder::Path() const
{
    char path[MAX_PATH] = {};
    DWORD length = GetTempPathA(sizeof path, path);
    return std::string(path, length);
}

namespace
{
// Asks the object itself for its second interface, so init and menu belong to one handler. When
// creation failed, both stay empty and the caller has to check.
CHandler CompleteHandler(CHandler handler)
{
    if (handler.init)
    {
        EXPECT_EQ(handler.init.Get()->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(handler.menu.Put())),
                  S_OK);
    }
    return handler;
}
} // namespace

CHandler CreateHandler(REFCLSID clsid)
{
    CHandler handler;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                               reinterpret_cast<void**>(handler.init.Put())),
              S_OK);
    return CompleteHandler(std::move(handler));
}

CHandler CreateHandler(const CLoadedServer& server, REFCLSID clsid)
{
    CHandler handler;
    CInterfacePtr<IClassFactory> factory;
    EXPECT_EQ(server.GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())), S_OK);
    if (factory)
    {
        EXPECT_EQ(
            factory.Get()->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(handler.init.Put())),
            S_OK);
    }
    return CompleteHandler(std::move(handler));
}

std::vector<std::string> MenuTexts(HMENU hMenu)
{
    std::vector<std::string> texts;
    int count = GetMenuItemCount(hMenu);
    // A failed count is -1, so the loop does not run and the result is empty. Items without text
    // still add an empty string, which keeps indexes equal to menu positions.
    for (int i = 0; i < count; ++i)
    {
        char text[256] = {};
        GetMenuStringA(hMenu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        texts.push_back(text);
    }
    return texts;
}

void EndVorlundPrograms()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (_stricmp(entry.szExeFile, "Vorlund.exe") != 0)
            continue;
        // SYNCHRONIZE is needed for the wait below: TerminateProcess only starts the end of a
        // process, which may still hold its files when the call returns.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        TerminateProcess(process, 255);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}
