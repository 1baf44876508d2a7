// The hand-off: the main program is found through the location it records in the registry or
// beside this DLL, and reads the list file named on its command line when it starts.
#include "shellext/HandOff.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <io.h>
#include <memory>
#include <process.h>

#include "common/PathText.h"
#include "common/RegistryKey.h"
#include "shellext/Server.h"

namespace
{
const char kProgramInfoKey[] = "SOFTWARE\\Halvern\\Vorlund\\Program Info";
const char kLocationValue[] = "Vorlund Location";
const char kProgramFile[] = "Vorlund.exe";
const char kListFile[] = "Vorlund.tmp";

// The main program is a 32-bit program and records its location in the 32-bit registry view; a
// 64-bit build of this DLL reads it from there too.
#ifdef _WIN64
constexpr REGSAM kProgramView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kProgramView = 0;
#endif

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};

bool Exists(const std::string& path)
{
    return _access(path.c_str(), 0) == 0;
}

// The folder of this DLL's own module file, without its last backslash.
std::string ModuleFolder()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(g_hModule, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return std::string();
    const char* slash = FindLastChar(path, path + length, '\\');
    return slash == nullptr ? std::string() : std::string(static_cast<const char*>(path), slash);
}

// The program path, or "" when the program is found neither through the registry nor beside
// this DLL.
std::string FindProgram()
{
    std::string recorded;
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kProgramInfoKey, KEY_ALL_ACCESS | kProgramView) == ERROR_SUCCESS)
        key.ReadString(kLocationValue, recorded, std::string());
    key.Close();
    if (!recorded.empty() && Exists(recorded))
        return recorded;
    std::string beside = ModuleFolder() + "\\" + kProgramFile;
    return Exists(beside) ? beside : std::string();
}

// Writes one line per entry, in text mode (each line ends in CR LF). False when the file could not
// be written completely: the program then does not start on a partial list.
bool WriteListFile(const std::string& path, const std::vector<std::string>& selection)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
    if (!file)
        return false;
    for (const std::string& entry : selection)
    {
        if (std::fprintf(file.get(), "%s\n", entry.c_str()) < 0)
            return false;
    }
    return std::fclose(file.release()) == 0;
}

const char* SpawnFailureText(int error)
{
    switch (error)
    {
    case ENOENT:
        return "Incorrect path for Vorlund.EXE.";
    case E2BIG:
        return "Spawn argument list too long.";
    case ENOEXEC:
        return "Specified EXE is not an executable file.";
    case ENOMEM:
        return "Out of memory on spawn";
    case EINVAL:
        return "Unable to spawn Vorlund.EXE\nKelvash.DLL is probably not in the search path.";
    default:
        return "";
    }
}

// The run time's spawn joins its arguments with blanks and quotes nothing itself.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}
} // namespace

void HandOff(const std::vector<std::string>& selection)
{
    std::string program = FindProgram();
    if (program.empty())
    {
        ShowMessage("Unable to find Vorlund.EXE\nPlease run the main Vorlund program.", MB_ICONSTOP);
        return;
    }

    char tempFolder[MAX_PATH] = {};
    DWORD length = GetTempPathA(sizeof tempFolder, tempFolder);
    std::string listPath = std::string(tempFolder, length < sizeof tempFolder ? length : 0) + kListFile;
    if (length == 0 || length >= sizeof tempFolder || !WriteListFile(listPath, selection))
    {
        ShowMessage("Can't open temp file!", MB_ICONEXCLAMATION);
        return;
    }

    // The program's path stands whole as argument 0, so that "/x" is always argument 1.
    std::string programArgument = program.find(' ') == std::string::npos ? program : Quoted(program);
    std::string listArgument = Quoted(listPath);
    errno = 0;
    intptr_t process =
        _spawnl(_P_NOWAIT, program.c_str(), programArgument.c_str(), "/x", listArgument.c_str(), nullptr);
    if (process == -1)
    {
        ShowMessage(SpawnFailureText(errno), MB_ICONEXCLAMATION);
        return;
    }
    // Nobody waits for the program; the shell would otherwise keep one handle per hand-off.
    CloseHandle(reinterpret_cast<HANDLE>(process));
}
