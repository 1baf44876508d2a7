// SPDX-License-Identifier: GPL-3.0-or-later
// CFileTypeCheckList: the list of the file types in Options (control 1000 of template 129),
// a check list whose items are found by their text.
#pragma once

#include <windows.h>

#include "framework/CheckListBox.h"

class CFileTypeCheckList : public CCheckListBox
{
public:
    // Adds the text as the last item with the check.
    void AddItem(const char* pszText, BOOL bChecked) const;
    // The check of the item whose text is pszText (ignoring case); 0 when there is none.
    BOOL IsChecked(const char* pszText) const;

protected:
    // The text 5 pixels in, centred vertically; gray when the list or the item is disabled, the
    // highlight colours when selected; the focus rectangle on the focused item.
    void DrawItem(const DRAWITEMSTRUCT& draw) override;
};
