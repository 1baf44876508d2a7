// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the tests that need real Win32 (see WindowsTestSupport.h).
#include "tests/windows/WindowsTestSupport.h"

#include "common/PathList.h"

#include <cstring>

namespace
{
// One argument as the C run time's parser reads it back: quoted, with the backslashes that
// precede a quote (or the closing quote) doubled.
std::string QuoteArgument(const std::string& arg)
{
    // An empty argument comes out as a bare pair of quotes, so it still counts as an argument
    // instead of vanishing between two spaces.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg)
    {
        if (c == '\\')
        {
            // Backslashes are held back and only counted here, because how many to write depends
            // on the character that ends the run.
            ++backslashes;
            continue;
        }
        // Before a quote a run of n becomes 2n+1 backslashes: n literal ones and one that escapes
        // the quote. One backslash and a quote thus become three backslashes and a quote. Before
        // other characters the run is written unchanged, so C:\a\b stays as it is.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// The TRUE in the security attributes lets a child process inherit the handle. Failure is
// INVALID_HANDLE_VALUE, not null, and callers have to test for that.
HANDLE OpenInheritable(const std::string& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

std::string CommandLine(const std::string& program, const std::vector<std::string>& args)
{
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args)
        commandLine += " " + QuoteArgument(arg);
    return commandLine;
}

CProcessOutcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
{
    CProcessOutcome outcome;
    // The output files live in a folder of their own, apart from the program's working folder, and
    // are read into the outcome before this object goes out of scope.
    CTempFolder capture;
    std::string outPath = capture.File("out");
    std::string errPath = capture.File("err");
    HANDLE input = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_NE(err, INVALID_HANDLE_VALUE);

    std::string commandLine = CommandLine(program, args);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    // The inherit flag has to be TRUE, or the three standard handles in startup would mean nothing
    // in the child. The command line parameter is a non-const buffer, hence &commandLine[0] and
    // not c_str().
    BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                  &startup, &process);
    EXPECT_TRUE(started) << commandLine << " (error " << GetLastError() << ")";
    if (started)
    {
        // The wait ends after 60 seconds. A timeout fails the test but does not leave the
        // function; the exit code then read is STILL_ACTIVE (259).
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << commandLine;
        GetExitCodeProcess(process.hProcess, &outcome.dwExit);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // This runs whether or not the program started. A stream that failed to open is skipped.
    for (HANDLE h : {input, out, err})
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    outcome.strOut = ReadText(outPath);
    outcome.strErr = ReadText(errPath);
    return outcome;
}

// "a\r\n\nb\nc" gives "a", "" and "b": empty lines are kept, at most one CR is dropped from each,
// and the unfinished "c" is left out.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

namespace
{
// Carries the filter into the EnumWindows callback and the matches back out, through the
// callback's single LPARAM.
struct CWindowSearch
{
    DWORD dwProcessId;
    const char* pszClass;
    std::vector<HWND> found;
};

// Returns TRUE for rejected windows as well, since FALSE would end the enumeration at the first
// window of another process.
BOOL CALLBACK CollectWindow(HWND hWnd, LPARAM lParam)
{
    auto* search = reinterpret_cast<CWindowSearch*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hWnd, &processId);
    if (processId != search->dwProcessId || !IsWindowVisible(hWnd))
        return TRUE;
    // GetClassNameA cuts a longer name to 63 characters, so a pszClass beyond that length would
    // not match.
    char name[64] = {};
    if (search->pszClass == nullptr ||
        (GetClassNameA(hWnd, name, sizeof name) != 0 && std::strcmp(name, search->pszClass) == 0))
        search->found.push_back(hWnd);
    return TRUE;
}
} // namespace

std::vector<HWND> VisibleWindowsOf(DWORD processId, const char* pszClass)
{
    CWindowSearch search = {processId, pszClass, {}};
    // EnumWindows returns only after its last callback, so passing the address of a local is
    // sound.
    EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    // A null module means the running executable. The result is cut before the last backslash, so
    // callers add their own separator.
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

bool CopyInto(const std::string& from, const std::string& to)
{
    // FALSE lets the copy replace an existing file.
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

CGlobalBlock MakePathList(const std::vector<std::string>& paths)
{
    // A failed creation is reported as a test failure here, yet the block is still returned, so
    // callers that use its contents check it themselves.
    CGlobalBlock list(CreatePathList(paths));
    EXPECT_NE(list.Get(), nullptr);
    return list;
}

std::string UnixPathOf(const std::string& windowsPath)
{
    // Wine's own export; it does not exist on Windows.
    typedef char*(CDECL * ToUnix)(const WCHAR*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return std::string();
    // A length of -1 makes both calls include the terminating null, so wideLength counts it too.
    int wideLength = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, &wide[0], wideLength);
    char* unixPath = toUnix(wide.c_str());
    if (unixPath == nullptr)
        return std::string();
    std::string result = unixPath;
    // Wine allocates the returned string on the process heap. It is freed there, after its text
    // was copied.
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

namespace
{
// Starts a program of the Unix side under Wine (which runs a non-Windows binary itself) with
// plain arguments. Wine gives no handle to wait on for such a process: the caller waits for
// its effect (done() true) for a few seconds.
bool RunUnixProgram(const char* pszWindowsPath, const std::vector<std::string>& args, const std::function<bool()>& done)
{
    std::string commandLine = pszWindowsPath;
    for (const std::string& arg : args)
        commandLine += " " + arg;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(pszWindowsPath, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    if (process.hProcess != nullptr)
        CloseHandle(process.hProcess);
    for (int tick = 0; tick < 200; ++tick)
    {
        if (done())
            return true;
        Sleep(25);
    }
    return false;
}
} // namespace

bool MakeFolderLink(const std::string& link, const std::string& target)
{
    std::string unixLink = UnixPathOf(link);
    std::string unixTarget = UnixPathOf(target);
    if (unixLink.empty() || unixTarget.empty())
        return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    return RunUnixProgram("Z:\\bin\\ln", {"-s", unixTarget, unixLink},
                          [&] { return GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

void RemoveFolderLink(const std::string& link)
{
    std::string unixLink = UnixPathOf(link);
    if (unixLink.empty())
        RemoveDirectoryA(link.c_str());
    else
        RunUnixProgram("Z:\\bin\\rm", {"-f", unixLink},
                       [&] { return GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

std::string ReadText(const std::string& path)
{
    Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

namespace
{
std::string VersionString(const std::vector<char>& block, WORD language, WORD codePage, const char* name)
{
    char query[64];
    // Language and code page are four hex digits each: 0x0409 and 0x04b0 give
    // \StringFileInfo\040904b0\name. That prefix takes 25 characters, which leaves 38 for the name
    // in the 64-byte buffer.
    wsprintfA(query, "\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), query, &value, &length) || value == nullptr)
        return "(missing)";
    // The value points into block, so it is copied out as a string. An absent entry reads
    // "(missing)" and shows up as such in the failed comparison.
    return static_cast<const char*>(value);
}
} // namespace

void ExpectVersionBlock(const std::string& path, DWORD fileType,
                        const std::vector<std::pair<std::string, std::string>>& strings)
{
    // The ASSERT checks leave only this function, so a caller goes on after a missing version
    // block. They guard the pointers used below; the EXPECT checks let all differing fields be
    // reported in one run.
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 1.0.1.0: the high words first.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileType, fileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // One translation entry is two WORDs, language then code page, so four bytes is the least that
    // can be read. Only the first entry is used.
    ASSERT_GE(length, 4u);
    std::vector<std::pair<std::string, std::string>> expected = strings;
    expected.push_back({"FileVersion", "1.0.1.0"});
    expected.push_back({"ProductVersion", "1.0.1.0"});
    for (const auto& s : expected)
        EXPECT_EQ(VersionString(block, translation[0], translation[1], s.first.c_str()), s.second) << s.first;
}
