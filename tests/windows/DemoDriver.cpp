// SPDX-License-Identifier: GPL-3.0-or-later
// vorlund_demo: operates Vorlund.exe as a user would, for scripts/demo and scripts/screenshots.
// It hands a folder over by a list file (as the shell extension does), and then
//
//   vorlund_demo screenshots FOLDER OUTDIR   saves main-dialog.png (the filled scan list),
//                                            options-dialog.png (Options over it) and
//                                            report-dialog.png (the invalid files found), then
//                                            closes the report, which moves them (the settings
//                                            send them to OUTDIR\dump) but the first, which it
//                                            holds open, saves move-failures.png (the message
//                                            naming that file) and ends the program
//   vorlund_demo run FOLDER DUMP [PNG]       presses Start, prints the invalid files the report
//                                            shows with their reasons, closes it (OK) so that they are moved into
//                                            DUMP, prints where each file went, ends the program;
//                                            a message about files not judged is printed first
//                                            (and saved as PNG's name with -not-judged)
//   vorlund_demo measure FOLDER COUNT [EXE]  writes COUNT PNG photographs into FOLDER, times the
//                                            batch alone over the folder's files, then
//                                            a scan of the same files in Vorlund.exe (Start to
//                                            its end-of-run message), with the CPU time of the
//                                            program's interface thread, at one thread and at
//                                            all cores (scripts/measure-poll-loop);
//                                            EXE is another build of Vorlund.exe to time
//
// Vorlund's settings are set for the run (destination folder DUMP, no prompt, every type,
// subfolders) and the ones found before are put back at the end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/BatchCall.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "common/RegistryKey.h"
#include "include/Kelvash.h"

#include "app/resource.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// The settings key as it was, to put back afterwards.
struct CSavedSettings
{
    CSavedSettings()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VorlundSettings::kDefaultsKey, 0, KEY_READ | kProgramRegistryView,
                          &hKey) != ERROR_SUCCESS)
            return;
        m_bExisted = true;
        for (DWORD i = 0;; ++i)
        {
            char name[256];
            DWORD nameLength = sizeof name;
            BYTE data[1024];
            DWORD dataLength = sizeof data;
            DWORD type = 0;
            if (RegEnumValueA(hKey, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS)
                break;
            m_values.push_back({name, type, std::vector<BYTE>(data, data + dataLength)});
        }
        RegCloseKey(hKey);
    }
    ~CSavedSettings()
    {
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, VorlundSettings::kDefaultsKey, kProgramRegistryView, 0);
        if (!m_bExisted)
            return;
        HKEY hKey = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, VorlundSettings::kDefaultsKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS | kProgramRegistryView, nullptr, &hKey, nullptr) != ERROR_SUCCESS)
            return;
        for (const Value& value : m_values)
            RegSetValueExA(hKey, value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        RegCloseKey(hKey);
    }

    struct Value
    {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    bool m_bExisted = false;
    std::vector<Value> m_values;
};

int Fail(const char* pszWhat)
{
    std::fprintf(stderr, "vorlund_demo: %s\n", pszWhat);
    return 1;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double ThreadCpuSeconds(HANDLE hThread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(hThread, &created, &exited, &kernel, &user))
        return -1.0;
    auto value = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(value(kernel) + value(user)) / 1e7;
}

// Hands FOLDER to PROGRAM by a list file, as the shell extension does, and waits until the main
// dialog has read it: the dialog, or null once Fail has said what went wrong.
HWND StartOnFolder(CGuiProgram& vorlund, const std::string& program, const std::string& folder)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string listFile = std::string(temp) + "Vorlund.tmp";
    FILE* pList = std::fopen(listFile.c_str(), "w");
    if (pList == nullptr)
    {
        Fail("cannot write the list file");
        return nullptr;
    }
    std::fprintf(pList, "%s\n", folder.c_str());
    std::fclose(pList);

    if (!vorlund.Start(program, {"/x", listFile}))
    {
        Fail("Vorlund.exe does not start");
        return nullptr;
    }
    HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
    if (hDlg == nullptr || !WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin"; }))
    {
        Fail("the main dialog did not read the list file");
        return nullptr;
    }
    return hDlg;
}

int Measure(const std::string& folder, int count, const std::string& program)
{
    // Photographs stand-ins: 800 x 600 PNG files with detail that compresses as a photo does.
    CreateDirectoryA(folder.c_str(), nullptr);
    std::vector<unsigned char> rgb(800 * 600 * 3);
    unsigned seed = 12345;
    for (size_t i = 0; i < rgb.size(); ++i)
    {
        seed = seed * 1103515245u + 12345u;
        rgb[i] = static_cast<unsigned char>((i / 3 % 800) / 4 + (i / 2400) / 4 + (seed >> 28));
    }
    for (int i = 0; i < count; ++i)
    {
        std::string path = folder + "\\photo" + std::to_string(i) + ".png";
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && !SavePng(rgb, 800, 600, path))
            return Fail("cannot write the images");
    }

    std::vector<std::string> paths;
    WIN32_FIND_DATAA entry;
    HANDLE hFind = FindFirstFileA((folder + "\\*.*").c_str(), &entry);
    if (hFind == INVALID_HANDLE_VALUE)
        return Fail("the folder cannot be read");
    do
    {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            paths.push_back(folder + "\\" + entry.cFileName);
    } while (FindNextFileA(hFind, &entry));
    FindClose(hFind);

    // At one thread and at all cores: the batch alone, on this thread, twice (the first run warms
    // the file cache), then a scan in Vorlund.exe with "Use All Processor Cores" set alike.
    CSavedSettings saved;
    VorlundSettings::SetDword("Recurse Subdirectories", 0);
    VorlundSettings::SetDword("File Format Mask", 63);
    VorlundSettings::SetDword("Strict Check", 0);
    std::printf("files %u\n", static_cast<unsigned>(paths.size()));
    for (bool allCores : {false, true})
    {
        const char* label = allCores ? "all cores" : "one thread";
        int previous = KelvashSetThreadCount(allCores ? 0 : 1);
        double batchSeconds = 0;
        for (int round = 0; round < 2; ++round)
        {
            CGlobalBlock list(CreatePathList(paths, 1));
            CBatchCall call(list.Get());
            LARGE_INTEGER from, to;
            QueryPerformanceCounter(&from);
            call.Run();
            QueryPerformanceCounter(&to);
            batchSeconds = Seconds(from, to);
        }
        KelvashSetThreadCount(previous);

        VorlundSettings::SetDword("Use All Processor Cores", allCores ? 1 : 0);
        CGuiProgram vorlund;
        HWND hDlg = StartOnFolder(vorlund, program, folder);
        if (hDlg == nullptr)
            return 1;
        vorlund.WaitForIdle();
        HANDLE hThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetWindowThreadProcessId(hDlg, nullptr));
        double cpuBefore = ThreadCpuSeconds(hThread);
        LARGE_INTEGER from, to;
        QueryPerformanceCounter(&from);
        PressButton(hDlg, IDOK);
        HWND hBox = nullptr;
        WaitUntil(
            [&] {
                for (HWND hWnd : vorlund.Windows())
                {
                    if (GetWindow(hWnd, GW_OWNER) == hDlg)
                        hBox = hWnd;
                }
                return hBox != nullptr;
            },
            600000);
        QueryPerformanceCounter(&to);
        double cpuAfter = ThreadCpuSeconds(hThread);
        if (hBox == nullptr)
            return Fail("the scan did not end");
        double runSeconds = Seconds(from, to);
        std::printf("%s, batch alone: %.3f s (%.0f files/s)\n", label, batchSeconds, paths.size() / batchSeconds);
        std::printf("%s, Vorlund scan: %.3f s (%.0f files/s), %.1f %% of the batch's throughput\n", label, runSeconds,
                    paths.size() / runSeconds, 100.0 * batchSeconds / runSeconds);
        std::printf("%s, interface thread CPU during the scan: %.3f s (%.0f %% of the scan's time)\n", label,
                    cpuAfter - cpuBefore, 100.0 * (cpuAfter - cpuBefore) / runSeconds);
        AnswerWith(hBox, IDOK);
        WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin" && IsControlEnabled(hDlg, IDCANCEL); });
        PressButton(hDlg, IDCANCEL);
        vorlund.WaitForExit();
        CloseHandle(hThread);
    }
    return 0;
}

int Main(const std::string& mode, const std::string& folder, const std::string& out, const std::string& png)
{
    const bool screenshots = mode == "screenshots";
    const std::string dump = screenshots ? out + "\\dump" : out;
    CreateDirectoryA(out.c_str(), nullptr);
    CreateDirectoryA(dump.c_str(), nullptr);

    CSavedSettings saved;
    VorlundSettings::SetDword("Recurse Subdirectories", 1);
    VorlundSettings::SetDword("Dump To RecycleBin", 0);
    VorlundSettings::SetString("Dump To Folder", dump);
    VorlundSettings::SetDword("Prompt Before Move", 0);
    VorlundSettings::SetDword("File Format Mask", 63);
    VorlundSettings::SetDword("Strict Check", 0);

    CGuiProgram vorlund;
    HWND hDlg = StartOnFolder(vorlund, VorlundExe(), folder);
    if (hDlg == nullptr)
        return 1;
    std::vector<std::string> entries = ListBoxItems(hDlg, IDC_FILE_LIST);
    std::printf("Vorlund gathered %s from %s\n", ControlText(hDlg, IDC_FILE_COUNT).c_str(), folder.c_str());
    if (screenshots)
    {
        vorlund.WaitForIdle();
        SelectListBoxItems(hDlg, IDC_FILE_LIST, {});
        if (!SaveScreenshot(hDlg, out + "\\main-dialog.png"))
            return Fail("no screenshot of the main dialog");
        // Options, as these settings show it: the destination folder and every type checked.
        PressButton(hDlg, IDC_OPTIONS);
        HWND hOptions = vorlund.WaitForWindow("Vorlund Options", hDlg);
        if (hOptions == nullptr)
            return Fail("no Options dialog");
        vorlund.WaitForIdle();
        // Whatever the dialog has not painted yet, it paints before this returns.
        RedrawWindow(hOptions, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (!SaveScreenshot(hOptions, out + "\\options-dialog.png"))
            return Fail("no screenshot of the Options dialog");
        AnswerWith(hOptions, IDCANCEL);
        if (!WaitUntil([&] { return !IsWindow(hOptions); }))
            return Fail("Options did not close");
        // About, with the line and button for the notices, and Credits from it.
        SendSystemCommand(hDlg, IDM_ABOUTBOX);
        HWND hAbout = vorlund.WaitForWindow("About Vorlund", hDlg);
        if (hAbout == nullptr)
            return Fail("no About dialog");
        vorlund.WaitForIdle();
        RedrawWindow(hAbout, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (!SaveScreenshot(hAbout, out + "\\about-dialog.png"))
            return Fail("no screenshot of the About dialog");
        PressButton(hAbout, IDC_CREDITS);
        HWND hCredits = vorlund.WaitForWindow("Vorlund Credits", hAbout);
        if (hCredits == nullptr)
            return Fail("no Credits dialog");
        vorlund.WaitForIdle();
        RedrawWindow(hCredits, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (!SaveScreenshot(hCredits, out + "\\credits-dialog.png"))
            return Fail("no screenshot of the Credits dialog");
        SendSystemCommand(hCredits, SC_CLOSE);
        if (!WaitUntil([&] { return !IsWindow(hCredits) && IsWindowEnabled(hAbout); }))
            return Fail("Credits did not close");
        SendSystemCommand(hAbout, SC_CLOSE);
        if (!WaitUntil([&] { return !IsWindow(hAbout); }))
            return Fail("About did not close");
    }

    PressButton(hDlg, IDOK);
    // Files the scan could not judge (refused by the system, or over a read's memory or time) are
    // named in a message before the report: shown, saved beside the report's screenshot, answered.
    HWND hReport = nullptr;
    HWND hNotJudged = nullptr;
    std::string notJudged; // the message's text, which names each such file on a line of its own
    WaitUntil(
        [&] {
            for (HWND hWnd : vorlund.Windows())
            {
                if (GetWindow(hWnd, GW_OWNER) != hDlg)
                    continue;
                if (WindowText(hWnd) == "Invalid image file list")
                    hReport = hWnd;
                else if (WindowText(hWnd) == "Vorlund")
                    hNotJudged = hWnd;
            }
            return hReport != nullptr || hNotJudged != nullptr;
        },
        120000);
    if (hNotJudged != nullptr)
    {
        vorlund.WaitForIdle();
        notJudged = MessageBoxText(hNotJudged) + "\n";
        std::printf("%s", notJudged.c_str());
        if (!png.empty() && !SaveScreenshot(hNotJudged, png.substr(0, png.rfind('.')) + "-not-judged.png"))
            return Fail("no screenshot of the message about the files not judged");
        AnswerWith(hNotJudged, IDOK);
        hReport = vorlund.WaitForWindow("Invalid image file list", hDlg);
    }
    if (hReport == nullptr)
        return Fail("no report of invalid files");
    vorlund.WaitForIdle();
    std::vector<std::string> invalid = ListBoxItems(hReport, IDC_FILE_LIST);
    std::printf("The scan found %u invalid of %u files; the report says they go to: %s\n",
                static_cast<unsigned>(invalid.size()), static_cast<unsigned>(entries.size()),
                ControlText(hReport, IDC_DESTINATION).c_str());
    // The reason the report shows beside each file: the library's text for the code it keeps.
    HWND hReportList = GetDlgItem(hReport, IDC_FILE_LIST);
    for (size_t i = 0; i < invalid.size(); ++i)
    {
        int code = static_cast<int>(SendMessageW(hReportList, LB_GETITEMDATA, i, 0));
        std::printf("  %-32s %s\n", NameOf(invalid[i]).c_str(), KelvashGetErrorText(code));
    }
    std::string shot = screenshots ? out + "\\report-dialog.png" : png;
    if (!shot.empty() && !SaveScreenshot(hReport, shot))
        return Fail("no screenshot of the report");
    // For the screenshot of the message about files that stay: the first invalid file is held
    // open by this process without sharing, as another program may hold a file.
    HANDLE hHeld = INVALID_HANDLE_VALUE;
    if (screenshots && !invalid.empty())
        hHeld = CreateFileA(invalid.front().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    AnswerWith(hReport, IDOK);
    if (hHeld != INVALID_HANDLE_VALUE)
    {
        HWND hMessage = vorlund.WaitForWindow("Vorlund", hDlg);
        if (hMessage == nullptr)
            return Fail("no message about the file that could not be moved");
        vorlund.WaitForIdle();
        if (!SaveScreenshot(hMessage, out + "\\move-failures.png"))
            return Fail("no screenshot of the message about the file that could not be moved");
        AnswerWith(hMessage, IDOK);
        CloseHandle(hHeld);
    }
    if (!WaitUntil([&] { return !IsWindow(hReport) && ControlText(hDlg, IDOK) == "Begin"; }))
        return Fail("the run did not end");

    std::vector<std::string> left = ListBoxItems(hDlg, IDC_FILE_LIST);
    std::printf("\n%-34s %s\n", "file", "where it is now");
    for (const std::string& path : entries)
    {
        bool isInvalid = false;
        for (const std::string& bad : invalid)
            isInvalid = isInvalid || bad == path;
        std::string where;
        if (notJudged.find(path + "\n") != std::string::npos)
            where = Exists(path) ? "not judged: stays in place" : "not judged, but gone?";
        else if (!isInvalid)
            where = Exists(path) ? "valid: stays in place" : "valid, but gone?";
        else if (Exists(path))
            where = "INVALID, not moved";
        else if (Exists(dump + "\\" + NameOf(path)))
            where = "invalid: moved to " + dump + "\\" + NameOf(path);
        else
            where = "invalid: moved";
        std::printf("%-34s %s\n", NameOf(path).c_str(), where.c_str());
    }
    std::printf("\nThe scan list now holds the %u files that stay.\n", static_cast<unsigned>(left.size()));
    PressButton(hDlg, IDCANCEL);
    if (!vorlund.WaitForExit())
        return Fail("Vorlund.exe did not end");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "measure")
        return Measure(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : VorlundExe());
    if (argc >= 4 && (std::string(argv[1]) == "screenshots" || std::string(argv[1]) == "run"))
        return Main(argv[1], argv[2], argv[3], argc >= 5 ? argv[4] : "");
    std::fprintf(
        stderr,
        "usage: vorlund_demo screenshots FOLDER OUTDIR | run FOLDER DUMP [PNG] | measure FOLDER COUNT [PROGRAM]\n");
    return 2;
}
