// Reading the list file.
#include "app/ListFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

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
    // shell's, which need not be this program's own (UTF-8 where the manifest is honoured).
    const UINT fileCodePage = SkipUtf8Mark(file.get()) ? CP_UTF8 : SystemCodePage();
    char line[kListFileMaxEntry + 2];
    bool inLongLine = false;
    while (std::fgets(line, sizeof line, file.get()) != nullptr)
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
        // A name this program cannot spell exactly in its code page, or too long once spelled,
        // names no file it could open: it is left out rather than replaced by a look-alike.
        std::string entry;
        if (!ConvertCodePage(line, fileCodePage, CP_ACP, entry) || entry.size() > kListFileMaxEntry)
            continue;
        if (IsExistingFolder(entry.c_str()))
            onFolder(entry);
        else
            onEntry(entry);
    }
    return true;
}
