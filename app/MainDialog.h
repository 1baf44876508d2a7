// SPDX-License-Identifier: GPL-3.0-or-later
// CMainDialog: the program's one main dialog (template 102): the scan list and its gathering,
// the settings, the list file handed over on the command line, and the scan run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/FileTypes.h"
#include "app/FolderSearch.h"
#include "app/MoveResult.h"
#include "app/ScanListBox.h"
#include "framework/Dialog.h"

// Posted to itself at initialisation: read the list file once the dialog shows.
constexpr UINT WM_READ_LIST_FILE = WM_APP + 10;

class CMainDialog : public CDialog
{
public:
    CMainDialog();
    // Saves the settings first.
    ~CMainDialog() override;

    // The type flags as the bits of the "File Format Mask" setting.
    DWORD EnabledTypes() const;
    void SetEnabledTypes(DWORD mask);

    CWnd m_wndCurrentFile;  // 1027: the file being scanned
    CWnd m_wndStatus;       // 1021: the phase of the program
    CWnd m_wndProgress;     // 1020: "%3.1f%%" of the run
    CWnd m_wndFileCount;    // 1004: "%d Files Selected"
    CScanListBox m_lstScan; // 1000
    HICON m_hIcon;
    BOOL m_bRecurse = 1;
    std::string m_strListFile; // still to be read; emptied once read
    std::string m_strDumpFolder;
    std::string m_strLastInputFolder;
    BOOL m_bDumpToRecycleBin = 1;
    BOOL m_bPromptBeforeMove = 0;
    BOOL m_bStrictCheck = 0; // the library's strict check for the scan runs
    BOOL m_bUseAllCores = 1; // scan runs on one thread per logical processor, else on one
    BOOL m_bLowPriority = 0; // scan runs' threads below normal priority
    BOOL m_bBusy = 0;        // gathering or moving: Start, Exit and the close command are ignored
    double m_dLastPercent = 0.0;
    std::string m_strLastCurrentFile;
    BOOL m_bRunning = 0;
    BOOL m_bStopRequested = 0;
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

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    // Button 1 and Enter: start a run, or ask the running one to stop.
    void OnOK() override;
    // Exit, Escape and the close command: ignored while a run is in progress.
    void OnCancel() override;
    bool OnCommand(UINT nId, UINT nCode, HWND hwndControl) override;
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static const CommandEntry<CMainDialog> kCommands[];

    // The flag member of a type.
    BOOL& TypeFlag(FileType type);
    BOOL TypeFlag(FileType type) const;

    void LoadSettings();
    void SaveSettings() const;

    // The seven controls that are off while the program is busy, and button 1's "Stop"/"Begin".
    void EnterBusyState() const;
    void LeaveBusyState() const;
    void SetStatus(const std::string& text) const { m_wndStatus.SetWindowText(text); }
    void UpdateCounter() const;

    // The scan run: the batch on a worker thread, watched until its done flag is set; returns
    // the library's result flag.
    int Run(HGLOBAL hFileList, BOOL bToRecycleBin, const std::string& destFolder, HWND hwndOwner);
    void ShowProgress(int nDone, int nTotal, const std::string& fileName);
    // Handles the waiting messages, for at most 200 ms; when none is waiting, waits a few
    // milliseconds for one.
    void PumpPending();
    // The invalid files of a run: shown, then moved and taken off the scan list. May replace
    // hInvalidList by the review's smaller block, which the caller then frees.
    // invalidCodes: the code of each invalid file, in the list's order (empty: none known).
    void ReviewAndMove(HGLOBAL& hInvalidList, const std::vector<int>& invalidCodes, BOOL bToRecycleBin,
                       const std::string& destFolder, BOOL bPrompt);
    // Moves the block's files one by one, with the window answering and the status line
    // counting; what became of each.
    CMoveResult MoveListed(HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder);
    // Moves the files of the block; those moved leave the scan list, the others are named in one
    // message with the system's reason and stay.
    void MoveAndReport(HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder);
    // Takes every path of the block off the scan list.
    void RemoveListed(HGLOBAL hList);

    void OnReadListFile();
    // Every enabled type's files of the folder, type by type; what the search left out is
    // added up in search.
    void GatherFolder(const std::string& folder, CFolderSearch& search);
    // The one message about the files a search left out for their long paths.
    void ShowLeftOut(const CFolderSearch& search) const;

    void OnAddFiles();
    void OnAddFolders();
    void OnRemoveAll();
    void OnRemoveSelected();
    void OnOptions();
    void OnAbout();
    void OnShowInfo();
    void OnViewFiles();
    void OnMoveToInvalidFolder();
    void OnSysCommand(WPARAM nId);
};
