// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the list file.
#include "app/ListFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/CodePage.h"

namespace
{
struct CloseFile
{
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

// The byte-order mark with which the shell extension starts a file of UTF-8 text.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Skips the mark when the file starts with it; otherwise goes back to the start.
bool SkipUtf8Mark(FILE* pFile)
{
    char start[sizeof kUtf8Mark - 1];
    if (std::fread(start, 1, sizeof start, pFile) == sizeof start && std::memcmp(start, kUtf8Mark, sizeof start) == 0)
        return true;
    std::fseek(pFile, 0, SEEK_SET);
    return false;
}

// The line as this program spells it in its own code page. A name it has no exact form for
// names no file it could open: it is left out (false) rather than replaced by a look-alike, as
// is a UTF-8 line of more characters than an entry holds.
bool SpellEntry(const char* pszLine, UINT fileCodePage, std::string& entry)
{
    if (fileCodePage != CP_UTF8)
        return ConvertCodePage(pszLine, fileCodePage, CP_ACP, entry);
    std::wstring wide;
    return CodePageToWide(pszLine, CP_UTF8, wide) && wide.size() <= kListFileMaxEntry &&
           WideToCodePage(wide, CP_ACP, entry);
}

bool IsExistingFolder(const char* pszPath)
{
    struct _stat status;
    return _stat(pszPath, &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}
} // namespace

bool ReadListFile(const char* pszPath, const std::function<void(const std::string&)>& onFolder,
                  const std::function<void(const std::string&)>& onEntry)
{
    // Text mode: the run time turns CR LF into LF.
    std::unique_ptr<FILE, CloseFile> file(std::fopen(pszPath, "rt"));
    if (!file)
        return false;
    // A file that starts with the mark is UTF-8; any other is in the system's code page, the
    // shell's, which need not be this program's own (UTF-8 where the manifest is honoured). An
    // entry has at most kListFileMaxEntry characters: as many bytes in the system's code page,
    // and up to three bytes for each in UTF-8 (four for a pair of UTF-16 units).
    const bool utf8 = SkipUtf8Mark(file.get());
    const UINT fileCodePage = utf8 ? CP_UTF8 : SystemCodePage();
    std::vector<char> buffer((utf8 ? 3 : 1) * kListFileMaxEntry + 2);
    char* line = buffer.data();
    bool inLongLine = false;
    while (std::fgets(line, static_cast<int>(buffer.size()), file.get()) != nullptr)
    {
        size_t length = std::strlen(line);
        if (length == 0 || line[length - 1] != '\n')
        {
            // A piece of a line longer than the buffer (or a last line without its end): the
            // rest of that line is no path either.
            inLongLine = true;
            continue;
        }
        if (inLongLine)
        {
            inLongLine = false;
            continue;
        }
        line[length - 1] = '\0';
        if (line[0] == '\0')
            continue;
        std::string entry;
        if (!SpellEntry(line, fileCodePage, entry))
            continue;
        if (IsExistingFolder(entry.c_str()))
            onFolder(entry);
        else
            onEntry(entry);
    }
    return true;
}
