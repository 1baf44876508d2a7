// SPDX-License-Identifier: GPL-3.0-or-later
// Vorlund.exe with names outside the system's code page, operated from a process that speaks
// UTF-8 as well (it carries the programs' manifest; run with LC_ALL=C.UTF-8): a folder of
// pictures named in five scripts, handed over by a list file, is gathered, judged and moved
// exactly as the same folder under ASCII names, and the scan list and the report show the
// names themselves; Add Files takes such names; the list file in the system's code page still
// reads as before.
#include <gtest/gtest.h>

#include <windows.h>

#include <dlgs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/BmpBuilder.h"
#include "tests/windows/GuiDriver.h"
#include "tests/TestSupport.h"
#include "tests/windows/Utf8Names.h"
#include "tests/windows/WindowsTestSupport.h"
#include "app/resource.h"
#include "common/CodePage.h"

namespace
{
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> Sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// A folder of good and damaged BMP files with one name per script (or ASCII names), a subfolder
// and a file of another type; what the run must find and leave.
struct CPictureFolder
{
    CPictureFolder(const CTempFolder& temp, const std::string& folderName, const std::vector<std::string>& names)
        : root(temp.File(folderName))
    {
        Bytes good = BmpBuilder().Size(3, 2).Build();
        Bytes damaged = Truncate(good, 60);
        for (size_t i = 0; i < names.size(); ++i)
        {
            // Every other file in a subfolder named like the first file.
            std::string folder = root + (i % 2 == 1 ? "\\" + names[0] : std::string()) + "\\";
            goodFiles.push_back(temp.Write(folder.substr(temp.Path().size() + 1) + names[i] + ".bmp", good));
            damagedNames.push_back(names[i] + " bad.BMP");
            damagedFiles.push_back(temp.Write(folder.substr(temp.Path().size() + 1) + damagedNames.back(), damaged));
            temp.Write(folder.substr(temp.Path().size() + 1) + names[i] + ".txt", damaged);
        }
    }
    std::vector<std::string> All() const
    {
        std::vector<std::string> all = goodFiles;
        all.insert(all.end(), damagedFiles.begin(), damagedFiles.end());
        return all;
    }

    std::string root;
    std::vector<std::string> goodFiles;
    std::vector<std::string> damagedFiles;
    std::vector<std::string> damagedNames;
};

class Utf8Gui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CheckUtf8Process());
        VorlundSettings::Clear();
    }
    void TearDown() override { VorlundSettings::Clear(); }

    CTempFolder m_temp;
};
} // namespace

TEST_F(Utf8Gui, AFolderOfNamesInFiveScriptsIsGatheredJudgedAndMovedAsAnAsciiOne)
{
    std::vector<std::string> asciiNames;
    std::vector<std::string> scriptNames;
    for (size_t i = 0; i < kScriptNames.size(); ++i)
    {
        asciiNames.push_back("photo" + std::to_string(i));
        scriptNames.push_back(kScriptNames[i].text);
    }
    struct Case
    {
        const char* name;
        std::string folder;
        std::vector<std::string> names;
        std::string dump; // a folder, or empty for the Recycle Bin
        bool prompt;
    } cases[] = {
        {"ASCII names, into a folder", "photos", asciiNames, "invalid", false},
        {"names in five scripts, into a folder", "Фотографии 写真", scriptNames, "Ungültig 🗑", false},
        {"names in five scripts, reviewed, into the Recycle Bin", "写真 ☕🌄", scriptNames, "", true},
    };
    CTempFolder trashHome;
    std::string unixTrashHome = UnixPathOf(trashHome.Path());
    ASSERT_FALSE(unixTrashHome.empty()) << "runs only under Wine, whose Recycle Bin is a folder of XDG_DATA_HOME";
    // Vorlund.exe inherits it and sends its files into the trash of this test.
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", unixTrashHome.c_str()));
    std::string trash = trashHome.Path() + "\\Trash\\files\\";

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPictureFolder pictures(m_temp, c.folder, c.names);
        std::string dump = c.dump.empty() ? std::string() : m_temp.File(c.dump);
        if (!dump.empty())
        {
            ASSERT_TRUE(MakeFolder(dump));
            // The first damaged file's name is taken there: it is numbered.
            ASSERT_TRUE(WriteBytes(dump + "\\" + pictures.damagedNames[0], Bytes{'o', 'l', 'd'}));
        }
        VorlundSettings::SetDword("Recurse Subdirectories", 1);
        VorlundSettings::SetDword("Dump To RecycleBin", dump.empty() ? 1 : 0);
        VorlundSettings::SetString("Dump To Folder", dump.empty() ? m_temp.Path() : dump);
        VorlundSettings::SetDword("Prompt Before Move", c.prompt ? 1 : 0);
        VorlundSettings::SetDword("File Format Mask", 63);

        // The folder handed over as the shell extension does when a name does not fit the
        // system's code page: UTF-8 after a byte-order mark.
        const std::string listFile = m_temp.File("Vorlund.tmp");
        ASSERT_TRUE(WriteBytes(listFile, Text("\xEF\xBB\xBF" + pictures.root + "\r\n")));
        CGuiProgram vorlund;
        ASSERT_TRUE(vorlund.Start(VorlundExe(), {"/x", listFile}));
        HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
        ASSERT_NE(hDlg, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin"; })) << "the list file was not read";

        // Gathering: the scan list shows every image file under its own name.
        const std::vector<std::string> all = pictures.All();
        EXPECT_TRUE(WaitUntil([&] { return ListBoxItems(hDlg, IDC_FILE_LIST).size() == all.size(); }))
            << ListBoxItems(hDlg, IDC_FILE_LIST).size() << " entries";
        EXPECT_EQ(Sorted(ListBoxItems(hDlg, IDC_FILE_LIST)), Sorted(all));
        EXPECT_EQ(ControlText(hDlg, IDC_FILE_COUNT), std::to_string(all.size()) + " Files Selected");

        // The run: the report lists exactly the damaged files.
        PressButton(hDlg, IDOK);
        HWND hReport = vorlund.WaitForWindow("Invalid image file list", hDlg, 120000);
        ASSERT_NE(hReport, nullptr) << "no report of the invalid files";
        ASSERT_TRUE(vorlund.WaitForIdle());
        EXPECT_EQ(Sorted(ListBoxItems(hReport, IDC_FILE_LIST)), Sorted(pictures.damagedFiles));
        EXPECT_EQ(ControlText(hReport, IDC_DESTINATION), dump.empty() ? "the Recycling Bin" : dump);
        // OK closes the report, or (reviewed) "Move All" moves the review's own entries.
        AnswerWith(hReport, IDOK);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hReport) && ControlText(hDlg, IDOK) == "Begin"; }))
            << "the run did not end";

        // The damaged files are moved, the first one under a numbered name, and leave the list.
        EXPECT_EQ(Sorted(ListBoxItems(hDlg, IDC_FILE_LIST)), Sorted(pictures.goodFiles));
        for (size_t i = 0; i < pictures.damagedFiles.size(); ++i)
        {
            std::string name = pictures.damagedNames[i];
            EXPECT_FALSE(FileExists(pictures.damagedFiles[i])) << pictures.damagedFiles[i];
            if (!dump.empty() && i == 0)
                name = name.substr(0, name.size() - 4) + "1.BMP";
            EXPECT_TRUE(FileExists((dump.empty() ? trash : dump + "\\") + name)) << name;
        }
        for (const std::string& path : pictures.goodFiles)
            EXPECT_TRUE(FileExists(path)) << path;
        PressButton(hDlg, IDCANCEL);
        EXPECT_TRUE(vorlund.WaitForExit());
    }
}

TEST_F(Utf8Gui, APathLongInBytesButNotInCharactersIsGatheredAndOpened)
{
    // 80 Cyrillic letters a name: the path takes more than 259 bytes in UTF-8, but fewer
    // characters than the system's path limit, which counts characters.
    std::string word;
    for (int i = 0; i < 20; ++i)
        word += kScriptNames[0].text;
    const std::string folder = m_temp.File(word);
    ASSERT_TRUE(MakeFolder(folder));
    const std::string photo = folder + "\\" + word + ".bmp";
    ASSERT_TRUE(WriteBytes(photo, BmpBuilder().Size(3, 2).Build()));
    ASSERT_GT(photo.size(), 300u);
    VorlundSettings::SetDword("File Format Mask", 63);
    const std::string listFile = m_temp.File("Vorlund.tmp");
    ASSERT_TRUE(WriteBytes(listFile, Text("\xEF\xBB\xBF" + folder + "\r\n")));
    CGuiProgram vorlund;
    ASSERT_TRUE(vorlund.Start(VorlundExe(), {"/x", listFile}));
    HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
    ASSERT_NE(hDlg, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin"; }));
    ASSERT_TRUE(vorlund.WaitForIdle());
    EXPECT_EQ(ListBoxItems(hDlg, IDC_FILE_LIST), std::vector<std::string>{photo}) << "not left out";
    PressButton(hDlg, IDOK);
    // Read and found good: had it not opened, it would be reported invalid.
    HWND hMessage = vorlund.WaitForWindow("Vorlund", hDlg, 60000);
    ASSERT_NE(hMessage, nullptr);
    EXPECT_EQ(MessageBoxText(hMessage), "No invalid files were found");
    AnswerWith(hMessage, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hDlg, IDCANCEL); }));
    PressButton(hDlg, IDCANCEL);
    EXPECT_TRUE(vorlund.WaitForExit());
}

TEST_F(Utf8Gui, AListFileInTheSystemCodePageReadsAsBefore)
{
    // What the shell extension writes when every name fits the Western code page: "café" with
    // its é as the one byte 0xE9, which is no UTF-8.
    ASSERT_EQ(SystemCodePage(), 1252u);
    const std::string folder = m_temp.File("caf\xC3\xA9");
    const std::string file = m_temp.Write("caf\xC3\xA9\\cr\xC3\xA8me.bmp", BmpBuilder().Build());
    const std::string missing = m_temp.File("na\xC3\xAFve.jpg");
    const std::string listFile = m_temp.File("Vorlund.tmp");
    std::string text;
    ASSERT_TRUE(ConvertCodePage(folder + "\r\n" + missing + "\r\n", CP_UTF8, 1252, text));
    ASSERT_EQ(text.find('\xC3'), std::string::npos);
    ASSERT_TRUE(WriteBytes(listFile, Text(text)));
    CGuiProgram vorlund;
    ASSERT_TRUE(vorlund.Start(VorlundExe(), {"/x", listFile}));
    HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
    ASSERT_NE(hDlg, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin"; })) << "the list file was not read";
    EXPECT_EQ(Sorted(ListBoxItems(hDlg, IDC_FILE_LIST)), Sorted({file, missing}));
    PressButton(hDlg, IDCANCEL);
    EXPECT_TRUE(vorlund.WaitForExit());
}

TEST_F(Utf8Gui, AddFilesTakesNamesInOtherScriptsAndRemembersTheirFolder)
{
    // Two files picked in a folder named in Cyrillic, one named in Han and one with an emoji.
    const std::string pick = m_temp.File(kScriptNames[0].text);
    const std::string a =
        m_temp.Write(std::string(kScriptNames[0].text) + "\\" + kScriptNames[1].text + ".jpg", Bytes{1});
    const std::string b =
        m_temp.Write(std::string(kScriptNames[0].text) + "\\" + kScriptNames[5].text + ".png", Bytes{1});
    VorlundSettings::SetString("Last Input Folder", pick);
    {
        CGuiProgram vorlund;
        ASSERT_TRUE(vorlund.Start(VorlundExe()));
        HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
        ASSERT_NE(hDlg, nullptr);
        ASSERT_TRUE(vorlund.WaitForIdle());
        PressButton(hDlg, IDC_ADD_FILES);
        HWND hFileDialog = vorlund.WaitForWindow("Files to test", hDlg);
        ASSERT_NE(hFileDialog, nullptr) << "no file dialog titled \"Files to test\"";
        EXPECT_TRUE(vorlund.WaitForIdle());
        HWND hName = GetDlgItem(hFileDialog, cmb13);
        if (hName == nullptr)
            hName = GetDlgItem(hFileDialog, edt1);
        ASSERT_NE(hName, nullptr);
        std::wstring names;
        ASSERT_TRUE(CodePageToWide("\"" + a.substr(pick.size() + 1) + "\" \"" + b.substr(pick.size() + 1) + "\"",
                                   CP_UTF8, names));
        SendMessageW(hName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
        AnswerWith(hFileDialog, IDOK);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hFileDialog); })) << "the file dialog stays open";
        EXPECT_TRUE(WaitUntil([&] { return ControlText(hDlg, IDC_FILE_COUNT) == "2 Files Selected"; }))
            << ControlText(hDlg, IDC_FILE_COUNT);
        EXPECT_EQ(Sorted(ListBoxItems(hDlg, IDC_FILE_LIST)), Sorted({a, b}));
        PressButton(hDlg, IDCANCEL);
        EXPECT_TRUE(vorlund.WaitForExit());
    }
    std::string text;
    VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Last Input Folder", text);
    EXPECT_EQ(text, pick);
}

// Run by its own CTest entry under the Japanese locale of the double-byte tests, whose system
// code page is 932 (see CMakeLists.txt); disabled in the Western run.
TEST_F(Utf8Gui, DISABLED_AListFileOfADoubleByteSystemReadsInItsCodePage)
{
    ASSERT_EQ(SystemCodePage(), 932u) << "run with LC_ALL=ja_JP.UTF-8";
    // 表 is 0x95 0x5C in code page 932: its trail byte is that of '\'.
    const std::string hyouUtf8 = "\xE8\xA1\xA8";
    const std::string hyou932 = "\x95\x5C";
    const std::string inFolder = m_temp.Write(hyouUtf8 + "\\a.jpg", Bytes{1});
    const std::string file = m_temp.Write(hyouUtf8 + ".jpg", Bytes{1});
    const std::string listFile = m_temp.File("Vorlund.tmp");
    ASSERT_TRUE(WriteBytes(
        listFile, Text(m_temp.Path() + "\\" + hyou932 + "\r\n" + m_temp.Path() + "\\" + hyou932 + ".jpg\r\n")));
    CGuiProgram vorlund;
    ASSERT_TRUE(vorlund.Start(VorlundExe(), {"/x", listFile}));
    HWND hDlg = vorlund.WaitForMainWindow("Vorlund");
    ASSERT_NE(hDlg, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ControlText(hDlg, IDOK) == "Begin"; })) << "the list file was not read";
    // The folder line gathered the folder, the file line is the file: both in UTF-8.
    EXPECT_EQ(Sorted(ListBoxItems(hDlg, IDC_FILE_LIST)), Sorted({inFolder, file}));
    PressButton(hDlg, IDCANCEL);
    EXPECT_TRUE(vorlund.WaitForExit());
}
