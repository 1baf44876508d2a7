// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's folder browser: the user picks a file-system folder, starting at a given one.
#pragma once

#include <windows.h>

#include <string>

// Shows the browser owned by hwndOwner with the title; once the browser is up it selects
// pszStartFolder (by path). Returns true and the folder's path when the user chose a file-system
// folder; false when they cancelled, the item has no path, or the shell's allocator is missing
// (then nothing is shown).
bool BrowseForFolder(HWND hwndOwner, const char* pszTitle, const char* pszStartFolder, std::string& folder);
