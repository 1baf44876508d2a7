// SPDX-License-Identifier: GPL-3.0-or-later
// Vorlund.exe's scan run end to end, operated from this process as a user would: Start and Stop,
// the progress, the end-of-run messages, the report and the review of invalid files, and where
// the moved files land (the destination folder, or the Recycle Bin, which under Wine is the
// desktop trash of XDG_DATA_HOME).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/resource.h"
#include "kit/BmpBuilder.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// The closing zero of the string is not copied, so a file written from this holds just the
// characters.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

const Bytes& GoodBmp()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for callers.
    static const Bytes bytes = BmpBuilder().Bits(24).Size(8, 4).Build();
    return bytes;
}

// A BMP cut short in its pixels: invalid.
Bytes BadBmp()
{
    // Eight pixels of 24 bits make a row of 24 bytes, and four rows make 96, so a cut of 10 bytes
    // at the end falls inside the last stored row and leaves the headers whole.
    return Truncate(GoodBmp(), GoodBmp().size() - 10);
}

// True for a folder as well as for a file, since both have attributes.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// One run of Vorlund.exe with a list file of the given paths (file lines).
class CVorlundRun
{
public:
    // Returns true only once button 1 reads "Begin", that is, when the intake of the list file is
    // over; before that the entries may be incomplete. It also sets m_hDlg, which the other
    // methods use, so it must succeed before they are called.
    bool Start(const CTempFolder& folder, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        std::string listFile = folder.Write("Vorlund.tmp", Text(text));
        if (!m_program.Start(VorlundExe(), {"/x", listFile}))
            return false;
        m_hDlg = m_program.WaitForMainWindow("Vorlund");
        return m_hDlg != nullptr && WaitUntil([&] { return ControlText(m_hDlg, IDOK) == "Begin"; }, 60000);
    }

    // The message box or dialog the run shows at its end (owned by the main dialog).
    HWND WaitForOwned(const std::string& caption, DWORD timeoutMs = 60000) const
    {
        // The owner tells the windows apart: message boxes carry the caption "Vorlund" just as the
        // main dialog does, and only the box is owned by m_hDlg.
        return m_program.WaitForWindow(caption, m_hDlg, timeoutMs);
    }

    // After any run: the texts reset and every control back.
    void ExpectIdle() const
    {
        // Waits for both signs of the idle state, the button's text and a usable Exit button. The
        // checks after it read the window once, without waiting, so they depend on this having
        // come true.
        EXPECT_TRUE(WaitUntil([&] {
            return ControlText(m_hDlg, IDOK) == "Begin" && IsControlEnabled(m_hDlg, IDCANCEL);
        })) << "button 1 reads "
            << ControlText(m_hDlg, IDOK);
        EXPECT_EQ(ControlText(m_hDlg, IDC_PROGRESS), "0.0%");
        EXPECT_EQ(ControlText(m_hDlg, IDC_CURRENT_FILE), "");
        EXPECT_EQ(ControlText(m_hDlg, IDC_STATUS), "");
        for (int id : {IDOK, IDCANCEL, IDC_FILE_LIST, IDC_ADD_FILES, IDC_ADD_FOLDERS, IDC_REMOVE_ALL,
                       IDC_REMOVE_SELECTED, IDC_OPTIONS})
            EXPECT_TRUE(IsControlEnabled(m_hDlg, id)) << "control " << id << " after the run";
        for (HWND hWnd : m_program.Windows())
            EXPECT_EQ(hWnd, m_hDlg) << "a window is still open after the run: " << WindowText(hWnd);
    }

    std::vector<std::string> Entries() const { return ListBoxItems(m_hDlg, IDC_FILE_LIST); }

    // Exit can be pressed only while the program is idle, so tests call ExpectIdle first. The
    // object is of no use for further steps afterwards.
    void Exit()
    {
        PressButton(m_hDlg, IDCANCEL);
        EXPECT_TRUE(m_program.WaitForExit()) << "Exit did not end the program";
    }

    // Null until Start has found the main window.
    HWND m_hDlg = nullptr;
    CGuiProgram m_program;
};

class ScanRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing comes first, so that a test starts from the defaults whatever was stored
        // before; the prompt is then switched off, which gives the plain report at the end of a
        // run. Tests that need the review set it back to 1.
        VorlundSettings::Clear();
        VorlundSettings::SetDword("Prompt Before Move", 0);
    }
    // Clears again, so that settings made by a test do not reach programs started after it.
    void TearDown() override { VorlundSettings::Clear(); }

    // Both values are needed: with cleared settings the destination is the Recycle Bin. It must be
    // called before the program starts, as the tests here do.
    void UseDumpFolder(const std::string& dump)
    {
        VorlundSettings::SetDword("Dump To RecycleBin", 0);
        VorlundSettings::SetString("Dump To Folder", dump);
    }

    CTempFolder m_folder;
};
} // namespace

TEST_F(ScanRunTest, ReportThenMoveIntoTheDumpFolderWithNumberedNames)
{
    const std::string good = m_folder.Write("in\\good.bmp", GoodBmp());
    const std::string bad = m_folder.Write("in\\bad.bmp", BadBmp());
    const std::string badToo = m_folder.Write("in\\sub\\bad.bmp", BadBmp());
    const std::string dump = m_folder.File("dump");
    MakeFolder(dump);
    // The name bad.bmp is taken before the run, so neither of the two moved files can have it, and
    // both need a number.
    const std::string taken = m_folder.Write("dump\\bad.bmp", Text("already here"));
    UseDumpFolder(dump);

    CVorlundRun run;
    ASSERT_TRUE(run.Start(m_folder, {good, bad, badToo}));
    PressButton(run.m_hDlg, IDOK);
    HWND hReport = run.WaitForOwned("Invalid image file list");
    ASSERT_NE(hReport, nullptr) << "no report";
    // The report window can be found before it is filled, so its list is read only after the
    // program idles.
    EXPECT_TRUE(run.m_program.WaitForIdle());
    EXPECT_EQ(Sorted(ListBoxItems(hReport, IDC_FILE_LIST)), Sorted({bad, badToo}));
    EXPECT_EQ(ControlText(hReport, IDC_DESTINATION), dump);
    EXPECT_NE(FindChildOfClass(hReport, "Static"), nullptr);
    EXPECT_TRUE(Exists(bad) && Exists(badToo)) << "nothing moves while the report shows";
    EXPECT_EQ(ControlText(run.m_hDlg, IDC_PROGRESS), "100.0%");
    EXPECT_EQ(ControlText(run.m_hDlg, IDC_CURRENT_FILE), "Finished");

    AnswerWith(hReport, IDOK);
    run.ExpectIdle();
    EXPECT_EQ(run.Entries(), std::vector<std::string>{good});
    EXPECT_EQ(ControlText(run.m_hDlg, IDC_FILE_COUNT), "1 Files Selected");
    EXPECT_TRUE(Exists(good));
    EXPECT_FALSE(Exists(bad));
    EXPECT_FALSE(Exists(badToo));
    EXPECT_EQ(ReadText(taken), "already here") << "a file in the dump folder is never overwritten";
    // In list order (the sub folder's path sorts after the file's): bad1, then bad2.
    EXPECT_EQ(ReadFileBytes(dump + "\\bad1.bmp"), BadBmp());
    EXPECT_EQ(ReadFileBytes(dump + "\\bad2.bmp"), BadBmp());
    run.Exit();
}

TEST_F(ScanRunTest, RecycleBinDestinationLandsInTheTrash)
{
    // A home folder of the test's own, so that the trash holds nothing but what this run puts
    // there.
    CTempFolder home;
    std::string unixHome = UnixPathOf(home.Path());
    // An empty Unix path is taken as the sign that the test does not run under Wine; the skip
    // comes before any setting or file is touched.
    if (unixHome.empty())
        GTEST_SKIP() << "the trash is checked only under Wine, where it is a folder of XDG_DATA_HOME";
    // Vorlund.exe inherits the variable, and Wine's shell puts deleted files into its Trash.
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", unixHome.c_str()));
    const std::string bad = m_folder.Write("broken.bmp", BadBmp());
    const std::string good = m_folder.Write("fine.bmp", GoodBmp());

    CVorlundRun run;
    ASSERT_TRUE(run.Start(m_folder, {bad, good}));
    PressButton(run.m_hDlg, IDOK);
    HWND hReport = run.WaitForOwned("Invalid image file list");
    ASSERT_NE(hReport, nullptr);
    EXPECT_TRUE(run.m_program.WaitForIdle());
    EXPECT_EQ(ControlText(hReport, IDC_DESTINATION), "the Recycling Bin");
    AnswerWith(hReport, IDOK);
    run.ExpectIdle();
    EXPECT_FALSE(Exists(bad));
    EXPECT_EQ(ReadFileBytes(home.Path() + "\\Trash\\files\\broken.bmp"), BadBmp());
    EXPECT_EQ(run.Entries(), std::vector<std::string>{good});
    run.Exit();
    // A null value removes the variable from this process, so that programs started later do not
    // inherit a trash folder that is gone with this test.
    SetEnvironmentVariableA("XDG_DATA_HOME", nullptr);
}

TEST_F(ScanRunTest, ReviewLetsTheUserKeepFilesOrCancel)
{
    const std::string dump = m_folder.File("dump");
    MakeFolder(dump);
    UseDumpFolder(dump);
    // Replaces the 0 from SetUp. The review has the same caption as the report, so the "Move All"
    // button below is what shows that the right dialog came up.
    VorlundSettings::SetDword("Prompt Before Move", 1);

    struct Case
    {
        const char* name;
        std::vector<int> takenOff; // indices of the review list taken off before the answer
        int answer;
        // The number of files expected to move, written out by hand as a check on the set that the
        // loop works out from takenOff and answer.
        size_t moved;
    } cases[] = {
        {"two of five taken off, Move All", {0, 3}, IDOK, 3},
        {"Cancel", {}, IDCANCEL, 0},
        {"every file taken off, Move All", {0, 1, 2, 3, 4}, IDOK, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets new files in a folder of its own, since an earlier case may have moved
        // its files away.
        CTempFolder in;
        std::vector<std::string> bad;
        for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
            bad.push_back(in.Write(name, BadBmp()));
        const std::string good = in.Write("z.bmp", GoodBmp());
        std::vector<std::string> all = bad;
        all.push_back(good);

        CVorlundRun run;
        ASSERT_TRUE(run.Start(in, all));
        PressButton(run.m_hDlg, IDOK);
        HWND hReview = run.WaitForOwned("Invalid image file list");
        ASSERT_NE(hReview, nullptr);
        EXPECT_TRUE(run.m_program.WaitForIdle());
        EXPECT_EQ(ListBoxItems(hReview, IDC_FILE_LIST), bad);
        EXPECT_EQ(ControlText(hReview, IDC_DESTINATION), dump);
        EXPECT_EQ(ControlText(hReview, IDOK), "Move All");
        std::vector<std::string> kept = bad;
        if (!c.takenOff.empty())
        {
            SelectListBoxItems(hReview, IDC_FILE_LIST, c.takenOff);
            PressButton(hReview, IDC_REMOVE_FROM_LIST);
            // Erases from the highest index down, so that the indices still to come stay right.
            // For {0, 3} d goes first and then a, which leaves b, c and e; from the front, index 3
            // would hit e after a had gone. The indices in takenOff must therefore rise.
            for (auto it = c.takenOff.rbegin(); it != c.takenOff.rend(); ++it)
                kept.erase(kept.begin() + *it);
            // The button's work may not be finished when the press returns, so the review list is
            // polled until it matches.
            EXPECT_TRUE(WaitUntil([&] { return ListBoxItems(hReview, IDC_FILE_LIST) == kept; }))
                << ListBoxItems(hReview, IDC_FILE_LIST).size() << " left in the review list";
        }
        AnswerWith(hReview, c.answer);
        run.ExpectIdle();

        std::vector<std::string> stayed = {good};
        size_t moved = 0;
        for (const std::string& path : bad)
        {
            // A file moves only if the answer was "Move All" and it was still on the review list.
            // Cancel moves none, although kept then holds all five.
            bool goes = c.answer == IDOK && std::find(kept.begin(), kept.end(), path) != kept.end();
            EXPECT_EQ(Exists(path), !goes) << path;
            moved += goes ? 1 : 0;
            if (!goes)
                stayed.push_back(path);
        }
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(Sorted(run.Entries()), Sorted(stayed)) << "moved files leave the scan list, kept ones stay";
        run.Exit();
        // The next case uses the same names, so the moved files are taken out of the dump folder.
        // The substring begins at the last backslash, so it joins straight onto the folder's path.
        // After Cancel there is nothing to delete, and the failed call does no harm.
        for (const std::string& path : kept)
            DeleteFileA((dump + path.substr(path.find_last_of('\\'))).c_str());
    }
}

TEST_F(ScanRunTest, MessagesOfRunsWithoutAnythingToMove)
{
    struct Case
    {
        const char* name;
        bool withFiles;
    } cases[] = {{"only valid files", true}, {"an empty scan list", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempFolder in;
        std::vector<std::string> files;
        if (c.withFiles)
            files = {in.Write("a.bmp", GoodBmp()), in.Write("notes.txt", Text("not an image"))};
        CVorlundRun run;
        // The program is started with a list file in both cases. For the empty list it names a
        // file that was never written, and "Remove All" then clears the list before the scan.
        ASSERT_TRUE(run.Start(in, files.empty() ? std::vector<std::string>{in.File("none.bmp")} : files));
        if (!c.withFiles)
        {
            PressButton(run.m_hDlg, IDC_REMOVE_ALL);
            ASSERT_TRUE(WaitUntil([&] { return run.Entries().empty(); }));
        }
        PressButton(run.m_hDlg, IDOK);
        HWND hBox = run.WaitForOwned("Vorlund");
        ASSERT_NE(hBox, nullptr) << "no message";
        EXPECT_EQ(MessageBoxText(hBox), "No invalid files were found");
        // A run over nothing never shows "Finished".
        EXPECT_EQ(ControlText(run.m_hDlg, IDC_CURRENT_FILE), c.withFiles ? "Finished" : "");
        EXPECT_EQ(ControlText(run.m_hDlg, IDC_PROGRESS), c.withFiles ? "100.0%" : "0.0%");
        AnswerWith(hBox, IDOK);
        run.ExpectIdle();
        EXPECT_EQ(run.Entries(), files);
        run.Exit();
    }
}

TEST_F(ScanRunTest, ProgressOfAFourFileRunOnlyRises)
{
    std::vector<std::string> files;
    // Each image has 1200 x 1200 x 3 = 4,320,000 bytes of pixels, which gives the polling below
    // more time to see steps between start and end.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        files.push_back(m_folder.Write(name, BmpBuilder().Bits(24).Size(1200, 1200).Build()));
    CVorlundRun run;
    ASSERT_TRUE(run.Start(m_folder, files));
    EXPECT_EQ(ControlText(run.m_hDlg, IDOK), "Begin");
    PressButton(run.m_hDlg, IDOK);
    std::vector<std::string> seen;
    HWND hBox = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string progress = ControlText(run.m_hDlg, IDC_PROGRESS);
            // Keeps only changes. A step shorter than the polling interval can be missed, so the
            // checks below do not ask for all five values.
            if (seen.empty() || seen.back() != progress)
                seen.push_back(progress);
            for (HWND hWnd : run.m_program.Windows())
            {
                // Any window owned by the main dialog ends the wait, whatever its caption; its
                // text is checked afterwards.
                if (GetWindow(hWnd, GW_OWNER) == run.m_hDlg)
                    hBox = hWnd;
            }
            return hBox != nullptr;
        },
        60000));
    // Four files give steps of 100 / 4 = 25 percent, so no other text may show up.
    const std::vector<std::string> allowed = {"0.0%", "25.0%", "50.0%", "75.0%", "100.0%"};
    size_t last = 0;
    for (const std::string& value : seen)
    {
        auto at = std::find(allowed.begin(), allowed.end(), value);
        ASSERT_NE(at, allowed.end()) << "the progress read " << value;
        size_t index = static_cast<size_t>(at - allowed.begin());
        // Compares places in the allowed list and not the texts, because as text "100.0%" sorts
        // before "25.0%".
        EXPECT_GE(index, last) << "the progress went back to " << value;
        last = index;
    }
    EXPECT_EQ(ControlText(run.m_hDlg, IDC_PROGRESS), "100.0%");
    EXPECT_EQ(ControlText(run.m_hDlg, IDC_CURRENT_FILE), "Finished");
    EXPECT_EQ(MessageBoxText(hBox), "No invalid files were found");
    AnswerWith(hBox, IDOK);
    run.ExpectIdle();
    run.Exit();
}

TEST_F(ScanRunTest, StopDuringALongRunMovesNothing)
{
    // Many entries: the same folder of large files, gathered again for each of its lines.
    const std::string bad = m_folder.Write("big\\bad.bmp", BadBmp());
    const Bytes big = BmpBuilder().Bits(24).Size(1000, 1000).Build();
    for (int i = 0; i < 20; ++i)
        m_folder.Write("big\\good" + std::to_string(i) + ".bmp", big);
    // Sixty lines name the same folder, and each adds its 21 files again, so the list has 21 x 60
    // = 1260 entries from only 21 files on disk.
    std::vector<std::string> lines(60, m_folder.File("big"));
    CVorlundRun run;
    ASSERT_TRUE(run.Start(m_folder, lines));
    std::vector<std::string> before = run.Entries();
    ASSERT_EQ(before.size(), 21u * 60u);

    PressButton(run.m_hDlg, IDOK);
    // The text "Stop" shows that the busy state has begun; the disabled controls can be checked
    // only after that.
    ASSERT_TRUE(WaitUntil([&] { return ControlText(run.m_hDlg, IDOK) == "Stop"; }));
    // Busy: only button 1 can be pressed, and closing the window does nothing.
    for (int id :
         {IDCANCEL, IDC_FILE_LIST, IDC_ADD_FILES, IDC_ADD_FOLDERS, IDC_REMOVE_ALL, IDC_REMOVE_SELECTED, IDC_OPTIONS})
        EXPECT_FALSE(IsControlEnabled(run.m_hDlg, id)) << "control " << id << " during the run";
    EXPECT_TRUE(IsControlEnabled(run.m_hDlg, IDOK));
    SendSystemCommand(run.m_hDlg, SC_CLOSE);
    // The current file's text is empty while idle, so a text here shows that the scan is going on
    // after the close command was sent.
    ASSERT_TRUE(WaitUntil([&] { return ControlText(run.m_hDlg, IDC_CURRENT_FILE) != ""; }));
    EXPECT_TRUE(run.m_program.IsRunning()) << "the close command ended a running scan";

    // Read before the press, so that it tells whether the run was still under way at that moment.
    // At "100.0%" the messages below would say nothing about stopping.
    std::string progressAtStop = ControlText(run.m_hDlg, IDC_PROGRESS);
    PressButton(run.m_hDlg, IDOK);
    ASSERT_NE(progressAtStop, "100.0%") << "the run ended before Stop was pressed";
    HWND hBox = run.WaitForOwned("Vorlund");
    ASSERT_NE(hBox, nullptr) << "no message after Stop";
    EXPECT_EQ(MessageBoxText(hBox), "Cancelled.\nNo files were moved.");
    AnswerWith(hBox, IDOK);
    run.ExpectIdle();
    // Compared unsorted: a stopped run must leave the entries and their order as they were.
    EXPECT_EQ(run.Entries(), before);
    EXPECT_TRUE(Exists(bad));
    run.Exit();
}

TEST_F(ScanRunTest, APathListedTwiceLeavesTheListTwice)
{
    const std::string dump = m_folder.File("dump");
    MakeFolder(dump);
    UseDumpFolder(dump);
    const std::string bad = m_folder.Write("twice\\bad.bmp", BadBmp());
    const std::string good = m_folder.Write("twice\\good.bmp", GoodBmp());
    CVorlundRun run;
    // Two folder lines for the same folder list both of its files twice.
    ASSERT_TRUE(run.Start(m_folder, {m_folder.File("twice"), m_folder.File("twice")}));
    ASSERT_EQ(Sorted(run.Entries()), Sorted({bad, bad, good, good}));
    PressButton(run.m_hDlg, IDOK);
    HWND hReport = run.WaitForOwned("Invalid image file list");
    ASSERT_NE(hReport, nullptr);
    EXPECT_TRUE(run.m_program.WaitForIdle());
    EXPECT_EQ(ListBoxItems(hReport, IDC_FILE_LIST), (std::vector<std::string>{bad, bad}));
    AnswerWith(hReport, IDOK);
    // The single file on disk can move only once, but both of its entries leave the list. A
    // message about the second one would fail here, since ExpectIdle accepts no window besides the
    // main dialog.
    run.ExpectIdle();
    EXPECT_EQ(run.Entries(), (std::vector<std::string>{good, good}));
    // The dump folder was empty, so the file keeps its name without a number.
    EXPECT_TRUE(Exists(dump + "\\bad.bmp"));
    run.Exit();
}

TEST_F(ScanRunTest, AMissingDestinationFolderMovesNothingAndSaysSo)
{
    // Only the path is made here; the folder is never created, and the end of the test checks that
    // the program did not create it either.
    const std::string nowhere = m_folder.File("nowhere");
    UseDumpFolder(nowhere);
    const std::string bad = m_folder.Write("bad.bmp", BadBmp());
    const std::string badToo = m_folder.Write("bad too.bmp", BadBmp());
    CVorlundRun run;
    ASSERT_TRUE(run.Start(m_folder, {bad, badToo}));
    PressButton(run.m_hDlg, IDOK);
    HWND hReport = run.WaitForOwned("Invalid image file list");
    ASSERT_NE(hReport, nullptr);
    EXPECT_TRUE(run.m_program.WaitForIdle());
    EXPECT_EQ(ControlText(hReport, IDC_DESTINATION), nowhere);
    AnswerWith(hReport, IDOK);
    // One message names both files and why they stay.
    HWND hMessage = run.WaitForOwned("Vorlund");
    ASSERT_NE(hMessage, nullptr) << "the failed move was reported as done";
    std::string text = MessageBoxText(hMessage);
    EXPECT_NE(text.find("2 files could not be moved"), std::string::npos) << text;
    // Ties the reason to its file: the path, a line break, four spaces and then the reason with
    // the folder's name.
    EXPECT_NE(text.find(bad + "\n    The destination folder does not exist: " + nowhere), std::string::npos) << text;
    EXPECT_NE(text.find(badToo), std::string::npos) << text;
    AnswerWith(hMessage, IDOK);
    run.ExpectIdle();
    EXPECT_TRUE(Exists(bad) && Exists(badToo)) << "the files stay where they were";
    EXPECT_FALSE(Exists(nowhere));
    EXPECT_EQ(Sorted(run.Entries()), Sorted({bad, badToo})) << "and on the scan list";
    run.Exit();
}

// With all cores and with one the run reports the same invalid files; the review lists them.
TEST_F(ScanRunTest, AllCoresReportWhatOneCoreReports)
{
    std::vector<std::string> lines;
    // Damaged are the files whose number leaves 1 when divided by 3: 1, 4, 7 and so on up to 37,
    // which makes 13 of the 40.
    for (int i = 0; i < 40; ++i)
        lines.push_back(m_folder.Write("in\\" + std::to_string(i) + ".bmp", i % 3 == 1 ? BadBmp() : GoodBmp()));
    lines.push_back(m_folder.File("in\\missing.bmp"));
    // File 4 is one of the damaged ones (4 % 3 is 1), so a repeated line that counted twice would
    // raise the 14 reported files to 15.
    lines.push_back(lines[4]); // listed twice
    // With the prompt on, the run ends in a review that can be cancelled. That keeps the files in
    // place, so the second pass scans the same set as the first.
    VorlundSettings::SetDword("Prompt Before Move", 1);
    std::vector<std::vector<std::string>> reports;
    for (DWORD allCores : {1u, 0u})
    {
        SCOPED_TRACE(allCores ? "all cores" : "one core");
        // Stored before the program starts, so that each pass runs a new process with its own
        // value.
        VorlundSettings::SetDword("Use All Processor Cores", allCores);
        CVorlundRun run;
        ASSERT_TRUE(run.Start(m_folder, lines));
        PressButton(run.m_hDlg, IDOK);
        HWND hReview = run.WaitForOwned("Invalid image file list");
        ASSERT_NE(hReview, nullptr) << "no review";
        EXPECT_TRUE(run.m_program.WaitForIdle());
        reports.push_back(ListBoxItems(hReview, IDC_FILE_LIST));
        AnswerWith(hReview, IDCANCEL);
        run.ExpectIdle();
        run.Exit();
    }
    EXPECT_EQ(reports[0].size(), 14u) << "13 damaged files and the missing one";
    // Compares the order as well as the paths, so scanning on several cores must not shuffle the
    // report.
    EXPECT_EQ(reports[0], reports[1]);
}

namespace
{
// Sends the main dialog a message over and over while `busy` holds; the longest wait for an
// answer in milliseconds (a message not answered within 5 s counts as 5000).
DWORD LongestAnswerWhile(HWND hDlg, const std::function<bool()>& busy, int* pLooks)
{
    DWORD longest = 0;
    *pLooks = 0;
    while (busy())
    {
        // The difference of two tick counts is unsigned, so it stays right even if the counter
        // wraps to zero in between.
        DWORD start = GetTickCount();
        DWORD_PTR answer = 0;
        // WM_NULL asks for nothing, but the window's thread has to take it before the call
        // returns, so the time taken shows how long that thread was kept from its messages. A
        // result of 0 means a timeout or a failure, and both count as 5000.
        bool answered = SendMessageTimeoutA(hDlg, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer) != 0;
        DWORD took = answered ? GetTickCount() - start : 5000;
        longest = std::max(longest, took);
        ++*pLooks;
        // A short pause between two messages, so that the measuring itself does not keep the
        // window busy.
        Sleep(20);
    }
    return longest;
}

// Empty files: cheap to make, and every one of them is an invalid image. A thousand to a
// subfolder, since Wine looks a new name up among all the names of its folder.
void MakeEmptyFiles(const std::string& folder, int count)
{
    MakeFolder(folder);
    for (int i = 0; i < count; ++i)
    {
        // File 1234 goes to subfolder 1 as "1\1234.bmp". The name keeps the full number, so no two
        // files share a name even when they are all moved into one folder.
        std::string subfolder = folder + "\\" + std::to_string(i / 1000);
        // Every thousandth file is the first of its subfolder, which has to exist before the file
        // can be created in it.
        if (i % 1000 == 0)
            MakeFolder(subfolder);
        std::string path = subfolder + "\\" + std::to_string(i) + ".bmp";
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // ASSERT_NE returns from the function it stands in, which is why this one returns void.
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        CloseHandle(file);
    }
}
} // namespace

// The window answers within a second all the while 50,000 files are gathered from a list
// file's folder line (with its subfolders, as set by default) and while 500 invalid files are
// moved, and the counter or the status line shows how far each has got.
TEST_F(ScanRunTest, TheWindowAnswersWhileFilesAreGatheredAndMoved)
{
    const std::string many = m_folder.File("many");
    MakeEmptyFiles(many, 50000);
    const std::string dump = m_folder.File("dump");
    MakeFolder(dump);
    UseDumpFolder(dump);
    {
        std::string listFile = m_folder.Write("Vorlund.tmp", Text(many + "\n"));
        // Starts the program directly and not through CVorlundRun, whose Start returns only after
        // the intake, when there would be no gathering left to measure.
        CGuiProgram program;
        ASSERT_TRUE(program.Start(VorlundExe(), {"/x", listFile}));
        HWND hDlg = program.WaitForMainWindow("Vorlund");
        ASSERT_NE(hDlg, nullptr);
        std::vector<std::string> counters;
        int looks = 0;
        DWORD longest = LongestAnswerWhile(
            hDlg,
            [&] {
                // The condition is asked before each message, so it also serves to collect the
                // counter's texts as they change.
                std::string counter = ControlText(hDlg, IDC_FILE_COUNT);
                if (counters.empty() || counters.back() != counter)
                    counters.push_back(counter);
                return ControlText(hDlg, IDOK) != "Begin";
            },
            &looks);
        EXPECT_LT(longest, 1000u) << "the window did not answer for " << longest << " ms while gathering";
        // The first and the last text alone would make two, so a third one proves that the counter
        // moved in between.
        EXPECT_GT(counters.size(), 2u) << "the counter did not show the gathering's progress";
        EXPECT_EQ(ControlText(hDlg, IDC_FILE_COUNT), "50000 Files Selected");
        PressButton(hDlg, IDCANCEL);
        // The first program has to be gone before the second part starts another one.
        EXPECT_TRUE(program.WaitForExit());
    }

    const std::string few = m_folder.File("few");
    MakeEmptyFiles(few, 500);
    CVorlundRun run;
    ASSERT_TRUE(run.Start(m_folder, {few}));
    PressButton(run.m_hDlg, IDOK);
    HWND hReport = run.WaitForOwned("Invalid image file list");
    ASSERT_NE(hReport, nullptr) << "no report";
    // The report is complete before it is answered, so the measuring that follows covers the move
    // and not the filling of the dialog.
    EXPECT_TRUE(run.m_program.WaitForIdle());
    AnswerWith(hReport, IDOK);
    std::vector<std::string> statuses;
    int looks = 0;
    DWORD longest = LongestAnswerWhile(
        run.m_hDlg,
        [&] {
            std::string status = ControlText(run.m_hDlg, IDC_STATUS);
            if (statuses.empty() || statuses.back() != status)
                statuses.push_back(status);
            // The opposite of the idle state that ExpectIdle waits for: it holds until the button
            // reads "Begin" and Exit is usable again.
            return ControlText(run.m_hDlg, IDOK) != "Begin" || !IsControlEnabled(run.m_hDlg, IDCANCEL);
        },
        &looks);
    EXPECT_LT(longest, 1000u) << "the window did not answer for " << longest << " ms while moving";
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) {
        // Calling rfind with position 0 tests whether the text begins with "Moving ". The final
        // count is left out, so a status line that showed only the end would fail.
        return s.rfind("Moving ", 0) == 0 && s != "Moving 500 of 500";
    })) << "the status line did not count the move";
    run.ExpectIdle();
    EXPECT_TRUE(run.Entries().empty());
    // Looks at both ends of the set: the last file has arrived, and the first has left its
    // subfolder.
    EXPECT_TRUE(Exists(dump + "\\499.bmp"));
    EXPECT_FALSE(Exists(few + "\\0\\0.bmp"));
    run.Exit();
}
