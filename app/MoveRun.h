// SPDX-License-Identifier: GPL-3.0-or-later
// The move of invalid files with the window answering: the files of a path list block go to the
// Recycle Bin or a folder exactly as one KelvashRemoveFiles call sends them, one after another
// in list order, each with an outcome of its own, on a worker thread while the user-interface
// thread handles its messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/MoveResult.h"

// What became of each file (MoveOneFile, app/MoveResult.h). showProgress(moved, total) is called
// on this thread as the count grows, and once at the end.
CMoveResult MoveFilesAnswering(HWND hDialog, HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder,
                               const std::function<void(int moved, int total)>& showProgress);
