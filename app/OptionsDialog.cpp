// SPDX-License-Identifier: GPL-3.0-or-later
// COptionsDialog: the destination, the file types and the check boxes.
#include "app/OptionsDialog.h"

#include "app/resource.h"
#include "framework/FolderBrowser.h"
#include "framework/WinApp.h"

#include <iterator>

namespace
{
// The flag member of each type, in bit order.
constexpr BOOL COptionsDialog::*kTypeFlags[] = {
    &COptionsDialog::m_bTypeJPG,  &COptionsDialog::m_bTypeBMP,  &COptionsDialog::m_bTypePNG,
    &COptionsDialog::m_bTypePCX,  &COptionsDialog::m_bTypeTIF,  &COptionsDialog::m_bTypeGIF,
    &COptionsDialog::m_bTypeWEBP, &COptionsDialog::m_bTypeHEIC, &COptionsDialog::m_bTypeAVIF,
    &COptionsDialog::m_bTypeJXL,  &COptionsDialog::m_bTypeRAW,
};
static_assert(std::size(kTypeFlags) == kFileTypeCount, "one flag per type");
} // namespace

// Fills the form's controls from the members at initialisation and, on confirmation, writes the
// type check marks back into the flags. The destination choice lives in m_bToRecycleBin, which the
// two radio handlers change at once and which decides whether the folder edit and the browse
// button are enabled. OnOK finds the list entries by the same names under which OnInitDialog added
// them.
const CDialog::CommandEntry<COptionsDialog> COptionsDialog::kCommands[] = {
    {IDC_RECYCLE_BIN, &COptionsDialog::OnRecycleBin},
    {IDC_TO_FOLDER, &COptionsDialog::OnToFolder},
    {IDC_BROWSE, &COptionsDialog::OnBrowse},
};

COptionsDialog::COptionsDialog(HWND hwndParent) : CDialog(IDD_OPTIONS, hwndParent)
{
}

BOOL& COptionsDialog::TypeFlag(FileType type)
{
    return this->*kTypeFlags[static_cast<int>(type)];
}

void COptionsDialog::DoDataExchange(CDataExchange& dx)
{
    DdxControl(dx, IDC_FILE_LIST, m_lstFileTypes);
    DdxControl(dx, IDC_BROWSE, m_btnBrowse);
    DdxText(dx, IDC_DUMP_FOLDER, m_strFolder);
    DdxCheck(dx, IDC_RECURSE, m_bRecurse);
    DdxCheck(dx, IDC_PROMPT, m_bPromptBeforeMove);
    DdxCheck(dx, IDC_STRICT_CHECK, m_bStrictCheck);
    DdxCheck(dx, IDC_ALL_CORES, m_bUseAllCores);
    DdxCheck(dx, IDC_LOW_PRIORITY, m_bLowPriority);
    DdxControl(dx, IDC_DUMP_FOLDER, m_edtFolder);
}

BOOL COptionsDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    ::CheckRadioButton(m_hWnd, IDC_RECYCLE_BIN, IDC_TO_FOLDER, m_bToRecycleBin ? IDC_RECYCLE_BIN : IDC_TO_FOLDER);
    EnableFolderControls();
    for (FileType type : kOptionsOrder)
        m_lstFileTypes.AddItem(InfoOf(type).pszName, TypeFlag(type));
    return TRUE;
}

bool COptionsDialog::OnCommand(UINT nId, UINT nCode, HWND hwndControl)
{
    return DispatchCommand(this, kCommands, nId, nCode) || CDialog::OnCommand(nId, nCode, hwndControl);
}

void COptionsDialog::OnRecycleBin()
{
    m_bToRecycleBin = 1;
    EnableFolderControls();
}

void COptionsDialog::OnToFolder()
{
    m_bToRecycleBin = 0;
    EnableFolderControls();
}

void COptionsDialog::EnableFolderControls() const
{
    BOOL enable = m_bToRecycleBin ? FALSE : TRUE;
    m_btnBrowse.EnableWindow(enable);
    m_edtFolder.EnableWindow(enable);
}

void COptionsDialog::OnBrowse()
{
    // The browser starts at the working folder, ".": the shell selects only full paths.
    char start[MAX_PATH] = {};
    DWORD length = GetFullPathNameA(".", sizeof start, start, nullptr);
    // When the buffer is too small, the call returns the size it needs, so a length of MAX_PATH or
    // more means that start holds no path.
    if (length == 0 || length >= sizeof start)
        lstrcpynA(start, ".", sizeof start);
    std::string folder;
    if (!BrowseForFolder(m_hWnd, "Move invalid image files to this directory", start, folder))
        return;
    // Only the folder text changes: the check boxes keep what the user set and has not
    // confirmed yet.
    m_strFolder = folder;
    m_edtFolder.SetWindowText(m_strFolder);
}

void COptionsDialog::OnOK()
{
    bool any = false;
    for (FileType type : kOptionsOrder)
    {
        TypeFlag(type) = m_lstFileTypes.IsChecked(InfoOf(type).pszName) ? 1 : 0;
        any = any || TypeFlag(type) != 0;
    }
    if (!any)
    {
        AppMessageBox("You must select at least one of the input file types\n", MB_OK | MB_ICONSTOP);
        return;
    }
    CDialog::OnOK();
}
