// SPDX-License-Identifier: GPL-3.0-or-later
// Building and reading path list blocks.
#include "common/PathList.h"

#include "common/GlobalMemory.h"

namespace
{
// These overloads give CreateFrom one way to read a std::string or a PathSpan, so a single
// template serves both kinds of list.
const char* TextOf(const std::string& path)
{
    return path.c_str();
}
size_t LengthOf(const std::string& path)
{
    return path.size();
}
const char* TextOf(const PathSpan& path)
{
    return path.pszText;
}
size_t LengthOf(const PathSpan& path)
{
    return path.nLength;
}

template <class TPath> HGLOBAL CreateFrom(const TPath* pPaths, size_t count, size_t extraBytes, PathListError& error)
{
    // The 1 is the closing NUL, and each path adds its length plus its own NUL: "a.jpg" and
    // "bc.png" need 1 + 6 + 7 = 14 bytes.
    size_t size = 1 + extraBytes;
    for (size_t i = 0; i < count; ++i)
        size += LengthOf(pPaths[i]) + 1;
    CGlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
    if (block.Get() == nullptr)
    {
        error = PathListError::NoMemory;
        return nullptr;
    }
    CGlobalLock lock;
    if (!lock.Lock(block.Get()))
    {
        error = PathListError::NoLock;
        return nullptr;
    }
    error = PathListError::None;
    // Zero-filled: each path's NUL and the closing NUL are there already.
    char* p = lock.As<char>();
    // An empty path would leave a lone NUL here, which ForEachPath takes for the end of the list,
    // hiding the paths after it.
    for (size_t i = 0; i < count; ++i)
    {
        std::memcpy(p, TextOf(pPaths[i]), LengthOf(pPaths[i]));
        p += LengthOf(pPaths[i]) + 1;
    }
    // Unlocked before the handover, since the caller is promised an unlocked block; Detach then
    // keeps the owner from freeing it.
    lock.Reset();
    return block.Detach();
}
} // namespace

HGLOBAL CreatePathList(const PathSpan* pPaths, size_t count, size_t extraBytes)
{
    // The reason is dropped here; a null handle is all this caller sees of a failure.
    PathListError error = PathListError::None;
    return CreateFrom(pPaths, count, extraBytes, error);
}

HGLOBAL CreatePathList(const std::vector<std::string>& paths, size_t extraBytes)
{
    PathListError error = PathListError::None;
    return CreateFrom(paths.data(), paths.size(), extraBytes, error);
}

HGLOBAL CreatePathList(const std::vector<std::string>& paths, size_t extraBytes, PathListError& error)
{
    return CreateFrom(paths.data(), paths.size(), extraBytes, error);
}

std::vector<std::string> ReadPathList(HGLOBAL hList)
{
    std::vector<std::string> paths;
    CGlobalLock lock;
    if (!lock.Lock(hList))
        return paths;
    // GlobalSize may exceed the size asked for, but the walk stops at the empty string. The paths
    // are copied because the pointers hold only while the lock does.
    ForEachPath(lock.As<const char>(), GlobalSize(hList), [&](const char* path, size_t length) {
        paths.emplace_back(path, length);
        return true;
    });
    return paths;
}

void ReleasePathList(HGLOBAL hList)
{
    if (hList != nullptr)
        CGlobalBlock::Release(hList);
}
