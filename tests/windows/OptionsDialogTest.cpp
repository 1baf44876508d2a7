// SPDX-License-Identifier: GPL-3.0-or-later
// The Options dialog of Vorlund.exe end to end, operated from this process as a user would:
// what it shows of the settings, the destination's radio pair and the controls it enables, the
// file-type check list (clicks and the space bar), the folder browser, the check at OK, that OK
// reaches the settings saved at exit while Cancel changes nothing, and that the strict check box
// rules the next scan run.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/VorlundSession.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// The order is that of the dialog's list, and kTypeBits must follow it entry by entry. Tests name
// items by their index here: 0 is JPG, 1 GIF, 3 TIF, 5 PCX and 8 AVIF.
const std::vector<std::string> kTypeNames = {"JPG",  "GIF",  "BMP",  "TIF", "PNG", "PCX",
                                             "WEBP", "HEIC", "AVIF", "JXL", "RAW"};
// The settings' mask bits of the list's items, in its order.
const DWORD kTypeBits[] = {1u << 0, 1u << 5, 1u << 1, 1u << 4, 1u << 2, 1u << 3,
                           1u << 6, 1u << 7, 1u << 8, 1u << 9, 1u << 10};
// Bits 0 to 10 set, one for each of the eleven types.
const DWORD kEveryType = 0x7FF;

bool IsChecked(HWND hDlg, int nId)
{
    // SendMessageW waits for the other process to answer. The message carries no pointers, so it
    // works across the process boundary.
    return SendMessageW(GetDlgItem(hDlg, nId), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The check of each item of the type list: the state the list keeps with the item.
std::vector<bool> TypeChecks(HWND hOptions)
{
    HWND hList = GetDlgItem(hOptions, IDC_FILE_LIST);
    std::vector<bool> checks;
    // On an error the list answers LB_ERR, which is -1: the loop then does not run, and the empty
    // result matches no expected list.
    LRESULT count = SendMessageW(hList, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        checks.push_back(SendMessageW(hList, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) != 0);
    return checks;
}

// The index must exist in the list: for a missing item the answer is LB_ERR, -1, which would read
// as checked.
bool TypeChecked(HWND hOptions, int index)
{
    return SendMessageW(GetDlgItem(hOptions, IDC_FILE_LIST), LB_GETITEMDATA, static_cast<WPARAM>(index), 0) != 0;
}

// Turns a settings mask into the checks in list order. For example, 0x31 has bits 0, 4 and 5,
// which are JPG, TIF and GIF, so items 0, 1 and 3 are true.
std::vector<bool> ChecksOfMask(DWORD mask)
{
    std::vector<bool> checks;
    for (DWORD bit : kTypeBits)
        checks.push_back((mask & bit) != 0);
    return checks;
}

// A click at x pixels into an item of the type list, scrolled into view first as a user would.
void ClickTypeItem(HWND hOptions, int index, int x)
{
    HWND hList = GetDlgItem(hOptions, IDC_FILE_LIST);
    RECT client = {};
    GetClientRect(hList, &client);
    // One height serves for all items, which the position sums below rely on.
    int height = static_cast<int>(SendMessageW(hList, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(height, 0);
    int top = static_cast<int>(SendMessageW(hList, LB_GETTOPINDEX, 0, 0));
    // Scrolls when the item starts above the view or does not fit whole at its bottom. With items
    // of 16 pixels, a view of 100 and top 0, item 6 would end at 112 and is scrolled to.
    if (index < top || (index - top + 1) * height > client.bottom)
    {
        SendMessageW(hList, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
        // Read back rather than assumed, because the list does not scroll past its last full page
        // and may stop at a smaller top index.
        top = static_cast<int>(SendMessageW(hList, LB_GETTOPINDEX, 0, 0));
    }
    // The middle of the item's height: item 3 at 16 pixels with top 0 gives y = 56.
    LPARAM point = MAKELPARAM(x, (index - top) * height + height / 2);
    // Posted, not sent, so the call returns before the list has reacted; callers wait for the new
    // state. Messages posted to the list from this thread keep their order, so clicks and keys can
    // be queued one after another.
    PostMessageW(hList, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMessageW(hList, WM_LBUTTONUP, 0, point);
}

// A click on an item's check box.
void ClickTypeCheck(HWND hOptions, int index)
{
    // Seven pixels from the left falls on the box; a click further right, at 30, lands on the name
    // and toggles nothing.
    ClickTypeItem(hOptions, index, 7);
}

void PressKeyInTypeList(HWND hOptions, WPARAM key)
{
    HWND hList = GetDlgItem(hOptions, IDC_FILE_LIST);
    // A key message carries the scan code from bit 16 up and the repeat count, here 1, in its low
    // word. For the space bar, scan code 0x39, the key-down value is 0x00390001.
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(hList, WM_KEYDOWN, key, scan | 1);
    // A key-up also sets bits 30 and 31, for a key that was down and is now released: 0xC0390001
    // for the space bar.
    PostMessageW(hList, WM_KEYUP, key, static_cast<LPARAM>(static_cast<unsigned long>(scan) | 0xC0000001u));
}

// A click on a button, check box or radio button: the control changes its state itself and
// tells the dialog.
void ClickButton(HWND hDlg, int nId)
{
    HWND hButton = GetDlgItem(hDlg, nId);
    // A posted BM_CLICK ignores what a user could reach, so the control is checked first.
    ASSERT_TRUE(IsWindowVisible(hButton) && IsWindowEnabled(hButton)) << "control " << nId << " cannot be clicked";
    // Posting lets the test go on at once, so a caller has to wait until the control shows its new
    // state.
    PostMessageW(hButton, BM_CLICK, 0, 0);
}

void TypeInto(HWND hDlg, int nId, const std::string& text)
{
    // Widens character by character, which is right for plain ASCII text such as the paths used
    // here.
    std::wstring wide(text.begin(), text.end());
    // The system copies the text of WM_SETTEXT into the other process, and the send returns only
    // when the control has handled it, so the local string lives long enough.
    SendMessageW(GetDlgItem(hDlg, nId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

DWORD StoredDword(const char* pszName)
{
    // No test expects 99, so a value that was not stored also fails the caller's comparison.
    DWORD value = 99;
    EXPECT_TRUE(VorlundSettings::GetDword(pszName, value)) << pszName;
    return value;
}

std::string StoredString(const char* pszName)
{
    std::string value;
    EXPECT_TRUE(VorlundSettings::GetString(VorlundSettings::kDefaultsKey, pszName, value)) << pszName;
    return value;
}

// Vorlund writes its settings when it exits. Tests therefore call Exit before they read stored
// values, and also before TearDown, so that clearing the settings comes after the program's last
// write.
class OptionsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { VorlundSettings::Clear(); }
    void TearDown() override { VorlundSettings::Clear(); }

    // Opens Options with its button and waits until it is up.
    HWND OpenOptions()
    {
        PressButton(m_vorlund.m_hDlg, IDC_OPTIONS);
        HWND hOptions = m_vorlund.WaitForOwned("Vorlund Options");
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. Callers
        // must check for null before using the window.
        EXPECT_NE(hOptions, nullptr) << "no \"Vorlund Options\" dialog owned by the main dialog";
        if (hOptions != nullptr)
            m_vorlund.m_program.WaitForIdle();
        return hOptions;
    }

    // Declared before the session, so it is destroyed after it: the folder outlives the session
    // that was started in it.
    CTempFolder m_folder;
    CVorlundSession m_vorlund;
};
} // namespace

TEST_F(OptionsDialogTest, ShowsTheSettingsFromTheButtonAndTheSystemMenu)
{
    struct Case
    {
        const char* name;
        DWORD recycle;
        DWORD recurse;
        DWORD prompt;
        DWORD mask;
        // The program knows from "Known File Formats" which types the mask could have spoken
        // about. Without it, the five types of bits 6 to 10 count as new and come on: 0x31 with
        // 0x7C0 added gives 0x7F1. With it, 0x8C stays 0x8C.
        bool sixTypesVersion; // stored without "Known File Formats"
        DWORD shown;
        DWORD strict;
    } cases[] = {
        {"folder destination, no subfolders, prompt, JPG TIF and GIF of the six types' version (the new types "
         "come on), strict",
         0, 0, 1, 0x31, true, 0x7F1, 1},
        {"the Recycle Bin, subfolders, no prompt, PNG PCX and HEIC as this version stores them", 1, 1, 0, 0x8C, false,
         0x8C, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VorlundSettings::SetDword("Dump To RecycleBin", c.recycle);
        VorlundSettings::SetDword("Recurse Subdirectories", c.recurse);
        VorlundSettings::SetDword("Prompt Before Move", c.prompt);
        if (c.sixTypesVersion)
            VorlundSettings::SetDword("File Format Mask", c.mask);
        else
            VorlundSettings::SetFileTypes(c.mask);
        VorlundSettings::SetDword("Strict Check", c.strict);
        VorlundSettings::SetString("Dump To Folder", "C:\\dump here");
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.Start(m_folder));
        // Both ways in are tried in one run, and each is cancelled, so the second opening must
        // show the same values as the first.
        for (bool bySystemMenu : {false, true})
        {
            SCOPED_TRACE(bySystemMenu ? "Options... of the system menu" : "the Options button");
            if (bySystemMenu)
                SendSystemCommand(vorlund.m_hDlg, IDM_OPTIONS);
            else
                PressButton(vorlund.m_hDlg, IDC_OPTIONS);
            HWND hOptions = vorlund.WaitForOwned("Vorlund Options");
            ASSERT_NE(hOptions, nullptr);
            ASSERT_TRUE(vorlund.m_program.WaitForIdle());
            EXPECT_EQ(ListBoxItems(hOptions, IDC_FILE_LIST), kTypeNames);
            EXPECT_EQ(TypeChecks(hOptions), ChecksOfMask(c.shown));
            EXPECT_EQ(IsChecked(hOptions, IDC_RECYCLE_BIN), c.recycle == 1);
            EXPECT_EQ(IsChecked(hOptions, IDC_TO_FOLDER), c.recycle == 0);
            EXPECT_EQ(IsControlEnabled(hOptions, IDC_DUMP_FOLDER), c.recycle == 0);
            EXPECT_EQ(IsControlEnabled(hOptions, IDC_BROWSE), c.recycle == 0);
            EXPECT_EQ(ControlText(hOptions, IDC_DUMP_FOLDER), "C:\\dump here") << "the folder text stays when disabled";
            EXPECT_EQ(IsChecked(hOptions, IDC_RECURSE), c.recurse == 1);
            EXPECT_EQ(IsChecked(hOptions, IDC_PROMPT), c.prompt == 1);
            // The trailing space is part of the caption and is compared.
            EXPECT_EQ(ControlText(hOptions, IDC_RECURSE), "Scan All Subfolders ");
            EXPECT_EQ(ControlText(hOptions, IDC_PROMPT), "Prompt Before Moving Invalid Files");
            EXPECT_EQ(IsChecked(hOptions, IDC_STRICT_CHECK), c.strict == 1);
            AnswerWith(hOptions, IDCANCEL);
            ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions));
        }
        vorlund.Exit();
        // Exit writes the settings even though Options was cancelled, so the widened mask is
        // stored along with the full set of known types. The next start then takes the mask as it
        // is.
        EXPECT_EQ(StoredDword("File Format Mask"), c.shown);
        EXPECT_EQ(StoredDword("Known File Formats"), kEveryType);
        EXPECT_EQ(StoredDword("Strict Check"), c.strict);
    }
}

TEST_F(OptionsDialogTest, EveryTypeShowsWithoutScrollingAndNoControlsOverlap)
{
    ASSERT_TRUE(m_vorlund.Start(m_folder));
    HWND hOptions = OpenOptions();
    ASSERT_NE(hOptions, nullptr);

    HWND hList = GetDlgItem(hOptions, IDC_FILE_LIST);
    RECT listClient = {};
    GetClientRect(hList, &listClient);
    LRESULT itemHeight = SendMessageW(hList, LB_GETITEMHEIGHT, 0, 0);
    LRESULT count = SendMessageW(hList, LB_GETCOUNT, 0, 0);
    EXPECT_EQ(count, static_cast<LRESULT>(kTypeNames.size()));
    // The scroll test below relies on the items fitting, so both sizes are printed when they do
    // not.
    EXPECT_LE(count * itemHeight, listClient.bottom) << count << " items of " << itemHeight << " pixels";
    // A list that holds every item cannot be scrolled to its last one.
    SendMessageW(hList, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
    EXPECT_EQ(SendMessageW(hList, LB_GETTOPINDEX, 0, 0), 0);

    // Every control inside the dialog, none over another (the group box frames the destination's),
    // and OK and Cancel below all the rest.
    RECT dialog = {};
    GetClientRect(hOptions, &dialog);
    struct Control
    {
        int id;
        RECT rect;
    };
    std::vector<Control> controls;
    // Walks the direct children of the dialog, which are its controls.
    for (HWND hChild = GetWindow(hOptions, GW_CHILD); hChild != nullptr; hChild = GetWindow(hChild, GW_HWNDNEXT))
    {
        char className[32] = {};
        GetClassNameA(hChild, className, sizeof className);
        LONG style = GetWindowLongA(hChild, GWL_STYLE);
        // A group box has the window class of a button and differs only in the type bits of its
        // style. Those bits form a number rather than separate flags, so they are masked out and
        // compared.
        if (!IsWindowVisible(hChild) || (_stricmp(className, "Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX))
            continue;
        RECT rect = {};
        GetWindowRect(hChild, &rect);
        // Turns screen coordinates into the dialog's own. A RECT is handled as two points, its top
        // left and bottom right corners.
        MapWindowPoints(nullptr, hOptions, reinterpret_cast<POINT*>(&rect), 2);
        controls.push_back({GetDlgCtrlID(hChild), rect});
    }
    int bottomOfTheRest = 0;
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const RECT& r = controls[i].rect;
        SCOPED_TRACE("control " + std::to_string(controls[i].id));
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= dialog.right && r.bottom <= dialog.bottom)
            << "outside the dialog";
        // Starting after i compares each pair once and never a control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j)
        {
            RECT overlap = {};
            // IntersectRect reports a non-empty overlap, so controls that merely share an edge
            // pass.
            EXPECT_FALSE(IntersectRect(&overlap, &r, &controls[j].rect)) << "over control " << controls[j].id;
        }
        // OK and Cancel are left out of this maximum, as they are measured against it below.
        if (controls[i].id != IDOK && controls[i].id != IDCANCEL)
            bottomOfTheRest = std::max(bottomOfTheRest, static_cast<int>(r.bottom));
    }
    for (int id : {IDOK, IDCANCEL})
    {
        RECT rect = {};
        GetWindowRect(GetDlgItem(hOptions, id), &rect);
        MapWindowPoints(nullptr, hOptions, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_GE(rect.top, bottomOfTheRest) << "button " << id << " is not below the other controls";
    }
    AnswerWith(hOptions, IDCANCEL);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions));
    m_vorlund.Exit();
}

TEST_F(OptionsDialogTest, OkStoresEveryChangeAndCancelNone)
{
    // All six older types are on and no known types are stored, so the program adds the newer five
    // at start.
    VorlundSettings::SetDword("File Format Mask", 0x3F);
    VorlundSettings::SetString("Dump To Folder", "C:\\before");
    // Cancel goes first, because the OK pass changes the stored values. The first exit leaves the
    // full mask and the unchanged options behind, which are the starting values of the second
    // pass.
    for (bool ok : {false, true})
    {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.Start(m_folder));
        PressButton(vorlund.m_hDlg, IDC_OPTIONS);
        HWND hOptions = vorlund.WaitForOwned("Vorlund Options");
        ASSERT_NE(hOptions, nullptr);
        ASSERT_TRUE(vorlund.m_program.WaitForIdle());

        // The Recycle Bin is chosen: the folder controls are off until "Folder" is.
        EXPECT_FALSE(IsControlEnabled(hOptions, IDC_DUMP_FOLDER));
        ClickButton(hOptions, IDC_TO_FOLDER);
        // The folder box must be enabled before text is typed into it, and the click was only
        // posted.
        EXPECT_TRUE(WaitUntil([&] { return IsControlEnabled(hOptions, IDC_DUMP_FOLDER); }));
        EXPECT_TRUE(IsControlEnabled(hOptions, IDC_BROWSE));
        TypeInto(hOptions, IDC_DUMP_FOLDER, "D:\\bad images");

        // GIF and AVIF off by a click on their boxes; TIF off by the space bar after a click on
        // its name (which moves the focus there and toggles nothing); PCX by the space bar after
        // two steps down with the arrow key.
        ClickTypeCheck(hOptions, 1);
        ClickTypeCheck(hOptions, 8);
        // This click sets the focus at TIF, item 3, so the two arrow steps below end at item 5,
        // PCX.
        ClickTypeItem(hOptions, 3, 30);
        PressKeyInTypeList(hOptions, VK_SPACE);
        PressKeyInTypeList(hOptions, VK_DOWN);
        PressKeyInTypeList(hOptions, VK_DOWN);
        PressKeyInTypeList(hOptions, VK_SPACE);
        // All the input above is still in the list's queue, so the whole pattern is polled: items
        // 1, 3, 5 and 8 off, the rest on.
        EXPECT_TRUE(WaitUntil([&] {
            return TypeChecks(hOptions) ==
                   std::vector<bool>{true, false, true, false, true, false, true, true, false, true, true};
        })) << "the clicks and the space bar did not toggle GIF, TIF, PCX and AVIF";

        ClickButton(hOptions, IDC_RECURSE);
        ClickButton(hOptions, IDC_PROMPT);
        ClickButton(hOptions, IDC_STRICT_CHECK);
        EXPECT_TRUE(WaitUntil([&] {
            return !IsChecked(hOptions, IDC_RECURSE) && IsChecked(hOptions, IDC_PROMPT) &&
                   IsChecked(hOptions, IDC_STRICT_CHECK);
        }));

        PressButton(hOptions, ok ? IDOK : IDCANCEL);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions));
        vorlund.Exit();

        // Cancel keeps the types on that the six types' mask did not know.
        EXPECT_EQ(StoredDword("File Format Mask"), ok ? 0x6C7u : kEveryType);
        EXPECT_EQ(StoredDword("Dump To RecycleBin"), ok ? 0u : 1u);
        EXPECT_EQ(StoredDword("Recurse Subdirectories"), ok ? 0u : 1u);
        EXPECT_EQ(StoredDword("Prompt Before Move"), ok ? 1u : 0u);
        EXPECT_EQ(StoredDword("Strict Check"), ok ? 1u : 0u);
        EXPECT_EQ(StoredString("Dump To Folder"), ok ? "D:\\bad images" : "C:\\before");
    }
}

TEST_F(OptionsDialogTest, NoFileTypeCheckedKeepsTheDialogOpenWithAMessage)
{
    ASSERT_TRUE(m_vorlund.Start(m_folder));
    HWND hOptions = OpenOptions();
    ASSERT_NE(hOptions, nullptr);
    // The settings were cleared, so every type starts checked and one click on each switches it
    // off.
    for (int i = 0; i < 11; ++i)
        ClickTypeCheck(hOptions, i);
    // OK must not be pressed before the last click has been handled, or a type would still be
    // checked.
    ASSERT_TRUE(WaitUntil([&] { return TypeChecks(hOptions) == std::vector<bool>(11, false); }));
    PressButton(hOptions, IDOK);
    // The message belongs to Options, which waits for it.
    HWND hBox = m_vorlund.WaitForOwned("Vorlund", hOptions);
    ASSERT_NE(hBox, nullptr) << "no message owned by Options";
    EXPECT_EQ(MessageBoxText(hBox), "You must select at least one of the input file types\n");
    AnswerWith(hBox, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hBox));
    EXPECT_TRUE(IsWindowVisible(hOptions)) << "Options closed after the message";
    EXPECT_EQ(TypeChecks(hOptions), std::vector<bool>(11, false)) << "the user's choices stay";

    // One type is enough for OK to be accepted. GIF is bit 5, which is the 0x20 expected in the
    // stored mask.
    ClickTypeCheck(hOptions, 1);
    ASSERT_TRUE(WaitUntil([&] { return TypeChecked(hOptions, 1); }));
    PressButton(hOptions, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions)) << "OK with GIF checked did not close Options";
    m_vorlund.Exit();
    EXPECT_EQ(StoredDword("File Format Mask"), 0x20u);
}

TEST_F(OptionsDialogTest, TheBrowserSetsOnlyTheFolderText)
{
    VorlundSettings::SetDword("Dump To RecycleBin", 0);
    VorlundSettings::SetString("Dump To Folder", "C:\\before");
    ASSERT_TRUE(m_vorlund.Start(m_folder));
    HWND hOptions = OpenOptions();
    ASSERT_NE(hOptions, nullptr);
    // Two controls are changed before the browser opens, to show that returning from it does not
    // reload them from the settings.
    ClickButton(hOptions, IDC_RECURSE);
    ClickTypeCheck(hOptions, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsChecked(hOptions, IDC_RECURSE) && !TypeChecked(hOptions, 0); }));

    // The browser starts at the program's working folder ("."): the test's folder.
    for (int answer : {IDCANCEL, IDOK})
    {
        SCOPED_TRACE(answer == IDOK ? "a folder chosen" : "the browser cancelled");
        HWND hBrowser = m_vorlund.OpenFolderBrowser(hOptions, IDC_BROWSE);
        ASSERT_NE(hBrowser, nullptr) << "no folder browser owned by Options with a folder selected";
        ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
        bool titled = false;
        // The browser has several static texts, and FindWindowExA returns the next one after the
        // child it is given, so all are looked at until none is left.
        for (HWND hChild = FindWindowExA(hBrowser, nullptr, "Static", nullptr); hChild != nullptr;
             hChild = FindWindowExA(hBrowser, hChild, "Static", nullptr))
            titled = titled || WindowText(hChild) == "Move invalid image files to this directory";
        EXPECT_TRUE(titled) << "the browser's title";
        AnswerWith(hBrowser, answer);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hBrowser));
        std::string expected = answer == IDOK ? m_folder.Path() : "C:\\before";
        // Windows paths ignore case, and the shell may spell the folder differently from the test,
        // so the comparison does too.
        EXPECT_TRUE(WaitUntil([&] {
            return _stricmp(ControlText(hOptions, IDC_DUMP_FOLDER).c_str(), expected.c_str()) == 0;
        })) << ControlText(hOptions, IDC_DUMP_FOLDER);
        EXPECT_FALSE(IsChecked(hOptions, IDC_RECURSE)) << "the check box the user toggled";
        EXPECT_FALSE(TypeChecked(hOptions, 0)) << "the type the user unchecked";
        EXPECT_TRUE(IsChecked(hOptions, IDC_TO_FOLDER));
    }
    PressButton(hOptions, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions));
    m_vorlund.Exit();
    EXPECT_EQ(_stricmp(StoredString("Dump To Folder").c_str(), m_folder.Path().c_str()), 0);
    EXPECT_EQ(StoredDword("Recurse Subdirectories"), 0u);
    // Every type but JPG, which is bit 0.
    EXPECT_EQ(StoredDword("File Format Mask"), 0x7FEu);
}

TEST_F(OptionsDialogTest, TheStrictCheckBoxFindsAJpegCutInItsImageData)
{
    // A photo-like JPEG cut halfway through its image data: libjpeg fills the rest with grey and
    // only warns, so it is valid unless the strict check is on.
    Bytes jpeg = WriteJpeg(JpegKind::Baseline, 64, 48, [](uint32_t x, uint32_t y) {
        // The colours change smoothly across the picture, and the largest values, 252, 235 and
        // 220, fit a byte without wrapping.
        return Rgb{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x + y) * 2)};
    });
    size_t sos = JpegSegmentOffset(jpeg, 0xDA);
    // The two length bytes at sos + 2 and sos + 3 are read next, so they must lie inside the data.
    ASSERT_LT(sos + 4, jpeg.size());
    // The length after the SOS marker is big-endian and counts itself but not the marker. The
    // compressed data thus starts at sos + 2 + length: a length of 12 gives sos + 14.
    size_t data = sos + 2 + (static_cast<size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    const std::string complete = m_folder.Write("in\\complete.jpg", jpeg);
    // Keeps the headers and the first half of what follows the scan header. The end marker is lost
    // too.
    const std::string cut = m_folder.Write("in\\cut.jpg", Truncate(jpeg, data + (jpeg.size() - data) / 2));
    const std::string dump = m_folder.File("dump");
    MakeFolder(dump);
    VorlundSettings::SetDword("Dump To RecycleBin", 0);
    VorlundSettings::SetString("Dump To Folder", dump);
    ASSERT_TRUE(m_vorlund.Start(m_folder, {complete, cut}));
    // Pressing a button while a run is still finishing would not start the next one, so each step
    // waits here first.
    auto waitIdle = [&] {
        return WaitUntil([&] {
            return ControlText(m_vorlund.m_hDlg, IDOK) == "Begin" && IsControlEnabled(m_vorlund.m_hDlg, IDCANCEL);
        });
    };

    // By default: nothing found.
    PressButton(m_vorlund.m_hDlg, IDOK);
    HWND hBox = m_vorlund.WaitForOwned("Vorlund");
    ASSERT_NE(hBox, nullptr) << "no message at the end of the run";
    EXPECT_EQ(MessageBoxText(hBox), "No invalid files were found");
    AnswerWith(hBox, IDOK);
    ASSERT_TRUE(waitIdle());

    // With the check box on: the cut file is reported and moved, the complete one stays.
    HWND hOptions = OpenOptions();
    ASSERT_NE(hOptions, nullptr);
    // Strict checking starts off, which is why the first run accepted the cut file.
    EXPECT_FALSE(IsChecked(hOptions, IDC_STRICT_CHECK));
    ClickButton(hOptions, IDC_STRICT_CHECK);
    ASSERT_TRUE(WaitUntil([&] { return IsChecked(hOptions, IDC_STRICT_CHECK); }));
    PressButton(hOptions, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions));
    // The same files are scanned again without a restart, so the setting must reach the run
    // straight from Options.
    PressButton(m_vorlund.m_hDlg, IDOK);
    HWND hReport = m_vorlund.WaitForOwned("Invalid image file list");
    ASSERT_NE(hReport, nullptr) << "no report";
    ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    EXPECT_EQ(ListBoxItems(hReport, IDC_FILE_LIST), std::vector<std::string>{cut});
    AnswerWith(hReport, IDOK);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(m_vorlund.Entries(), std::vector<std::string>{complete});
    // The moved file must hold the same bytes as the one written, cut included: it is moved, not
    // repaired.
    EXPECT_EQ(ReadFileBytes(dump + "\\cut.jpg"), Truncate(jpeg, data + (jpeg.size() - data) / 2));
    EXPECT_EQ(ReadFileBytes(complete), jpeg);
    m_vorlund.Exit();
    EXPECT_EQ(StoredDword("Strict Check"), 1u);
}

// "Use All Processor Cores" and "Low Priority": shown as stored (all cores on and low priority off
// for settings stored before they existed), stored on OK only, and written at the end.
TEST_F(OptionsDialogTest, TheCoreBoxesShowTheSettingsAndOkStoresThem)
{
    struct Case
    {
        const char* name;
        // Zero is a real setting here, so -1 marks a value that is left out of the store.
        int allCores; // -1: not stored
        int lowPriority;
        bool ok;
    } cases[] = {
        {"settings of an earlier version, Cancel", -1, -1, false},
        {"one core at low priority, OK", 0, 1, true},
        {"all cores at normal priority, OK", 1, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The exit at the end of the previous case wrote both values, so without clearing them the
        // "not stored" case would depend on its place in the list.
        VorlundSettings::Clear();
        VorlundSettings::SetDword("File Format Mask", 0x3F);
        if (c.allCores >= 0)
            VorlundSettings::SetDword("Use All Processor Cores", static_cast<DWORD>(c.allCores));
        if (c.lowPriority >= 0)
            VorlundSettings::SetDword("Low Priority", static_cast<DWORD>(c.lowPriority));
        // The two defaults differ, and so do the tests: -1 is not 0, so all cores counts as on,
        // while -1 is not 1, so low priority counts as off.
        bool allCores = c.allCores != 0;
        bool lowPriority = c.lowPriority == 1;
        CVorlundSession vorlund;
        ASSERT_TRUE(vorlund.Start(m_folder));
        PressButton(vorlund.m_hDlg, IDC_OPTIONS);
        HWND hOptions = vorlund.WaitForOwned("Vorlund Options");
        ASSERT_NE(hOptions, nullptr);
        ASSERT_TRUE(vorlund.m_program.WaitForIdle());
        EXPECT_EQ(ControlText(hOptions, IDC_ALL_CORES), "Use All Processor Cores");
        EXPECT_EQ(ControlText(hOptions, IDC_LOW_PRIORITY), "Low Priority");
        EXPECT_EQ(IsChecked(hOptions, IDC_ALL_CORES), allCores);
        EXPECT_EQ(IsChecked(hOptions, IDC_LOW_PRIORITY), lowPriority);
        ClickButton(hOptions, IDC_ALL_CORES);
        ClickButton(hOptions, IDC_LOW_PRIORITY);
        // Both boxes must have flipped before the dialog is closed, since the clicks were posted.
        EXPECT_TRUE(WaitUntil([&] {
            return IsChecked(hOptions, IDC_ALL_CORES) != allCores &&
                   IsChecked(hOptions, IDC_LOW_PRIORITY) != lowPriority;
        }));
        PressButton(hOptions, c.ok ? IDOK : IDCANCEL);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hOptions));
        vorlund.Exit();
        // Each box was flipped once, and OK keeps the flip while Cancel drops it, so the stored
        // value is the old one exactly when ok is false. One core with OK gives 1; all cores with
        // OK gives 0; the default with Cancel stays 1.
        EXPECT_EQ(StoredDword("Use All Processor Cores"), (allCores != c.ok) ? 1u : 0u);
        EXPECT_EQ(StoredDword("Low Priority"), (lowPriority != c.ok) ? 1u : 0u);
    }
}
