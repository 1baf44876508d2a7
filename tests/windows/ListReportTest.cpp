// SPDX-License-Identifier: GPL-3.0-or-later
// Vorlund.exe's report and review of invalid files with each file's reason, "Save List..." and
// the CSV it writes (read back, names in other scripts included), and a good file that another
// program holds open without read sharing: named as not read, never moved. Operated from a
// process that speaks UTF-8 as the program does (see Utf8GuiTest.cpp). Also the split of a
// run's codes and the message about the files not checked, in this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <dlgs.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/ListReport.h"
#include "app/resource.h"
#include "include/Kelvash.h"
#include "kit/BmpBuilder.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/Utf8Names.h"
#include "tests/windows/VorlundSession.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The fields of each CSV line (RFC 4180: quoted fields may hold separators, doubled quotes).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (quoted)
        {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        }
        else if (c == '"')
            quoted = true;
        else if (c == ',')
        {
            rows.back().push_back(field);
            field.clear();
        }
        else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        }
        else
            field += c;
    }
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// Each entry of a reason list with the code the program keeps beside it.
std::map<std::string, int> CodesShown(HWND hDialog)
{
    std::map<std::string, int> shown;
    std::vector<std::string> items = ListBoxItems(hDialog, IDC_FILE_LIST);
    HWND hList = GetDlgItem(hDialog, IDC_FILE_LIST);
    for (size_t i = 0; i < items.size(); ++i)
        shown[items[i]] = static_cast<int>(SendMessageW(hList, LB_GETITEMDATA, i, 0));
    return shown;
}

// Presses "Save List..." and saves under the path, as a user who types it in would.
void SaveListAs(const CVorlundSession& vorlund, HWND hDialog, const std::string& csvPath)
{
    PressButton(hDialog, IDC_SAVE_LIST);
    HWND hSave = vorlund.m_program.WaitForWindow("Save List", hDialog);
    ASSERT_NE(hSave, nullptr) << "no file dialog titled \"Save List\"";
    ASSERT_TRUE(vorlund.m_program.WaitForIdle());
    HWND hName = GetDlgItem(hSave, cmb13);
    if (hName == nullptr)
        hName = GetDlgItem(hSave, edt1);
    ASSERT_NE(hName, nullptr);
    std::wstring wide;
    ASSERT_TRUE(CodePageToWide(csvPath, CP_UTF8, wide));
    SendMessageW(hName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    AnswerWith(hSave, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(hSave); })) << "the file dialog stays open";
    ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(csvPath.c_str()) != INVALID_FILE_ATTRIBUTES; }))
        << "no list saved";
}

bool IsLocalTime(const std::string& text)
{
    // YYYY-MM-DD HH:MM:SS
    const std::string shape = "0000-00-00 00:00:00";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
    {
        if (shape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i])
            return false;
    }
    return true;
}

class ListReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CheckUtf8Process());
        VorlundSettings::Clear();
        VorlundSettings::SetDword("Dump To RecycleBin", 0);
        VorlundSettings::SetDword("File Format Mask", 63);
    }
    void TearDown() override { VorlundSettings::Clear(); }

    // Starts the program with a list file of the paths (UTF-8 after a byte-order mark, as the
    // shell extension writes names outside the code page).
    bool StartOn(CVorlundSession& vorlund, const CTempFolder& folder, const std::vector<std::string>& paths)
    {
        std::string text = "\xEF\xBB\xBF";
        for (const std::string& path : paths)
            text += path + "\r\n";
        return vorlund.StartWith({"/x", folder.Write("Vorlund.tmp", Text(text))}, true, folder.Path());
    }

    // A destination folder in `folder`, set for the scans that follow, which move without asking.
    static std::string DumpFolderWithoutPrompt(const CTempFolder& folder)
    {
        const std::string dump = folder.File("dump");
        EXPECT_TRUE(MakeFolder(dump));
        VorlundSettings::SetString("Dump To Folder", dump);
        VorlundSettings::SetDword("Prompt Before Move", 0);
        return dump;
    }

    // After the message about the files not judged: the report lists `bad` alone, and once it is
    // closed the run has ended.
    static void CloseTheReportOfOnly(CVorlundSession& vorlund, const std::string& bad)
    {
        HWND hReport = vorlund.m_program.WaitForWindow("Invalid image file list", vorlund.m_hDlg);
        ASSERT_NE(hReport, nullptr);
        ASSERT_TRUE(vorlund.m_program.WaitForIdle());
        EXPECT_EQ(ListBoxItems(hReport, IDC_FILE_LIST), std::vector<std::string>{bad}) << "not judged damaged";
        AnswerWith(hReport, IDOK);
        ASSERT_TRUE(WaitUntil([&] { return ControlText(vorlund.m_hDlg, IDOK) == "Begin"; }));
    }
};
} // namespace

TEST_F(ListReportTest, ReportAndReviewShowEachReasonAndSaveTheListAsCsv)
{
    Bytes good = BmpBuilder().Size(3, 2).Build();
    PngImage image;
    image.sample = [](uint32_t x, uint32_t y, int channel) { return (x * 60 + y * 30 + channel * 80) & 0xFF; };
    for (bool review : {false, true})
    {
        SCOPED_TRACE(review ? "review" : "report");
        CTempFolder folder;
        const std::string dump = folder.File("dump");
        ASSERT_TRUE(MakeFolder(dump));
        VorlundSettings::SetString("Dump To Folder", dump);
        VorlundSettings::SetDword("Prompt Before Move", review ? 1 : 0);
        const std::map<std::string, int> want = {
            {folder.Write("cut short.bmp", Truncate(good, 60)), READ_ERR_READ},
            {folder.Write("a png, named.jpg", WritePng(image)), READ_ERR_JPEG},
            {folder.Write(std::string(kScriptNames[1].text) + " " + kScriptNames[0].text + ".bmp", Truncate(good, 60)),
             READ_ERR_READ},
            {folder.File("missing.gif"), READ_ERR_OPEN},
        };
        std::vector<std::string> paths = {folder.Write("good.bmp", good)};
        for (const auto& entry : want)
            paths.push_back(entry.first);

        CVorlundSession vorlund;
        ASSERT_TRUE(StartOn(vorlund, folder, paths));
        PressButton(vorlund.m_hDlg, IDOK);
        HWND hDialog = vorlund.m_program.WaitForWindow("Invalid image file list", vorlund.m_hDlg, 120000);
        ASSERT_NE(hDialog, nullptr) << "no report of the invalid files";
        ASSERT_TRUE(vorlund.m_program.WaitForIdle());
        EXPECT_EQ(CodesShown(hDialog), want) << "each file with its own reason";
        EXPECT_EQ(ControlText(hDialog, IDC_SAVE_LIST), "Save List...");

        std::map<std::string, int> saved = want;
        if (review)
        {
            // The review saves the list as it shows it: without the file taken off.
            SelectListBoxItems(hDialog, IDC_FILE_LIST, {0});
            std::string first = ListBoxItems(hDialog, IDC_FILE_LIST).front();
            PressButton(hDialog, IDC_REMOVE_FROM_LIST);
            ASSERT_TRUE(WaitUntil([&] { return ListBoxItems(hDialog, IDC_FILE_LIST).size() == want.size() - 1; }));
            saved.erase(first);
        }
        const std::string csvPath = folder.File(std::string(kScriptNames[2].text) + ".csv");
        SaveListAs(vorlund, hDialog, csvPath);
        std::string csv = ReadText(csvPath);
        ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF") << "UTF-8 with a byte-order mark";
        auto rows = ParseCsv(csv.substr(3));
        ASSERT_EQ(rows.size(), saved.size() + 1);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"Path", "File Type", "Error Code", "Reason", "Size (bytes)",
                                                     "Last Modified"}));
        std::map<std::string, int> read;
        for (size_t i = 1; i < rows.size(); ++i)
        {
            const std::vector<std::string>& row = rows[i];
            ASSERT_EQ(row.size(), 6u) << csv;
            SCOPED_TRACE(row[0]);
            read[row[0]] = std::stoi(row[2]);
            const std::map<std::string, std::string> types = {{"bmp", "BMP"}, {"jpg", "JPG"}, {"gif", "GIF"}};
            EXPECT_EQ(row[1], types.at(row[0].substr(row[0].rfind('.') + 1)));
            EXPECT_EQ(row[3], KelvashGetErrorText(std::stoi(row[2])));
            if (std::stoi(row[2]) == READ_ERR_OPEN)
            {
                EXPECT_EQ(row[4], "") << "a file that is not there has no size";
                EXPECT_EQ(row[5], "");
            }
            else
            {
                EXPECT_EQ(row[4], std::to_string(ReadFileBytes(row[0]).size()));
                EXPECT_TRUE(IsLocalTime(row[5])) << row[5];
            }
        }
        EXPECT_EQ(read, saved) << "the rows are the dialog's files with their codes";

        AnswerWith(hDialog, review ? IDCANCEL : IDOK);
        if (!review)
        {
            // The missing file could not be moved: named, and kept on the list.
            HWND hMessage = vorlund.WaitForOwned("Vorlund");
            ASSERT_NE(hMessage, nullptr);
            EXPECT_NE(MessageBoxText(hMessage).find(folder.File("missing.gif")), std::string::npos)
                << MessageBoxText(hMessage);
            AnswerWith(hMessage, IDOK);
        }
        ASSERT_TRUE(WaitUntil([&] { return ControlText(vorlund.m_hDlg, IDOK) == "Begin"; }));
        vorlund.Exit();
    }
}

TEST_F(ListReportTest, AGoodFileHeldOpenWithoutReadSharingIsNamedAsNotReadAndNeverMoved)
{
    CTempFolder folder;
    const std::string dump = DumpFolderWithoutPrompt(folder);
    Bytes good = BmpBuilder().Size(3, 2).Build();
    const std::string busy = folder.Write("busy.bmp", good);
    const std::string bad = folder.Write("bad.bmp", Truncate(good, 60));
    // As sync clients and editors hold files: reading denied, deleting allowed.
    HANDLE hBusy = CreateFileA(busy.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hBusy, INVALID_HANDLE_VALUE);

    CVorlundSession vorlund;
    ASSERT_TRUE(StartOn(vorlund, folder, {busy, bad}));
    PressButton(vorlund.m_hDlg, IDOK);
    HWND hMessage = vorlund.m_program.WaitForWindow("Vorlund", vorlund.m_hDlg, 120000);
    ASSERT_NE(hMessage, nullptr) << "no message about the file that was not read";
    std::string text = MessageBoxText(hMessage);
    EXPECT_NE(text.find("could not be read"), std::string::npos) << text;
    EXPECT_NE(text.find(busy + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(bad), std::string::npos) << text;
    AnswerWith(hMessage, IDOK);

    CloseTheReportOfOnly(vorlund, bad);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(vorlund.Entries(), std::vector<std::string>{busy});
    EXPECT_TRUE(FileExists(busy)) << "never moved";
    EXPECT_TRUE(FileExists(dump + "\\bad.bmp"));
    CloseHandle(hBusy);
    vorlund.Exit();
}

// A picture whose decoding needs more memory than the read budget (KELVASH_READ_BUDGET, which
// the library reads when the program loads it) is not checked: named after the scan with the
// library's reason, not among the invalid files, never moved, and kept on the scan list.
TEST_F(ListReportTest, AFileOverTheReadBudgetIsNamedAsNotCheckedAndNeverMoved)
{
    CTempFolder folder;
    const std::string dump = DumpFolderWithoutPrompt(folder);
    // A few KB of PNG that decode into a 108 MB block.
    const std::string big = folder.Write("big.png", WriteLargePng(6000, 6000));
    Bytes good = BmpBuilder().Size(3, 2).Build();
    const std::string small = folder.Write("small.bmp", good);
    const std::string bad = folder.Write("bad.bmp", Truncate(good, 60));

    ASSERT_TRUE(SetEnvironmentVariableA("KELVASH_READ_BUDGET", "16"));
    CVorlundSession vorlund;
    bool started = StartOn(vorlund, folder, {small, big, bad});
    SetEnvironmentVariableA("KELVASH_READ_BUDGET", nullptr);
    ASSERT_TRUE(started);
    PressButton(vorlund.m_hDlg, IDOK);
    HWND hMessage = vorlund.m_program.WaitForWindow("Vorlund", vorlund.m_hDlg, 120000);
    ASSERT_NE(hMessage, nullptr) << "no message about the file that was not checked";
    std::string text = MessageBoxText(hMessage);
    EXPECT_NE(text.find("1 file could not be checked within the memory or the time a check may take"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(big + "\n    " + KelvashGetErrorText(READ_ERR_OVER_BUDGET)), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be read"), std::string::npos) << text;
    AnswerWith(hMessage, IDOK);

    CloseTheReportOfOnly(vorlund, bad);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(vorlund.Entries(), (std::vector<std::string>{big, small})); // the scan list sorts
    EXPECT_TRUE(FileExists(big)) << "never moved";
    EXPECT_TRUE(FileExists(dump + "\\bad.bmp"));
    vorlund.Exit();
}

// The codes of a run as the program splits them: files not checked (refused by the system, or
// over their read's memory budget or deadline) are no invalid ones, so the reasons of the
// invalid list stay beside their own files.
TEST(ListReportCodes, FilesNotCheckedAreNoInvalidOnesAndKeepTheirOrder)
{
    const std::vector<std::string> paths = {"a.jpg", "b.bmp", "c.png", "d.heic", "e.tif", "f.gif", "g.jxl"};
    const std::vector<int> codes = {READ_OK,         READ_ERR_OVER_BUDGET, READ_ERR_PNG, READ_ERR_DECODER_FAILED,
                                    READ_ERR_ACCESS, READ_ERR_OVER_TIME,   READ_ERR_JXL};
    std::vector<int> invalidCodes;
    std::vector<CListEntry> notChecked;
    ASSERT_TRUE(SplitRunCodes(paths, codes, invalidCodes, notChecked));
    EXPECT_EQ(invalidCodes, (std::vector<int>{READ_ERR_PNG, READ_ERR_DECODER_FAILED, READ_ERR_JXL}));
    std::vector<std::pair<std::string, int>> shown;
    for (const CListEntry& entry : notChecked)
        shown.emplace_back(entry.strPath, entry.nCode);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, int>>{
                         {"b.bmp", READ_ERR_OVER_BUDGET}, {"e.tif", READ_ERR_ACCESS}, {"f.gif", READ_ERR_OVER_TIME}}));
    EXPECT_FALSE(SplitRunCodes(paths, {READ_OK}, invalidCodes, notChecked)) << "codes of another list";
}

// The message after the scan: the files the system refused, in the words it always had, then
// those that could not be checked within the read's limits with the library's reason.
TEST(ListReportCodes, TheMessageNamesTheRefusedFilesThenThoseOverTheLimits)
{
    CTempFolder folder;
    const std::string free = folder.Write("free.bmp", BmpBuilder().Size(3, 2).Build()); // opens by now
    const std::string big = folder.File("big.png");
    const std::string slow = folder.File("slow.heic");
    const std::string refusedText = "1 file could not be read, so it was not checked. It stays on the scan list; "
                                    "scan it again when it is free:\n\n" +
                                    free + "\n    " + KelvashGetErrorText(READ_ERR_ACCESS);
    EXPECT_EQ(NotReadMessage({{free, READ_ERR_ACCESS}}), refusedText);
    const std::string limitsText = "2 files could not be checked within the memory or the time a check may take. "
                                   "They stay on the scan list:\n\n" +
                                   big + "\n    " + KelvashGetErrorText(READ_ERR_OVER_BUDGET) + "\n" + slow + "\n    " +
                                   KelvashGetErrorText(READ_ERR_OVER_TIME);
    EXPECT_EQ(NotReadMessage({{big, READ_ERR_OVER_BUDGET}, {slow, READ_ERR_OVER_TIME}}), limitsText);
    EXPECT_EQ(NotReadMessage({{big, READ_ERR_OVER_BUDGET}, {free, READ_ERR_ACCESS}, {slow, READ_ERR_OVER_TIME}}),
              refusedText + "\n\n" + limitsText);
    EXPECT_EQ(NotReadMessage({}), "");

    std::vector<CListEntry> many;
    for (size_t i = 0; i <= kNotReadShown; ++i)
        many.push_back({folder.File("big" + std::to_string(i) + ".png"), READ_ERR_OVER_BUDGET});
    std::string text = NotReadMessage(many);
    EXPECT_NE(text.find(many[kNotReadShown - 1].strPath + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(many[kNotReadShown].strPath), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n... and 1 more"), std::string::npos) << text;
}
