// SPDX-License-Identifier: GPL-3.0-or-later
// The installer end to end, in a Wine prefix of its own that no other test uses: a silent install,
// what it put where (files, versions, the program's registry entries, the shell's classes in
// each view, the uninstall entry), the installed Ferrow.exe at work, an install over the first,
// and silent uninstalls that leave nothing of the installer's and keep the user's settings and
// dump folder; the program's own icon on setup, uninstaller and shortcut, the licence and the
// notices installed and taken away, and the finish page's start of the program. The tests build
// on each other and run in the order written, in one process.
#include "kit/BmpBuilder.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/WindowsTestSupport.h"

#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
const char kSetupName[] = VORLUND_SETUP_NAME;            // Vorlund-<version>-setup.exe, in bin/
const char kVersion[] = VORLUND_VERSION;                 // the program's version, four numbers
const char kProbe64FromBin[] = VORLUND_PROBE64_FROM_BIN; // the x86-64 ShellClassProbe.exe
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlund";
const char kDefaultsKey[] = "SOFTWARE\\Halvern\\Vorlund\\Defaults";
const char kProgramInfoKey[] = "SOFTWARE\\Halvern\\Vorlund\\Program Info";
const char kHalvernKey[] = "SOFTWARE\\Halvern";
const char kApprovedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char* const kClasses[] = {"{A4D25E2B-A664-458C-B294-D2704ECAD64A}", "{4BCC8148-EECE-4F5E-B410-C4FD0AAB0CA4}"};
// KelvashWorker.exe: the library's worker program, which its batch starts from its folder.
const char* const kProgramFiles[] = {"Vorlund.exe", "Kelvash.dll", "KelvashWorker.exe", "Ferrow.exe", "Tolvane.dll"};
// The GPL and the libraries' licences, installed beside the programs as the build writes them.
const char* const kLicenceFiles[] = {"LICENSE.txt", "THIRD-PARTY-NOTICES.txt"};
const WORD kProgramIconGroup = 128; // IDR_MAINFRAME of Vorlund.exe
constexpr DWORD kInstallTimeoutMs = 120000;

bool Is64BitWindows()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::string KnownFolder(int csidl)
{
    char path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << csidl;
    return path;
}

std::string RegValue(HKEY root, const std::string& subKey, const char* name, REGSAM view = 0);

// Where the installer puts the programs: the 64-bit edition into the 64-bit "Program Files" on
// 64-bit Windows (which this 32-bit test finds in the 64-bit registry view), the 32-bit one into
// "Program Files" on 32-bit Windows.
std::string InstallFolder()
{
    if (Is64BitWindows())
        return RegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                        KEY_WOW64_64KEY) +
               "\\Vorlund";
    return KnownFolder(CSIDL_PROGRAM_FILES) + "\\Vorlund";
}

// The folder of the 64-bit edition's build, where the 64-bit probe lies.
std::string Build64Folder()
{
    std::string probe = ProgramFolder() + "\\" + kProbe64FromBin;
    return probe.substr(0, probe.find_last_of('\\'));
}

// The build's file that the installer must have put in place of name on this Windows: the
// programs and the library of the 64-bit edition on 64-bit Windows; Tolvane.dll, the 32-bit shell
// extension, on both.
std::string BuiltFile(const std::string& name)
{
    bool edition64 = Is64BitWindows() && name != "Tolvane.dll";
    return (edition64 ? Build64Folder() : ProgramFolder()) + "\\" + name;
}

// The machine field of a program's PE header: 0x14C for x86, 0x8664 for x86-64; 0 when unreadable.
unsigned PeMachine(const Bytes& image)
{
    if (image.size() < 0x40)
        return 0;
    size_t pe = image[0x3C] | image[0x3D] << 8 | image[0x3E] << 16 | static_cast<size_t>(image[0x3F]) << 24;
    if (pe + 6 > image.size() || image[pe] != 'P' || image[pe + 1] != 'E')
        return 0;
    return image[pe + 4] | image[pe + 5] << 8;
}

std::string ShortcutPath()
{
    return KnownFolder(CSIDL_COMMON_PROGRAMS) + "\\Vorlund.lnk";
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A registry value as text (a DWORD as its decimal number); "<none>" when the key or the value
// is missing. view: 0, KEY_WOW64_32KEY or KEY_WOW64_64KEY.
std::string RegValue(HKEY root, const std::string& subKey, const char* name, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return "<none>";
    BYTE data[2048] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return "<none>";
    if (type == REG_DWORD)
        return std::to_string(*reinterpret_cast<DWORD*>(data));
    return reinterpret_cast<char*>(data);
}

bool KeyExists(HKEY root, const std::string& subKey, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Every value of a key, name to text; empty when the key is missing.
std::map<std::string, std::string> RegValues(HKEY root, const std::string& subKey)
{
    std::map<std::string, std::string> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i)
    {
        char name[256];
        DWORD nameLength = sizeof name;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        values[name] = RegValue(root, subKey, name);
    }
    RegCloseKey(key);
    return values;
}

void SetRegString(HKEY root, const std::string& subKey, const char* name, const std::string& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

void SetRegDword(HKEY root, const std::string& subKey, const char* name, DWORD number)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
}

// The file operations that wait for the next restart: source and target, an empty target for a
// deletion.
std::vector<std::pair<std::string, std::string>> PendingRenames()
{
    std::vector<std::pair<std::string, std::string>> operations;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return operations;
    std::vector<char> data(65536);
    DWORD size = static_cast<DWORD>(data.size() - 2);
    DWORD type = 0;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ)
    {
        std::vector<std::string> texts;
        for (const char* at = data.data(); at < data.data() + size; at += std::strlen(at) + 1)
            texts.push_back(at);
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            operations.emplace_back(texts[i], texts[i + 1]);
    }
    RegCloseKey(key);
    return operations;
}

// A file's version from its version block, as "a.b.c.d"; empty without one.
std::string FileVersion(const std::string& path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return std::string();
    std::vector<char> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr)
        return std::string();
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// The program a shortcut starts; empty when it cannot be read.
std::string ShortcutTarget(const std::string& link)
{
    std::string target;
    IShellLinkA* shellLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shellLink))))
        return target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
    {
        std::wstring wide(link.begin(), link.end());
        char path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ)) &&
            SUCCEEDED(shellLink->GetPath(path, sizeof path, nullptr, 0)))
            target = path;
        file->Release();
    }
    shellLink->Release();
    return target;
}

// The icon a shortcut shows: its file and index; empty when it cannot be read.
std::string ShortcutIcon(const std::string& link)
{
    std::string icon;
    IShellLinkA* shellLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shellLink))))
        return icon;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
    {
        std::wstring wide(link.begin(), link.end());
        char path[MAX_PATH] = {};
        int index = -1;
        if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ)) &&
            SUCCEEDED(shellLink->GetIconLocation(path, sizeof path, &index)))
            icon = std::string(path) + "," + std::to_string(index);
        file->Release();
    }
    shellLink->Release();
    return icon;
}

// The group icon resource as it lies in a file: a header of three WORDs, then one 14-byte entry
// per image, whose last WORD is the RT_ICON resource holding that image.
#pragma pack(push, 2)
struct CIconGroupEntry
{
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)
static_assert(sizeof(CIconGroupEntry) == 14);

BOOL CALLBACK TakeFirstGroup(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    *reinterpret_cast<LPCSTR*>(param) = name;
    return FALSE;
}

// The images of a module's icon group (its first one when group is null), each as its bytes,
// sorted: the same icon gives the same list whatever resource IDs the images have.
std::vector<Bytes> IconImages(const std::string& path, LPCSTR group = nullptr)
{
    std::vector<Bytes> images;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return images;
    if (group == nullptr)
        EnumResourceNamesA(module, reinterpret_cast<LPCSTR>(RT_GROUP_ICON), TakeFirstGroup,
                           reinterpret_cast<LONG_PTR>(&group));
    HRSRC found = group != nullptr ? FindResourceA(module, group, reinterpret_cast<LPCSTR>(RT_GROUP_ICON)) : nullptr;
    const BYTE* header =
        found != nullptr ? static_cast<const BYTE*>(LockResource(LoadResource(module, found))) : nullptr;
    DWORD headerSize = found != nullptr ? SizeofResource(module, found) : 0;
    if (header != nullptr && headerSize >= 6)
    {
        WORD count = *reinterpret_cast<const WORD*>(header + 4);
        const auto* entries = reinterpret_cast<const CIconGroupEntry*>(header + 6);
        for (WORD i = 0; i < count && 6 + (i + 1u) * sizeof(CIconGroupEntry) <= headerSize; ++i)
        {
            HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(entries[i].nId), reinterpret_cast<LPCSTR>(RT_ICON));
            const BYTE* bits =
                image != nullptr ? static_cast<const BYTE*>(LockResource(LoadResource(module, image))) : nullptr;
            if (bits != nullptr)
                images.emplace_back(bits, bits + SizeofResource(module, image));
        }
    }
    FreeLibrary(module);
    std::sort(images.begin(), images.end());
    return images;
}

// Whether a process of this program file (full path, any case) runs.
bool IsProgramRunning(const std::string& program)
{
    bool running = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more && !running; more = Process32Next(snapshot, &entry))
    {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        char path[MAX_PATH] = {};
        DWORD size = sizeof path;
        running = QueryFullProcessImageNameA(process, 0, path, &size) && lstrcmpiA(path, program.c_str()) == 0;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return running;
}

// Runs a program and waits for it, at most timeoutMs; the exit code, or ~0 when it did not end.
DWORD RunAndWait(const std::string& commandLine, DWORD timeoutMs)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        ADD_FAILURE() << "cannot start " << commandLine << " (error " << GetLastError() << ")";
        return ~0u;
    }
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &exitCode);
    else
    {
        ADD_FAILURE() << commandLine << " did not end within " << timeoutMs << " ms";
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

std::string SetupPath()
{
    return ProgramFolder() + "\\" + kSetupName;
}

// folder: where to install, when not in the default folder.
DWORD RunSilentSetup(const std::string& folder = std::string())
{
    // The installer takes /D= only last and unquoted.
    return RunAndWait("\"" + SetupPath() + "\" /S" + (folder.empty() ? "" : " /D=" + folder), kInstallTimeoutMs);
}

// The uninstaller runs from a copy of itself in the temporary folder, and the copy does the work
// after the started program has ended: it is done when its last step, the uninstall entry's
// removal, has happened.
void RunSilentUninstall(const std::string& folder = InstallFolder())
{
    std::string uninstaller = folder + "\\Uninstall.exe";
    ASSERT_TRUE(Exists(uninstaller));
    ASSERT_EQ(RunAndWait("\"" + uninstaller + "\" /S", kInstallTimeoutMs), 0u);
    DWORD start = GetTickCount();
    while (KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey) && GetTickCount() - start < kInstallTimeoutMs)
        Sleep(100);
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << "the uninstaller did not finish";
    // Its copy ends right after; let it go before anything looks at the files.
    Sleep(1000);
}

// The lines "name=value" of ShellClassProbe.exe, run at the given path.
std::map<std::string, std::string> ProbeShell(const std::string& probe)
{
    std::map<std::string, std::string> values;
    CProcessOutcome outcome = RunProgram(probe, {}, ProgramFolder());
    EXPECT_EQ(outcome.dwExit, 0u) << probe << "\n" << outcome.strErr;
    size_t at = 0;
    while (at < outcome.strOut.size())
    {
        size_t end = outcome.strOut.find('\n', at);
        if (end == std::string::npos)
            end = outcome.strOut.size();
        std::string line = outcome.strOut.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return values;
}

struct CProbe
{
    const char* pszName;
    std::string strProbe; // the probe of this bitness
    std::string strDll;   // the DLL the shell of this bitness must load
};

std::vector<CProbe> Probes(const std::string& folder)
{
    std::vector<CProbe> probes = {{"32-bit", ProgramFolder() + "\\ShellClassProbe.exe", folder + "\\Tolvane.dll"}};
    if (Is64BitWindows())
        probes.push_back({"64-bit", ProgramFolder() + "\\" + kProbe64FromBin, folder + "\\Tolvane64.dll"});
    return probes;
}

// What a user's run of the program left: settings, and a dump folder inside the program's folder
// with a file moved into it.
struct CUserState
{
    std::string strDumpFolder = InstallFolder() + "\\Invalid files";
    std::string strDumped = InstallFolder() + "\\Invalid files\\broken.jpg";
};

// Ends every uninstaller copy still running after a failure: it would wait for a user for ever
// (and hold the test's output open).
void EndUninstallerCopies()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (lstrcmpiA(entry.szExeFile, "Un.exe") != 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process != nullptr)
        {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

class InstallerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void TearDown() override { EndUninstallerCopies(); }

    void ExpectInstalled(const std::string& folder = InstallFolder());
    void ExpectNothingLeft(const std::string& folder = InstallFolder());
};

void InstallerTest::ExpectInstalled(const std::string& folder)
{
    for (const char* name : kProgramFiles)
    {
        SCOPED_TRACE(name);
        std::string installed = folder + "\\" + name;
        std::string built = BuiltFile(name);
        Bytes bytes = ReadFileBytes(installed);
        EXPECT_EQ(bytes, ReadFileBytes(built)) << installed << " is not the build's " << built;
        EXPECT_EQ(FileVersion(installed), FileVersion(built));
        // The edition of this Windows: 64-bit programs on 64-bit Windows.
        bool edition64 = Is64BitWindows() && std::string(name) != "Tolvane.dll";
        EXPECT_EQ(PeMachine(bytes), edition64 ? 0x8664u : 0x14Cu);
    }
    EXPECT_EQ(FileVersion(folder + "\\Vorlund.exe"), kVersion);
    EXPECT_NE(FileVersion(folder + "\\Kelvash.dll"), "");
    EXPECT_EQ(FileVersion(folder + "\\KelvashWorker.exe"), FileVersion(folder + "\\Kelvash.dll"));
    EXPECT_NE(FileVersion(folder + "\\Tolvane.dll"), "");
    std::string built64 = Build64Folder() + "\\Tolvane.dll";
    if (Is64BitWindows())
    {
        EXPECT_EQ(ReadFileBytes(folder + "\\Tolvane64.dll"), ReadFileBytes(built64));
        EXPECT_EQ(FileVersion(folder + "\\Tolvane64.dll"), FileVersion(ProgramFolder() + "\\Tolvane.dll"));
    }
    else
        EXPECT_FALSE(Exists(folder + "\\Tolvane64.dll")) << "the x86-64 DLL on 32-bit Windows";
    EXPECT_TRUE(Exists(folder + "\\Uninstall.exe"));
    for (const char* name : kLicenceFiles)
    {
        Bytes built = ReadFileBytes(ProgramFolder() + "\\" + name);
        EXPECT_GT(built.size(), 1000u) << name;
        EXPECT_EQ(ReadFileBytes(folder + "\\" + name), built) << name << " is not the build's";
    }
    // The uninstaller and the shortcut show the program's own icon.
    std::vector<Bytes> programIcon = IconImages(ProgramFolder() + "\\Vorlund.exe", MAKEINTRESOURCEA(kProgramIconGroup));
    EXPECT_FALSE(programIcon.empty());
    EXPECT_TRUE(IconImages(folder + "\\Uninstall.exe") == programIcon) << "the uninstaller's icon is not the program's";
    EXPECT_EQ(ShortcutIcon(ShortcutPath()), folder + "\\Vorlund.exe,0");

    // Where the Explorer command looks for the program, before the program has ever run.
    EXPECT_EQ(RegValue(HKEY_LOCAL_MACHINE, kProgramInfoKey, "Vorlund Location", KEY_WOW64_32KEY),
              folder + "\\Vorlund.exe");
    EXPECT_EQ(ShortcutTarget(ShortcutPath()), folder + "\\Vorlund.exe");

    // The entry in the list of installed programs.
    const std::map<std::string, std::string> want = {
        {"DisplayName", "Vorlund"},
        {"DisplayVersion", kVersion},
        {"Publisher", "The Vorlund developers"},
        {"InstallLocation", folder},
        {"DisplayIcon", folder + "\\Vorlund.exe,0"},
        {"UninstallString", "\"" + folder + "\\Uninstall.exe\""},
        {"QuietUninstallString", "\"" + folder + "\\Uninstall.exe\" /S"},
        {"NoModify", "1"},
        {"NoRepair", "1"},
    };
    for (const auto& [name, value] : want)
        EXPECT_EQ(RegValue(HKEY_LOCAL_MACHINE, kUninstallKey, name.c_str()), value) << name;
    // The size in KiB: at least that of the program files.
    unsigned long long bytes = 0;
    for (const char* name : kProgramFiles)
        bytes += ReadFileBytes(folder + "\\" + name).size();
    std::string size = RegValue(HKEY_LOCAL_MACHINE, kUninstallKey, "EstimatedSize");
    ASSERT_NE(size, "<none>");
    EXPECT_GE(std::stoull(size), bytes / 1024);
    EXPECT_LE(std::stoull(size), bytes / 1024 * 2 + 1024);

    // The shell's view: each handler key names a class whose in-process server is the DLL of the
    // shell's own bitness, approved, and CoCreateInstance makes objects of that DLL.
    for (const CProbe& probe : Probes(folder))
    {
        SCOPED_TRACE(probe.pszName);
        std::map<std::string, std::string> found = ProbeShell(probe.strProbe);
        for (const char* handler : {"files", "folders"})
        {
            SCOPED_TRACE(handler);
            std::string prefix = handler;
            EXPECT_EQ(found[prefix + ".class"], kClasses[prefix == "files" ? 0 : 1]);
            EXPECT_EQ(found[prefix + ".server"], probe.strDll);
            EXPECT_EQ(found[prefix + ".threading"], "Apartment");
            EXPECT_EQ(found[prefix + ".created"], probe.strDll);
            EXPECT_EQ(found[prefix + ".approved"], "Vorlund");
        }
    }
}

void InstallerTest::ExpectNothingLeft(const std::string& folder)
{
    for (const char* name : {"Vorlund.exe", "Kelvash.dll", "KelvashWorker.exe", "Ferrow.exe", "Tolvane.dll",
                             "Tolvane64.dll", "Uninstall.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})
        EXPECT_FALSE(Exists(folder + "\\" + name)) << name;
    EXPECT_FALSE(Exists(ShortcutPath()));
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    {
        SCOPED_TRACE(view == KEY_WOW64_32KEY ? "32-bit view" : "64-bit view");
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, view));
        EXPECT_EQ(RegValue(HKEY_LOCAL_MACHINE, kProgramInfoKey, "Vorlund Location", view), "<none>");
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\Vorlund", view));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Folder\\shellex\\ContextMenuHandlers\\Vorlund", view));
        for (const char* clsid : kClasses)
        {
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid, view)) << clsid;
            EXPECT_EQ(RegValue(HKEY_LOCAL_MACHINE, kApprovedKey, clsid, view), "<none>") << clsid;
        }
        // Nothing waits for a restart either.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\NSIS.Library.RegTool.v3", view));
    }
    EXPECT_EQ(RegValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                       "NSIS.Library.RegTool.v3"),
              "<none>");
    // A restart may still delete files (the uninstaller's own copy), but it puts nothing back.
    for (const auto& [source, target] : PendingRenames())
        EXPECT_EQ(target, "") << source << " is to become " << target;
    // The shell finds no class of ours any more.
    for (const CProbe& probe : Probes(folder))
    {
        std::map<std::string, std::string> found = ProbeShell(probe.strProbe);
        EXPECT_EQ(found["files.class"], "") << probe.pszName;
        EXPECT_EQ(found["folders.class"], "") << probe.pszName;
    }
}

TEST_F(InstallerTest, SilentInstallUseAndUninstall)
{
    ASSERT_TRUE(Exists(SetupPath())) << SetupPath();
    EXPECT_EQ(FileVersion(SetupPath()), kVersion);
    // Setup shows the program's icon, image for image, not the installer maker's.
    std::vector<Bytes> programIcon = IconImages(ProgramFolder() + "\\Vorlund.exe", MAKEINTRESOURCEA(kProgramIconGroup));
    ASSERT_FALSE(programIcon.empty());
    EXPECT_TRUE(IconImages(SetupPath()) == programIcon) << "setup's icon is not the program's";
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << "the prefix is not fresh";

    // An earlier user's settings, there before the installer ran.
    SetRegDword(HKEY_LOCAL_MACHINE, kDefaultsKey, "Recurse Subdirectories", 0);
    SetRegDword(HKEY_LOCAL_MACHINE, kDefaultsKey, "File Format Mask", 5);
    CUserState user;
    SetRegString(HKEY_LOCAL_MACHINE, kDefaultsKey, "Dump To Folder", user.strDumpFolder);
    std::map<std::string, std::string> settings = RegValues(HKEY_LOCAL_MACHINE, kDefaultsKey);

    ASSERT_EQ(RunSilentSetup(), 0u);
    ExpectInstalled();
    EXPECT_EQ(RegValues(HKEY_LOCAL_MACHINE, kDefaultsKey), settings) << "the installer changed the settings";
    // A silent install starts nothing.
    Sleep(1000);
    EXPECT_FALSE(IsProgramRunning(InstallFolder() + "\\Vorlund.exe")) << "the silent install started Vorlund";

    // The installed console validator judges a good and a damaged file.
    {
        CTempFolder images;
        std::string good = images.Write("good.bmp", BmpBuilder().Size(5, 3).Build());
        std::string damaged = images.Write("damaged.bmp", Truncate(BmpBuilder().Size(5, 3).Build(), 60));
        std::string ferrow = InstallFolder() + "\\Ferrow.exe";
        CProcessOutcome verdict = RunProgram(ferrow, {good}, images.Path());
        EXPECT_EQ(verdict.dwExit, 0u) << verdict.strErr;
        verdict = RunProgram(ferrow, {damaged}, images.Path());
        EXPECT_EQ(verdict.dwExit, 1u) << verdict.strErr;
    }

    // The user moved a file into a dump folder inside the program's folder.
    ASSERT_TRUE(MakeFolder(user.strDumpFolder));
    ASSERT_TRUE(WriteBytes(user.strDumped, {0xFF, 0xD8, 0x00}));

    // An install over this one replaces what is there (a damaged file included) and keeps the rest.
    ASSERT_TRUE(WriteBytes(InstallFolder() + "\\Ferrow.exe", {'M', 'Z'}));
    ASSERT_EQ(RunSilentSetup(), 0u);
    ExpectInstalled();
    EXPECT_EQ(RegValues(HKEY_LOCAL_MACHINE, kDefaultsKey), settings);
    EXPECT_TRUE(Exists(user.strDumped));

    RunSilentUninstall();
    ExpectNothingLeft();
    // The user's settings and dump folder stay, and with them the program's folder.
    EXPECT_EQ(RegValues(HKEY_LOCAL_MACHINE, kDefaultsKey), settings) << "the uninstaller changed the settings";
    EXPECT_EQ(ReadFileBytes(user.strDumped), Bytes({0xFF, 0xD8, 0x00}));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kHalvernKey, KEY_WOW64_32KEY));

    // The test's own traces go, so that the next case starts from a machine without Vorlund.
    DeleteFileA(user.strDumped.c_str());
    RemoveDirectoryA(user.strDumpFolder.c_str());
    RemoveDirectoryA(InstallFolder().c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDefaultsKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern\\Vorlund");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kHalvernKey);
}

// A user who never ran the program has no settings: then nothing of "Halvern" is left at all.
TEST_F(InstallerTest, UninstallAfterNoRunLeavesNoKeyAbove)
{
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHalvernKey));
    ASSERT_EQ(RunSilentSetup(), 0u);
    ExpectInstalled();
    RunSilentUninstall();
    ExpectNothingLeft();
    EXPECT_FALSE(Exists(InstallFolder())) << "the empty program folder stays";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHalvernKey, KEY_WOW64_32KEY));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHalvernKey, KEY_WOW64_64KEY));
}
// An Explorer holds the installed Tolvane.dll, an older one, while a new version is installed: the
// DLL is replaced (and registered) at the next restart, the installer says so with 3010, and
// meanwhile the old DLL stays whole in its place.
TEST_F(InstallerTest, InstallOverALoadedExtensionReplacesItAtRestart)
{
    ASSERT_EQ(RunSilentSetup(), 0u);
    std::string installed = InstallFolder() + "\\Tolvane.dll";
    Bytes older = ReadFileBytes(ProgramFolder() + "\\Tolvane.dll");
    ASSERT_GT(older.size(), 0x40u);
    // Another link time in the PE header (e_lfanew at 0x3C; the time 8 bytes into the PE header).
    uint32_t peHeader = older[0x3C] | older[0x3D] << 8 | older[0x3E] << 16 | static_cast<uint32_t>(older[0x3F]) << 24;
    ASSERT_LT(peHeader + 12u, older.size());
    older[peHeader + 8] ^= 0x5A;
    ASSERT_TRUE(WriteBytes(installed, older));
    HMODULE held = LoadLibraryA(installed.c_str());
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(RunSilentSetup(), 3010u);
    EXPECT_EQ(ReadFileBytes(installed), older) << "the loaded DLL was touched";
    bool pending = false;
    for (const auto& [source, target] : PendingRenames())
        pending = pending || target.find(installed) != std::string::npos;
    EXPECT_TRUE(pending) << "no replacement of " << installed << " waits for the restart";
    EXPECT_EQ(ReadFileBytes(InstallFolder() + "\\Vorlund.exe"), ReadFileBytes(BuiltFile("Vorlund.exe")));
    FreeLibrary(held);

    // The restart.
    EXPECT_EQ(RunAndWait("wineboot.exe --restart", kInstallTimeoutMs), 0u);
    Sleep(2000);
    ExpectInstalled();

    RunSilentUninstall();
    ExpectNothingLeft();
}
BOOL CALLBACK AppendText(HWND child, LPARAM param)
{
    *reinterpret_cast<std::string*>(param) += "\n" + WindowText(child);
    return TRUE;
}

// Every text of a window and of all its descendants, one after another.
std::string AllTexts(HWND hWnd)
{
    std::string texts = WindowText(hWnd);
    EnumChildWindows(hWnd, AppendText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

BOOL CALLBACK AppendCaption(HWND window, LPARAM param)
{
    if (IsWindowVisible(window))
        *reinterpret_cast<std::string*>(param) += " \"" + WindowText(window) + "\"";
    return TRUE;
}

struct CWindowSearch
{
    std::string strCaption;
    HWND hFound = nullptr;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<CWindowSearch*>(param);
    if (IsWindowVisible(window) && WindowText(window).rfind(search->strCaption, 0) == 0)
    {
        search->hFound = window;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of any process whose caption begins with this text (a wizard adds
// its page's subcaption); null (and a failure that names the windows there are) after the timeout.
HWND WaitForAnyWindow(const std::string& caption)
{
    CWindowSearch search{caption};
    WaitUntil([&] {
        EnumWindows(MatchCaption, reinterpret_cast<LPARAM>(&search));
        return search.hFound != nullptr;
    });
    if (search.hFound == nullptr)
    {
        std::string captions;
        EnumWindows(AppendCaption, reinterpret_cast<LPARAM>(&captions));
        ADD_FAILURE() << "no window \"" << caption << "\"; there are:" << captions;
    }
    return search.hFound;
}

struct CButtonSearch
{
    std::string strText;
    HWND hFound = nullptr;
};

BOOL CALLBACK MatchButtonText(HWND child, LPARAM param)
{
    auto* search = reinterpret_cast<CButtonSearch*>(param);
    if (WindowClass(child) == "Button" && IsWindowVisible(child) && WindowText(child) == search->strText)
    {
        search->hFound = child;
        return FALSE;
    }
    return TRUE;
}

// The visible button (or check box) of a window with this text; null when there is none.
HWND FindButton(HWND hWnd, const std::string& text)
{
    CButtonSearch search{text};
    EnumChildWindows(hWnd, MatchButtonText, reinterpret_cast<LPARAM>(&search));
    return search.hFound;
}

struct CProgramWindowSearch
{
    std::string strProgram;
    std::string strCaption;
    HWND hFound = nullptr;
};

BOOL CALLBACK MatchProgramWindow(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<CProgramWindowSearch*>(param);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (!IsWindowVisible(window) || WindowText(window) != search->strCaption)
        return TRUE;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return TRUE;
    char path[MAX_PATH] = {};
    DWORD size = sizeof path;
    if (QueryFullProcessImageNameA(process, 0, path, &size) && lstrcmpiA(path, search->strProgram.c_str()) == 0)
        search->hFound = window;
    CloseHandle(process);
    return search->hFound == nullptr;
}

// A visible top-level window with exactly this caption of a process of this program file; null
// after the timeout.
HWND WaitForProgramWindow(const std::string& program, const std::string& caption)
{
    CProgramWindowSearch search{program, caption};
    WaitUntil([&] {
        EnumWindows(MatchProgramWindow, reinterpret_cast<LPARAM>(&search));
        return search.hFound != nullptr;
    });
    return search.hFound;
}

// The pages as a user goes through them, with the mouse: the installer's (welcome, licence,
// folder, progress, finish, whose checked box starts the installed program) and the
// uninstaller's, whose first page says what stays.
TEST_F(InstallerTest, ByHandAsAUserWould)
{
    const std::string product = std::string("Vorlund ") + kVersion;
    const int kNextButton = 1; // Next, Install, Finish, Uninstall and Close in turn
    {
        CGuiProgram setup;
        ASSERT_TRUE(setup.Start(SetupPath()));
        HWND wizard = setup.WaitForMainWindow(product + " Setup");
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return AllTexts(wizard).find("Welcome to") != std::string::npos; }));
        PressButton(wizard, kNextButton);
        // The GPL, to read: the button goes on without asking the user to agree.
        ASSERT_TRUE(WaitUntil([&] { return AllTexts(wizard).find("GNU GENERAL PUBLIC LICENSE") != std::string::npos; }))
            << AllTexts(wizard);
        EXPECT_NE(AllTexts(wizard).find("Vorlund is free software under the GNU General Public License, version 3 or "
                                        "later. The licences of the libraries it contains are in "
                                        "THIRD-PARTY-NOTICES.txt in its folder."),
                  std::string::npos)
            << AllTexts(wizard);
        EXPECT_EQ(ControlText(wizard, kNextButton), "&Next >");
        PressButton(wizard, kNextButton);
        ASSERT_TRUE(WaitUntil([&] { return AllTexts(wizard).find("Destination Folder") != std::string::npos; }))
            << AllTexts(wizard);
        EXPECT_NE(AllTexts(wizard).find(InstallFolder()), std::string::npos) << AllTexts(wizard);
        PressButton(wizard, kNextButton);
        ASSERT_TRUE(WaitUntil(
            [&] { return ControlText(wizard, kNextButton) == "&Finish" && IsControlEnabled(wizard, kNextButton); },
            kInstallTimeoutMs))
            << AllTexts(wizard);
        HWND startBox = FindButton(wizard, "Start Vorlund");
        ASSERT_NE(startBox, nullptr) << "no start box on the finish page:" << AllTexts(wizard);
        EXPECT_EQ(SendMessageW(startBox, BM_GETCHECK, 0, 0), BST_CHECKED);
        PressButton(wizard, kNextButton);
        DWORD exitCode = ~0u;
        ASSERT_TRUE(setup.WaitForExit(kGuiTimeoutMs, &exitCode));
        EXPECT_EQ(exitCode, 0u);
    }
    // The box started the installed program; the user closes it again.
    const std::string installed = InstallFolder() + "\\Vorlund.exe";
    HWND program = WaitForProgramWindow(installed, "Vorlund");
    ASSERT_NE(program, nullptr) << "the finish page did not start " << installed;
    PostMessageW(program, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsProgramRunning(installed); })) << "Vorlund did not end";
    ExpectInstalled();

    {
        CGuiProgram uninstaller;
        ASSERT_TRUE(uninstaller.Start(InstallFolder() + "\\Uninstall.exe"));
        // The work is done by the uninstaller's copy in the temporary folder, another process.
        HWND wizard = WaitForAnyWindow(product + " Uninstall");
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return AllTexts(wizard).find("are kept") != std::string::npos; }))
            << AllTexts(wizard);
        std::string confirm = AllTexts(wizard);
        EXPECT_NE(confirm.find("Your settings (HKLM\\SOFTWARE\\Halvern\\Vorlund\\Defaults) and any folder that "
                               "Vorlund moved invalid files into are kept."),
                  std::string::npos)
            << confirm;
        EXPECT_NE(confirm.find(InstallFolder()), std::string::npos) << confirm;
        PressButton(wizard, kNextButton);
        ASSERT_TRUE(WaitUntil(
            [&] { return ControlText(wizard, kNextButton) == "&Close" && IsControlEnabled(wizard, kNextButton); },
            kInstallTimeoutMs))
            << AllTexts(wizard);
        PressButton(wizard, kNextButton);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(wizard); }));
    }
    EXPECT_TRUE(WaitUntil([] { return !KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey); }));
    Sleep(1000);
    ExpectNothingLeft();

    // The settings the program wrote when it ended stay with the user; the test takes them away.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDefaultsKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProgramInfoKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern\\Vorlund");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kHalvernKey);
    RemoveDirectoryA(InstallFolder().c_str());
}
// Installed again into another folder, the earlier installation is taken away, so that one
// installation is left, which an uninstall then removes completely.
TEST_F(InstallerTest, InstallIntoAnotherFolderMovesTheInstallation)
{
    ASSERT_EQ(RunSilentSetup(), 0u);
    std::string other = KnownFolder(CSIDL_WINDOWS).substr(0, 3) + "Tools\\Vorlund";
    ASSERT_EQ(RunSilentSetup(other), 0u);
    ExpectInstalled(other);
    EXPECT_FALSE(Exists(InstallFolder())) << "the earlier installation stays";
    RunSilentUninstall(other);
    ExpectNothingLeft(other);
    ExpectNothingLeft(InstallFolder());
    EXPECT_FALSE(Exists(other));
}
} // namespace
