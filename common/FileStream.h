// SPDX-License-Identifier: GPL-3.0-or-later
// Owner of a C run-time file stream; closes it once.
#pragma once

#include "common/UniqueHandle.h"

#include <cstdio>

struct FileStreamTraits
{
    using Type = FILE*;
    static Type Empty() { return nullptr; }
    static void Release(FILE* pFile) { std::fclose(pFile); }
};

class CFileStream : public CUniqueHandle<FileStreamTraits>
{
public:
    using CUniqueHandle::CUniqueHandle;

    // Opens in binary read mode; false when the file does not open.
    bool OpenForReading(const char* path)
    {
        Reset(std::fopen(path, "rb"));
        return IsSet();
    }
};
