// SPDX-License-Identifier: GPL-3.0-or-later
// Ferrow: validates one image file through the validation library and reports the verdict as
// the exit code (0 valid, 1 invalid), for batch files and scripts.
#include <windows.h>

#include "include/Kelvash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define ExistsOnDisk(path) (_access((path), 0) == 0)
#define KELVASH_LIBRARY "Kelvash.dll"
#else
#include <fcntl.h>
#include <unistd.h>
#define ExistsOnDisk(path) (access((path), F_OK) == 0)
#define KELVASH_LIBRARY "libkelvash.so"
#endif

namespace
{
// The library is loaded at run time: its header gives the export's type, not a link to it.
using IsValidFileFunction = decltype(&KelvashIsValidFile);

const char kUsage[] = "Usage : FERROW inFile\n";
const char kHelp[] =
    "FERRow 1.0\n"
    "Checks that an image file (JPG, BMP, PNG, PCX, GIF, TIF, WEBP, HEIC, AVIF, JXL, RAW) decodes completely.\n"
    "Usage : FERROW inFile\n"
    "ERRORLEVEL is 0 if file is valid else 1\n";

// While one lives, the process's standard error leads nowhere, unless KELVASH_DEBUG asks for the
// library's debugger output (which goes there natively). Debian's image libraries write lines of
// their own there for the damage they meet (libjxl does for every error), and the verdict is the
// exit code; ferrow's own messages come before or after the check. The Windows libraries are
// built silent.
class CQuietCheck
{
public:
#ifndef _WIN32
    CQuietCheck()
    {
        if (std::getenv("KELVASH_DEBUG") != nullptr)
            return;
        std::fflush(stderr);
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink < 0)
            return;
        m_nSaved = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (m_nSaved >= 0 && dup2(sink, 2) < 0)
        {
            close(m_nSaved);
            m_nSaved = -1;
        }
        close(sink);
    }
    ~CQuietCheck()
    {
        if (m_nSaved < 0)
            return;
        std::fflush(stderr);
        dup2(m_nSaved, 2);
        close(m_nSaved);
    }
    CQuietCheck(const CQuietCheck&) = delete;
    CQuietCheck& operator=(const CQuietCheck&) = delete;

private:
    int m_nSaved = -1;
#else
    CQuietCheck()
    {
    }
#endif
};

// Every failure after the argument checks ends here; a message, when given, is prefixed.
[[noreturn]] void ErrorExit(const char* pszMessage)
{
    if (pszMessage != nullptr)
        std::fprintf(stderr, "Ferrow - %s\n", pszMessage);
    std::exit(1);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs(kUsage, stderr);
        return 0;
    }
    const char* path = argv[1];
    if (std::strcmp(path, "/h") == 0)
    {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!ExistsOnDisk(path))
    {
        std::fprintf(stderr, "Ferrow : File not found : %s\n", path);
        ErrorExit(nullptr);
    }
    HMODULE library = LoadLibraryA(KELVASH_LIBRARY);
    if (library == nullptr)
        ErrorExit("Can't Load " KELVASH_LIBRARY);
    auto isValidFile =
        reinterpret_cast<IsValidFileFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KelvashIsValidFile")));
    if (isValidFile == nullptr)
    {
        FreeLibrary(library);
        ErrorExit("Can't get proc address : KelvashIsValidFile");
    }
    int valid = 0;
    {
        CQuietCheck quiet;
        valid = isValidFile(path);
    }
    FreeLibrary(library);
    return valid != 0 ? 0 : 1;
}
