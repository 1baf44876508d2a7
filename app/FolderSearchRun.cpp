// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search run: SearchFolder for each type, with the message pump between entries.
#include "app/FolderSearchRun.h"

#include "app/FolderSearch.h"
#include "app/MessagePump.h"

void GatherFolderAnswering(HWND hDialog, const std::string& folder, const std::vector<const ImageExtensionList*>& types,
                           const CListBox& list, CFolderSearch& search, const std::function<void()>& showCount)
{
    CKeepAnswering answering(hDialog, showCount);
    search.onEntry = [&answering] { answering.Tick(); };
    for (const ImageExtensionList* extensions : types)
    {
        search.pExtensions = extensions;
        SearchFolder(folder, search, list);
        showCount();
    }
    search.onEntry = nullptr; // the pump lives only as long as this call
}
