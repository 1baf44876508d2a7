// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search: every file of a folder (and, when asked, of its subfolders, depth first)
// whose extension is one of a type's goes into a list; and the identity of a folder, by
// which the search and the move tell one folder from another whatever path leads to it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/ImageExtensions.h"

class CListBox;

// True when the text after the last '.' of path is one of the extensions, ignoring the case of
// A-Z only (camera files are named IMG_0001.JPG, and Windows treats x.JPG and x.jpg as one name).
bool ExtensionMatches(const char* pszPath, const ImageExtensionList& extensions);

// The longest full path, in characters (UTF-16 units) without its NUL, that the program and the
// library can open: the system's ANSI file calls take a path of MAX_PATH characters at most.
constexpr size_t kLongestPath = MAX_PATH - 1;

// Whether the path is no longer than kLongestPath characters.
bool FitsPathLimit(const std::string& path);

// A folder as the file system knows it: the serial number of its volume and its file index
// (GetFileInformationByHandle on the folder opened with FILE_FLAG_BACKUP_SEMANTICS). Two paths
// that lead to one folder, through a junction, a symbolic link or another spelling, give the
// same identity.
struct CFolderId
{
    DWORD dwVolume = 0;
    DWORD dwIndexHigh = 0;
    DWORD dwIndexLow = 0;
    bool operator==(const CFolderId& other) const
    {
        return dwVolume == other.dwVolume && dwIndexHigh == other.dwIndexHigh && dwIndexLow == other.dwIndexLow;
    }
};

// The identity of an existing folder; false when it cannot be opened (or is no folder).
bool GetFolderId(const std::string& folder, CFolderId& id);
// The folder a path lies in: its text up to the last '\' (the reverse search respects
// double-byte characters); empty when it has none.
std::string ParentFolderOf(const std::string& path);

// One search for one type's names, with what it leaves out and what it met on the way.
struct CFolderSearch
{
    const ImageExtensionList* pExtensions = nullptr; // one walk finds every name of the type
    bool bRecurse = false;
    // When given, called once for every entry met, so a long search can keep the window answering.
    std::function<void()> onEntry;
    // The destination folder of invalid files: never entered as a subfolder, so files moved
    // there are not gathered again.
    bool bHasExcluded = false;
    CFolderId excluded;
    // Every folder entered so far in this walk: one reached again through a link is not
    // searched twice.
    std::vector<CFolderId> visited;
    // Matching files whose full path does not fit kLongestPath: left out, counted, and the
    // first few kept for the message.
    size_t nTooLong = 0;
    std::vector<std::string> firstTooLong;
};

// Appends folder + '\' + name for every matching file, in the order the platform enumerates the
// folder, without a duplicate test; with bRecurse, every subfolder but "." and ".." is searched
// at once when it is met, unless it is the excluded folder or was searched already. A folder
// that cannot be enumerated adds nothing.
void SearchFolder(const std::string& folder, CFolderSearch& search, const CListBox& list);
// The same with nothing excluded.
void SearchFolder(const std::string& folder, const ImageExtensionList& extensions, const CListBox& list, bool bRecurse,
                  const std::function<void()>& onEntry = {});

// How many of the long paths a message names.
constexpr size_t kTooLongShown = 5;
// The message after a search that left out files for their long paths; empty when none was.
std::string TooLongMessage(size_t count, const std::vector<std::string>& first);
