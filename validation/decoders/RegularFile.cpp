// SPDX-License-Identifier: GPL-3.0-or-later
// Opening only regular files, without blocking on anything else (see RegularFile.h).
#include "validation/decoders/RegularFile.h"

#include "include/Kelvash.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

intptr_t OpenRegularFile(const char* path)
{
    if (path == nullptr)
        return kNoFile;
    // Opening a pipe's client end or a device does not wait; reading from it would. Shared as
    // the C run time shares a file it opens for reading.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoFile;
    if (GetFileType(file) != FILE_TYPE_DISK)
    {
        CloseHandle(file);
        SetLastError(ERROR_BAD_FILE_TYPE); // no regular file: not a refusal
        return kNoFile;
    }
    return reinterpret_cast<intptr_t>(file);
}

int OpenFailureCode(const char* path)
{
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED)
        return READ_ERR_OPEN;
    // A folder opened as a file is "access denied" too, and is no file to judge.
    DWORD attributes = path != nullptr ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return READ_ERR_OPEN;
    return READ_ERR_ACCESS;
}

void CloseRegularFile(intptr_t file)
{
    if (file != kNoFile)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}

FILE* OpenRegularFileStream(const char* path)
{
    intptr_t file = OpenRegularFile(path);
    if (file == kNoFile)
        return nullptr;
    int descriptor = _open_osfhandle(file, _O_RDONLY | _O_BINARY);
    if (descriptor == -1)
    {
        CloseRegularFile(file);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES); // the run time's limit: no refusal of the file
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr)
    {
        _close(descriptor); // closes the handle too
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return stream;
}

#else
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

intptr_t OpenRegularFile(const char* path)
{
    // The type is tested before the open, so no device is even opened, and again on the open
    // file, in case the name was replaced in between. Non-blocking: opening a FIFO waits for a
    // writer otherwise.
    struct stat status;
    if (path == nullptr)
    {
        errno = ENOENT;
        return kNoFile;
    }
    if (stat(path, &status) != 0)
        return kNoFile;
    if (!S_ISREG(status.st_mode))
    {
        errno = ENODEV; // no regular file: not a refusal
        return kNoFile;
    }
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return kNoFile;
    int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        close(descriptor);
        errno = ENODEV;
        return kNoFile;
    }
    return descriptor;
}

int OpenFailureCode(const char*)
{
    return errno == EACCES || errno == EBUSY ? READ_ERR_ACCESS : READ_ERR_OPEN;
}

void CloseRegularFile(intptr_t file)
{
    if (file != kNoFile)
        close(static_cast<int>(file));
}

FILE* OpenRegularFileStream(const char* path)
{
    intptr_t file = OpenRegularFile(path);
    if (file == kNoFile)
        return nullptr;
    FILE* stream = fdopen(static_cast<int>(file), "rb");
    if (stream == nullptr)
    {
        CloseRegularFile(file);
        errno = EMFILE; // the run time's limit: no refusal of the file
    }
    return stream;
}
#endif
