// SPDX-License-Identifier: GPL-3.0-or-later
// CScanListBox: the duplicate rule of the scan list and its right click.
#include "app/ScanListBox.h"

#include "app/resource.h"
#include "framework/PopupMenu.h"

void CScanListBox::AddIfNew(const char* pszPath) const
{
    if (FindString(-1, pszPath) == LB_ERR)
        Append(pszPath);
}

LRESULT CScanListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CONTEXTMENU)
    {
        OnContextMenu(ContextMenuPoint(m_hWnd, lParam));
        return 0;
    }
    return CFileListBox::WindowProc(message, wParam, lParam);
}

void CScanListBox::OnContextMenu(POINT screenPoint)
{
    // The commands act on the selected entries: without one there is no menu.
    if (GetSelCount() <= 0)
        return;
    TrackPopupMenuResource(IDR_SCAN_LIST_MENU, screenPoint, GetParent());
}
