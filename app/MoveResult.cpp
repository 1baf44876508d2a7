// SPDX-License-Identifier: GPL-3.0-or-later
// Moving invalid files one by one and telling the user which stayed and why.
#include "app/MoveResult.h"

#include <cstdio>

#include "common/PathList.h"
#include "common/FileHandle.h"
#include "include/Kelvash.h"

namespace
{
// How many files the message names before it only counts the rest.
constexpr size_t kStayedShown = 12;

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Why the Recycle Bin kept a file. The shell gives no system error: a file that cannot even be
// opened for deleting is in use or protected, and the system says so; any other was refused by
// the bin itself.
std::string RecycleFailureReason(const std::string& path)
{
    CFileHandle file(CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return SystemErrorText(GetLastError());
    return "The Recycle Bin did not take it (its drive has no Recycle Bin, or the file is too large for it)";
}
} // namespace

std::string SystemErrorText(DWORD error)
{
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    if (length == 0)
        return "System error " + std::to_string(error);
    return std::string(text, length);
}

CMoveTarget MoveTargetOf(BOOL bToRecycleBin, const std::string& destFolder)
{
    CMoveTarget target;
    target.bToRecycleBin = bToRecycleBin;
    target.strFolder = destFolder;
    if (bToRecycleBin)
        return target;
    if (destFolder.empty())
        target.strProblem = "No destination folder is set (Options)";
    else if (!GetFolderId(destFolder, target.folder))
        target.strProblem = "The destination folder does not exist: " + destFolder;
    return target;
}

bool MoveOneFile(const std::string& path, const CMoveTarget& target, std::string& reason)
{
    if (!target.strProblem.empty())
    {
        reason = target.strProblem;
        return false;
    }
    CFolderId parent;
    if (!target.bToRecycleBin && GetFolderId(ParentFolderOf(path), parent) && parent == target.folder)
    {
        // It would only be renamed beside itself under a new number.
        reason = "It is already in the destination folder";
        return false;
    }
    HGLOBAL hOne = CreatePathList(std::vector<std::string>{path});
    if (hOne == nullptr)
    {
        reason = SystemErrorText(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    int removed = KelvashRemoveFiles(hOne, target.bToRecycleBin, target.strFolder.c_str());
    DWORD error = GetLastError();
    ReleasePathList(hOne);
    if (removed && !Exists(path))
        return true;
    if (removed)
        reason = "The system reported it moved, but it is still in place";
    else if (target.bToRecycleBin)
        reason = RecycleFailureReason(path);
    else
        reason = SystemErrorText(error);
    return false;
}

std::string MoveFailureMessage(const CMoveResult& result, BOOL bToRecycleBin)
{
    size_t count = result.stayed.size();
    if (count == 0)
        return std::string();
    std::string text = std::to_string(count) + (count == 1 ? " file could not be moved" : " files could not be moved") +
                       (bToRecycleBin ? " to the Recycle Bin" : "") + ". It stays where it was and on the scan list:\n";
    if (count > 1)
        text.replace(text.find("It stays"), 8, "They stay");
    for (size_t i = 0; i < count && i < kStayedShown; ++i)
        text += "\n" + result.stayed[i].strPath + "\n    " + result.stayed[i].strReason;
    if (count > kStayedShown)
        text += "\n\n... and " + std::to_string(count - kStayedShown) + " more";
    return text;
}
