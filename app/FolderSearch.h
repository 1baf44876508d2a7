// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search: every file of a folder (and, when asked, of its subfolders, depth first)
// whose extension is one of a type's goes into a list.
#pragma once

#include <functional>
#include <string>

#include "common/ImageExtensions.h"

class CListBox;

// True when the text after the last '.' of path is one of the extensions, ignoring the case of
// A-Z only (camera files are named IMG_0001.JPG, and Windows treats x.JPG and x.jpg as one name).
bool ExtensionMatches(const char* pszPath, const ImageExtensionList& extensions);

// Appends folder + '\' + name for every matching file, in the order the platform enumerates the
// folder, without a duplicate test; with bRecurse, every subfolder but "." and ".." is searched
// at once when it is met. A folder that cannot be enumerated adds nothing. One walk finds every
// name of the type. onEntry, when given, is called once for every entry met, so a long search can
// keep the window answering.
void SearchFolder(const std::string& folder, const ImageExtensionList& extensions, const CListBox& list, bool bRecurse,
                  const std::function<void()>& onEntry = {});
