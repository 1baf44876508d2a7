// SPDX-License-Identifier: GPL-3.0-or-later
// The move of invalid files with the window answering: the files of a path list block go to the
// Recycle Bin or a folder exactly as one KelvashRemoveFiles call sends them, one after another
// in list order, on a worker thread while the user-interface thread handles its messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// KelvashRemoveFiles's result for the whole block. showProgress(moved, total) is called on this
// thread as the count grows, and once at the end.
int MoveFilesAnswering(HWND hDialog, HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder,
                       const std::function<void(int moved, int total)>& showProgress);
