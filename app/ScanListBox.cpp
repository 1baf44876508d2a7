// CScanListBox: the duplicate rule of the scan list and its right click.
#include "app/ScanListBox.h"

void CScanListBox::AddIfNew(const char* pszPath) const
{
    if (FindString(-1, pszPath) == LB_ERR)
        Append(pszPath);
}

LRESULT CScanListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CONTEXTMENU)
    {
        POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        OnContextMenu(point);
        return 0;
    }
    return CFileListBox::WindowProc(message, wParam, lParam);
}

void CScanListBox::OnContextMenu(POINT)
{
    // TODO #12: menu 133 over the selected entries.
}
