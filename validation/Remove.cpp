// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashRemoveFiles: sends invalid files to the Recycle Bin, or moves them into a folder
// under names that never overwrite another file.
#include "include/Kelvash.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "common/PathText.h"

#include <cstring>
#include <string>

namespace
{
// The shell's file operation. On Windows shell32 is loaded on the first use of the Recycle Bin
// rather than with the library: a validation never needs it, and a process that checks one file
// would pay for loading the shell. Without it nothing is moved and the files stay in place.
int ShellFileOperation(SHFILEOPSTRUCTA* pOperation)
{
#ifdef _WIN32
    using FileOperation = int(WINAPI*)(LPSHFILEOPSTRUCTA);
    static const FileOperation fileOperation = [] {
        HMODULE shell = LoadLibraryA("shell32.dll");
        return shell != nullptr
                   ? reinterpret_cast<FileOperation>(reinterpret_cast<void*>(GetProcAddress(shell, "SHFileOperationA")))
                   : nullptr;
    }();
    if (fileOperation == nullptr)
    {
        pOperation->fAnyOperationsAborted = TRUE;
        return ERROR_ACCESS_DENIED;
    }
    return fileOperation(pOperation);
#else
    return SHFileOperationA(pOperation); // the platform layer loads GIO on first use itself
#endif
}

bool NameExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Where a folder name ends: at '\' or '/' on Windows, which accepts both, at '/' elsewhere.
bool IsSeparator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == kPathSeparator;
#endif
}

// The last separator in [begin, end), or null; a trail byte is never taken for one.
const char* FindLastSeparator(const char* begin, const char* end)
{
    const char* found = nullptr;
    for (const char* p = begin; p < end && *p != '\0'; p = NextChar(p))
    {
        if (IsSeparator(*p))
            found = p;
    }
    return found;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Adds one to a run of decimal digits kept as text, so the number can grow past any integer
// type without wrapping; the run keeps its width while the number fits ("07" -> "08",
// "99" -> "100", "" -> "1").
void IncrementDigits(std::string& digits)
{
    for (size_t i = digits.size(); i > 0; --i)
    {
        if (digits[i - 1] != '9')
        {
            ++digits[i - 1];
            return;
        }
        digits[i - 1] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The first name for `destination` that no file or folder has: the name itself, else the
// base's trailing number counted up (photo.jpg -> photo1.jpg, scan07.gif -> scan08.gif).
// Only the file name is split, so a '.' in a folder name never moves the candidate out of
// its folder; a name without '.' gets no trailing '.'.
std::string UnclashedName(const std::string& destination)
{
    const char* begin = destination.c_str();
    const char* end = begin + destination.size();
    const char* separator = FindLastSeparator(begin, end);
    const char* nameStart = separator != nullptr ? separator + 1 : begin;
    const char* dot = FindLastChar(nameStart, end, '.');
    const char* baseEnd = dot != nullptr ? dot : end;
    std::string extension = dot != nullptr ? std::string(dot) : std::string();

    const char* digitsStart = baseEnd;
    while (digitsStart > nameStart && IsDigit(digitsStart[-1]))
        --digitsStart;
    std::string prefix(begin, digitsStart);
    std::string digits(digitsStart, baseEnd);

    std::string candidate = prefix + digits + extension;
    while (NameExists(candidate))
    {
        IncrementDigits(digits);
        candidate = prefix + digits + extension;
    }
    return candidate;
}

// Sends one file to the Recycle Bin, or leaves it where it is. Asked only to recycle, the shell
// deletes outright what it cannot recycle (a drive without a bin, a file too large for it, a bin
// turned off) and reports success; FOF_WANTNUKEWARNING makes it ask the user first, and where
// no one can answer it keeps the file and reports an abort. One request per file, so a file
// that stays keeps no other file from the bin, and the request's list is a terminated copy of
// the path, never the caller's block.
bool RecycleFile(const char* path, size_t length)
{
    // A file that is not there is not removed; the shell would only be asked to warn about it.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return false; // the last error says why the name was not found
    std::string source(path, length);
    source += '\0'; // and c_str()'s NUL closes the list
    SHFILEOPSTRUCTA operation = {};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = source.c_str();
    operation.pTo = nullptr;
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_WANTNUKEWARNING;
    int status = ShellFileOperation(&operation);
    if (status == 0 && !operation.fAnyOperationsAborted)
        return true;
    // The shell's own codes are no system error numbers: its refusal is only told apart.
    SetLastError(ERROR_CANCELLED);
    return false;
}

// The system's reason for the last file that stayed, kept over the unlocking of the list, which
// sets the thread's last error of its own.
class CKeptError
{
public:
    void Keep()
    {
        m_bAnyStayed = true;
        m_dwError = GetLastError();
    }
    int Result() const
    {
        if (!m_bAnyStayed)
            return 1;
        SetLastError(m_dwError);
        return 0;
    }

private:
    bool m_bAnyStayed = false;
    DWORD m_dwError = ERROR_SUCCESS;
};

int RemoveToRecycleBin(HGLOBAL hFileList)
{
    CKeptError error;
    {
        CGlobalLock list;
        if (!list.Lock(hFileList))
            return 1;
        ForEachPath(list.As<const char>(), GlobalSize(hFileList), [&](const char* path, size_t length) {
            if (!RecycleFile(path, length))
                error.Keep();
            return true;
        });
    }
    return error.Result();
}

int MoveToFolder(HGLOBAL hFileList, const char* pszDestFolder)
{
    if (pszDestFolder == nullptr || *pszDestFolder == '\0')
        return 0;
    std::string folder(pszDestFolder);
    // The last character, not the last byte: a trail byte may look like the separator.
    const char* last = PreviousChar(pszDestFolder, pszDestFolder + folder.size());
    if (!IsSeparator(*last) || last + 1 != pszDestFolder + folder.size())
        folder += kPathSeparator;

    CKeptError error;
    {
        CGlobalLock list;
        if (!list.Lock(hFileList))
            return 1;
        ForEachPath(list.As<const char>(), GlobalSize(hFileList), [&](const char* path, size_t length) {
            const char* separator = FindLastSeparator(path, path + length);
            const char* name = separator != nullptr ? separator + 1 : path;
            std::string destination = UnclashedName(folder + name);
            if (!MoveFileA(path, destination.c_str()))
                error.Keep();
            return true;
        });
    }
    return error.Result();
}
} // namespace

int KELVASH_API KelvashRemoveFiles(HGLOBAL hFileList, BOOL bToRecycleBin, const char* pszDestFolder)
{
    try
    {
        if (bToRecycleBin)
            return RemoveToRecycleBin(hFileList);
        return MoveToFolder(hFileList, pszDestFolder);
    }
    catch (...)
    {
        return 0;
    }
}
