// SPDX-License-Identifier: GPL-3.0-or-later
// Native file calls of the Win32 subset: attributes, moving with Win32's rules, character
// stepping and debugger output.
#include "platform/windows.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
DWORD ErrorFromErrno(int error)
{
    switch (error)
    {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ALREADY_EXISTS;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

BOOL Fail(int error)
{
    SetLastError(ErrorFromErrno(error));
    return FALSE;
}

bool WriteAll(int fd, const char* p, ssize_t n)
{
    while (n > 0)
    {
        ssize_t written = write(fd, p, static_cast<size_t>(n));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        p += written;
        n -= written;
    }
    return true;
}

// Copies a regular file to a name that must not exist yet, keeping its mode and times.
// On any failure the partial copy is removed and errno tells why.
bool CopyToNewFile(const char* from, const char* to, const struct stat& source)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777);
    if (out < 0)
    {
        int error = errno;
        close(in);
        errno = error;
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;)
    {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && !WriteAll(out, buffer, got)))
            ok = false;
        if (got <= 0)
            break;
    }
    // The mode given to open() was narrowed by the umask; the copy gets the source's own.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ok = ok && fchmod(out, source.st_mode & 07777) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
    int error = errno;
    ok = (close(out) == 0) && ok;
    close(in);
    if (!ok)
    {
        unlink(to);
        errno = error != 0 ? error : EIO;
    }
    return ok;
}
} // namespace

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    struct stat status;
    // lstat: a name taken by a dangling link is still taken.
    if (lpFileName == nullptr || lstat(lpFileName, &status) != 0)
    {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (access(lpFileName, W_OK) != 0 && errno == EACCES)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Like Win32: fails when the destination exists, and moves a file (not a folder) across
// file systems by copying it and then removing the original.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr)
        return Fail(ENOENT);
    if (renameat2(AT_FDCWD, lpExistingFileName, AT_FDCWD, lpNewFileName, RENAME_NOREPLACE) == 0)
        return TRUE;
    int error = errno;
    if (error == EINVAL || error == ENOSYS)
    {
        // The file system cannot rename without replacing: test first, then rename.
        struct stat status;
        if (lstat(lpNewFileName, &status) == 0)
            return Fail(EEXIST);
        if (rename(lpExistingFileName, lpNewFileName) == 0)
            return TRUE;
        error = errno;
    }
    if (error != EXDEV)
        return Fail(error);

    struct stat source;
    if (lstat(lpExistingFileName, &source) != 0)
        return Fail(errno);
    if (!S_ISREG(source.st_mode))
        return Fail(EXDEV);
    if (!CopyToNewFile(lpExistingFileName, lpNewFileName, source))
        return Fail(errno);
    if (unlink(lpExistingFileName) != 0)
    {
        // Keep exactly one copy: the original stays, the new one goes.
        error = errno;
        unlink(lpNewFileName);
        return Fail(error);
    }
    return TRUE;
}

BOOL IsDBCSLeadByte(BYTE)
{
    return FALSE;
}

LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent)
{
    return const_cast<LPSTR>(lpszCurrent > lpszStart ? lpszCurrent - 1 : lpszStart);
}

LPSTR CharNextA(LPCSTR lpsz)
{
    return const_cast<LPSTR>(*lpsz != '\0' ? lpsz + 1 : lpsz);
}

void OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString == nullptr || std::getenv("KELVASH_DEBUG") == nullptr)
        return;
    // A debugger shows each string as it comes; on a terminal each gets a line of its own.
    std::fputs(lpOutputString, stderr);
    size_t length = std::strlen(lpOutputString);
    if (length == 0 || lpOutputString[length - 1] != '\n')
        std::fputc('\n', stderr);
}
