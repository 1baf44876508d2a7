// SPDX-License-Identifier: GPL-3.0-or-later
// Path list blocks: ANSI paths one after another, each with its NUL, closed by one more NUL,
// in global memory. The validation library reads them; the programs and tests build them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Calls visit(path, length) for each path of a locked block of `size` bytes, in list order, and
// returns how many were visited. The walk ends at the empty string, or at the end of the block
// if a caller's block lacks its closing NULs: a path cut off by the block's end is not visited.
template <class TVisit> size_t ForEachPath(const char* pList, size_t size, TVisit&& visit)
{
    size_t count = 0;
    size_t offset = 0;
    while (offset < size && pList[offset] != '\0')
    {
        const void* nul = std::memchr(pList + offset, '\0', size - offset);
        if (nul == nullptr)
            break;
        size_t length = static_cast<size_t>(static_cast<const char*>(nul) - (pList + offset));
        if (!visit(pList + offset, length))
            return count + 1;
        ++count;
        offset += length + 1;
    }
    return count;
}

// Number of paths in a locked block.
inline size_t CountPaths(const char* pList, size_t size)
{
    return ForEachPath(pList, size, [](const char*, size_t) { return true; });
}

// One path of a list without its NUL, such as a path inside another block.
struct PathSpan
{
    const char* pszText;
    size_t nLength;
};

// A new unlocked block (movable, zero-filled) holding the paths in order, sized exactly as the
// list needs plus extraBytes; null when memory is short.
HGLOBAL CreatePathList(const PathSpan* pPaths, size_t count, size_t extraBytes = 0);
HGLOBAL CreatePathList(const std::vector<std::string>& paths, size_t extraBytes = 0);

// Why CreatePathList gave no block: the allocation or the lock failed.
enum class PathListError
{
    None,
    NoMemory,
    NoLock
};
HGLOBAL CreatePathList(const std::vector<std::string>& paths, size_t extraBytes, PathListError& error);

// Releases a block the programs own: unlocks it until the platform reports it unlocked, then
// frees it. A null handle is left alone.
void ReleasePathList(HGLOBAL hList);

// The paths of a block, for callers that want copies (tests, the programs' lists).
std::vector<std::string> ReadPathList(HGLOBAL hList);
