// SPDX-License-Identifier: GPL-3.0-or-later
// CFileHandle: the owner of a file or folder handle of CreateFile, for the Windows programs.
#pragma once

#include <windows.h>

#include "common/UniqueHandle.h"

struct FileHandleTraits
{
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static void Release(HANDLE hFile) { CloseHandle(hFile); }
};
using CFileHandle = CUniqueHandle<FileHandleTraits>;
