// SPDX-License-Identifier: GPL-3.0-or-later
// CFileListBox: collecting and removing the selected entries, and the block of all entries.
#include "app/FileListBox.h"

#include <memory>
#include <new>

#include "common/PathList.h"
#include "framework/WaitCursor.h"
#include "framework/WinApp.h"

// Asks for the number of selected entries, fetches their indices into an array of that size, then
// reads each text. Callers must test ok, because an empty result alone can also mean that nothing
// is selected.
std::vector<std::string> CFileListBox::CollectSelected(bool& ok) const
{
    std::vector<std::string> texts;
    ok = true;
    // A list box without multiple selection answers LB_ERR (-1) here, which the test below treats
    // like an empty selection.
    int count = GetSelCount();
    if (count <= 0)
        return texts;
    std::unique_ptr<int[]> indices(new (std::nothrow) int[static_cast<size_t>(count)]);
    if (!indices)
    {
        ok = false;
        AppMessageBox("Out of memory.", MB_OK | MB_ICONSTOP);
        return texts;
    }
    int got = GetSelItems(count, indices.get());
    for (int i = 0; i < got; ++i)
    {
        std::string text = GetText(indices[static_cast<size_t>(i)]);
        if (!text.empty())
            texts.push_back(text);
    }
    return texts;
}

void CFileListBox::RemoveSelected() const
{
    bool ok = true;
    // Texts rather than indices are kept, since each deletion moves the later entries up and would
    // make stored indices wrong.
    std::vector<std::string> texts = CollectSelected(ok);
    if (!ok)
        return;
    CWaitCursor wait;
    SetRedraw(false);
    int last = 0;
    for (const std::string& text : texts)
    {
        int index = FindStringExact(-1, text.c_str());
        if (index != LB_ERR)
        {
            // With C (2) and D (3) of A to E selected, C goes at 2, D is then found at 2 and goes
            // too; last stays 2, which is now E.
            DeleteString(index);
            last = index;
        }
    }
    SetRedraw(true);
    // Past the end this selects nothing.
    SetSel(last, TRUE);
    SetFocus();
}

HGLOBAL CFileListBox::MakeBlockFromAll() const
{
    std::vector<std::string> paths;
    int count = GetCount();
    for (int i = 0; i < count; ++i)
        paths.push_back(GetText(i));
    return MakeBlock(paths);
}

HGLOBAL CFileListBox::MakeBlockFromSelected() const
{
    // An ok of false needs no message here, as CollectSelected has already shown one.
    bool ok = true;
    std::vector<std::string> paths = CollectSelected(ok);
    if (!ok || paths.empty())
        return nullptr;
    return MakeBlock(paths);
}

HGLOBAL CFileListBox::MakeBlock(const std::vector<std::string>& paths)
{
    PathListError error = PathListError::None;
    // One byte more than the list needs, as every block the program builds has.
    HGLOBAL hList = CreatePathList(paths, 1, error);
    if (error == PathListError::NoMemory)
        AppMessageBox("Out of Memory", MB_OK | MB_ICONWARNING);
    else if (error == PathListError::NoLock)
        AppMessageBox("Can't Lock Memory", MB_OK | MB_ICONWARNING);
    return hList;
}
