// Reading the list file.
#include "app/ListFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
struct CloseFile
{
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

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
        if (IsExistingFolder(line))
            onFolder(line);
        else
            onEntry(line);
    }
    return true;
}
