// SPDX-License-Identifier: GPL-3.0-or-later
// The report and review dialogs of a run's invalid files.
#include "app/InvalidFilesDialogs.h"

#include "app/resource.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"

// Fills a dialog's list from the run's block of invalid paths and saves the rows shown as CSV on
// request. In the review dialog, removing rows changes only the list box; confirming builds a new
// block from the rows left. The caller must therefore read m_hInvalidList back after DoModal, as
// the block it passed in may be gone.
template <class TFileList> BOOL CInvalidListDialog<TFileList>::OnInitDialog()
{
    CDialog::OnInitDialog();
    CGlobalLock lock;
    if (m_hInvalidList != nullptr && lock.Lock(m_hInvalidList))
    {
        size_t index = 0;
        ForEachPath(lock.As<const char>(), GlobalSize(m_hInvalidList), [&](const char* pszPath, size_t) {
            // Codes pair with paths by position in the block, not by row, since the list may sort.
            // With one code and two paths, the second path gets -1 and shows no reason.
            m_lstFiles.AddFile(pszPath, index < m_invalidCodes.size() ? m_invalidCodes[index] : -1);
            ++index;
            return true;
        });
        lock.Reset();
    }
    m_wndDestination.SetWindowText(m_bToRecycleBin ? "the Recycling Bin" : m_strDestFolder.c_str());
    return TRUE;
}

template <class TFileList> bool CInvalidListDialog<TFileList>::OnCommand(UINT nId, UINT nCode, HWND hwndControl)
{
    if (nId == IDC_SAVE_LIST && nCode == BN_CLICKED)
    {
        OnSaveList();
        return true;
    }
    return CDialog::OnCommand(nId, nCode, hwndControl);
}

template <class TFileList> void CInvalidListDialog<TFileList>::OnSaveList()
{
    SaveListAs(m_hWnd, m_lstFiles.Entries());
}

// The members are defined in this source file, so a dialog over another list type needs its own
// line here.
template class CInvalidListDialog<CListBox>;
template class CInvalidListDialog<CFileListBox>;

CMovedFilesDialog::CMovedFilesDialog(HWND hwndParent) : CInvalidListDialog(IDD_MOVED_FILES, hwndParent)
{
}

const CDialog::CommandEntry<CInvalidFilesDialog> CInvalidFilesDialog::kCommands[] = {
    {IDC_REMOVE_FROM_LIST, &CInvalidFilesDialog::OnRemoveSelected},
    {IDC_FILE_LIST, &CInvalidFilesDialog::OnRemoveSelected, LBN_DBLCLK},
};

CInvalidFilesDialog::CInvalidFilesDialog(HWND hwndParent) : CInvalidListDialog(IDD_INVALID_FILES, hwndParent)
{
}

bool CInvalidFilesDialog::OnCommand(UINT nId, UINT nCode, HWND hwndControl)
{
    // What the table does not handle, such as "Save List...", falls through to the base.
    return DispatchCommand(this, kCommands, nId, nCode) || CInvalidListDialog::OnCommand(nId, nCode, hwndControl);
}

void CInvalidFilesDialog::OnRemoveSelected()
{
    m_lstFiles.RemoveSelected();
}

void CInvalidFilesDialog::OnOK()
{
    // When the new block cannot be made (its message has been shown), the run's list stays.
    HGLOBAL hList = m_lstFiles.MakeBlockFromAll();
    if (hList != nullptr)
    {
        // Released here because the caller takes back only the handle left in m_hInvalidList.
        ReleasePathList(m_hInvalidList);
        m_hInvalidList = hList;
    }
    EndDialog(IDOK);
}
