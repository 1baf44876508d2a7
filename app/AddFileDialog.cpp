// SPDX-License-Identifier: GPL-3.0-or-later
// CAddFileDialog: renames the OK button of the dialog's frame.
#include "app/AddFileDialog.h"

BOOL CAddFileDialog::OnInitDialog()
{
    CFileDialog::OnInitDialog();
    // In the Explorer-style dialog the hook's window is a child of the frame, which holds OK.
    SetDlgItemTextA(::GetParent(m_hWnd), IDOK, "Add to list");
    return TRUE;
}
