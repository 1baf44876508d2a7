// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the shell extension's tests, which play the shell's part: a data object offering a
// drop list, the DLL loaded as a COM server, its debugger output, the message boxes it shows,
// the registry values it reads, and a stand-in for the main program.
#pragma once

#include "tests/windows/WindowsTestSupport.h"

#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/ComOwners.h"
#include "common/RegistryKey.h"

// The two fixed class identifiers of Tolvane.dll.
extern const CLSID kFileHandlerClsid;
extern const CLSID kFolderHandlerClsid;
extern const char kFileHandlerClsidText[];
extern const char kFolderHandlerClsidText[];

// Tolvane.dll as the build made it, beside the test program.
std::string BuiltServerPath();

// The text of a drop list's paths.
enum class DropText
{
    Ansi,       // the paths as given, in the ANSI code page
    WideOfUtf8, // the paths given in UTF-8, as the wide text that Explorer itself hands over
};

// A data object as the shell passes it to Initialize: CF_HDROP with the paths in an HGLOBAL, or
// no data at all. It counts the references held on it and the storage media handed out and
// released.
class CTestDataObject final : public IDataObject
{
public:
    // offersDrop false: every GetData fails, as for a selection without file system paths.
    explicit CTestDataObject(std::vector<std::string> paths, bool offersDrop = true, DropText text = DropText::Ansi);
    ~CTestDataObject();

    // References held by others (the test's own one not counted).
    ULONG OtherReferences() const { return m_nRefs - 1; }
    int MediaHandedOut() const { return m_nHandedOut; }
    int MediaReleased() const { return m_medium.m_nReleased; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_nRefs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_nRefs; } // lives on the test's stack
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* format) override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // Given as the media's pUnkForRelease: ReleaseStgMedium then calls its Release.
    struct CReleaseCounter final : IUnknown
    {
        int m_nReleased = 0;
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override
        {
            ++m_nReleased;
            return 1;
        }
    };

    std::vector<std::string> m_paths;
    bool m_bOffersDrop;
    DropText m_text;
    ULONG m_nRefs = 1;
    int m_nHandedOut = 0;
    CReleaseCounter m_medium;
    std::vector<HGLOBAL> m_blocks; // freed here, since the media's releaser does not
};

// Collects the strings that OutputDebugStringA is given on any thread of the process while it
// is alive (through the exception that OutputDebugStringA raises for a debugger).
class CTraceCapture
{
public:
    CTraceCapture();
    ~CTraceCapture();
    CTraceCapture(const CTraceCapture&) = delete;
    CTraceCapture& operator=(const CTraceCapture&) = delete;
    std::vector<std::string> Lines() const;
    void Clear();

private:
    void* m_pHandler;
};

// One message box that appeared, as the user saw it.
struct CSeenMessage
{
    std::string strCaption;
    std::string strText;
    HICON hIcon = nullptr;
    HWND hOwner = nullptr;
};

// While alive, watches this process for message boxes, records each one and presses its OK
// button, so that a hand-off that shows one never blocks the test.
class CMessageBoxWatcher
{
public:
    CMessageBoxWatcher();
    ~CMessageBoxWatcher();
    // Stops watching and returns what was seen.
    std::vector<CSeenMessage> Stop();

private:
    void Watch();
    std::atomic<bool> m_bStop{false};
    std::vector<CSeenMessage> m_seen;
    std::thread m_thread;
};

// Tolvane.dll loaded from a path, with its four exports.
class CLoadedServer
{
public:
    explicit CLoadedServer(const std::string& path);
    ~CLoadedServer();
    CLoadedServer(const CLoadedServer&) = delete;
    CLoadedServer& operator=(const CLoadedServer&) = delete;

    bool IsLoaded() const { return m_hModule != nullptr; }
    HMODULE Module() const { return m_hModule; }
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    HRESULT Register() const;
    HRESULT Unregister() const;

private:
    HMODULE m_hModule;
};

// The registry view in which either edition of the main program keeps its values.
constexpr REGSAM kProgramView = kProgramRegistryView;

// Sets (or, with nullptr, deletes) the value "Vorlund Location" of the main program's key.
void SetProgramLocation(const char* path);

// A string value of a key, and whether it exists with type REG_SZ and its terminating zero.
struct CRegistryString
{
    bool bExists = false;
    DWORD dwType = 0;
    DWORD dwBytes = 0;
    std::string strText;
};
CRegistryString ReadRegistryString(HKEY root, const std::string& key, const char* name, REGSAM view = 0);
bool RegistryKeyExists(HKEY root, const std::string& key, REGSAM view = 0);

// The stand-in program, copied under the name Vorlund.exe into a folder of its own. It records
// how it was started in started.txt beside itself.
class CStandInProgram
{
public:
    // Under a folder whose name contains blanks when folderName does.
    explicit CStandInProgram(const std::string& folderName = "programs");
    const std::string& Path() const { return m_strPath; }
    std::string Folder() const;
    // Waits (bounded) for the record; empty when the program did not start.
    std::string WaitForRecord(DWORD timeoutMs = 30000) const;
    bool WasStarted() const;

private:
    CTempFolder m_root;
    std::string m_strPath;
};

// The temporary folder of this process moved to a fresh folder while alive, so that each test
// has its own list file.
class CPrivateTempFolder
{
public:
    CPrivateTempFolder();
    ~CPrivateTempFolder();
    // The temporary folder as GetTempPathA gives it (with its final backslash).
    std::string Path() const;
    std::string ListFile() const { return Path() + "Vorlund.tmp"; }

private:
    CTempFolder m_folder;
    std::string m_strOldTmp;
    std::string m_strOldTemp;
};

// A handler created through CoCreateInstance, as the shell does it; both of its interfaces.
struct CHandler
{
    CInterfacePtr<IShellExtInit> init;
    CInterfacePtr<IContextMenu> menu;
};
CHandler CreateHandler(REFCLSID clsid);
// The same, straight from a loaded server's class factory.
CHandler CreateHandler(const CLoadedServer& server, REFCLSID clsid);

// Ends every process of this prefix whose program file is named Vorlund.exe (the real program or
// a stand-in) and waits (bounded) until they are gone. A program left running after a failed test
// would keep the test's output open, and CTest would wait for it.
void EndVorlundPrograms();

// The text of each item of a menu, in order.
std::vector<std::string> MenuTexts(HMENU hMenu);
