// SPDX-License-Identifier: GPL-3.0-or-later
// CFileListBox: a list box of paths with the operations on its selected entries, and the path
// list block of all its entries. The scan list and the review dialog's list are ones.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "framework/ListBox.h"

class CFileListBox : public CListBox
{
public:
    // The texts of the selected entries in list order, empty texts left out. ok is false (and
    // the out-of-memory message has been shown) when the index array could not be had.
    std::vector<std::string> CollectSelected(bool& ok) const;

    // Removes the first entry equal (ignoring case) to each selected text, then selects the
    // entry that followed the last one removed (the first entry when none was) and takes the
    // keyboard focus.
    void RemoveSelected() const;

    // A new unlocked path list block of every entry in list order, owned by the caller; null
    // after "Out of Memory" or "Can't Lock Memory" was shown.
    HGLOBAL MakeBlockFromAll() const;
    // The same of the selected entries (CollectSelected); null also when none is selected,
    // then without a message.
    HGLOBAL MakeBlockFromSelected() const;

private:
    // The block of the paths, or null after its message.
    static HGLOBAL MakeBlock(const std::vector<std::string>& paths);
};
