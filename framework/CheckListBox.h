// SPDX-License-Identifier: GPL-3.0-or-later
// CCheckListBox: an owner-drawn list box (fixed height, with strings) with a check box before
// each item, drawn with the system's check glyph and toggled by a click on it or by the space
// bar. The check state is the item's data. Its dialog forwards WM_MEASUREITEM and WM_DRAWITEM.
#pragma once

#include <windows.h>

#include "framework/ListBox.h"

class CCheckListBox : public CListBox
{
public:
    // Subclasses the control (for the clicks and the space bar) and gives its items the height
    // they need.
    void AttachControl(HWND hWnd) override;

    // 1 when the item is checked, 0 when not (also for an index that does not exist).
    int GetCheck(int nIndex) const;
    // Sets the check (0 or 1) and redraws the item.
    void SetCheck(int nIndex, int nCheck) const;

    // The height an item needs: the check glyph's or the text's in the list's font.
    int CalcMinimumItemHeight() const;

    bool OnMeasureItem(MEASUREITEMSTRUCT& measure) override;
    // Draws the check box, then lets DrawItem draw the rest of the item.
    bool OnDrawItem(const DRAWITEMSTRUCT& draw) override;

protected:
    // Draws an item's text part: rcItem is the item's area right of its check box. The base
    // draws the text in the system's colours.
    virtual void DrawItem(const DRAWITEMSTRUCT& draw);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Where the check box of an item whose rectangle is item is drawn.
    static RECT CheckBoxRect(const RECT& item);
    void Toggle(int nIndex) const;
    void InvalidateItem(int nIndex) const;
};
