// SPDX-License-Identifier: GPL-3.0-or-later
// CListBox: the operations longer than one line.
#include "framework/ListBox.h"

#include <vector>

// Fetches an entry's text by asking for its length first, and switches the list's painting off and
// on around bulk changes.
std::string CListBox::GetText(int nIndex) const
{
    int length = GetTextLen(nIndex);
    if (length == LB_ERR || length < 0)
        return std::string();
    // LB_GETTEXT also writes a closing NUL, which the length leaves out.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    int copied =
        static_cast<int>(SendMessage(LB_GETTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buffer.data())));
    if (copied == LB_ERR || copied < 0)
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(copied));
}

void CListBox::SetRedraw(bool bRedraw) const
{
    SendMessage(WM_SETREDRAW, bRedraw ? TRUE : FALSE);
    // Changes made while painting was off are not on screen yet, so the whole list is marked for
    // repainting.
    if (bRedraw)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
}
