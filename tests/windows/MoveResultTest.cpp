// SPDX-License-Identifier: GPL-3.0-or-later
// What Vorlund.exe says after it moved invalid files, operated from this process as a user
// would: a file held open by another program stays on the scan list and is named with the
// system's reason while the others move; the Recycle Bin refusing a file keeps it; a
// destination inside the scanned tree is not gathered again, and a file already there is not
// moved onto itself; a file whose path is too long for the program is left out, never judged.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/resource.h"
#include "common/CodePage.h"
#include "kit/BmpBuilder.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/VorlundSession.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// Built once, on the first call, and shared after that: the reference stays valid until the
// process ends.
const Bytes& GoodBmp()
{
    static const Bytes bytes = BmpBuilder().Bits(24).Size(8, 4).Build();
    return bytes;
}

Bytes BadBmp()
{
    // An 8 by 4 picture at 24 bits holds four rows of 24 bytes. Cutting 10 bytes off the end
    // therefore leaves the headers whole and the last stored row at 14 bytes, so the file is
    // recognised as a BMP but lacks image data.
    return Truncate(GoodBmp(), GoodBmp().size() - 10);
}

// Writes a file through the wide calls in their long form, which take any length of path.
bool WriteLong(const std::string& path, const Bytes& bytes)
{
    std::wstring wide;
    if (!CodePageToWide("\\\\?\\" + path, CP_ACP, wide))
        return false;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // The order matters: WriteFile runs only on a handle that opened, and a short write counts as
    // a failure.
    bool ok = file != INVALID_HANDLE_VALUE &&
              WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    // The file was opened with no sharing, so it must be closed before Vorlund tries to read it.
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return ok;
}

// Uses the same long form as WriteLong, since FileExists is meant for ordinary paths. A failed
// conversion gives false, which fails the expectations that the deep files are still there.
bool ExistsLong(const std::string& path)
{
    std::wstring wide;
    return CodePageToWide("\\\\?\\" + path, CP_ACP, wide) &&
           GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The settings live outside the test process and Vorlund reads them too, so they are cleared on
// both sides of each test. Tests change them before they start a session.
class MoveResultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing comes first, or it would wipe the two values set below it.
        VorlundSettings::Clear();
        VorlundSettings::SetDword("Prompt Before Move", 0);
        VorlundSettings::SetDword("Recurse Subdirectories", 1);
    }
    void TearDown() override { VorlundSettings::Clear(); }

    // Both values are needed: the folder is the destination only while the Recycle Bin is switched
    // off.
    void UseDumpFolder(const std::string& dump)
    {
        VorlundSettings::SetDword("Dump To RecycleBin", 0);
        VorlundSettings::SetString("Dump To Folder", dump);
    }

    // Presses Start and closes the report (or, reviewed, presses Move All) once it shows;
    // hBefore, when given, runs while the report shows.
    void RunAndClose(const CVorlundSession& vorlund, const std::function<void(HWND)>& whileShown = nullptr)
    {
        // A failed ASSERT returns from this helper only, not from the test that called it, so
        // tests check the outcome again afterwards.
        PressButton(vorlund.m_hDlg, IDOK);
        HWND hReport = vorlund.m_program.WaitForWindow("Invalid image file list", vorlund.m_hDlg, 120000);
        ASSERT_NE(hReport, nullptr) << "no report of invalid files";
        ASSERT_TRUE(vorlund.m_program.WaitForIdle());
        // This is the moment between the scan and the answer to the report: the files have been
        // read and judged, and the callback can change their state before Move All.
        if (whileShown)
            whileShown(hReport);
        AnswerWith(hReport, IDOK);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hReport));
    }

    // The message after the move, its text, answered with OK; empty when none comes.
    static std::string MoveMessage(const CVorlundSession& vorlund)
    {
        HWND hMessage = vorlund.WaitForOwned("Vorlund");
        if (hMessage == nullptr)
            return std::string();
        // The text is read before OK is pressed, because the answer destroys the box.
        std::string text = MessageBoxText(hMessage);
        AnswerWith(hMessage, IDOK);
        return text;
    }

    CTempFolder m_folder;
};
} // namespace

TEST_F(MoveResultTest, AFileHeldOpenStaysOnTheListWithItsReasonWhileTheOthersMove)
{
    const std::string dump = m_folder.File("dump");
    ASSERT_TRUE(MakeFolder(dump));
    UseDumpFolder(dump);
    // With the prompt on, the report waits for Move All, which gives the test time to lock the
    // file first.
    VorlundSettings::SetDword("Prompt Before Move", 1);
    const std::string good = m_folder.Write("in\\good.bmp", GoodBmp());
    const std::string a = m_folder.Write("in\\a.bmp", BadBmp());
    // The held file sits between a.bmp and c.bmp, so the test shows that one failure does not stop
    // the files after it.
    const std::string held = m_folder.Write("in\\b.bmp", BadBmp());
    const std::string c = m_folder.Write("in\\c.bmp", BadBmp());
    CVorlundSession vorlund;
    ASSERT_TRUE(vorlund.Start(m_folder, {good, a, held, c}));

    HANDLE hHeld = INVALID_HANDLE_VALUE;
    // Opened with no sharing at all once the scan has read it, before "Move All".
    RunAndClose(vorlund,
                [&](HWND) { hHeld = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); });
    // Opening with share mode 0 fails while another handle is open on the file, so a valid handle
    // also shows that the scan has let go of it.
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    std::string text = MoveMessage(vorlund);
    // Closed only after the message has come, so that the lock covers the whole move.
    CloseHandle(hHeld);
    EXPECT_TRUE(Contains(text, "1 file could not be moved")) << text;
    // The path must be followed by an indented line. The reason on it is the system's own wording,
    // which can vary, so it is not compared.
    EXPECT_TRUE(Contains(text, held + "\n    ")) << "named, with the reason below: " << text;
    EXPECT_FALSE(Contains(text, a) || Contains(text, c)) << text;
    // The "Begin" caption together with an enabled Cancel button marks the end of the run; reading
    // the list earlier could catch it half updated.
    ASSERT_TRUE(WaitUntil(
        [&] { return ControlText(vorlund.m_hDlg, IDOK) == "Begin" && IsControlEnabled(vorlund.m_hDlg, IDCANCEL); }));
    // The list is expected in path order, b.bmp before good.bmp, although good.bmp was passed
    // first.
    EXPECT_EQ(vorlund.Entries(), (std::vector<std::string>{held, good})) << "the held file stays on the list";
    EXPECT_TRUE(FileExists(held));
    EXPECT_TRUE(FileExists(dump + "\\a.bmp") && FileExists(dump + "\\c.bmp"));
    EXPECT_FALSE(FileExists(a) || FileExists(c));
    vorlund.Exit();
}

TEST_F(MoveResultTest, TheRecycleBinRefusingAFileKeepsItWhereItWasAndSaysSo)
{
    CTempFolder home;
    std::string unixHome = UnixPathOf(home.Path());
    if (unixHome.empty())
        GTEST_SKIP() << "the trash is made unusable only under Wine";
    // Wine's trash is a folder of XDG_DATA_HOME: a plain file there leaves no bin to move into.
    std::string plain = home.Write("not-a-folder", Bytes{1});
    VorlundSettings::SetDword("Dump To RecycleBin", 1);
    const std::string bad = m_folder.Write("bad.bmp", BadBmp());
    // Windows limits an environment variable to 32767 characters, so this holds any value and its
    // terminator.
    char saved[32768];
    DWORD savedLength = GetEnvironmentVariableA("XDG_DATA_HOME", saved, sizeof saved);
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", UnixPathOf(plain).c_str()));
    CVorlundSession vorlund;
    // The result is kept rather than asserted at once, so that the variable is restored even when
    // the start fails. The child keeps the environment it was created with.
    bool started = vorlund.Start(m_folder, {bad});
    // A saved length of 0 means the variable was not set, and a null value removes it again.
    SetEnvironmentVariableA("XDG_DATA_HOME", savedLength != 0 ? saved : nullptr);
    ASSERT_TRUE(started);

    RunAndClose(vorlund);
    // The shell may ask first whether to delete the file for good: the user says No.
    std::string text;
    // Each poll looks at every visible dialog of the program, since the number and order of shell
    // questions is not fixed. The loop ends when the result message has been read and answered.
    ASSERT_TRUE(WaitUntil([&] {
        for (HWND hWnd : VisibleWindowsOf(vorlund.m_program.ProcessId(), "#32770"))
        {
            if (hWnd == vorlund.m_hDlg)
                continue;
            // Owner and title together pick out Vorlund's own message; any other dialog except the
            // main one is answered No.
            if (GetWindow(hWnd, GW_OWNER) == vorlund.m_hDlg && WindowText(hWnd) == "Vorlund")
            {
                text = MessageBoxText(hWnd);
                AnswerWith(hWnd, IDOK);
                return true;
            }
            AnswerWith(hWnd, IDNO);
        }
        return false;
    })) << "no message about the file that stayed";
    EXPECT_TRUE(Contains(text, "could not be moved to the Recycle Bin")) << text;
    EXPECT_TRUE(Contains(text, bad)) << text;
    ASSERT_TRUE(WaitUntil(
        [&] { return ControlText(vorlund.m_hDlg, IDOK) == "Begin" && IsControlEnabled(vorlund.m_hDlg, IDCANCEL); }));
    EXPECT_EQ(vorlund.Entries(), std::vector<std::string>{bad});
    EXPECT_EQ(ReadFileBytes(bad), BadBmp()) << "kept whole, never deleted";
    vorlund.Exit();
}

TEST_F(MoveResultTest, ADestinationInsideTheScannedTreeIsNotGatheredAgain)
{
    const std::string root = m_folder.File("Pictures");
    const std::string dump = root + "\\Damaged";
    ASSERT_TRUE(MakeFolder(root) && MakeFolder(dump));
    UseDumpFolder(dump);
    const std::string good = m_folder.Write("Pictures\\good.bmp", GoodBmp());
    const std::string bad = m_folder.Write("Pictures\\sub\\bad.bmp", BadBmp());

    {
        SCOPED_TRACE("first scan: the damaged file is moved into the destination");
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.Start(m_folder, {root}));
        // The damaged file lies in a subfolder, so its entry depends on the recursion switched on
        // in SetUp.
        EXPECT_EQ(vorlund.Entries(), (std::vector<std::string>{good, bad}));
        RunAndClose(vorlund);
        ASSERT_TRUE(WaitUntil([&] {
            return ControlText(vorlund.m_hDlg, IDOK) == "Begin" && IsControlEnabled(vorlund.m_hDlg, IDCANCEL);
        }));
        EXPECT_TRUE(FileExists(dump + "\\bad.bmp"));
        vorlund.Exit();
    }
    {
        SCOPED_TRACE("second scan of the same tree: the destination's files are not gathered");
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.Start(m_folder, {root}));
        // If the destination were gathered, Damaged\bad.bmp from the first scan would be listed
        // here as well.
        EXPECT_EQ(vorlund.Entries(), std::vector<std::string>{good});
        PressButton(vorlund.m_hDlg, IDOK);
        HWND hMessage = vorlund.m_program.WaitForWindow("Vorlund", vorlund.m_hDlg, 60000);
        ASSERT_NE(hMessage, nullptr);
        EXPECT_EQ(MessageBoxText(hMessage), "No invalid files were found");
        AnswerWith(hMessage, IDOK);
        ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(vorlund.m_hDlg, IDCANCEL); }));
        vorlund.Exit();
    }
    {
        SCOPED_TRACE("a file of the destination listed by name: judged, never moved onto itself");
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.Start(m_folder, {dump + "\\bad.bmp"}));
        RunAndClose(vorlund);
        std::string text = MoveMessage(vorlund);
        EXPECT_TRUE(Contains(text, "already in the destination folder")) << text;
        ASSERT_TRUE(WaitUntil([&] {
            return ControlText(vorlund.m_hDlg, IDOK) == "Begin" && IsControlEnabled(vorlund.m_hDlg, IDCANCEL);
        }));
        EXPECT_EQ(vorlund.Entries(), std::vector<std::string>{dump + "\\bad.bmp"});
        vorlund.Exit();
    }
    EXPECT_TRUE(FileExists(dump + "\\bad.bmp"));
    // A file whose name is taken in the destination gets a number. Moving bad.bmp onto itself
    // would find its own name taken and leave bad1.bmp behind.
    EXPECT_FALSE(FileExists(dump + "\\bad1.bmp")) << "moved onto itself under a new number";
}

TEST_F(MoveResultTest, FilesWhosePathIsTooLongAreLeftOutNamedAndNeverMoved)
{
    const std::string dump = m_folder.File("dump");
    ASSERT_TRUE(MakeFolder(dump));
    UseDumpFolder(dump);
    const std::string root = m_folder.File("deep");
    ASSERT_TRUE(MakeFolder(root));
    const std::string bad = m_folder.Write("deep\\bad.bmp", BadBmp());
    std::vector<std::string> folders;
    std::string deep = root;
    // Each pass adds 31 characters, a backslash and a 30-letter name, until the folder is past the
    // 260 of MAX_PATH. A root of 60 characters gives 277 after seven passes. CreateDirectoryW
    // makes one level at a time, so parents come first.
    while (deep.size() < 270)
    {
        deep += "\\" + std::string(30, 'f');
        folders.push_back(deep);
        std::wstring wide;
        ASSERT_TRUE(CodePageToWide("\\\\?\\" + deep, CP_ACP, wide));
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    }
    const std::string longGood = deep + "\\good.bmp";
    const std::string longBad = deep + "\\bad.bmp";
    ASSERT_TRUE(WriteLong(longGood, GoodBmp()) && WriteLong(longBad, BadBmp()));

    CVorlundSession vorlund;
    ASSERT_TRUE(vorlund.Start(m_folder, {root}));
    // This message comes from gathering the files, before Begin is pressed, though the helper is
    // the one used for moves.
    std::string text = MoveMessage(vorlund);
    EXPECT_TRUE(Contains(text, "2 files were left out")) << text;
    EXPECT_TRUE(Contains(text, longGood) && Contains(text, longBad)) << text;
    EXPECT_EQ(vorlund.Entries(), std::vector<std::string>{bad});
    RunAndClose(vorlund);
    ASSERT_TRUE(WaitUntil(
        [&] { return ControlText(vorlund.m_hDlg, IDOK) == "Begin" && IsControlEnabled(vorlund.m_hDlg, IDCANCEL); }));
    EXPECT_TRUE(FileExists(dump + "\\bad.bmp"));
    // The deep bad.bmp shares its name with the short one, so moving both would have produced
    // bad1.bmp.
    EXPECT_FALSE(FileExists(dump + "\\bad1.bmp")) << "a file of the deep folder was moved";
    EXPECT_TRUE(ExistsLong(longGood) && ExistsLong(longBad)) << "the deep files stay where they are";
    vorlund.Exit();

    // The deep files need the long form to be deleted, and they go first because RemoveDirectoryW
    // refuses a folder that is not empty.
    for (const std::string& path : {longGood, longBad})
    {
        std::wstring wide;
        CodePageToWide("\\\\?\\" + path, CP_ACP, wide);
        DeleteFileW(wide.c_str());
    }
    // Walks from the deepest folder up, since each one becomes empty only when its child is gone.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    {
        std::wstring wide;
        CodePageToWide("\\\\?\\" + *it, CP_ACP, wide);
        RemoveDirectoryW(wide.c_str());
    }
}
