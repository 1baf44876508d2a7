// Building and reading path list blocks.
#include "PathList.h"

#include "GlobalMemory.h"

HGLOBAL CreatePathList(const std::vector<std::string>& paths, size_t extraBytes)
{
    PathListError error = PathListError::None;
    return CreatePathList(paths, extraBytes, error);
}

HGLOBAL CreatePathList(const std::vector<std::string>& paths, size_t extraBytes, PathListError& error)
{
    size_t size = 1 + extraBytes;
    for (const std::string& path : paths)
        size += path.size() + 1;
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
    char* p = lock.As<char>();
    for (const std::string& path : paths)
    {
        std::memcpy(p, path.c_str(), path.size() + 1);
        p += path.size() + 1;
    }
    lock.Reset();
    return block.Detach();
}

std::vector<std::string> ReadPathList(HGLOBAL hList)
{
    std::vector<std::string> paths;
    CGlobalLock lock;
    if (!lock.Lock(hList))
        return paths;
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
