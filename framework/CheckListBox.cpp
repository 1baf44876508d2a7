// SPDX-License-Identifier: GPL-3.0-or-later
// CCheckListBox: the check boxes, their drawing and their toggling.
#include "framework/CheckListBox.h"

namespace
{
// The check glyph, and the room it takes at the left of every item (a pixel either side).
constexpr int kCheckSize = 13;
// 13 + 2 gives 15, which is both the width of the strip kept free of text and the least height of
// an item.
constexpr int kCheckAreaWidth = kCheckSize + 2;
} // namespace

void CCheckListBox::AttachControl(HWND hWnd)
{
    // Subclassing comes first, because the height message below is sent through the wrapper.
    SubclassWindow(hWnd);
    // The dialog measured the items while it created the control, before this wrapper existed.
    SendMessage(LB_SETITEMHEIGHT, 0, MAKELPARAM(CalcMinimumItemHeight(), 0));
}

int CCheckListBox::GetCheck(int nIndex) const
{
    // LB_ERR is -1, so without its own test an index that does not exist would count as checked.
    LRESULT data = SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(nIndex));
    return data != LB_ERR && data != 0 ? 1 : 0;
}

void CCheckListBox::SetCheck(int nIndex, int nCheck) const
{
    // Any nonzero nCheck is stored as 1. The item is repainted only when the list accepted the new
    // data.
    if (SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(nIndex), nCheck != 0 ? 1 : 0) != LB_ERR)
        InvalidateItem(nIndex);
}

int CCheckListBox::CalcMinimumItemHeight() const
{
    int textHeight = GetFontLineHeight();
    // A text line of 13 pixels gives 15, one of 20 gives 20.
    return textHeight > kCheckAreaWidth ? textHeight : kCheckAreaWidth;
}

bool CCheckListBox::OnMeasureItem(MEASUREITEMSTRUCT& measure)
{
    measure.itemHeight = static_cast<UINT>(CalcMinimumItemHeight());
    return true;
}

bool CCheckListBox::OnDrawItem(const DRAWITEMSTRUCT& draw)
{
    // An item ID of -1 means that the list has no items. It must be caught here, before GetCheck
    // and DrawItem use the ID as an index.
    if (draw.itemID == static_cast<UINT>(-1))
    {
        // An empty list shows where the focus is and nothing else.
        if (draw.itemState & ODS_FOCUS)
            ::DrawFocusRect(draw.hDC, &draw.rcItem);
        return true;
    }
    RECT checkArea = draw.rcItem;
    checkArea.right = checkArea.left + kCheckAreaWidth;
    ::FillRect(draw.hDC, &checkArea, ::GetSysColorBrush(COLOR_WINDOW));
    RECT box = CheckBoxRect(draw.rcItem);
    UINT state = DFCS_BUTTONCHECK;
    if (GetCheck(static_cast<int>(draw.itemID)))
        state |= DFCS_CHECKED;
    // The glyph is greyed when either the item or the whole list is disabled.
    if ((draw.itemState & ODS_DISABLED) || !::IsWindowEnabled(m_hWnd))
        state |= DFCS_INACTIVE;
    ::DrawFrameControl(draw.hDC, &box, DFC_BUTTON, state);

    // The text part gets a narrowed copy: for an item starting at x = 0 it begins at 15. The
    // selection colour and the focus rectangle that DrawItem paints therefore leave the check box
    // alone.
    DRAWITEMSTRUCT text = draw;
    text.rcItem.left += kCheckAreaWidth;
    DrawItem(text);
    return true;
}

void CCheckListBox::DrawItem(const DRAWITEMSTRUCT& draw)
{
    bool selected = (draw.itemState & ODS_SELECTED) != 0;
    ::FillRect(draw.hDC, &draw.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    ::SetBkMode(draw.hDC, TRANSPARENT);
    ::SetTextColor(draw.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    std::string text = GetText(static_cast<int>(draw.itemID));
    // DrawTextA takes a rectangle it may change, hence the copy. DT_NOPREFIX shows an '&' in the
    // text as it is.
    RECT area = draw.rcItem;
    ::DrawTextA(draw.hDC, text.c_str(), static_cast<int>(text.size()), &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (draw.itemState & ODS_FOCUS)
        ::DrawFocusRect(draw.hDC, &draw.rcItem);
}

LRESULT CCheckListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The list's own handling first (the focus and the caret), then the check box: a
        // double click on it is a second click.
        LRESULT result = CListBox::WindowProc(message, wParam, lParam);
        // The casts to short keep the sign: 0xFFFF becomes -1, not 65535.
        POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // The answer holds the nearest item in its low word and a nonzero high word when the point
        // is outside the client area. The item's rectangle is tested as well, since a click below
        // the last item still names that item.
        LRESULT hit = SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
        int index = static_cast<int>(LOWORD(hit));
        RECT item = {};
        if (HIWORD(hit) == 0 &&
            SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) != LB_ERR)
        {
            // This may scroll the list to show the whole item. The rectangle was read before it,
            // so the test below compares the click with the item's place before that scroll.
            SendMessage(LB_SETCARETINDEX, static_cast<WPARAM>(index), FALSE);
            RECT box = CheckBoxRect(item);
            if (::PtInRect(&box, point))
                Toggle(index);
        }
        return result;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
        {
            int caret = static_cast<int>(SendMessage(LB_GETCARETINDEX));
            // The count check keeps an empty list from toggling an item it does not have.
            // Returning 0 withholds the key press from the list's own handling.
            if (caret >= 0 && caret < GetCount())
                Toggle(caret);
            return 0;
        }
        break;
    default:
        break;
    }
    return CListBox::WindowProc(message, wParam, lParam);
}

RECT CCheckListBox::CheckBoxRect(const RECT& item)
{
    // An item from y = 100 to 120 puts the box at 100 + (20 - 13) / 2 = 103, ending at 116.
    // Drawing and click test both use this rectangle, so they agree.
    int top = item.top + (item.bottom - item.top - kCheckSize) / 2;
    return RECT{item.left + 1, top, item.left + 1 + kCheckSize, top + kCheckSize};
}

void CCheckListBox::Toggle(int nIndex) const
{
    SetCheck(nIndex, GetCheck(nIndex) ? 0 : 1);
}

void CCheckListBox::InvalidateItem(int nIndex) const
{
    // The background is not erased, because OnDrawItem fills the check strip and DrawItem the
    // rest. An item without a rectangle is skipped.
    RECT item = {};
    if (SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&item)) != LB_ERR)
        ::InvalidateRect(m_hWnd, &item, FALSE);
}
