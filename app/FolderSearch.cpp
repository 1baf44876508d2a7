// SPDX-License-Identifier: GPL-3.0-or-later
// The folder search of Add Folders and of the list file's folder lines, and folder identities.
#include "app/FolderSearch.h"

#include <cstring>

#include "common/CodePage.h"
#include "common/PathText.h"
#include "common/FileHandle.h"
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

// The wide form of a path for the system's wide calls. Past MAX_PATH the platform takes a full
// path only in its "\\?\" form, so that the files of a deep folder can still be seen and counted.
bool WidePath(const std::string& path, std::wstring& wide)
{
    if (!CodePageToWide(path, CP_ACP, wide))
        return false;
    bool drivePath = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
    if (wide.size() >= MAX_PATH && drivePath)
        wide = L"\\\\?\\" + wide;
    return true;
}

bool GetFolderIdWide(const std::wstring& folder, CFolderId& id)
{
    // Reading no data: opening a folder needs backup semantics, and every sharing is allowed so
    // that a folder in use elsewhere is still told apart.
    CFileHandle folderHandle(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!folderHandle || !GetFileInformationByHandle(folderHandle.Get(), &information) ||
        !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    id.dwVolume = information.dwVolumeSerialNumber;
    id.dwIndexHigh = information.nFileIndexHigh;
    id.dwIndexLow = information.nFileIndexLow;
    return true;
}

bool Contains(const std::vector<CFolderId>& ids, const CFolderId& id)
{
    for (const CFolderId& known : ids)
    {
        if (known == id)
            return true;
    }
    return false;
}

void Search(const std::string& folder, CFolderSearch& search, const CListBox& list)
{
    std::string base = folder;
    if (base.empty() || base.back() != '\\')
        base += '\\';
    std::wstring wideBase;
    if (!WidePath(base, wideBase))
        return;
    CFolderId id;
    if (GetFolderIdWide(wideBase, id))
    {
        if (Contains(search.visited, id))
            return;
        search.visited.push_back(id);
    }
    // The names come as wide text and are spelled in this program's code page (UTF-8 where the
    // manifest is honoured); a name it has no exact form for is left out, since the ANSI text
    // would name no file (or, by a best-fit look-alike, another one).
    WIN32_FIND_DATAW entry;
    CFindHandle find(FindFirstFileW((wideBase + L"*.*").c_str(), &entry));
    if (!find)
        return;
    do
    {
        if (search.onEntry)
            search.onEntry();
        std::string name;
        if (!WideToCodePage(entry.cFileName, CP_ACP, name))
            continue;
        std::string path = base + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            if (!search.bRecurse || name == "." || name == "..")
                continue;
            CFolderId subfolder;
            std::wstring wideSubfolder;
            if (search.bHasExcluded && WidePath(path, wideSubfolder) && GetFolderIdWide(wideSubfolder, subfolder) &&
                subfolder == search.excluded)
                continue;
            Search(path, search, list);
        }
        else if (search.pExtensions != nullptr && ExtensionMatches(path.c_str(), *search.pExtensions))
        {
            if (FitsPathLimit(path))
            {
                list.AddString(path.c_str());
                continue;
            }
            // Neither this program nor the library could open it by this path: judged by the
            // path alone it would pass for damaged, so it is left out and named.
            if (search.firstTooLong.size() < kTooLongShown)
                search.firstTooLong.push_back(path);
            ++search.nTooLong;
        }
    } while (FindNextFileW(find.Get(), &entry));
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

bool FitsPathLimit(const std::string& path)
{
    std::wstring wide;
    return CodePageToWide(path, CP_ACP, wide) && wide.size() <= kLongestPath;
}

bool GetFolderId(const std::string& folder, CFolderId& id)
{
    std::wstring wide;
    return WidePath(folder, wide) && GetFolderIdWide(wide, id);
}

std::string ParentFolderOf(const std::string& path)
{
    const char* begin = path.c_str();
    const char* slash = FindLastChar(begin, begin + path.size(), '\\');
    return slash != nullptr ? std::string(begin, slash) : std::string();
}

void SearchFolder(const std::string& folder, CFolderSearch& search, const CListBox& list)
{
    search.visited.clear(); // each walk enters every folder once
    Search(folder, search, list);
}

void SearchFolder(const std::string& folder, const ImageExtensionList& extensions, const CListBox& list, bool bRecurse,
                  const std::function<void()>& onEntry)
{
    CFolderSearch search;
    search.pExtensions = &extensions;
    search.bRecurse = bRecurse;
    search.onEntry = onEntry;
    Search(folder, search, list);
}

std::string TooLongMessage(size_t count, const std::vector<std::string>& first)
{
    if (count == 0)
        return std::string();
    std::string text = std::to_string(count) + (count == 1 ? " file was" : " files were") +
                       " left out: the full path is longer than " + std::to_string(kLongestPath) +
                       " characters, which this program cannot open.\nMove or rename the folders to check " +
                       (count == 1 ? "it" : "them") + ".\n";
    for (const std::string& path : first)
        text += "\n" + path;
    if (count > first.size())
        text += "\n... and " + std::to_string(count - first.size()) + " more";
    return text;
}
