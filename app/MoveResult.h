// SPDX-License-Identifier: GPL-3.0-or-later
// What became of each invalid file when the program moved it out of the way: moved, or still
// where it was and why. The main dialog takes the moved files off the scan list and names the
// others in one message.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/FolderSearch.h"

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

// Where a move sends files, looked at once before the first file: a destination folder that
// cannot take anything gives every file the same reason.
struct CMoveTarget
{
    BOOL bToRecycleBin = TRUE;
    std::string strFolder;
    std::string strProblem; // empty when the destination can take files
    CFolderId folder;
};
CMoveTarget MoveTargetOf(BOOL bToRecycleBin, const std::string& destFolder);

// Moves one file, with one library call of its own so that it has an outcome of its own; true
// when it moved, else the reason it stayed. A file counts as moved only when the library says so
// and it is gone from its path; a file that already lies in the destination folder is left where
// it is. Nothing is deleted to make a move succeed. Any thread may call it.
bool MoveOneFile(const std::string& path, const CMoveTarget& target, std::string& reason);

// The one message after a move that left files in place; empty when every file moved.
std::string MoveFailureMessage(const CMoveResult& result, BOOL bToRecycleBin);

// The system's text for an error number, without its line break; the number when it has none.
std::string SystemErrorText(DWORD error);
