// SPDX-License-Identifier: GPL-3.0-or-later
// CScanListBox: the main dialog's list of paths to scan (control 1000). Sorted by the list box
// itself, ignoring case; that order is the order of every scan and report.
#pragma once

#include "app/FileListBox.h"

class CScanListBox : public CFileListBox
{
public:
    // The list handles its own right click, so it is subclassed when bound.
    void AttachControl(HWND hWnd) override { SubclassWindow(hWnd); }

    // Adds the path as a new entry; no duplicate test.
    void Append(const char* pszPath) const { AddString(pszPath); }
    // Adds the path unless an entry begins with it, ignoring case (the list's prefix search).
    void AddIfNew(const char* pszPath) const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The right-click menu at a point of the screen.
    void OnContextMenu(POINT screenPoint);
};
