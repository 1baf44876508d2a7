// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-off: the main program is found through the location it records in the registry or
// beside this DLL, and reads the list file named on its command line when it starts. Paths stay
// wide text up to the list file, since the shell's code page may not have their characters.
#include "shellext/HandOff.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <io.h>
#include <memory>
#include <process.h>

#include "common/CodePage.h"
#include "common/RegistryKey.h"
#include "shellext/Server.h"

namespace
{
const char kProgramInfoKey[] = "SOFTWARE\\Halvern\\Vorlund\\Program Info";
const wchar_t kLocationValue[] = L"Vorlund Location";
const wchar_t kProgramFile[] = L"Vorlund.exe";
const wchar_t kListFile[] = L"Vorlund.tmp";

// What tells the main program that the list file is UTF-8.
const char kUtf8Mark[] = "\xEF\xBB\xBF";

// Either edition of the main program records its location in the program's registry view (the
// 32-bit one), where both builds of this DLL read it.
constexpr REGSAM kProgramView = kProgramRegistryView;

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};

bool Exists(const std::wstring& path)
{
    return _waccess(path.c_str(), 0) == 0;
}

// The folder of this DLL's own module file, without its last backslash.
std::wstring ModuleFolder()
{
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(g_hModule, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring folder(path, length);
    size_t slash = folder.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The recorded location, read as wide text into a buffer of as many characters as the registry
// class reads bytes; "" when it is missing or longer.
std::wstring RecordedLocation(const CRegistryKey& key)
{
    wchar_t buffer[CRegistryKey::kStringBufferBytes + 1] = {};
    DWORD bytes = CRegistryKey::kStringBufferBytes * sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), kLocationValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS)
        return std::wstring();
    // The extra zero ends a stored text that lacks its own terminator.
    return buffer;
}

// The program path, or "" when the program is found neither through the registry nor beside
// this DLL.
std::wstring FindProgram()
{
    std::wstring recorded;
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kProgramInfoKey, KEY_ALL_ACCESS | kProgramView) == ERROR_SUCCESS)
        recorded = RecordedLocation(key);
    key.Close();
    if (!recorded.empty() && Exists(recorded))
        return recorded;
    std::wstring beside = ModuleFolder() + L"\\" + kProgramFile;
    return Exists(beside) ? beside : std::wstring();
}

// The lines of the list file: each name in the system's code page when every one fits it
// exactly, the text the main program has always read; otherwise every name in UTF-8, and
// *pbUtf8 set. A name that is not even valid UTF-16 (a lone surrogate) gives an empty line, as an
// item whose path the shell cannot give.
std::vector<std::string> ListLines(const std::vector<std::wstring>& selection, bool* pbUtf8)
{
    std::vector<std::string> lines(selection.size());
    const UINT systemCodePage = SystemCodePage();
    *pbUtf8 = false;
    for (size_t i = 0; i < selection.size() && !*pbUtf8; ++i)
        *pbUtf8 = !WideToCodePage(selection[i], systemCodePage, lines[i]);
    if (*pbUtf8)
    {
        for (size_t i = 0; i < selection.size(); ++i)
        {
            if (!WideToCodePage(selection[i], CP_UTF8, lines[i]))
                lines[i].clear();
        }
    }
    return lines;
}

// Writes one line per entry, in text mode (each line ends in CR LF). False when the file could not
// be written completely: the program then does not start on a partial list.
bool WriteListFile(const std::wstring& path, const std::vector<std::wstring>& selection)
{
    bool utf8 = false;
    std::vector<std::string> lines = ListLines(selection, &utf8);
    std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"w"));
    if (!file)
        return false;
    if (utf8 && std::fputs(kUtf8Mark, file.get()) < 0)
        return false;
    for (const std::string& line : lines)
    {
        if (std::fprintf(file.get(), "%s\n", line.c_str()) < 0)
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
std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}
} // namespace

void HandOff(const std::vector<std::wstring>& selection)
{
    std::wstring program = FindProgram();
    if (program.empty())
    {
        ShowMessage("Unable to find Vorlund.EXE\nPlease run the main Vorlund program.", MB_ICONSTOP);
        return;
    }

    wchar_t tempFolder[MAX_PATH] = {};
    DWORD length = GetTempPathW(MAX_PATH, tempFolder);
    std::wstring listPath = std::wstring(tempFolder, length < MAX_PATH ? length : 0) + kListFile;
    if (length == 0 || length >= MAX_PATH || !WriteListFile(listPath, selection))
    {
        ShowMessage("Can't open temp file!", MB_ICONEXCLAMATION);
        return;
    }

    // The program's path stands whole as argument 0, so that "/x" is always argument 1. The wide
    // command line reaches the program whole; it reads it in its own code page.
    std::wstring programArgument = program.find(L' ') == std::wstring::npos ? program : Quoted(program);
    std::wstring listArgument = Quoted(listPath);
    errno = 0;
    intptr_t process =
        _wspawnl(_P_NOWAIT, program.c_str(), programArgument.c_str(), L"/x", listArgument.c_str(), nullptr);
    if (process == -1)
    {
        ShowMessage(SpawnFailureText(errno), MB_ICONEXCLAMATION);
        return;
    }
    // Nobody waits for the program; the shell would otherwise keep one handle per hand-off.
    CloseHandle(reinterpret_cast<HANDLE>(process));
}
