// SPDX-License-Identifier: GPL-3.0-or-later
// CFileTypeCheckList: items by text, and their drawing.
#include "app/FileTypeCheckList.h"

#include <string>

namespace
{
constexpr int kTextIndent = 5;
constexpr COLORREF kDisabledText = RGB(128, 128, 128);
} // namespace

void CFileTypeCheckList::AddItem(const char* pszText, BOOL bChecked) const
{
    // The check is set at the index AddString returns. A negative value is a list box error, and
    // the item is then left without a check rather than addressed by a bad index.
    int index = AddString(pszText);
    if (index >= 0)
        SetCheck(index, bChecked ? 1 : 0);
}

BOOL CFileTypeCheckList::IsChecked(const char* pszText) const
{
    // A start of -1 makes the search cover the whole list from its first item.
    int index = FindStringExact(-1, pszText);
    return index >= 0 ? GetCheck(index) : 0;
}

void CFileTypeCheckList::DrawItem(const DRAWITEMSTRUCT& draw)
{
    bool disabled = (draw.itemState & ODS_DISABLED) != 0 || !::IsWindowEnabled(m_hWnd);
    bool selected = (draw.itemState & ODS_SELECTED) != 0;
    COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
    int background = COLOR_WINDOW;
    // Disabled wins over selected: such an item keeps the plain window background and gets only
    // the gray text.
    if (disabled)
    {
        text = kDisabledText;
    }
    else if (selected)
    {
        text = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
        background = COLOR_HIGHLIGHT;
    }
    ::FillRect(draw.hDC, &draw.rcItem, ::GetSysColorBrush(background));
    ::SetBkMode(draw.hDC, TRANSPARENT);
    ::SetTextColor(draw.hDC, text);

    std::string label = GetText(static_cast<int>(draw.itemID));
    RECT area = draw.rcItem;
    // Only the copy is indented, so the background and the focus rectangle still span the full
    // item.
    area.left += kTextIndent;
    ::DrawTextA(draw.hDC, label.c_str(), static_cast<int>(label.size()), &area,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    if (draw.itemState & ODS_FOCUS)
        ::DrawFocusRect(draw.hDC, &draw.rcItem);
}
