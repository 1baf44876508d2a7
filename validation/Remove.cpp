// KelvashRemoveFiles: sends invalid files to the Recycle Bin, or moves them into a folder
// under names that never overwrite another file.
#include "validation/Kelvash.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "common/PathText.h"

#include <cstring>
#include <string>

namespace
{
bool NameExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
    const char* separator = FindLastChar(begin, end, kPathSeparator);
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

int RemoveToRecycleBin(HGLOBAL hFileList)
{
    CGlobalLock list;
    if (!list.Lock(hFileList))
        return 1;
    SHFILEOPSTRUCTA operation = {};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.As<const char>();
    operation.pTo = nullptr;
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    int status = SHFileOperationA(&operation);
    return status == 0 && !operation.fAnyOperationsAborted ? 1 : 0;
}

int MoveToFolder(HGLOBAL hFileList, const char* pszDestFolder)
{
    if (pszDestFolder == nullptr || *pszDestFolder == '\0')
        return 0;
    std::string folder(pszDestFolder);
    // The last character, not the last byte: a trail byte may look like the separator.
    const char* last = CharPrevA(pszDestFolder, pszDestFolder + folder.size());
    if (*last != kPathSeparator || last + 1 != pszDestFolder + folder.size())
        folder += kPathSeparator;

    CGlobalLock list;
    if (!list.Lock(hFileList))
        return 1;
    int result = 1;
    ForEachPath(list.As<const char>(), GlobalSize(hFileList), [&](const char* path, size_t length) {
        const char* separator = FindLastChar(path, path + length, kPathSeparator);
        const char* name = separator != nullptr ? separator + 1 : path;
        std::string destination = UnclashedName(folder + name);
        if (!MoveFileA(path, destination.c_str()))
            result = 0;
        return true;
    });
    return result;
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
