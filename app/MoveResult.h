// SPDX-License-Identifier: GPL-3.0-or-later
// What became of each invalid file when the program moved it out of the way: moved, or still
// where it was and why. The main dialog takes the moved files off the scan list and names the
// others in one message.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct CMoveFailure
{
    std::string strPath;
    std::string strReason;
};

struct CMoveResult
{
    std::vector<std::string> moved; // in list order
    std::vector<CMoveFailure> stayed;
};

// Moves every file of the path list block into the Recycle Bin or the destination folder, one
// library call a file, so that each file has an outcome of its own. A file counts as moved only
// when the library says so and it is gone from its path. A file that already lies in the
// destination folder is left where it is. Nothing is deleted to make a move succeed.
CMoveResult MoveFiles(HGLOBAL hList, BOOL bToRecycleBin, const std::string& destFolder);

// The one message after a move that left files in place; empty when every file moved.
std::string MoveFailureMessage(const CMoveResult& result, BOOL bToRecycleBin);

// The system's text for an error number, without its line break; the number when it has none.
std::string SystemErrorText(DWORD error);
