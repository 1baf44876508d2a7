// SPDX-License-Identifier: GPL-3.0-or-later
// CListBox: the list-box messages the programs send, one line each.
#pragma once

#include <windows.h>

#include <string>

#include "framework/Wnd.h"

class CListBox : public CWnd
{
public:
    int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    int AddString(const char* pszText) const
    {
        return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pszText)));
    }
    int DeleteString(int nIndex) const
    {
        return static_cast<int>(SendMessage(LB_DELETESTRING, static_cast<WPARAM>(nIndex)));
    }
    void ResetContent() const { SendMessage(LB_RESETCONTENT); }
    int GetTextLen(int nIndex) const
    {
        return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(nIndex)));
    }
    // The entry's text; empty for an index that does not exist.
    std::string GetText(int nIndex) const;
    // Prefix search ignoring case, starting after nStartAfter (-1: from the first entry).
    int FindString(int nStartAfter, const char* pszText) const
    {
        return static_cast<int>(
            SendMessage(LB_FINDSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(pszText)));
    }
    // Whole-text search ignoring case.
    int FindStringExact(int nStartAfter, const char* pszText) const
    {
        return static_cast<int>(
            SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(pszText)));
    }
    int GetSelCount() const { return static_cast<int>(SendMessage(LB_GETSELCOUNT)); }
    // Fills pIndices with up to nMax selected indices; returns how many.
    int GetSelItems(int nMax, int* pIndices) const
    {
        return static_cast<int>(
            SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(nMax), reinterpret_cast<LPARAM>(pIndices)));
    }
    int GetSel(int nIndex) const { return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(nIndex))); }
    // Multiple-selection lists: selects (or deselects) one entry; -1 means every entry.
    int SetSel(int nIndex, BOOL bSelect = TRUE) const
    {
        return static_cast<int>(SendMessage(LB_SETSEL, static_cast<WPARAM>(bSelect), static_cast<LPARAM>(nIndex)));
    }
    int SetCurSel(int nIndex) const { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(nIndex))); }
    void SetHorizontalExtent(int nPixels) const { SendMessage(LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(nPixels)); }
    // Stops (false) or resumes (true) redrawing; resuming repaints the list once.
    void SetRedraw(bool bRedraw) const;
};
