// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search run: SearchFolder for each type, with the message pump between entries.
#include "app/FolderSearchRun.h"

#include "app/FolderSearch.h"
#include "app/MessagePump.h"

void GatherFolderAnswering(HWND hDialog, const std::string& folder, const std::vector<const ImageExtensionList*>& types,
                           const CListBox& list, bool bRecurse, const std::function<void()>& showCount)
{
    CKeepAnswering answering(hDialog, showCount);
    for (const ImageExtensionList* extensions : types)
    {
        SearchFolder(folder, *extensions, list, bRecurse, [&answering] { answering.Tick(); });
        showCount();
    }
}
