// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search of Add Folders and of the list file's folder lines.
#include "app/FolderSearch.h"

#include <windows.h>

#include <cstring>

#include "common/CodePage.h"
#include "common/PathText.h"
#include "common/UniqueHandle.h"
#include "framework/ListBox.h"

namespace
{
struct FindTraits
{
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static void Release(HANDLE hFind) { FindClose(hFind); }
};
using CFindHandle = CUniqueHandle<FindTraits>;

char FoldAsciiCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        if (FoldAsciiCase(*a) != FoldAsciiCase(*b))
            return false;
        if (*a == '\0')
            return true;
    }
}
} // namespace

bool ExtensionMatches(const char* pszPath, const ImageExtensionList& extensions)
{
    const char* end = pszPath + std::strlen(pszPath);
    const char* dot = FindLastChar(pszPath, end, '.');
    const char* extension = dot != nullptr ? dot + 1 : end;
    for (const char* candidate : extensions)
    {
        if (candidate == nullptr)
            break;
        if (EqualsIgnoringAsciiCase(extension, candidate))
            return true;
    }
    return false;
}

void SearchFolder(const std::string& folder, const ImageExtensionList& extensions, const CListBox& list, bool bRecurse,
                  const std::function<void()>& onEntry)
{
    std::string base = folder;
    if (base.empty() || base.back() != '\\')
        base += '\\';
    // The names come as wide text and are spelled in this program's code page (UTF-8 where the
    // manifest is honoured); a name it has no exact form for is left out, since the ANSI text
    // would name no file (or, by a best-fit look-alike, another one).
    std::wstring pattern;
    if (!CodePageToWide(base + "*.*", CP_ACP, pattern))
        return;
    WIN32_FIND_DATAW entry;
    CFindHandle find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find)
        return;
    do
    {
        if (onEntry)
            onEntry();
        std::string name;
        if (!WideToCodePage(entry.cFileName, CP_ACP, name))
            continue;
        std::string path = base + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            if (bRecurse && name != "." && name != "..")
                SearchFolder(path, extensions, list, bRecurse, onEntry);
        }
        else if (ExtensionMatches(path.c_str(), extensions))
        {
            list.AddString(path.c_str());
        }
    } while (FindNextFileW(find.Get(), &entry));
}
