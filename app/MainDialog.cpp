// SPDX-License-Identifier: GPL-3.0-or-later
// CMainDialog: initialisation, settings, busy state, list-file intake and the scan list's
// commands.
#include "app/MainDialog.h"

#include <commdlg.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/AboutDialog.h"
#include "app/AddFileDialog.h"
#include "app/FileInfoDialog.h"
#include "app/FolderSearch.h"
#include "app/FolderSearchRun.h"
#include "app/InvalidFilesDialogs.h"
#include "app/ListFile.h"
#include "app/ListReport.h"
#include "app/MessagePump.h"
#include "app/MoveResult.h"
#include "app/MoveRun.h"
#include "app/OptionsDialog.h"
#include "app/resource.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "common/RegistryKey.h"
#include "framework/FolderBrowser.h"
#include "framework/WaitCursor.h"
#include "framework/WinApp.h"
#include "framework/WorkerThread.h"
#include "include/Kelvash.h"

namespace
{
// Settings live under the machine-wide root, HKEY_LOCAL_MACHINE. LoadSettings reads this key;
// SaveSettings writes both.
const char kDefaultsKey[] = "SOFTWARE\\Halvern\\Vorlund\\Defaults";
const char kProgramInfoKey[] = "SOFTWARE\\Halvern\\Vorlund\\Program Info";

// Add Files: the one buffer that receives the selection (the folder and the chosen names).
constexpr DWORD kFileNameBufferBytes = 52000;
char g_szFileNames[kFileNameBufferBytes];

// The flag member of each type, in bit order.
constexpr BOOL CMainDialog::*kTypeFlags[] = {
    &CMainDialog::m_bTypeJPG,  &CMainDialog::m_bTypeBMP, &CMainDialog::m_bTypePNG,  &CMainDialog::m_bTypePCX,
    &CMainDialog::m_bTypeTIF,  &CMainDialog::m_bTypeGIF, &CMainDialog::m_bTypeWEBP, &CMainDialog::m_bTypeHEIC,
    &CMainDialog::m_bTypeAVIF, &CMainDialog::m_bTypeJXL, &CMainDialog::m_bTypeRAW,
};
static_assert(std::size(kTypeFlags) == kFileTypeCount, "one flag per type");

// The scan run's poll loop: messages are handled for at most this long a pass, and an idle pass
// waits at most this long for one.
constexpr DWORD kPumpLimitMs = 200;
constexpr DWORD kIdlePollMs = 5;

// The controls of the busy state, in the order they are disabled and enabled.
const int kBusyControls[] = {IDC_FILE_LIST,   IDC_REMOVE_SELECTED, IDC_REMOVE_ALL, IDC_ADD_FILES,
                             IDC_ADD_FOLDERS, IDC_OPTIONS,         IDCANCEL};

// GetTempPathA returns the needed size when the buffer is too small, so a length of sizeof path or
// more counts as failure, as does 0. Both give an empty string.
std::string TempFolder()
{
    char path[MAX_PATH] = {};
    DWORD length = GetTempPathA(sizeof path, path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

// The message of a ShellExecuteA result of 32 or below.
std::string ViewFailureText(int result)
{
    // ShellExecuteA reports success as a value above 32, so only failures come here. SE_ERR_FNF is
    // also what OnViewFiles presets for an entry whose attributes cannot be read.
    switch (result)
    {
    case 0:
    case SE_ERR_OOM:
        return "There is not enough memory to complete this operation";
    case SE_ERR_FNF:
        return "Could not find the file (or one of its components).";
    case SE_ERR_ACCESSDENIED:
        return "Access was denied";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return "There is no application associated with this file type.";
    case SE_ERR_DLLNOTFOUND:
        return "A DLL needed by the file viewing program was not found";
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "An error occurred : #%d", result);
        return text;
    }
    }
}

std::string Searching(const std::string& folder)
{
    return "Searching " + folder;
}

// What the worker has written so far; it may be halfway through a new name, which is only shown.
std::string CurrentFileOf(const KelvashBatchRecord& record)
{
    // The worker writes this buffer while it is read here, hence one atomic load per byte. The
    // size limit ends the loop even if no terminator is seen.
    std::string name;
    for (size_t i = 0; i < KELVASH_CURRENT_FILE_BYTES; ++i)
    {
        char c = __atomic_load_n(&record.szCurrentFile[i], __ATOMIC_RELAXED);
        if (c == '\0')
            break;
        name += c;
    }
    return name;
}
} // namespace

// Several ways lead to one handler: the remove button, a double click in the list and the
// ID_REMOVE_FROM_SCAN_LIST command all call OnRemoveSelected.
const CDialog::CommandEntry<CMainDialog> CMainDialog::kCommands[] = {
    {IDC_ADD_FILES, &CMainDialog::OnAddFiles},
    {IDC_REMOVE_ALL, &CMainDialog::OnRemoveAll},
    {IDC_REMOVE_SELECTED, &CMainDialog::OnRemoveSelected},
    {IDC_FILE_LIST, &CMainDialog::OnRemoveSelected, LBN_DBLCLK},
    {IDC_ADD_FOLDERS, &CMainDialog::OnAddFolders},
    {IDC_OPTIONS, &CMainDialog::OnOptions},
    {ID_SHOW_INFO, &CMainDialog::OnShowInfo},
    {ID_VIEW_FILES, &CMainDialog::OnViewFiles},
    {ID_MOVE_TO_INVALID_FOLDER, &CMainDialog::OnMoveToInvalidFolder},
    {ID_REMOVE_FROM_SCAN_LIST, &CMainDialog::OnRemoveSelected},
};

// m_strLastInputFolder is copied from m_strDumpFolder, so the class must declare m_strDumpFolder
// first: members are initialised in declaration order, not in the order written here. Both folders
// start as the temporary folder until LoadSettings finds other values.
CMainDialog::CMainDialog()
    : CDialog(IDD_VORLUND_DIALOG), m_hIcon(LoadIconA(AppInstance(), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_strDumpFolder(TempFolder()), m_strLastInputFolder(m_strDumpFolder)
{
}

// The one place where settings are written. OnOptions and the folder commands change only the
// members, so their changes reach the registry when the dialog object is destroyed.
CMainDialog::~CMainDialog()
{
    SaveSettings();
}

BOOL& CMainDialog::TypeFlag(FileType type)
{
    return this->*kTypeFlags[static_cast<int>(type)];
}

BOOL CMainDialog::TypeFlag(FileType type) const
{
    return this->*kTypeFlags[static_cast<int>(type)];
}

DWORD CMainDialog::EnabledTypes() const
{
    DWORD mask = 0;
    for (FileType type : kFolderSearchOrder)
    {
        if (TypeFlag(type))
            mask |= MaskBitOf(type);
    }
    return mask;
}

void CMainDialog::SetEnabledTypes(DWORD mask)
{
    for (FileType type : kFolderSearchOrder)
        TypeFlag(type) = (mask & MaskBitOf(type)) ? 1 : 0;
}

void CMainDialog::DoDataExchange(CDataExchange& dx)
{
    DdxControl(dx, IDC_CURRENT_FILE, m_wndCurrentFile);
    DdxControl(dx, IDC_STATUS, m_wndStatus);
    DdxControl(dx, IDC_PROGRESS, m_wndProgress);
    DdxControl(dx, IDC_FILE_COUNT, m_wndFileCount);
    DdxControl(dx, IDC_FILE_LIST, m_lstScan);
}

BOOL CMainDialog::OnInitDialog()
{
    CDialog::OnInitDialog();

    // With FALSE, GetSystemMenu hands out this window's own copy of the menu, which may be changed
    // without touching other windows.
    HMENU hSystemMenu = GetSystemMenu(m_hWnd, FALSE);
    char aboutText[256] = {};
    // Both extra items depend on the About text: if the string cannot be loaded, the menu gets no
    // Options item either.
    if (hSystemMenu != nullptr && LoadStringA(AppInstance(), IDS_ABOUTBOX, aboutText, sizeof aboutText) > 0)
    {
        AppendMenuA(hSystemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(hSystemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
        AppendMenuA(hSystemMenu, MF_STRING, IDM_OPTIONS, "Options...");
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    LoadSettings();

    m_lstScan.ResetContent();
    UpdateCounter();
    m_wndProgress.SetWindowText("0.0%");
    m_wndCurrentFile.SetWindowText("");

    // Posted rather than called, so that the list file is read from the message loop after
    // initialisation has returned. A search through large folders would otherwise hold up the
    // dialog's start.
    PostMessage(WM_READ_LIST_FILE);
    return TRUE;
}

void CMainDialog::LoadSettings()
{
    SetStatus("Initializing");
    CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kDefaultsKey) == ERROR_SUCCESS)
    {
        key.ReadBool("Recurse Subdirectories", m_bRecurse, 1);
        key.ReadBool("Dump To RecycleBin", m_bDumpToRecycleBin, 1);
        key.ReadString("Dump To Folder", m_strDumpFolder, m_strDumpFolder);
        key.ReadString("Last Input Folder", m_strLastInputFolder, m_strLastInputFolder);
        key.ReadBool("Prompt Before Move", m_bPromptBeforeMove, m_bPromptBeforeMove);
        DWORD mask = 0;
        key.ReadDword("File Format Mask", mask, 0xFFFF);
        DWORD known = 0;
        key.ReadDword("Known File Formats", known, kFirstSixFileTypes);
        SetEnabledTypes(EnabledTypesOf(mask, known));
        key.ReadBool("Strict Check", m_bStrictCheck, 0);
        // Settings stored before these existed get all cores too.
        key.ReadBool("Use All Processor Cores", m_bUseAllCores, 1);
        key.ReadBool("Low Priority", m_bLowPriority, 0);
        key.Close();
    }
    SetStatus("");
}

void CMainDialog::SaveSettings() const
{
    CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kDefaultsKey) == ERROR_SUCCESS)
    {
        key.WriteBool("Recurse Subdirectories", m_bRecurse);
        key.WriteBool("Dump To RecycleBin", m_bDumpToRecycleBin);
        key.WriteString("Dump To Folder", m_strDumpFolder);
        key.WriteString("Last Input Folder", m_strLastInputFolder);
        key.WriteBool("Prompt Before Move", m_bPromptBeforeMove);
        key.WriteDword("File Format Mask", EnabledTypes());
        key.WriteDword("Known File Formats", kAllFileTypes);
        key.WriteBool("Strict Check", m_bStrictCheck);
        key.WriteBool("Use All Processor Cores", m_bUseAllCores);
        key.WriteBool("Low Priority", m_bLowPriority);
        key.Close();
    }
    if (key.Open(HKEY_LOCAL_MACHINE, kProgramInfoKey) == ERROR_SUCCESS)
    {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, sizeof path);
        path[sizeof path - 1] = '\0';
        key.WriteString("Vorlund Location", path);
        key.Close();
    }
}

// The IDOK button stays enabled, because it turns into "Stop" and is the way to end a run. The
// system menu is not touched either, so Options and About can still be opened during a run.
void CMainDialog::EnterBusyState() const
{
    for (int id : kBusyControls)
        ::EnableWindow(GetDlgItem(id), FALSE);
    ::SetDlgItemTextA(m_hWnd, IDOK, "Stop");
}

// Must follow every EnterBusyState, on failure paths as well; otherwise the list and its buttons
// stay disabled.
void CMainDialog::LeaveBusyState() const
{
    for (int id : kBusyControls)
        ::EnableWindow(GetDlgItem(id), TRUE);
    ::SetDlgItemTextA(m_hWnd, IDOK, "Begin");
}

void CMainDialog::UpdateCounter() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%d Files Selected", m_lstScan.GetCount());
    m_wndFileCount.SetWindowText(text);
}

bool CMainDialog::OnCommand(UINT nId, UINT nCode, HWND hwndControl)
{
    // The base class sees a command only when the table has no entry that takes it.
    return DispatchCommand(this, kCommands, nId, nCode) || CDialog::OnCommand(nId, nCode, hwndControl);
}

INT_PTR CMainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_READ_LIST_FILE:
        OnReadListFile();
        return TRUE;
    case WM_SYSCOMMAND:
        OnSysCommand(wParam);
        return FALSE; // every system command also gets the default processing
    default:
        return CDialog::OnMessage(message, wParam, lParam);
    }
}

void CMainDialog::OnSysCommand(WPARAM nId)
{
    // Windows uses the low four bits of a system command for itself, so they are masked off before
    // comparing: 0x0013 counts as 0x0010. The two menu identifiers must therefore have those bits
    // clear.
    if ((nId & 0xFFF0) == IDM_ABOUTBOX)
        OnAbout();
    else if ((nId & 0xFFF0) == IDM_OPTIONS)
        OnOptions();
}

void CMainDialog::OnOK()
{
    if (m_bBusy)
        return;
    if (m_bRunning)
    {
        // The poll loop passes the request on to the library.
        m_bStopRequested = 1;
        return;
    }
    m_wndProgress.SetWindowText("0.0%");
    m_wndCurrentFile.SetWindowText("");
    SetStatus("Scanning");
    CWaitCursor wait;
    EnterBusyState();
    HGLOBAL hFileList = m_lstScan.MakeBlockFromAll();
    if (hFileList == nullptr)
    {
        wait.Restore();
        LeaveBusyState();
        SetStatus("");
        return;
    }
    wait.Restore();
    Run(hFileList, m_bDumpToRecycleBin, m_strDumpFolder, m_hWnd);
    ReleasePathList(hFileList);
    LeaveBusyState();
    UpdateCounter();
    SetStatus("");
    m_wndProgress.SetWindowText("0.0%");
}

int CMainDialog::Run(HGLOBAL hFileList, BOOL bToRecycleBin, const std::string& destFolder, HWND hwndOwner)
{
    m_dLastPercent = 0.0;
    m_wndProgress.SetWindowText("0.0%");

    // The run's variables and the record stay here until the done flag reads 1.
    HGLOBAL hInvalidList = nullptr;
    int result = 1;
    int done = 0;
    int stop = 0;
    std::string runFolder = destFolder; // the destination this run keeps, whatever Options does
    KelvashBatchRecord record = {};
    record.hFileList = hFileList;
    record.phInvalidList = &hInvalidList;
    record.bToRecycleBin = bToRecycleBin;
    record.pszDestFolder = &runFolder[0];
    record.hwndOwner = hwndOwner;
    record.pbResult = &result;
    record.pbDone = &done;
    record.nCurrent = 0;
    record.nTotal = 0;
    record.szCurrentFile[0] = '\0';
    record.pbCancel = &stop;
    m_bStopRequested = 0;

    // The setting of Options, whatever KELVASH_STRICT said when the library loaded; a change in
    // Options during the run counts from the next one.
    KelvashSetStrictCheck(m_bStrictCheck ? 1 : 0);
    // Likewise the cores: one thread per logical processor, or the one worker alone. The
    // library's threads take the worker's priority.
    KelvashSetThreadCount(m_bUseAllCores ? 0 : 1);
    CWorkerThread* pThread = CWorkerThread::Create(&KelvashProcessFiles, &record);
    if (pThread == nullptr)
    {
        AppMessageBox("Thread Creation Failed", MB_OK | MB_ICONWARNING);
        return 0;
    }
    if (m_bLowPriority)
        pThread->SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    m_bRunning = 1;
    if (!pThread->Resume())
    {
        m_bRunning = 0;
        AppMessageBox("Thread Creation Failed", MB_OK | MB_ICONWARNING);
        return 0;
    }

    // The done flag is the library's last write (release); after it reads 1 (acquire), the
    // handle and the result flag are final.
    while (__atomic_load_n(&done, __ATOMIC_ACQUIRE) == 0)
    {
        if (m_bStopRequested)
            __atomic_store_n(&stop, 1, __ATOMIC_RELAXED);
        int total = __atomic_load_n(&record.nTotal, __ATOMIC_RELAXED);
        if (total != 0)
            ShowProgress(__atomic_load_n(&record.nCurrent, __ATOMIC_RELAXED), total, CurrentFileOf(record));
        PumpPending();
    }

    m_bRunning = 0;
    m_bStopRequested = 0;
    int runResult = result;
    ShowProgress(record.nTotal, record.nTotal, "Finished");

    // Why each file is invalid, and which files the library could not check: the system would
    // not let it read them, or their read needed more memory or time than it may take.
    std::vector<int> codes(static_cast<size_t>(record.nTotal > 0 ? record.nTotal : 0));
    std::vector<int> invalidCodes;
    std::vector<CListEntry> notChecked;
    if (KelvashGetInvalidCodes(&record, codes.data(), static_cast<int>(codes.size())) == record.nTotal)
        SplitRunCodes(ReadPathList(hFileList), codes, invalidCodes, notChecked);

    if (stop == 1)
        AppMessageBox("Cancelled.\nNo files were moved.", MB_OK | MB_ICONINFORMATION);
    else if (runResult == 0)
        ; // the library could not deliver a result: nothing to report or move
    else
    {
        if (!notChecked.empty())
            AppMessageBox(NotReadMessage(notChecked).c_str(), MB_OK | MB_ICONWARNING);
        if (hInvalidList == nullptr)
            AppMessageBox("No invalid files were found", MB_OK | MB_ICONWARNING);
        else
            ReviewAndMove(hInvalidList, invalidCodes, bToRecycleBin, runFolder, m_bPromptBeforeMove);
    }

    ReleasePathList(hInvalidList);
    m_wndCurrentFile.SetWindowText("");
    return runResult;
}

// Writes to a control only when its value differs from the last one shown, since the poll loop
// calls this on every pass. 3 of 8 files gives 37.5 and the text "37.5%".
void CMainDialog::ShowProgress(int nDone, int nTotal, const std::string& fileName)
{
    if (nTotal == 0)
        return;
    double percent =
        static_cast<double>(static_cast<unsigned>(nDone)) / static_cast<double>(static_cast<unsigned>(nTotal)) * 100.0;
    if (percent != m_dLastPercent)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%3.1f%%", percent);
        m_wndProgress.SetWindowText(text);
        m_dLastPercent = percent;
    }
    if (fileName != m_strLastCurrentFile)
    {
        m_strLastCurrentFile = fileName;
        m_wndCurrentFile.SetWindowText(fileName);
    }
}

void CMainDialog::PumpPending()
{
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
    {
        // Nothing waiting: rather than spin a core away from the worker, wait a little for a
        // message; the poll loop looks at the done flag again at the latest after this.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdlePollMs, QS_ALLINPUT);
    }
    PumpWaitingMessages(m_hWnd, kPumpLimitMs);
}

CMoveResult CMainDialog::MoveListed(HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder)
{
    // The window answers while the files move; Start, Exit and closing wait for the end.
    m_bBusy = 1;
    BOOL startEnabled = ::IsWindowEnabled(GetDlgItem(IDOK));
    ::EnableWindow(GetDlgItem(IDOK), FALSE);
    CMoveResult result = MoveFilesAnswering(m_hWnd, hList, bToRecycleBin, destFolder, [this](int moved, int total) {
        char text[64];
        std::snprintf(text, sizeof text, "Moving %d of %d", moved, total);
        SetStatus(text);
    });
    ::EnableWindow(GetDlgItem(IDOK), startEnabled);
    m_bBusy = 0;
    return result;
}

void CMainDialog::ReviewAndMove(HGLOBAL& hInvalidList, const std::vector<int>& invalidCodes, BOOL bToRecycleBin,
                                const std::string& destFolder, BOOL bPrompt)
{
    if (bPrompt)
    {
        CInvalidFilesDialog dialog(m_hWnd);
        dialog.m_hInvalidList = hInvalidList;
        dialog.m_invalidCodes = invalidCodes;
        dialog.m_strDestFolder = destFolder;
        dialog.m_bToRecycleBin = bToRecycleBin;
        INT_PTR answer = dialog.DoModal();
        // "Move All" may have put a smaller block in place of the run's.
        hInvalidList = dialog.m_hInvalidList;
        if (answer == IDOK)
            MoveAndReport(hInvalidList, bToRecycleBin, destFolder);
    }
    else
    {
        CMovedFilesDialog dialog(m_hWnd);
        dialog.m_hInvalidList = hInvalidList;
        dialog.m_invalidCodes = invalidCodes;
        dialog.m_strDestFolder = destFolder;
        dialog.m_bToRecycleBin = bToRecycleBin;
        dialog.DoModal();
        MoveAndReport(hInvalidList, bToRecycleBin, destFolder);
    }
    SetStatus("Updating");
}

void CMainDialog::MoveAndReport(HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder)
{
    CMoveResult result = MoveListed(hList, bToRecycleBin, destFolder);
    {
        // Only what was moved leaves the scan list; the others stay, to be acted on.
        CGlobalBlock moved(CreatePathList(result.moved));
        if (moved.Get() != nullptr)
            RemoveListed(moved.Get());
    }
    if (!result.stayed.empty())
        AppMessageBox(MoveFailureMessage(result, bToRecycleBin).c_str(), MB_OK | MB_ICONWARNING);
}

// Takes every path of the block off the scan list. If the block cannot be locked, the list and the
// counter stay as they are.
void CMainDialog::RemoveListed(HGLOBAL hList)
{
    CGlobalLock lock;
    if (lock.Lock(hList))
    {
        m_lstScan.SetRedraw(false);
        // The list is sorted: an entry equal to the path comes before any longer one beginning
        // with it, so the prefix search finds the path's own entry.
        ForEachPath(lock.As<const char>(), GlobalSize(hList), [this](const char* pszPath, size_t) {
            int index = m_lstScan.FindString(-1, pszPath);
            if (index != LB_ERR)
                m_lstScan.DeleteString(index);
            return true;
        });
        m_lstScan.SetRedraw(true);
        UpdateCounter();
    }
    // The lock has to be gone before the callers free the block.
    lock.UnlockAll();
}

void CMainDialog::OnCancel()
{
    if (!m_bRunning && !m_bBusy)
        CDialog::OnCancel();
}

void CMainDialog::OnReadListFile()
{
    if (m_strListFile.empty())
    {
        SetStatus("");
        return;
    }
    EnterBusyState();
    ::EnableWindow(GetDlgItem(IDOK), FALSE);
    m_bBusy = 1;
    SetStatus("Searching");
    CFolderSearch search;
    // A file that cannot be opened adds nothing, without a message.
    ReadListFile(
        m_strListFile.c_str(),
        [&](const std::string& folder) {
            SetStatus(Searching(folder));
            GatherFolder(folder, search);
        },
        [this](const std::string& entry) { m_lstScan.AddIfNew(entry.c_str()); });
    // The counter also counts the entries of file lines, which gathering does not report.
    UpdateCounter();
    m_strListFile.clear();
    m_bBusy = 0;
    ::EnableWindow(GetDlgItem(IDOK), TRUE);
    LeaveBusyState();
    SetStatus("");
    ShowLeftOut(search);
}

void CMainDialog::GatherFolder(const std::string& folder, CFolderSearch& search)
{
    // What is searched for is fixed when the search starts: Options, which the system menu
    // opens while the window answers, counts from the next search.
    std::vector<const ImageExtensionList*> types;
    for (FileType type : kFolderSearchOrder)
    {
        if (TypeFlag(type))
            types.push_back(&InfoOf(type).extensions);
    }
    search.bRecurse = m_bRecurse != 0;
    // Files moved into the destination folder are not gathered again from inside the tree.
    search.bHasExcluded = !m_bDumpToRecycleBin && GetFolderId(m_strDumpFolder, search.excluded);
    // The window answers during the search; the scan list's commands, Start and Exit wait.
    bool outer = m_bBusy == 0;
    BOOL startEnabled = ::IsWindowEnabled(GetDlgItem(IDOK));
    if (outer)
    {
        m_bBusy = 1;
        for (int id : kBusyControls)
            ::EnableWindow(GetDlgItem(id), FALSE);
        ::EnableWindow(GetDlgItem(IDOK), FALSE);
    }
    CWaitCursor wait;
    m_lstScan.SetRedraw(false);
    GatherFolderAnswering(m_hWnd, folder, types, m_lstScan, search, [this] { UpdateCounter(); });
    m_lstScan.SetRedraw(true);
    if (outer)
    {
        for (int id : kBusyControls)
            ::EnableWindow(GetDlgItem(id), TRUE);
        ::EnableWindow(GetDlgItem(IDOK), startEnabled);
        m_bBusy = 0;
    }
}

void CMainDialog::ShowLeftOut(const CFolderSearch& search) const
{
    if (search.nTooLong != 0)
        AppMessageBox(TooLongMessage(search.nTooLong, search.firstTooLong).c_str(), MB_OK | MB_ICONWARNING);
}

void CMainDialog::OnAddFiles()
{
    std::string mask = BuildExtensionMask(EnabledTypes());
    // The dialog's file-name field starts with the mask; no earlier selection stays behind it.
    std::memset(g_szFileNames, 0, sizeof g_szFileNames);
    std::strncpy(g_szFileNames, mask.c_str(), sizeof g_szFileNames - 1);
    std::string filter = BuildFileFilters(mask);

    CAddFileDialog dialog(TRUE, mask.c_str(), mask.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(),
                          m_hWnd);
    dialog.m_ofn.lpstrFile = g_szFileNames;
    dialog.m_ofn.nMaxFile = kFileNameBufferBytes;
    dialog.m_ofn.lpstrInitialDir = m_strLastInputFolder.c_str();
    dialog.m_ofn.lpstrTitle = "Files to test";
    dialog.m_ofn.Flags |= OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST;

    bool confirmed = dialog.DoModal() == IDOK;
    bool complete = true;
    std::vector<std::string> paths;
    if (confirmed)
        paths = dialog.GetPathNames(complete);
    if (confirmed && !complete)
    {
        // The platform cut the selection to the buffer instead of refusing it: the same case.
        AppMessageBox("You have selected too many files at once", MB_OK | MB_ICONWARNING);
    }
    else if (confirmed)
    {
        m_lstScan.SetRedraw(false);
        std::string last;
        for (const std::string& path : paths)
        {
            m_lstScan.AddIfNew(path.c_str());
            last = path;
        }
        m_lstScan.SetRedraw(true);
        UpdateCounter();
        if (!last.empty())
        {
            size_t slash = last.find_last_of('\\');
            m_strLastInputFolder = slash == std::string::npos ? last : last.substr(0, slash);
        }
    }
    else if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
    {
        AppMessageBox("You have selected too many files at once", MB_OK | MB_ICONWARNING);
    }
}

void CMainDialog::OnAddFolders()
{
    std::string folder;
    if (!BrowseForFolder(m_hWnd, "Test files in this directory", m_strLastInputFolder.c_str(), folder))
        return;
    SetStatus(Searching(folder));
    CFolderSearch search;
    GatherFolder(folder, search);
    SetStatus("");
    m_strLastInputFolder = folder;
    ShowLeftOut(search);
}

void CMainDialog::OnRemoveAll()
{
    m_lstScan.ResetContent();
    UpdateCounter();
}

void CMainDialog::OnRemoveSelected()
{
    m_lstScan.RemoveSelected();
    UpdateCounter();
}

void CMainDialog::OnOptions()
{
    COptionsDialog dialog(m_hWnd);
    dialog.m_bRecurse = m_bRecurse;
    dialog.m_bToRecycleBin = m_bDumpToRecycleBin;
    dialog.m_strFolder = m_strDumpFolder;
    dialog.m_bPromptBeforeMove = m_bPromptBeforeMove;
    dialog.m_bStrictCheck = m_bStrictCheck;
    dialog.m_bUseAllCores = m_bUseAllCores;
    dialog.m_bLowPriority = m_bLowPriority;
    for (FileType type : kOptionsOrder)
        dialog.TypeFlag(type) = TypeFlag(type);
    if (dialog.DoModal() != IDOK)
        return;
    m_bDumpToRecycleBin = dialog.m_bToRecycleBin;
    m_bRecurse = dialog.m_bRecurse;
    m_strDumpFolder = dialog.m_strFolder;
    m_bPromptBeforeMove = dialog.m_bPromptBeforeMove;
    m_bStrictCheck = dialog.m_bStrictCheck;
    m_bUseAllCores = dialog.m_bUseAllCores;
    m_bLowPriority = dialog.m_bLowPriority;
    for (FileType type : kOptionsOrder)
        TypeFlag(type) = dialog.TypeFlag(type);
}

void CMainDialog::OnAbout()
{
    CAboutDialog dialog;
    dialog.DoModal();
}

// Shows one dialog per selected entry, in list order. The series ends at the first file without
// information or at the first answer other than IDOK.
void CMainDialog::OnShowInfo()
{
    bool ok = true;
    std::vector<std::string> entries = m_lstScan.CollectSelected(ok);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const std::string& path = entries[i];
        // The 64-bit form of the status carries sizes beyond 2^31 bytes and 64-bit times, matching
        // the dialog's fields.
        struct __stat64 status = {};
        if (_stat64(path.c_str(), &status) != 0)
        {
            AppMessageBox(("Couldn't get info for : " + path).c_str(), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        CFileInfoDialog dialog(m_hWnd);
        dialog.m_strPath = path;
        dialog.m_nSize = status.st_size;
        dialog.m_tModified = status.st_mtime;
        // On Windows the status's "change" time is the creation time.
        dialog.m_tCreated = status.st_ctime;
        // Compared as i + 1: with three entries, only i = 2 marks the last one. A single entry is
        // the last at once.
        dialog.m_bLast = i + 1 == entries.size();
        if (dialog.DoModal() != IDOK)
            return;
    }
}

void CMainDialog::OnViewFiles()
{
    bool ok = true;
    std::vector<std::string> entries = m_lstScan.CollectSelected(ok);
    for (const std::string& path : entries)
    {
        // Only files are handed to the shell: an entry that names none (a URL or another
        // protocol's name among the list file's lines) would start whatever program handles it.
        INT_PTR result = SE_ERR_FNF;
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            result =
                reinterpret_cast<INT_PTR>(ShellExecuteA(m_hWnd, "open", path.c_str(), nullptr, "C:\\", SW_SHOWNORMAL));
        // Above 32 the file was opened. Anything else ends the whole loop after its message, so
        // one failure does not lead to a message for each remaining entry.
        if (result > 32)
            continue;
        std::string text = ViewFailureText(static_cast<int>(result)) + "\nFile : " + path;
        AppMessageBox(text.c_str(), MB_OK | MB_ICONSTOP);
        return;
    }
}

void CMainDialog::OnMoveToInvalidFolder()
{
    if (m_bBusy)
        return; // a move or a search is under way
    CWaitCursor wait;
    HGLOBAL hList = m_lstScan.MakeBlockFromSelected();
    if (hList == nullptr)
        return;
    // At once: no review and no report, whatever "Prompt Before Move" says; only a file that
    // could not be moved is named.
    wait.Restore();
    MoveAndReport(hList, m_bDumpToRecycleBin, m_strDumpFolder);
    ReleasePathList(hList);
}
