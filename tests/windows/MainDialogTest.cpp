// SPDX-License-Identifier: GPL-3.0-or-later
// Vorlund.exe end to end, operated from this process as a user would: the list file handed over
// on the command line, the settings and the program's location in the registry, the scan list's
// buttons and counter, Add Files with its filters and Add Folders.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/resource.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/VorlundSession.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// Takes its argument by value, so the caller's list keeps its order. Both sides of a comparison go
// through it, which leaves the order of the program's own list out of the check.
std::vector<std::string> Sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// GetTempPathA ends its answer with a backslash, and the tests compare the stored folder with that
// text as it is. If the call fails, the zeroed buffer gives an empty string.
std::string TempFolder()
{
    char path[MAX_PATH] = {};
    GetTempPathA(sizeof path, path);
    return path;
}

// Copies the characters alone, with no terminator and no change of line ends, so a list file holds
// exactly the "\r\n" or "\n" that a case spells out.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The image files of a small tree, and what a folder search with every type on finds there.
struct CPhotoTree
{
    // Only the paths are formed from `root`; the files themselves go through `folder`, so they are
    // removed with it as long as the tree lies there.
    explicit CPhotoTree(const CTempFolder& folder) : root(folder.File("photos"))
    {
        // Each file holds a single byte and is no real picture, so it can only be gathered by its
        // name. Mixed case (B.JPG, l.HEIC, r.NEF) checks that extensions match in either case. No
        // expected list names q.jp2 or notes.txt: gathering either one fails a test.
        for (const char* name : {"a.jpg", "B.JPG", "c.png",  "d.jpeg",    "e.tiff",     "f.gif",           "g.bmp",
                                 "h.pcx", "i.tif", "l.HEIC", "m.webp",    "n.avif",     "o.jxl",           "p.hif",
                                 "q.jp2", "r.NEF", "s.dng",  "notes.txt", "sub\\j.jpg", "sub\\deep\\k.png"})
            folder.Write(std::string("photos\\") + name, Bytes{1});
    }
    // Joins the names to `root` as it is at the time of the call. After a test has moved the tree
    // and changed `root`, the same names give the paths of the new place.
    std::vector<std::string> Paths(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> paths;
        for (const char* name : names)
            paths.push_back(root + "\\" + name);
        return paths;
    }

    // Without a trailing backslash, since Paths adds one. It can be changed because the Add
    // Folders test moves the tree.
    std::string root;
};

// The settings outlive both the program and a test, so they are cleared on both sides: before,
// against what a run that broke off left behind, and after, so that the next test starts from the
// defaults.
class MainDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { VorlundSettings::Clear(); }
    void TearDown() override { VorlundSettings::Clear(); }

    // GoogleTest builds a new fixture for each test, so no two tests share this folder. It is
    // destroyed after the test body's own objects, which may therefore still use it while they
    // clean up.
    CTempFolder m_folder;
};
} // namespace

// Runs the program once for each command line and list file content, and compares the entries, the
// counter and the resting state of the controls.
TEST_F(MainDialogTest, ListFileFillsTheScanList)
{
    CPhotoTree tree(m_folder);
    // The folder "gone" is never made. The first case still expects this path as an entry, so a
    // listed name need not exist to get onto the scan list.
    const std::string missing = m_folder.File("gone\\missing.jpg");
    // Its path begins with the whole path of x.jpg, which the prefix case needs: with x.jpg.png
    // listed first, x.jpg is not added after it. In the first case it is the last line, without a
    // line end, and is not expected as an entry.
    const std::string jpgPng = m_folder.Write("x.jpg.png", Bytes{1});
    const std::string jpg = m_folder.Write("x.jpg", Bytes{1});
    const std::string listFile = m_folder.File("Vorlund.tmp");
    const auto everything =
        tree.Paths({"a.jpg", "B.JPG", "c.png", "d.jpeg", "e.tiff", "f.gif", "g.bmp", "h.pcx", "i.tif", "l.HEIC",
                    "m.webp", "n.avif", "o.jxl", "p.hif", "r.NEF", "s.dng", "sub\\j.jpg", "sub\\deep\\k.png"});

    struct Case
    {
        const char* name;
        // Written to `listFile` in every case, also where the arguments do not name that file; the
        // cases that expect no entries show that it was not picked up.
        std::string content;
        std::vector<std::string> args;
        // Whether the command line counts as handing over a list: /x or /X followed by a path. It
        // is true for none.tmp as well, though that file does not exist. It also decides between
        // "Begin" and "Start" on the main button.
        bool read;
        std::vector<std::string> entries;
    } cases[] = {
        {"file lines, an empty line, a last line without its end",
         jpg + "\r\n\r\n" + missing + "\n" + jpgPng,
         {"/x", listFile},
         true,
         {jpg, missing}},
        {"upper-case /X", jpg + "\n", {"/X", listFile}, true, {jpg}},
        {"a folder line gathers the folder and its subfolders", tree.root + "\n", {"/x", listFile}, true, everything},
        {"a file beginning a listed entry is not added", jpgPng + "\n" + jpg + "\n", {"/x", listFile}, true, {jpgPng}},
        {"a list file that does not exist", "", {"/x", m_folder.File("none.tmp")}, true, {}},
        {"/x alone", jpg + "\n", {"/x"}, false, {}},
        {"-x", jpg + "\n", {"-x", listFile}, false, {}},
        {"/y", jpg + "\n", {"/y", listFile}, false, {}},
    };
    // Settings are cleared for each test, not for each case. From the second case on, the program
    // loads what the run before it wrote at its end, so the folder case relies on the defaults,
    // recursion included, coming back unchanged.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(listFile, Text(c.content));
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.StartWith(c.args, c.read));
        EXPECT_EQ(Sorted(vorlund.Entries()), Sorted(c.entries));
        // The wording has no singular: the case with one entry expects "1 Files Selected".
        EXPECT_EQ(vorlund.Counter(), std::to_string(c.entries.size()) + " Files Selected");
        EXPECT_EQ(ControlText(vorlund.m_hDlg, IDOK), c.read ? "Begin" : "Start");
        EXPECT_EQ(ControlText(vorlund.m_hDlg, IDC_STATUS), "");
        EXPECT_EQ(ControlText(vorlund.m_hDlg, IDC_PROGRESS), "0.0%");
        EXPECT_EQ(ControlText(vorlund.m_hDlg, IDC_CURRENT_FILE), "");
        for (int id : {IDOK, IDCANCEL, IDC_FILE_LIST, IDC_ADD_FILES, IDC_ADD_FOLDERS, IDC_REMOVE_ALL,
                       IDC_REMOVE_SELECTED, IDC_OPTIONS})
            EXPECT_TRUE(IsControlEnabled(vorlund.m_hDlg, id)) << "control " << id << " after the start-up";
        EXPECT_EQ(ReadFileBytes(listFile), Text(c.content)) << "the list file stays as it was";
        vorlund.Exit();
    }
}

// Starts with no settings at all and ends at once, so the values found afterwards are the
// program's defaults. The session has its own block because the registry is read only after the
// program has ended.
TEST_F(MainDialogTest, SettingsAndTheLocationAreWrittenAtExit)
{
    {
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.StartWith({}, false));
        vorlund.Exit();
    }
    struct DwordValue
    {
        const char* name;
        // 0x7FF has the lowest eleven bits set, one for each file type, so by default every type
        // is on and every type is known.
        DWORD value;
    } defaults[] = {{"Recurse Subdirectories", 1}, {"Dump To RecycleBin", 1},     {"Prompt Before Move", 0},
                    {"File Format Mask", 0x7FF},   {"Known File Formats", 0x7FF}, {"Strict Check", 0}};
    for (const DwordValue& d : defaults)
    {
        SCOPED_TRACE(d.name);
        // No default is 99, so a value that was never read cannot pass for a right one.
        DWORD value = 99;
        EXPECT_TRUE(VorlundSettings::GetDword(d.name, value));
        EXPECT_EQ(value, d.value);
    }
    std::string text;
    EXPECT_TRUE(VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Dump To Folder", text));
    EXPECT_EQ(text, TempFolder());
    // Both folders have the same default, so a text left over from the first query would pass the
    // comparison below; the result of GetString is what tells a missing value.
    EXPECT_TRUE(VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Last Input Folder", text));
    EXPECT_EQ(text, TempFolder());
    EXPECT_TRUE(VorlundSettings::GetString(VorlundSettings::kProgramInfoKey, "Vorlund Location", text));
    // Windows paths ignore case, and the program may spell its own path differently from the test.
    // _stricmp returns 0 for equal texts.
    EXPECT_EQ(_stricmp(text.c_str(), VorlundExe().c_str()), 0) << text;
}

// Stores settings, lets the program gather one folder under them, and checks both the entries and
// what it writes back at its end, which can differ from what was stored.
TEST_F(MainDialogTest, StoredSettingsRuleTheGatheringAndComeBackAtExit)
{
    CPhotoTree tree(m_folder);
    const std::string listFile = m_folder.Write("Vorlund.tmp", Text(tree.root + "\n"));
    struct Case
    {
        const char* name;
        // Only 1 counts as on. A stored 2 gathers no subfolder (sub\j.jpg is not expected although
        // JPG is on) and is written back as 0.
        DWORD recurse;
        // One bit for each type; the cases show 0x01 for JPG, 0x04 for PNG, 0x10 for TIF, 0x20 for
        // GIF and 0x80 for HEIC. Bits above 0x7FF drop out: 0xF804 & 0x7FF = 0x04, which leaves
        // PNG alone.
        DWORD mask;
        bool sixTypesVersion; // stored without "Known File Formats"
        std::vector<std::string> entries;
        DWORD savedRecurse;
        // Differs from `mask` where the program corrects it. For the six types' version the five
        // newer bits, 0x7C0, are added: 0x20 | 0x7C0 = 0x7E0.
        DWORD savedMask;
    } cases[] = {
        {"JPG and TIF, recursion stored as 2 reads as off", 2, 0x11, false,
         tree.Paths({"a.jpg", "B.JPG", "d.jpeg", "e.tiff", "i.tif"}), 0, 0x11},
        {"bits above the types' are ignored", 1, 0xF804, false, tree.Paths({"c.png", "sub\\deep\\k.png"}), 1, 0x04},
        {"no type at all", 1, 0, false, {}, 1, 0},
        {"GIF and HEIC", 0, 0xA0, false, tree.Paths({"f.gif", "l.HEIC", "p.hif"}), 0, 0xA0},
        {"GIF of the six types' version: the new types come on", 0, 0x20, true,
         tree.Paths({"f.gif", "l.HEIC", "m.webp", "n.avif", "o.jxl", "p.hif", "r.NEF", "s.dng"}), 0, 0x7E0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Needed for each case: the run before wrote "Known File Formats" at its end, and with
        // that value still there the last case would no longer look like settings of the six
        // types' version.
        VorlundSettings::Clear();
        VorlundSettings::SetDword("Recurse Subdirectories", c.recurse);
        if (c.sixTypesVersion)
            VorlundSettings::SetDword("File Format Mask", c.mask);
        else
            VorlundSettings::SetFileTypes(c.mask);
        // This and the prompt below are the opposite of their defaults, so getting them back shows
        // that they were loaded and not just written anew.
        VorlundSettings::SetDword("Dump To RecycleBin", 0);
        VorlundSettings::SetDword("Prompt Before Move", 1);
        VorlundSettings::SetString("Dump To Folder", std::string(200, 'd'));
        VorlundSettings::SetString("Last Input Folder", "C:\\somewhere");
        {
            CVorlundSession vorlund;
            ASSERT_TRUE(vorlund.StartWith({"/x", listFile}, true));
            EXPECT_EQ(Sorted(vorlund.Entries()), Sorted(c.entries));
            vorlund.Exit();
        }
        DWORD value = 99;
        EXPECT_TRUE(VorlundSettings::GetDword("Recurse Subdirectories", value));
        EXPECT_EQ(value, c.savedRecurse);
        EXPECT_TRUE(VorlundSettings::GetDword("File Format Mask", value));
        EXPECT_EQ(value, c.savedMask);
        // Written as all eleven types in each case, also in the one that began without the value;
        // from then on the mask speaks for the newer types too.
        EXPECT_TRUE(VorlundSettings::GetDword("Known File Formats", value));
        EXPECT_EQ(value, 0x7FFu);
        EXPECT_TRUE(VorlundSettings::GetDword("Dump To RecycleBin", value));
        EXPECT_EQ(value, 0u);
        EXPECT_TRUE(VorlundSettings::GetDword("Prompt Before Move", value));
        EXPECT_EQ(value, 1u);
        std::string text;
        VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Dump To Folder", text);
        EXPECT_EQ(text, TempFolder()) << "a folder text of 200 characters is not loaded";
        VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Last Input Folder", text);
        EXPECT_EQ(text, "C:\\somewhere");
    }
}

// Removes entries in three ways, by the button for the selection, a double-click and the button
// for all, and checks after each that the counter and the list agree.
TEST_F(MainDialogTest, RemoveButtonsAndDoubleClickKeepTheCounterTrue)
{
    std::vector<std::string> files;
    std::string lines;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
    {
        // Only the path is formed and no file is written; entries can be listed and removed
        // without one.
        files.push_back(m_folder.File(name));
        lines += files.back() + "\n";
    }
    const std::string listFile = m_folder.Write("Vorlund.tmp", Text(lines));
    CVorlundSession vorlund;
    ASSERT_TRUE(vorlund.StartWith({"/x", listFile}, true));
    EXPECT_EQ(vorlund.Counter(), "5 Files Selected");

    // Indices 1 and 3 are b.jpg and d.jpg. Removing 1 moves the later entries up, so going on with
    // a plain 3 would take e.jpg instead; the expected rest, a, c and e, catches that.
    SelectListBoxItems(vorlund.m_hDlg, IDC_FILE_LIST, {1, 3});
    PressButton(vorlund.m_hDlg, IDC_REMOVE_SELECTED);
    EXPECT_TRUE(WaitUntil([&] { return vorlund.Counter() == "3 Files Selected"; })) << vorlund.Counter();
    EXPECT_EQ(vorlund.Entries(), (std::vector<std::string>{files[0], files[2], files[4]}));

    // A double-click on an entry selects it and removes it.
    SelectListBoxItems(vorlund.m_hDlg, IDC_FILE_LIST, {0});
    HWND hList = GetDlgItem(vorlund.m_hDlg, IDC_FILE_LIST);
    // Only the notification is sent, without mouse input, so the entry had to be selected
    // beforehand as a real first click would do. PostMessageW returns before the program has
    // handled it, hence the wait on the counter.
    PostMessageW(vorlund.m_hDlg, WM_COMMAND, MAKEWPARAM(IDC_FILE_LIST, LBN_DBLCLK), reinterpret_cast<LPARAM>(hList));
    EXPECT_TRUE(WaitUntil([&] { return vorlund.Counter() == "2 Files Selected"; })) << vorlund.Counter();
    EXPECT_EQ(vorlund.Entries(), (std::vector<std::string>{files[2], files[4]}));

    PressButton(vorlund.m_hDlg, IDC_REMOVE_ALL);
    EXPECT_TRUE(WaitUntil([&] { return vorlund.Counter() == "0 Files Selected"; })) << vorlund.Counter();
    EXPECT_TRUE(vorlund.Entries().empty());
    vorlund.Exit();
}

TEST_F(MainDialogTest, AddFoldersStartsAtTheLastInputFolderAndGathersIt)
{
    CPhotoTree tree(m_folder);
    // The browser's tree lists the temporary folder, in which the other tests make and remove
    // folders all the time; the folder to browse to lies out of their way (and comes back for
    // the clean-up at the end).
    const std::string inTemp = tree.root;
    // The process id keeps test processes that run at the same time apart. MoveFileA cannot take a
    // folder to another volume, so the temporary folder has to be on C: as well.
    tree.root = "C:\\vorlund-browse-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(MoveFileA(inTemp.c_str(), tree.root.c_str()));
    // Its destructor also runs when an ASSERT leaves the test early. It is declared outside the
    // session's block, so the program has ended before the folder is moved back, and m_folder is
    // still there to receive it.
    struct CMoveBack
    {
        std::string from, to;
        ~CMoveBack() { MoveFileA(from.c_str(), to.c_str()); }
    } moveBack{tree.root, inTemp};
    VorlundSettings::SetString("Last Input Folder", tree.root);
    // With recursion off, 16 of the tree's 20 files are expected: the two below "sub" are left
    // out, as are notes.txt and q.jp2.
    VorlundSettings::SetDword("Recurse Subdirectories", 0);
    {
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.StartWith({}, false));
        // The browser selects the last input folder once it is up.
        HWND hBrowser = vorlund.OpenFolderBrowser(vorlund.m_hDlg, IDC_ADD_FOLDERS);
        ASSERT_NE(hBrowser, nullptr) << "no folder browser with the last input folder selected";
        AnswerWith(hBrowser, IDOK);
        const auto expected = tree.Paths({"a.jpg", "B.JPG", "c.png", "d.jpeg", "e.tiff", "f.gif", "g.bmp", "h.pcx",
                                          "i.tif", "l.HEIC", "m.webp", "n.avif", "o.jxl", "p.hif", "r.NEF", "s.dng"});
        // The entries arrive after the browser has closed, so the test waits for their number
        // before it compares the names.
        EXPECT_TRUE(WaitUntil([&] { return vorlund.Entries().size() == expected.size(); }))
            << vorlund.Entries().size() << " entries";
        EXPECT_EQ(Sorted(vorlund.Entries()), Sorted(expected));
        EXPECT_EQ(vorlund.Counter(), "16 Files Selected");
        EXPECT_EQ(ControlText(vorlund.m_hDlg, IDC_STATUS), "");
        vorlund.Exit();
    }
    std::string text;
    VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Last Input Folder", text);
    EXPECT_EQ(_stricmp(text.c_str(), tree.root.c_str()), 0) << text;
}

TEST_F(MainDialogTest, AddFilesTakesTheSelectionOnceAndRemembersItsFolder)
{
    const std::string a = m_folder.Write("pick\\a.jpg", Bytes{1});
    const std::string b = m_folder.Write("pick\\b.png", Bytes{1});
    const std::string pick = m_folder.File("pick");
    VorlundSettings::SetString("Last Input Folder", pick);
    {
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.StartWith({}, false));
        // The second round picks the same two files again; the list must still hold each of them
        // once.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round == 0 ? "first selection" : "the same files again");
            PressButton(vorlund.m_hDlg, IDC_ADD_FILES);
            HWND hFileDialog = vorlund.m_program.WaitForWindow("Files to test", vorlund.m_hDlg);
            ASSERT_NE(hFileDialog, nullptr) << "no file dialog titled \"Files to test\"";
            EXPECT_TRUE(vorlund.m_program.WaitForIdle());
            EXPECT_EQ(ControlText(hFileDialog, IDOK), "Add to list");
            // The file-name field (a combo box of the Explorer-style dialog) takes the names.
            HWND hName = GetDlgItem(hFileDialog, cmb13);
            // Without the combo box, the name field is the plain edit control edt1.
            if (hName == nullptr)
                hName = GetDlgItem(hFileDialog, edt1);
            ASSERT_NE(hName, nullptr);
            // Several names go into the field in quotes, separated by spaces. They carry no
            // folder, so they are looked up in the one the dialog shows, which is the stored last
            // input folder.
            std::wstring names = L"\"a.jpg\" \"b.png\"";
            // The system copies the string of WM_SETTEXT into the other process, so a pointer of
            // this process may be sent.
            SendMessageW(hName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
            AnswerWith(hFileDialog, IDOK);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hFileDialog); })) << "the file dialog stays open";
            EXPECT_TRUE(WaitUntil([&] { return vorlund.Counter() == "2 Files Selected"; })) << vorlund.Counter();
            EXPECT_EQ(vorlund.Entries(), (std::vector<std::string>{a, b}));
        }
        vorlund.Exit();
    }
    std::string text;
    VorlundSettings::GetString(VorlundSettings::kDefaultsKey, "Last Input Folder", text);
    EXPECT_EQ(text, pick);
}

// Chooses filters in the open dialog one after the other and compares the number of files shown.
// The folder holds 17 files, 16 of them images, so "All files" shows one more than "All Image
// Files".
TEST_F(MainDialogTest, AddFilesListsTheFilesOfEachFilter)
{
    for (const char* name : {"a.bmp", "b.jpg", "c.png", "d.gif", "e.tif", "f.pcx", "g.jpeg", "h.TIFF", "i.heic",
                             "j.hif", "k.webp", "l.avif", "m.jxl", "n.Jfif", "o.cr2", "p.ARW", "notes.txt"})
        m_folder.Write(std::string("kinds\\") + name, Bytes{1});
    VorlundSettings::SetString("Last Input Folder", m_folder.File("kinds"));
    CVorlundSession vorlund;
    ASSERT_TRUE(vorlund.StartWith({}, false));
    PressButton(vorlund.m_hDlg, IDC_ADD_FILES);
    HWND hFileDialog = vorlund.m_program.WaitForWindow("Files to test", vorlund.m_hDlg);
    ASSERT_NE(hFileDialog, nullptr);
    EXPECT_TRUE(vorlund.m_program.WaitForIdle());
    HWND hFilters = GetDlgItem(hFileDialog, cmb1);
    ASSERT_NE(hFilters, nullptr);
    // The file list sits inside the dialog's shell view and is no direct child of the dialog, so
    // it is searched for by class and not by control id.
    HWND hFiles = FindChildOfClass(hFileDialog, "SysListView32");
    ASSERT_NE(hFiles, nullptr) << "no file list in the dialog";

    // Each filter's place in the list and how many of the folder's files it shows; BMP files are
    // image files too.
    struct Case
    {
        // Counted from 0, so 13 is the last of the 14 filters. Position 0, the filter made from
        // the enabled types, has its own test below.
        int index;
        // Compared character by character, including the space before "JPG Files".
        const char* description;
        LRESULT files;
    } cases[] = {{5, "BMP Files (*.BMP)", 1},
                 {1, "All Image Files (jpg, bmp, gif, pcx, png, tif, webp, heic, avif, jxl, raw)", 16},
                 {2, " JPG Files (*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF)", 3},
                 {4, "TIF Files (*.TIF;*.TIFF)", 2},
                 {8, "WEBP Files (*.WEBP)", 1},
                 {9, "HEIC Files (*.HEIC;*.HEIF;*.HIF)", 2},
                 {10, "AVIF Files (*.AVIF)", 1},
                 {11, "JXL Files (*.JXL)", 1},
                 {12,
                  "RAW Files "
                  "(*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW;*.3FR;*.IIQ;*."
                  "ERF;*.KDC;*.DCR;*.MRW;*.MOS;*.RWL)",
                  2},
                 {13, "All files (*.*)", 17}};
    EXPECT_EQ(SendMessageW(hFilters, CB_GETCOUNT, 0, 0), 14);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        // CB_GETLBTEXT is given no buffer size, so the buffer must hold the longest text; the RAW
        // filter has 143 characters plus the terminator.
        std::wstring text(256, L'\0');
        LRESULT length =
            SendMessageW(hFilters, CB_GETLBTEXT, static_cast<WPARAM>(c.index), reinterpret_cast<LPARAM>(&text[0]));
        // CB_ERR is negative; it gives an empty text, which fails the comparison, and not a huge
        // size.
        text.resize(length > 0 ? static_cast<size_t>(length) : 0);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.description);
        // A choice in the drop-down list, with the notifications the user's click sends.
        SendMessageW(hFilters, CB_SETCURSEL, static_cast<WPARAM>(c.index), 0);
        for (WORD notification : {CBN_SELCHANGE, CBN_SELENDOK})
            PostMessageW(hFileDialog, WM_COMMAND, MAKEWPARAM(cmb1, notification), reinterpret_cast<LPARAM>(hFilters));
        // The dialog refills its list some time after the posted messages. LVM_GETITEMCOUNT passes
        // no pointers, so it can be sent to another process.
        EXPECT_TRUE(WaitUntil([&] { return SendMessageW(hFiles, LVM_GETITEMCOUNT, 0, 0) == c.files; }))
            << SendMessageW(hFiles, LVM_GETITEMCOUNT, 0, 0) << " files listed";
    }
    AnswerWith(hFileDialog, IDCANCEL);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hFileDialog); })) << "the file dialog stays open";
    EXPECT_TRUE(vorlund.Entries().empty());
    vorlund.Exit();
}

// The two halves of the restart check of scripts/test-windows, which ends the wine server
// between them: the settings Vorlund.exe wrote must still be there afterwards. They run only
// when asked for (--gtest_also_run_disabled_tests).
TEST(SettingsRestartTest, DISABLED_WriteSettings)
{
    // These tests do not use the fixture, so they clear the settings themselves. Nothing is
    // cleared at the end here, because the other half has to find the values.
    VorlundSettings::Clear();
    // 0x21 is JPG and GIF. It differs from the default 0x7FF, so a program that lost the settings
    // would give itself away.
    VorlundSettings::SetFileTypes(0x21);
    CVorlundSession vorlund;
    ASSERT_TRUE(vorlund.StartWith({}, false));
    vorlund.Exit();
}

TEST(SettingsRestartTest, DISABLED_SettingsSurvivedTheRestart)
{
    DWORD mask = 0;
    EXPECT_TRUE(VorlundSettings::GetDword("File Format Mask", mask));
    EXPECT_EQ(mask, 0x21u);
    std::string location;
    EXPECT_TRUE(VorlundSettings::GetString(VorlundSettings::kProgramInfoKey, "Vorlund Location", location));
    EXPECT_EQ(_stricmp(location.c_str(), VorlundExe().c_str()), 0) << location;
    // Ends the pair: another check of stored settings needs DISABLED_WriteSettings to run again
    // first.
    VorlundSettings::Clear();
}

// Run after the other edition's DISABLED_WriteSettings, in the same 64-bit Wine prefix
// (scripts/test-windows does, both ways): this edition reads the settings that one stored, and
// records its own location in the same place.
TEST(SettingsRestartTest, DISABLED_TheOtherEditionsSettingsAreRead)
{
    std::string location;
    // The stored location tells which edition ran last. Without it, or with this edition's own
    // path in it, the mask read later would prove nothing about the other edition.
    ASSERT_TRUE(VorlundSettings::GetString(VorlundSettings::kProgramInfoKey, "Vorlund Location", location));
    EXPECT_NE(_stricmp(location.c_str(), VorlundExe().c_str()), 0) << "the other edition never ran";
    {
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.StartWith({}, false));
        vorlund.Exit();
    }
    DWORD mask = 0;
    EXPECT_TRUE(VorlundSettings::GetDword("File Format Mask", mask));
    // The program writes its settings back when it ends: the defaults, had it not found these.
    EXPECT_EQ(mask, 0x21u) << "the other edition's settings were not read";
    EXPECT_TRUE(VorlundSettings::GetString(VorlundSettings::kProgramInfoKey, "Vorlund Location", location));
    EXPECT_EQ(_stricmp(location.c_str(), VorlundExe().c_str()), 0) << location;
    VorlundSettings::Clear();
}

// Checks the first filter, built from the enabled types, and then enters more names than the
// selection can hold: a message appears and the list stays empty, with no part of the selection
// taken over.
TEST_F(MainDialogTest, AddFilesFiltersByTheEnabledTypesAndRefusesTooLargeASelection)
{
    // More names than the 52000-byte selection buffer holds (each name about 180 characters).
    std::string names;
    for (int i = 0; i < 320; ++i)
    {
        // Numbers from 1000 to 1319 keep all names different and equally long: 170 + 4 + 4 = 178
        // characters. Even with a single separator after each, 320 * 179 = 57280 characters exceed
        // the 52000 bytes.
        std::string name = std::string(170, 'n') + std::to_string(1000 + i) + ".jpg";
        m_folder.Write("many\\" + name, Bytes{1});
        names += "\"" + name + "\" ";
    }
    VorlundSettings::SetString("Last Input Folder", m_folder.File("many"));
    VorlundSettings::SetFileTypes(0x05); // JPG and PNG
    CVorlundSession vorlund;
    ASSERT_TRUE(vorlund.StartWith({}, false));
    PressButton(vorlund.m_hDlg, IDC_ADD_FILES);
    HWND hFileDialog = vorlund.m_program.WaitForWindow("Files to test", vorlund.m_hDlg);
    ASSERT_NE(hFileDialog, nullptr);
    EXPECT_TRUE(vorlund.m_program.WaitForIdle());

    HWND hFilters = GetDlgItem(hFileDialog, cmb1);
    ASSERT_NE(hFilters, nullptr);
    std::wstring first(256, L'\0');
    LRESULT length = SendMessageW(hFilters, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(&first[0]));
    first.resize(length > 0 ? static_cast<size_t>(length) : 0);
    // The mask 0x05 turns into the five JPG patterns followed by the one for PNG; the text names
    // patterns, not types.
    EXPECT_EQ(first, L"Filtered files (*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF;*.PNG)");
    EXPECT_EQ(SendMessageW(hFilters, CB_GETCURSEL, 0, 0), 0) << "the mask is the filter in force";

    HWND hName = GetDlgItem(hFileDialog, cmb13);
    if (hName == nullptr)
        hName = GetDlgItem(hFileDialog, edt1);
    ASSERT_NE(hName, nullptr);
    std::wstring wide(names.begin(), names.end());
    SendMessageW(hName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    AnswerWith(hFileDialog, IDOK);
    HWND hBox = vorlund.m_program.WaitForWindow("Vorlund", vorlund.m_hDlg);
    ASSERT_NE(hBox, nullptr) << "no message about the selection";
    EXPECT_EQ(MessageBoxText(hBox), "You have selected too many files at once");
    AnswerWith(hBox, IDOK);
    // The list is read only once the message is gone.
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hBox); }));
    EXPECT_TRUE(vorlund.Entries().empty()) << "nothing is added";
    vorlund.Exit();
}
