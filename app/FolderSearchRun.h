// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search of Add Folders and of the list file's folder lines with the window
// answering: the search runs on the user-interface thread, which handles its waiting messages
// and shows the count so far between the entries it meets.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/FolderSearch.h"

class CListBox;

// Every file of the folder with a name of one of the types, one type after another (each type's
// names in one walk), as SearchFolder does with `search` (its recursion and excluded folder; what
// it leaves out is added up there); showCount() is called as the list grows and at the end.
void GatherFolderAnswering(HWND hDialog, const std::string& folder, const std::vector<const ImageExtensionList*>& types,
                           const CListBox& list, CFolderSearch& search, const std::function<void()>& showCount);
