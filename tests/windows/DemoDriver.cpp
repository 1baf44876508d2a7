// vorlund_demo: operates Vorlund.exe as a user would, for scripts/demo and scripts/screenshots.
// It hands a folder over by a list file (as the shell extension does), and then
//
//   vorlund_demo screenshots FOLDER OUTDIR   saves main-dialog.png (the filled scan list) and
//                                            report-dialog.png (the invalid files found), then
//                                            closes the report, which moves them (the settings
//                                            send them to OUTDIR\dump) and ends the program
//   vorlund_demo run FOLDER DUMP [PNG]       presses Start, prints the invalid files the report
//                                            shows, closes it (OK) so that they are moved into
//                                            DUMP, prints where each file went, ends the program
//
// Vorlund's settings are set for the run (destination folder DUMP, no prompt, every type,
// subfolders) and the ones found before are put back at the end.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/GuiDriver.h"
#include "tests/windows/WindowsTestSupport.h"
#include "app/resource.h"

namespace
{
// The settings key as it was, to put back afterwards.
struct CSavedSettings
{
    CSavedSettings()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VorlundSettings::kDefaultsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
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
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, VorlundSettings::kDefaultsKey);
        if (!m_bExisted)
            return;
        HKEY hKey = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, VorlundSettings::kDefaultsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hKey, nullptr) != ERROR_SUCCESS)
            return;
        for (const Value& value : m_values)
            RegSetValueExA(hKey, value.name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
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

    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string listFile = std::string(temp) + "Vorlund.tmp";
    FILE* pList = std::fopen(listFile.c_str(), "w");
    if (pList == nullptr)
        return Fail("cannot write the list file");
    std::fprintf(pList, "%s\n", folder.c_str());
    std::fclose(pList);

    CGuiProgram vorlund;
    if (!vorlund.Start(VorlundExe(), {"/x", listFile}))
        return Fail("Vorlund.exe does not start");
    HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
    if (hDlg == nullptr || !WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin"; }))
        return Fail("the main dialog did not read the list file");
    std::vector<std::string> entries = ListBoxItems(hDlg, IDC_FILE_LIST);
    std::printf("Vorlund gathered %s from %s\n", ControlText(hDlg, IDC_FILE_COUNT).c_str(), folder.c_str());
    if (screenshots)
    {
        vorlund.WaitForIdle();
        SelectListBoxItems(hDlg, IDC_FILE_LIST, {});
        if (!SaveScreenshot(hDlg, out + "\\main-dialog.png"))
            return Fail("no screenshot of the main dialog");
    }

    PressButton(hDlg, IDOK);
    HWND hReport = vorlund.WaitForWindow("Invalid image file list", hDlg, 120000);
    if (hReport == nullptr)
        return Fail("no report of invalid files");
    vorlund.WaitForIdle();
    std::vector<std::string> invalid = ListBoxItems(hReport, IDC_FILE_LIST);
    std::printf("The scan found %u invalid of %u files; the report says they go to: %s\n",
                static_cast<unsigned>(invalid.size()), static_cast<unsigned>(entries.size()),
                ControlText(hReport, IDC_DESTINATION).c_str());
    std::string shot = screenshots ? out + "\\report-dialog.png" : png;
    if (!shot.empty() && !SaveScreenshot(hReport, shot))
        return Fail("no screenshot of the report");
    AnswerWith(hReport, IDOK);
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
        if (!isInvalid)
            where = Exists(path) ? "valid: stays in place" : "valid, but gone?";
        else if (Exists(path))
            where = "INVALID, not moved";
        else if (Exists(dump + "\\" + NameOf(path)))
            where = "invalid: moved to " + dump + "\\" + NameOf(path);
        else
            where = "invalid: moved";
        std::printf("%-34s %s\n", NameOf(path).c_str(), where.c_str());
    }
    std::printf("\nThe scan list now holds the %u valid files.\n", static_cast<unsigned>(left.size()));
    PressButton(hDlg, IDCANCEL);
    if (!vorlund.WaitForExit())
        return Fail("Vorlund.exe did not end");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && (std::string(argv[1]) == "screenshots" || std::string(argv[1]) == "run"))
        return Main(argv[1], argv[2], argv[3], argc >= 5 ? argv[4] : "");
    std::fprintf(stderr, "usage: vorlund_demo screenshots FOLDER OUTDIR | run FOLDER DUMP [PNG]\n");
    return 2;
}
