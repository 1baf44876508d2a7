// SPDX-License-Identifier: GPL-3.0-or-later
// The scan list's context menu of Vorlund.exe end to end, operated from this process as a user
// would: the menu opens on a right click with entries selected, and each of its commands acts on
// one and on several selected entries: Show info with its File Information dialogs (a sparse
// file past 2^31 bytes, a file that no longer exists), View files with an associated program,
// without one and for a missing file, Remove from scanning list, and Move at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/resource.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/VorlundSession.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// How long a test waits to be sure that something does not happen.
constexpr DWORD kQuietMs = 1500;

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file of the size whose bytes take no room on disk (the size is all that is asked of it).
bool MakeSparseFile(const std::string& path, LONGLONG size)
{
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD bytes = 0;
    DeviceIoControl(hFile, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = size;
    bool ok = SetFilePointerEx(hFile, end, nullptr, FILE_BEGIN) && SetEndOfFile(hFile);
    CloseHandle(hFile);
    return ok;
}

// Sets a file's last-write time to a local calendar time.
bool SetModifiedLocal(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME local = {year, month, 0, day, hour, minute, second, 0};
    SYSTEMTIME utc = {};
    FILETIME time = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &time))
        return false;
    HANDLE hFile = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    bool ok = SetFileTime(hFile, nullptr, nullptr, &time) != 0;
    CloseHandle(hFile);
    return ok;
}

// The creation time of a file as the dialog should show it, by the C library's own formatting.
std::string CreatedText(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return "?";
    ULARGE_INTEGER ticks;
    ticks.LowPart = data.ftCreationTime.dwLowDateTime;
    ticks.HighPart = data.ftCreationTime.dwHighDateTime;
    __time64_t seconds = static_cast<__time64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
    const struct tm* pLocal = _localtime64(&seconds);
    if (pLocal == nullptr)
        return "?";
    char text[64] = {};
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", pLocal);
    return text;
}

// What one File Information dialog shows.
struct CInfoShown
{
    std::string path;
    std::string size;
    std::string modified;
    std::string created;
    std::string next;
    bool cancelVisible;
};

CInfoShown ReadInfo(HWND hInfo)
{
    return {ControlText(hInfo, IDC_INFO_PATH),
            ControlText(hInfo, IDC_INFO_SIZE),
            ControlText(hInfo, IDC_INFO_MODIFIED),
            ControlText(hInfo, IDC_INFO_CREATED),
            ControlText(hInfo, IDOK),
            IsWindowVisible(GetDlgItem(hInfo, IDCANCEL)) != 0};
}

class ContextMenuTest : public ::testing::Test
{
protected:
    void SetUp() override { VorlundSettings::Clear(); }
    void TearDown() override { VorlundSettings::Clear(); }

    // No window of the program owned by the main dialog shows up for a while.
    void ExpectNothingOwned() const
    {
        Sleep(kQuietMs);
        for (HWND hWnd : m_vorlund.m_program.Windows())
            EXPECT_NE(GetWindow(hWnd, GW_OWNER), m_vorlund.m_hDlg)
                << "unexpected window \"" << WindowText(hWnd) << "\"";
    }

    CTempFolder m_folder;
    CVorlundSession m_vorlund;
};
} // namespace

TEST_F(ContextMenuTest, MenuResourceHasTheFourCommands)
{
    HMODULE hVorlund = LoadLibraryExA(VorlundExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hVorlund, nullptr);
    HMENU hMenu = LoadMenuA(hVorlund, MAKEINTRESOURCEA(IDR_SCAN_LIST_MENU));
    ASSERT_NE(hMenu, nullptr);
    HMENU hPopup = GetSubMenu(hMenu, 0);
    ASSERT_NE(hPopup, nullptr);
    struct Item
    {
        UINT id;
        const char* text;
    } items[] = {{ID_SHOW_INFO, "&Show info..."},
                 {ID_VIEW_FILES, "&View files..."},
                 {ID_REMOVE_FROM_SCAN_LIST, "&Remove from scanning list"},
                 {0, nullptr},
                 {ID_MOVE_TO_INVALID_FOLDER, "&Move to invalid file folder"}};
    ASSERT_EQ(GetMenuItemCount(hPopup), 5);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        UINT state = GetMenuState(hPopup, static_cast<UINT>(i), MF_BYPOSITION);
        if (items[i].text == nullptr)
        {
            EXPECT_TRUE(state & MF_SEPARATOR);
            continue;
        }
        char text[64] = {};
        GetMenuStringA(hPopup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, items[i].text);
        EXPECT_EQ(GetMenuItemID(hPopup, i), items[i].id);
        EXPECT_EQ(state & (MF_GRAYED | MF_DISABLED), 0u) << "always enabled";
    }
    DestroyMenu(hMenu);
    FreeLibrary(hVorlund);
}

TEST_F(ContextMenuTest, OpensOnlyWithEntriesSelected)
{
    const std::string a = m_folder.Write("a.jpg", Bytes{1});
    const std::string b = m_folder.Write("b.jpg", Bytes{1});
    ASSERT_TRUE(m_vorlund.Start(m_folder, {a, b}));
    m_vorlund.RightClickScanList({});
    EXPECT_EQ(m_vorlund.WaitForPopupMenu(kQuietMs), nullptr) << "a menu without a selected entry";

    m_vorlund.RightClickScanList({1});
    HWND hMenu = m_vorlund.WaitForPopupMenu();
    ASSERT_NE(hMenu, nullptr) << "no menu with an entry selected";
    PostMessageW(hMenu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(CVorlundSession::WaitClosed(hMenu)) << "Escape did not close the menu";

    // The keyboard's menu key asks without a position: the menu opens at the focused entry.
    HWND hList = GetDlgItem(m_vorlund.m_hDlg, IDC_FILE_LIST);
    PostMessageW(hList, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hList), MAKELPARAM(-1, -1));
    hMenu = m_vorlund.WaitForPopupMenu();
    ASSERT_NE(hMenu, nullptr) << "no menu from the keyboard";
    RECT list = {};
    RECT menu = {};
    GetWindowRect(hList, &list);
    GetWindowRect(hMenu, &menu);
    EXPECT_TRUE(menu.left >= list.left && menu.left < list.right && menu.top >= list.top && menu.top < list.bottom)
        << "the menu opened at " << menu.left << "," << menu.top << ", outside the list";
    PostMessageW(hMenu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(CVorlundSession::WaitClosed(hMenu));
    EXPECT_EQ(m_vorlund.Entries(), (std::vector<std::string>{a, b}));
    m_vorlund.Exit();
}

TEST_F(ContextMenuTest, ShowInfoStepsThroughTheSelectedFiles)
{
    const std::string small = m_folder.Write("a-small.jpg", Bytes{1, 2, 3, 4, 5});
    ASSERT_TRUE(SetModifiedLocal(small, 1980, 1, 2, 2, 3, 55));
    const std::string big = m_folder.File("d-big.bmp");
    const LONGLONG bigSize = (3LL << 30) + 5; // past 2^31 and 2^32 bytes: no sign, no wrap
    ASSERT_TRUE(MakeSparseFile(big, bigSize));
    const std::string third = m_folder.Write("c-third.png", Bytes(1000, 7));
    const std::string gone = m_folder.File("b-gone.gif");
    ASSERT_TRUE(m_vorlund.Start(m_folder, {small, big, third, gone}));
    ASSERT_EQ(m_vorlund.Entries(), (std::vector<std::string>{small, gone, third, big}));

    // Three files one after another; the last one reads "Done" and has no "Cancel".
    m_vorlund.UseContextMenu({0, 2, 3}, 's');
    struct Expected
    {
        std::string path;
        std::string size;
    } expected[] = {{small, " 5 Bytes"}, {third, " 1000 Bytes"}, {big, " 3221225477 Bytes"}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].path);
        HWND hInfo = m_vorlund.WaitForOwned("File Information");
        ASSERT_NE(hInfo, nullptr);
        ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
        CInfoShown shown = ReadInfo(hInfo);
        EXPECT_EQ(shown.path, " " + expected[i].path);
        EXPECT_EQ(shown.size, expected[i].size);
        if (i == 0)
        {
            EXPECT_EQ(shown.modified, "Wed Jan 02 02:03:55 1980\n");
        }
        EXPECT_EQ(shown.created, CreatedText(expected[i].path));
        EXPECT_EQ(shown.next, i == 2 ? "Done" : "Next");
        EXPECT_EQ(shown.cancelVisible, i != 2);
        PressButton(hInfo, IDOK);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hInfo));
    }
    ExpectNothingOwned();

    // Cancel on the first ends the stepping at once.
    m_vorlund.UseContextMenu({0, 2, 3}, 's');
    HWND hInfo = m_vorlund.WaitForOwned("File Information");
    ASSERT_NE(hInfo, nullptr);
    EXPECT_EQ(ControlText(hInfo, IDC_INFO_PATH), " " + small);
    PressButton(hInfo, IDCANCEL);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hInfo));
    ExpectNothingOwned();

    // One entry alone: its dialog is the last.
    m_vorlund.UseContextMenu({2}, 's');
    hInfo = m_vorlund.WaitForOwned("File Information");
    ASSERT_NE(hInfo, nullptr);
    ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    EXPECT_EQ(ControlText(hInfo, IDC_INFO_PATH), " " + third);
    EXPECT_EQ(ControlText(hInfo, IDOK), "Done");
    AnswerWith(hInfo, IDCANCEL); // Escape
    ASSERT_TRUE(CVorlundSession::WaitClosed(hInfo));

    // A listed file that no longer exists: its message, and nothing for the entries after it.
    m_vorlund.UseContextMenu({0, 1, 2}, 's');
    hInfo = m_vorlund.WaitForOwned("File Information");
    ASSERT_NE(hInfo, nullptr);
    PressButton(hInfo, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hInfo));
    HWND hBox = m_vorlund.WaitForOwned("Vorlund");
    ASSERT_NE(hBox, nullptr) << "no message for the missing file";
    EXPECT_EQ(MessageBoxText(hBox), "Couldn't get info for : " + gone);
    AnswerWith(hBox, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hBox));
    ExpectNothingOwned();
    EXPECT_EQ(m_vorlund.Entries().size(), 4u) << "Show info takes nothing off the list";
    m_vorlund.Exit();
}

// A file type and a URL protocol of the test's own, both associated with view_recorder, which
// logs what it is asked to open; removed again at the end.
class CRecordedFileType
{
public:
    explicit CRecordedFileType(const std::string& logPath)
    {
        std::string command = "\"" + ProgramFolder() + "\\view_recorder.exe\" \"" + logPath + "\" \"%1\"";
        Set(".vlview", nullptr, kProgId);
        Set(std::string(kProgId) + "\\shell\\open\\command", nullptr, command);
        Set(kProtocol, "URL Protocol", "");
        Set(std::string(kProtocol) + "\\shell\\open\\command", nullptr, command);
    }
    ~CRecordedFileType()
    {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ".vlview");
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kProgId);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kProtocol);
    }

    static constexpr const char* kProtocol = "vorlundtest";

private:
    static constexpr const char* kProgId = "VorlundTest.RecordedFile";

    static void Set(const std::string& key, const char* pszName, const std::string& value)
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
        RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(hKey);
    }
};

TEST_F(ContextMenuTest, ViewFilesOpensEachWithItsProgramAndStopsAtTheFirstFailure)
{
    const std::string log = m_folder.File("viewed.log");
    CRecordedFileType recorded(log);
    const std::string noProgram = m_folder.Write("a-unknown.vlnone", Bytes{1});
    const std::string one = m_folder.Write("b-one.vlview", Bytes{1});
    const std::string two = m_folder.Write("c-two.vlview", Bytes{1});
    const std::string gone = m_folder.File("d-gone.vlview");
    // A list-file line is any text: one naming another protocol, not a file.
    const std::string url = std::string(CRecordedFileType::kProtocol) + ":not-a-file";
    ASSERT_TRUE(m_vorlund.Start(m_folder, {noProgram, one, two, gone, url}));
    ASSERT_EQ(m_vorlund.Entries(), (std::vector<std::string>{noProgram, one, two, gone, url}));

    // One entry, then two: each opened by its program, in list order.
    m_vorlund.UseContextMenu({1}, 'v');
    EXPECT_TRUE(WaitUntil([&] { return Lines(ReadText(log)).size() == 1; })) << ReadText(log);
    m_vorlund.UseContextMenu({1, 2}, 'v');
    EXPECT_TRUE(WaitUntil([&] { return Lines(ReadText(log)).size() == 3; })) << ReadText(log);
    ExpectNothingOwned();
    EXPECT_EQ(Lines(ReadText(log)), (std::vector<std::string>{one, one, two}));

    struct Case
    {
        const char* name;
        std::vector<int> selected;
        std::string message;
    } cases[] = {
        {"no program for the type: the entries after it are not opened",
         {0, 1},
         "There is no application associated with this file type.\nFile : " + noProgram},
        {"a file that no longer exists", {3}, "Could not find the file (or one of its components).\nFile : " + gone},
        {"a protocol's name is not handed to its program",
         {4},
         "Could not find the file (or one of its components).\nFile : " + url},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_vorlund.UseContextMenu(c.selected, 'v');
        HWND hBox = m_vorlund.WaitForOwned("Vorlund");
        ASSERT_NE(hBox, nullptr) << "no message";
        EXPECT_EQ(MessageBoxText(hBox), c.message);
        AnswerWith(hBox, IDOK);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hBox));
        ExpectNothingOwned();
        EXPECT_EQ(Lines(ReadText(log)).size(), 3u) << ReadText(log);
    }
    EXPECT_EQ(m_vorlund.Entries().size(), 5u) << "View files takes nothing off the list";
    m_vorlund.Exit();
}

TEST_F(ContextMenuTest, RemoveFromScanningListLeavesTheFiles)
{
    const std::string a = m_folder.Write("a.jpg", Bytes{1});
    const std::string b = m_folder.Write("b.jpg", Bytes{2});
    const std::string c = m_folder.Write("c.jpg", Bytes{3});
    ASSERT_TRUE(m_vorlund.Start(m_folder, {a, b, c}));
    m_vorlund.UseContextMenu({1}, 'r');
    EXPECT_TRUE(WaitUntil([&] { return m_vorlund.Counter() == "2 Files Selected"; })) << m_vorlund.Counter();
    EXPECT_EQ(m_vorlund.Entries(), (std::vector<std::string>{a, c}));
    m_vorlund.UseContextMenu({0, 1}, 'r');
    EXPECT_TRUE(WaitUntil([&] { return m_vorlund.Counter() == "0 Files Selected"; })) << m_vorlund.Counter();
    EXPECT_TRUE(m_vorlund.Entries().empty());
    for (const std::string& path : {a, b, c})
        EXPECT_TRUE(Exists(path)) << path;
    m_vorlund.Exit();
}

TEST_F(ContextMenuTest, MoveSendsTheSelectedFilesAwayAtOnce)
{
    const std::string dump = m_folder.File("dump");
    ASSERT_TRUE(MakeFolder(dump));
    const std::string a = m_folder.Write("a.jpg", Bytes{1});
    const std::string b = m_folder.Write("b.jpg", Bytes{2});
    const std::string c = m_folder.Write("c.jpg", Bytes{3});
    const std::string d = m_folder.Write("d.jpg", Bytes{4});
    const std::string gone = m_folder.File("b-gone.jpg");
    // The review of the scan run is asked for; Move shows none.
    VorlundSettings::SetDword("Prompt Before Move", 1);
    VorlundSettings::SetDword("Dump To RecycleBin", 0);
    VorlundSettings::SetString("Dump To Folder", dump);
    ASSERT_TRUE(m_vorlund.Start(m_folder, {a, b, gone, c, d}));
    ASSERT_EQ(m_vorlund.Entries(), (std::vector<std::string>{a, b, gone, c, d}));

    // One file, then two and a missing one: the files move and leave the list; the missing one
    // could not be moved, is named with the system's reason, and stays.
    m_vorlund.UseContextMenu({1}, 'm');
    EXPECT_TRUE(WaitUntil([&] { return m_vorlund.Counter() == "4 Files Selected"; })) << m_vorlund.Counter();
    m_vorlund.UseContextMenu({1, 2, 3}, 'm');
    HWND hMessage = m_vorlund.WaitForOwned("Vorlund");
    ASSERT_NE(hMessage, nullptr) << "no message about the file that could not be moved";
    std::string text = MessageBoxText(hMessage);
    EXPECT_NE(text.find("1 file could not be moved"), std::string::npos) << text;
    EXPECT_NE(text.find(gone + "\n    "), std::string::npos) << text;
    AnswerWith(hMessage, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return m_vorlund.Counter() == "2 Files Selected"; })) << m_vorlund.Counter();
    ExpectNothingOwned();
    EXPECT_EQ(m_vorlund.Entries(), (std::vector<std::string>{a, gone}));
    EXPECT_TRUE(Exists(a));
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Exists(m_folder.File(name)));
        EXPECT_TRUE(Exists(dump + "\\" + std::string(name)));
    }
    EXPECT_FALSE(Exists(dump + "\\b-gone.jpg"));
    m_vorlund.Exit();
}

TEST_F(ContextMenuTest, MoveWithTheRecycleBinSettingUsesTheRecycleBin)
{
    CTempFolder home;
    std::string unixHome = UnixPathOf(home.Path());
    if (unixHome.empty())
        GTEST_SKIP() << "the trash is checked only under Wine, where it is a folder of XDG_DATA_HOME";
    // Vorlund.exe inherits the variable, and Wine's shell puts deleted files into its Trash.
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", unixHome.c_str()));
    const std::string a = m_folder.Write("a.jpg", Bytes{1, 2, 3});
    const std::string b = m_folder.Write("b.jpg", Bytes{4});
    ASSERT_TRUE(m_vorlund.Start(m_folder, {a, b}));
    m_vorlund.UseContextMenu({0}, 'm');
    EXPECT_TRUE(WaitUntil([&] { return m_vorlund.Counter() == "1 Files Selected"; })) << m_vorlund.Counter();
    EXPECT_EQ(m_vorlund.Entries(), (std::vector<std::string>{b}));
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(ReadFileBytes(home.Path() + "\\Trash\\files\\a.jpg"), (Bytes{1, 2, 3}));
    m_vorlund.Exit();
    SetEnvironmentVariableA("XDG_DATA_HOME", nullptr);
}
