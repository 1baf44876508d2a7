// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvane.dll driven as the shell drives it: class objects and the live-object count, the menu
// item for each flag combination and selection, the command strings, and the hand-off to a
// stand-in for the main program (list file byte for byte, command line, failures).
#include "tests/windows/ShellTestSupport.h"

#include "common/CodePage.h"

#include <olectl.h>

#include <algorithm>
#include <cstring>

namespace
{
// The ampersand marks the mnemonic when the menu is drawn, but it is part of the item's stored
// text, so the comparisons with MenuTexts must include it.
const char kMenuText[] = "&Vorlund";
const char kUnableToFind[] = "Unable to find Vorlund.EXE\nPlease run the main Vorlund program.";
const char kSpawnInvalid[] = "Unable to spawn Vorlund.EXE\nKelvash.DLL is probably not in the search path.";
// A non-empty Unix path for the C: root is taken as the sign of Wine. It is worked out once at
// start-up and selects the message expected for a recorded program that is no executable.
const bool kIsWine = !UnixPathOf("C:\\").empty();

// One row for each handler class of the DLL, so that the same test body runs over both and differs
// only where needsQualifyingItem says so.
struct HandlerClass
{
    // More than a label for SCOPED_TRACE: the Traces test builds its expected lines from it, such
    // as "CShellExt" giving "CShellExtClassFactory::CreateInstance()", so it must match what the
    // DLL writes.
    const char* name;
    const CLSID* clsid;
    // True when the menu item goes in only for a selection with a qualifying item. The folder
    // handler has false and adds its item even for an empty selection.
    bool needsQualifyingItem;
};
// The order matters: HandOffStartsTheRecordedProgramWithTheListFile takes the file handler as
// kClasses[0] and the folder handler as kClasses[1].
const HandlerClass kClasses[] = {
    {"CShellExt", &kFileHandlerClsid, true},
    {"CShellExtFld", &kFolderHandlerClsid, false},
};

// COM for the test's thread, and Tolvane.dll registered from the build folder.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SUCCEEDED also lets S_FALSE through, which CoInitialize returns when COM is already up
        // on this thread; that result needs its CoUninitialize just the same.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(m_server.IsLoaded()) << BuiltServerPath();
        ASSERT_EQ(m_server.Register(), S_OK);
    }
    void TearDown() override
    {
        // Handlers held by a test body are locals and are gone before TearDown runs, so no
        // interface pointer of theirs is released after CoUninitialize. GoogleTest calls TearDown
        // even after a fatal failure, so started programs are ended then too.
        EndVorlundPrograms();
        CoUninitialize();
    }

    // GoogleTest builds a new fixture object for each test, so the DLL wrapper is constructed anew
    // for each, before SetUp checks and registers it.
    CLoadedServer m_server{BuiltServerPath()};
};

// COM for the test's thread, and no program left running afterwards.
class HandOffTest : public ::testing::Test
{
protected:
    // Nothing is registered here: these tests create their handlers straight from a copy of the
    // DLL through CInstalledServer, not through the registered class.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override
    {
        EndVorlundPrograms();
        CoUninitialize();
    }
};

// A hidden window standing for the shell's window, and the WM_ENABLE messages posted to it.
class CShellWindow
{
public:
    // shown: on screen and the active window of the thread, as Explorer's window is.
    explicit CShellWindow(bool shown = false)
        : m_hwnd(CreateWindowExA(0, "STATIC", "shell", WS_OVERLAPPED | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr))
    {
        // FailuresAreReportedAndLeaveNothingHalfDone expects each box to be owned by the shell's
        // active window, so there the window has to be really shown and active. The other tests
        // only need a handle that messages can be posted to.
        if (shown)
        {
            ShowWindow(m_hwnd, SW_SHOW);
            SetForegroundWindow(m_hwnd);
            SetActiveWindow(m_hwnd);
        }
    }
    ~CShellWindow() { DestroyWindow(m_hwnd); }
    HWND Get() const { return m_hwnd; }
    // The wParam of each WM_ENABLE waiting in the queue, in order.
    std::vector<WPARAM> TakeEnableMessages() const
    {
        std::vector<WPARAM> seen;
        MSG msg;
        // PeekMessage hands back posted messages only. A WM_ENABLE that was sent would go straight
        // to the window procedure and not appear here, so a result of {0, 1} also proves that the
        // messages were posted. It does not wait, and it must run on the thread that created the
        // window.
        while (PeekMessageA(&msg, m_hwnd, WM_ENABLE, WM_ENABLE, PM_REMOVE))
            seen.push_back(msg.wParam);
        return seen;
    }

private:
    HWND m_hwnd;
};

// Calls InvokeCommand as the shell would. The verb is either a string or a command offset packed
// by MAKEINTRESOURCEA; the handler tells them apart by the high word, which is zero for an offset.
// The fields not set here stay null.
HRESULT Invoke(IContextMenu* menu, HWND hwnd, LPCSTR verb)
{
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.hwnd = hwnd;
    info.lpVerb = verb;
    info.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&info);
}

// What a test expects of one message box.
struct ExpectedMessage
{
    const char* text;
    LPCSTR icon; // IDI_HAND or IDI_EXCLAMATION
};

// owner: the window that each box must be modal to, when given.
void ExpectMessages(const std::vector<CSeenMessage>& seen, const std::vector<ExpectedMessage>& expected,
                    HWND owner = nullptr)
{
    // A fatal check, because the loop indexes both vectors by the size of seen. It leaves only
    // this helper; the calling test carries on.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ(seen[i].strCaption, "Vorlund");
        EXPECT_EQ(seen[i].strText, expected[i].text);
        // LoadIcon with a null instance returns the shared system icon, so the same icon gives the
        // same handle and comparing handles is enough.
        EXPECT_EQ(seen[i].hIcon, LoadIconA(nullptr, expected[i].icon)) << "the icon of \"" << seen[i].strText << "\"";
        if (owner != nullptr)
        {
            EXPECT_EQ(seen[i].hOwner, owner) << "modal to the shell's active window";
        }
    }
}

// Builds the list file's expected bytes: each line ends in CR LF, the last one included. An empty
// entry leaves a bare line end, so {"a", ""} becomes "a\r\n\r\n"; this is how a path that is too
// long shows up.
std::string ListText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The expected record of the stand-in started with the list file.
std::string StartRecord(const std::string& program, const std::string& listFile, const std::string& listBytes)
{
    // The program is quoted only when its path holds a blank, while the list file is quoted in any
    // case. The argument lines below show both without quotes, since the started program's
    // argument parsing strips them. The list bytes come last with nothing after them, so they are
    // compared exactly.
    std::string programArgument = program.find(' ') == std::string::npos ? program : "\"" + program + "\"";
    return "command line=" + programArgument + " /x \"" + listFile + "\"\n" + "argument 0=" + program + "\n" +
           "argument 1=/x\n" + "argument 2=" + listFile + "\n" + "list file=" + listBytes;
}
} // namespace

TEST_F(ShellTest, BothClassesComeFromCoCreateInstanceWithTheirInterfaces)
{
    for (const HandlerClass& c : kClasses)
    {
        SCOPED_TRACE(c.name);
        CHandler handler = CreateHandler(*c.clsid);
        ASSERT_TRUE(handler.init && handler.menu);
        CInterfacePtr<IUnknown> identity;
        // COM's identity rule: asking any interface of an object for IUnknown must give the same
        // pointer. Asking through the menu part and getting the init part shows that both belong
        // to one object.
        ASSERT_EQ(handler.menu.Get()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Put())), S_OK);
        EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(handler.init.Get()))
            << "the IUnknown is the IShellExtInit part";
        // The two interfaces sit at different addresses within the one object, so a cast from one
        // to the other in place of QueryInterface would call through the wrong table.
        EXPECT_NE(static_cast<void*>(handler.menu.Get()), static_cast<void*>(handler.init.Get()));
        // Preset to a value that is not null, so that the null found afterwards must have been
        // written by the refused call. The other tests of refused interfaces use the same trick.
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler.init.Get()->QueryInterface(IID_IDataObject, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
    }
}

// Calls the DLL's entry points directly, with neither COM started nor the classes registered. The
// only references are therefore those taken here, and each CanUnloadNow result can be worked out
// by counting them.
TEST(ComServer, FactoriesHandlersAndTheLiveObjectCount)
{
    CLoadedServer server(BuiltServerPath());
    ASSERT_TRUE(server.IsLoaded());
    EXPECT_EQ(server.CanUnloadNow(), S_OK);

    void* out = reinterpret_cast<void*>(1);
    // An interface identifier serves as a class identifier that the DLL does not know.
    EXPECT_EQ(server.GetClassObject(IID_IDataObject, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    for (const HandlerClass& c : kClasses)
    {
        SCOPED_TRACE(c.name);
        CInterfacePtr<IClassFactory> first, second;
        ASSERT_EQ(server.GetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(first.Put())), S_OK);
        ASSERT_EQ(server.GetClassObject(*c.clsid, IID_IUnknown, reinterpret_cast<void**>(second.Put())), S_OK);
        EXPECT_NE(first.Get(), second.Get()) << "a new factory on every call";
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE) << "a factory is held";
        // Lets the second factory go so that first is the only object left for the steps below.
        second.Reset();
        // No LockServer(FALSE) follows. The S_OK expected once the factory and its handler are
        // released shows that such a lock does not outlive the factory.
        EXPECT_EQ(first.Get()->LockServer(TRUE), S_OK);
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);

        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(first.Get()->QueryInterface(IID_IShellExtInit, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        // Any IUnknown will do as the outer object; the test data object is simply at hand. A
        // non-null outer asks for aggregation, which the factory must refuse.
        CTestDataObject outer({});
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(first.Get()->CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        out = reinterpret_cast<void*>(1);
        // The handler made for this call offers no IDataObject, so it must be destroyed again
        // before the call returns. If it stayed alive, the S_OK check at the end of the handler's
        // life would give S_FALSE.
        EXPECT_EQ(first.Get()->CreateInstance(nullptr, IID_IDataObject, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);

        // A raw pointer, because the counts are checked by hand: creation leaves 1, AddRef gives
        // 2, and the two Release calls give 1 and then 0, which destroys the handler.
        IUnknown* handler = nullptr;
        ASSERT_EQ(first.Get()->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&handler)), S_OK);
        // The factory goes first, so that the S_FALSE below can come only from the living handler.
        first.Reset();
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE) << "a handler lives, though no factory does";
        EXPECT_EQ(handler->AddRef(), 2u);
        EXPECT_EQ(handler->Release(), 1u);
        EXPECT_EQ(handler->Release(), 0u);
        EXPECT_EQ(server.CanUnloadNow(), S_OK) << "the locked factory and the refused handler are gone";

        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(server.GetClassObject(*c.clsid, IID_IContextMenu, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(server.CanUnloadNow(), S_OK) << "a refused factory does not live on";
    }
}

TEST_F(ShellTest, FlagsDecideWhetherTheItemGoesIn)
{
    struct Case
    {
        UINT flags;
        bool added;
        std::vector<std::string> trace; // the flag test's lines
    };
    // The rows fix the precedence: CMF_VERBSONLY or CMF_EXPLORE wins over CMF_DEFAULTONLY, and
    // CMF_EXPLORE wins over CMF_NOVERBS. Flags such as CMF_CANRENAME do not matter to the choice,
    // but the default branch traces the whole value: CMF_NOVERBS (8) with CMF_CANRENAME (16) gives
    // "uFlags==>24".
    const Case cases[] = {
        {CMF_NORMAL, true, {"CMF_NORMAL...\r\n"}},
        {CMF_VERBSONLY, true, {"CMF_VERBSONLY...\r\n"}},
        {CMF_EXPLORE, true, {"CMF_EXPLORE...\r\n"}},
        {CMF_DEFAULTONLY, false, {"CMF_DEFAULTONLY...\r\n"}},
        {CMF_NOVERBS, false, {"CMF_default...\r\n", "uFlags==>8\r\n"}},
        {CMF_DEFAULTONLY | CMF_VERBSONLY, true, {"CMF_VERBSONLY...\r\n"}},
        {CMF_DEFAULTONLY | CMF_EXPLORE, true, {"CMF_EXPLORE...\r\n"}},
        {CMF_NOVERBS | CMF_EXPLORE, true, {"CMF_EXPLORE...\r\n"}},
        {CMF_NOVERBS | CMF_DEFAULTONLY, false, {"CMF_DEFAULTONLY...\r\n"}},
        {CMF_CANRENAME | CMF_EXTENDEDVERBS, true, {"CMF_NORMAL...\r\n"}},
        {CMF_NOVERBS | CMF_CANRENAME, false, {"CMF_default...\r\n", "uFlags==>24\r\n"}},
    };
    // A path that qualifies for the file handler as well, so that the flags alone decide the
    // outcome for both classes.
    CTestDataObject selection({"C:\\pictures\\a.jpg"});
    for (const HandlerClass& c : kClasses)
    {
        CHandler handler = CreateHandler(*c.clsid);
        ASSERT_TRUE(handler.menu);
        ASSERT_EQ(handler.init.Get()->Initialize(nullptr, &selection, nullptr), S_OK);
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " with flags " + std::to_string(k.flags));
            // A new menu for each row, holding two items, so that an insertion at position 1 must
            // show up between "Open" and "Print".
            HMENU menu = CreatePopupMenu();
            AppendMenuA(menu, MF_STRING, 1, "Open");
            AppendMenuA(menu, MF_STRING, 2, "Print");
            CTraceCapture trace;
            HRESULT result = handler.menu.Get()->QueryContextMenu(menu, 1, 100, 200, k.flags);
            std::vector<std::string> lines = trace.Lines();
            // The code part of a successful result is the highest command offset used plus one.
            // One item at offset 0 gives 1; no item gives 0, which is S_OK.
            EXPECT_EQ(result, k.added ? MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1) : S_OK);
            ASSERT_FALSE(lines.empty());
            // The first line is the trace of the QueryContextMenu call itself, so the comparison
            // starts at the second. The check above is fatal because begin() + 1 needs at least
            // one line.
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), k.trace);
            if (k.added)
            {
                EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Open", kMenuText, "Print"}));
                EXPECT_EQ(GetMenuItemID(menu, 1), 100u) << "the first command identifier: offset 0";
                MENUITEMINFOA info = {};
                info.cbSize = sizeof info;
                // Asks for the type, state, submenu and bitmap together, to show that the item is
                // a plain string: not the menu's default, with no submenu and no picture.
                info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_BITMAP;
                ASSERT_TRUE(GetMenuItemInfoA(menu, 1, TRUE, &info));
                EXPECT_EQ(info.fType, static_cast<UINT>(MFT_STRING));
                EXPECT_EQ(info.fState & MFS_DEFAULT, 0u);
                EXPECT_EQ(info.hSubMenu, nullptr);
                EXPECT_EQ(info.hbmpItem, nullptr);
            }
            else
            {
                EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Open", "Print"}));
            }
            DestroyMenu(menu);
        }
        EXPECT_EQ(handler.menu.Get()->QueryContextMenu(nullptr, 0, 100, 200, CMF_NORMAL), S_OK) << "no menu";
    }
}

TEST_F(ShellTest, FileHandlerWantsAnItemThatMayBeAnImage)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        // Holds for the file handler only; the folder handler is expected to add its item in every
        // row.
        bool fileHandlerAdds;
    };
    // The test looks at the text after the last dot of the whole path, in any case.
    // "photo.jpg.txt" ends in "txt" and is refused. "C:\my.dir\readme" yields "dir\readme", which
    // is no type's name, and is refused too, whereas "C:\nodot\readme" has no dot at all and is
    // let in.
    const Case cases[] = {
        {"one qualifying item is enough", {"C:\\p\\a.JPG", "C:\\p\\notes.txt"}, true},
        {"the qualifying item may come last", {"C:\\p\\notes.txt", "C:\\p\\b.Gif"}, true},
        {"each type's names, in any case", {"C:\\p\\x.PnG"}, true},
        {".pcx", {"C:\\p\\x.pcx"}, true},
        {".bmp", {"C:\\p\\x.BMP"}, true},
        {".tif", {"C:\\p\\x.Tif"}, true},
        {".tiff", {"C:\\p\\page.tiff"}, true},
        {".jpeg", {"C:\\p\\DSC_0042.JPEG"}, true},
        {".jpe", {"C:\\p\\x.jpe"}, true},
        {".jfif", {"C:\\p\\x.Jfif"}, true},
        {".jif", {"C:\\p\\x.jif"}, true},
        {".webp", {"C:\\p\\photo.webp"}, true},
        {".heic", {"C:\\p\\IMG_2041.HEIC"}, true},
        {".heif", {"C:\\p\\x.heif"}, true},
        {".hif", {"C:\\p\\x.HIF"}, true},
        {".avif", {"C:\\p\\scan.avif"}, true},
        {".jxl", {"C:\\p\\holiday.jxl"}, true},
        {".nef", {"C:\\p\\DSC_0042.NEF"}, true},
        {".dng", {"C:\\p\\x.dng"}, true},
        {".rwl", {"C:\\p\\x.Rwl"}, true},
        {"a name no decoder reads", {"C:\\p\\x.jp2"}, false},
        {"a longer name than a type's", {"C:\\p\\x.jpegs"}, false},
        {"the last dot counts", {"C:\\p\\photo.jpg.txt"}, false},
        {"a path without any dot", {"C:\\nodot\\readme"}, true},
        {"a dot in a folder name", {"C:\\my.dir\\readme"}, false},
    };
    // No item at all is a data object without a drop list (InitializeHoldsOneReference...): Wine
    // counts an empty drop list as one item without a path.
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Lives outside the inner loop, so both handlers see the same selection, and each handler
        // is gone before this object on the stack is destroyed.
        CTestDataObject selection(k.paths);
        for (const HandlerClass& c : kClasses)
        {
            SCOPED_TRACE(c.name);
            CHandler handler = CreateHandler(*c.clsid);
            ASSERT_TRUE(handler.menu);
            ASSERT_EQ(handler.init.Get()->Initialize(nullptr, &selection, nullptr), S_OK);
            HMENU menu = CreatePopupMenu();
            // The identifiers start at 7 here, yet the expected result is still 1: it counts
            // offsets from the first identifier and is not an identifier itself.
            HRESULT result = handler.menu.Get()->QueryContextMenu(menu, 0, 7, 8, CMF_NORMAL);
            bool added = c.needsQualifyingItem ? k.fileHandlerAdds : true;
            EXPECT_EQ(result, added ? MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1) : S_OK);
            EXPECT_EQ(MenuTexts(menu), added ? std::vector<std::string>{kMenuText} : std::vector<std::string>{});
            DestroyMenu(menu);
        }
    }
}

TEST_F(ShellTest, InitializeHoldsOneReferenceToTheDataObject)
{
    for (const HandlerClass& c : kClasses)
    {
        SCOPED_TRACE(c.name);
        // The data objects are declared before the handler and so outlive it. OtherReferences then
        // shows what the handler holds at each step.
        CTestDataObject first({"C:\\p\\a.jpg"});
        CTestDataObject second({"C:\\p\\b.jpg"});
        CTestDataObject noDrop({"C:\\p\\c.jpg"}, false);
        {
            CHandler unused = CreateHandler(*c.clsid);
            ASSERT_TRUE(unused.init);
        } // released without Initialize: nothing to release, and no crash

        CHandler handler = CreateHandler(*c.clsid);
        ASSERT_TRUE(handler.init);
        IShellExtInit* init = handler.init.Get();
        EXPECT_EQ(init->Initialize(nullptr, &first, nullptr), S_OK);
        EXPECT_EQ(first.OtherReferences(), 1u);
        // One medium handed out and one released: Initialize reads the drop list once and frees
        // it, while the data object itself stays referenced.
        EXPECT_EQ(first.MediaHandedOut(), 1);
        EXPECT_EQ(first.MediaReleased(), 1) << "the storage medium is released";

        EXPECT_EQ(init->Initialize(nullptr, &second, nullptr), S_OK);
        EXPECT_EQ(first.OtherReferences(), 0u) << "a new Initialize lets the old data object go";
        EXPECT_EQ(second.OtherReferences(), 1u);

        // A null data object is a failure, but the one held before is still let go. A failed
        // Initialize therefore does not leave the earlier selection in force.
        EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_FAIL);
        EXPECT_EQ(second.OtherReferences(), 0u);

        EXPECT_EQ(init->Initialize(nullptr, &noDrop, nullptr), E_FAIL);
        EXPECT_EQ(noDrop.OtherReferences(), 1u) << "held even though it gave no drop list";
        HMENU menu = CreatePopupMenu();
        // After the failed Initialize the file handler finds nothing that qualifies and adds no
        // item, whereas the folder handler does not look at the selection and still adds one.
        HRESULT result = handler.menu.Get()->QueryContextMenu(menu, 0, 1, 2, CMF_NORMAL);
        EXPECT_EQ(result, c.needsQualifyingItem ? S_OK : MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1))
            << "the selection is empty";
        DestroyMenu(menu);

        // Assigning an empty CHandler drops both interface pointers, which destroys the object
        // while noDrop is still there to be asked.
        handler = CHandler();
        EXPECT_EQ(noDrop.OtherReferences(), 0u) << "destroying the handler releases the data object";
    }
}

TEST_F(ShellTest, CommandStrings)
{
    // A fill that no command string contains, so a buffer the handler left alone can be
    // recognised. It has to be at least as long as the largest cchMax in the table, 40, since the
    // handler may write that much.
    const char kUntouched[] = "#########################################";
    struct Case
    {
        const char* name;
        UINT_PTR idCmd;
        UINT flags;
        UINT cchMax;
        const char* expected; // the buffer afterwards
    };
    // The size counts the terminator: with 10, nine characters of the help text fit, giving
    // "Perform i". A request the handler does not serve, such as a wide string, another command or
    // a buffer of size 0, leaves the buffer as it was.
    const Case cases[] = {
        {"verb", 0, GCS_VERBA, 40, "Vorlund"},
        {"help text", 0, GCS_HELPTEXTA, 40, "Perform image format validation"},
        {"help text cut to the buffer", 0, GCS_HELPTEXTA, 10, "Perform i"},
        {"wide verb", 0, GCS_VERBW, 40, kUntouched},
        {"wide help text", 0, GCS_HELPTEXTW, 40, kUntouched},
        {"validate", 0, GCS_VALIDATEA, 40, kUntouched},
        {"another command", 1, GCS_VERBA, 40, kUntouched},
        {"an empty buffer", 0, GCS_VERBA, 0, kUntouched},
    };
    for (const HandlerClass& c : kClasses)
    {
        CHandler handler = CreateHandler(*c.clsid);
        ASSERT_TRUE(handler.menu);
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ": " + k.name);
            char buffer[sizeof kUntouched];
            // Copies the terminator too, so that the string comparison below ends inside the
            // buffer even when nothing was written.
            std::memcpy(buffer, kUntouched, sizeof buffer);
            // S_OK is expected for each row, also for the requests that are not served; the buffer
            // alone tells the two apart.
            EXPECT_EQ(handler.menu.Get()->GetCommandString(k.idCmd, k.flags, nullptr, buffer, k.cchMax), S_OK);
            EXPECT_STREQ(buffer, k.expected);
        }
    }
}

TEST_F(ShellTest, HandOffStartsTheRecordedProgramWithTheListFile)
{
    CPrivateTempFolder temp;
    // The blank in the folder name makes the command line need quotes around the program, which
    // StartRecord then expects.
    CStandInProgram program("my programs");
    SetProgramLocation(program.Path().c_str());
    CTempFolder files;
    std::string folder = files.File("with blank\\sub");
    ASSERT_TRUE(MakeFolder(folder));
    std::string base = files.Path() + "\\";
    // Padded to 259 characters, the most that fit in a MAX_PATH buffer of 260 with its terminator.
    // With a base of 40 characters, 215 times 'n' and the 4 of ".jpg" make 259. The arithmetic is
    // unsigned, so the base must not be longer than 255.
    std::string longest = base + std::string(259 - base.size() - 4, 'n') + ".jpg";
    // The name alone has 304 characters, so this path is over the limit whatever the length of the
    // temporary folder's path.
    std::string tooLong = base + std::string(300, 'x') + ".jpg";
    ASSERT_EQ(longest.size(), 259u);

    struct Case
    {
        const char* name;
        const HandlerClass& handlerClass;
        std::vector<std::string> selection;
        std::vector<std::string> lines;
    };
    // The hand-off does not filter: the qualifying test decides only whether the menu item
    // appears, and a chosen text file is passed on with the rest. A path that is too long keeps
    // its place as an empty line instead of being dropped or cut into another file's name.
    const Case cases[] = {
        {"files in the shell's order, also those of no image type",
         kClasses[0],
         {base + "c.jpg", base + "a.JPG", base + "notes.txt"},
         {base + "c.jpg", base + "a.JPG", base + "notes.txt"}},
        {"a folder and files", kClasses[1], {folder, base + "b.gif"}, {folder, base + "b.gif"}},
        {"a path of 259 characters is written whole; a longer one as an empty line",
         kClasses[0],
         {longest, tooLong, base + "z.png"},
         {longest, "", base + "z.png"}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Removes the record of the case before; otherwise WaitForRecord could find that one and
        // compare it with this case's list.
        DeleteFileA((program.Folder() + "\\started.txt").c_str());
        CTestDataObject selection(k.selection);
        CHandler handler = CreateHandler(*k.handlerClass.clsid);
        ASSERT_TRUE(handler.menu);
        ASSERT_EQ(handler.init.Get()->Initialize(nullptr, &selection, nullptr), S_OK);
        CShellWindow window;
        CMessageBoxWatcher boxes;
        // InvokeCommand comes without a QueryContextMenu before it, so the hand-off may rely on
        // nothing but the selection taken in by Initialize.
        EXPECT_EQ(Invoke(handler.menu.Get(), window.Get(), MAKEINTRESOURCEA(0)), S_OK);
        ExpectMessages(boxes.Stop(), {});
        // The wParam of WM_ENABLE is 0 for disabling and 1 for enabling, so the shell's window
        // ends up enabled again.
        EXPECT_EQ(window.TakeEnableMessages(), (std::vector<WPARAM>{0, 1})) << "posted, disabling first";

        std::string listBytes = ListText(k.lines);
        EXPECT_EQ(ReadText(temp.ListFile()), listBytes);
        EXPECT_EQ(program.WaitForRecord(), StartRecord(program.Path(), temp.ListFile(), listBytes));
    }
}

TEST_F(ShellTest, HandOffWritesNamesOutsideTheSystemCodePageInUtf8)
{
    // The shell hands names over as wide text. The test process, like the shell, speaks the
    // system's code page, which is the Western one here.
    ASSERT_EQ(SystemCodePage(), 1252u) << "under Wine run with LC_ALL=C.UTF-8";
    CPrivateTempFolder temp;
    CStandInProgram program;
    SetProgramLocation(program.Path().c_str());
    const std::string base = "C:\\p\\";
    // The UTF-8 byte order mark. Its presence at the head of the list tells UTF-8 names from names
    // in the system's code page.
    const std::string mark = "\xEF\xBB\xBF";
    struct Case
    {
        const char* name;
        std::vector<std::string> selection; // UTF-8
        // Kept as raw bytes because the encoding changes from row to row: the e with an acute
        // accent is the one byte E9 in code page 1252 and the two bytes C3 A9 in UTF-8.
        std::string listBytes;
    };
    // The encoding is chosen for the whole list, not line by line. One Cyrillic name is enough to
    // turn "café.jpg", which would have fitted by itself, into UTF-8 as well.
    const Case cases[] = {
        {"every name fits: the system's code page, as the shell's ANSI names",
         {base + "caf\xC3\xA9.jpg", base + "a.JPG"},
         ListText({base + "caf\xE9.jpg", base + "a.JPG"})},
        {"one name does not: every name in UTF-8 after the mark",
         {base + "caf\xC3\xA9.jpg", base + "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg", base + "\xE5\x86\x99\xE7\x9C\x9F"},
         mark + ListText({base + "caf\xC3\xA9.jpg", base + "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg",
                          base + "\xE5\x86\x99\xE7\x9C\x9F"})},
        {"a character beyond the Basic Multilingual Plane",
         {base + "\xF0\x9F\x8C\x84.png"},
         mark + ListText({base + "\xF0\x9F\x8C\x84.png"})},
        // U+0101, whose best fit in the Western code page is 'a', which would name another file.
        {"a look-alike does not fit", {base + "\xC4\x81.gif"}, mark + ListText({base + "\xC4\x81.gif"})},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        DeleteFileA((program.Folder() + "\\started.txt").c_str());
        // The names are given in UTF-8 here and offered in the drop list as wide text, which is
        // the only form that can carry all of them.
        CTestDataObject selection(k.selection, true, DropText::WideOfUtf8);
        CHandler handler = CreateHandler(kFileHandlerClsid);
        ASSERT_TRUE(handler.menu);
        ASSERT_EQ(handler.init.Get()->Initialize(nullptr, &selection, nullptr), S_OK);
        HMENU menu = CreatePopupMenu();
        EXPECT_EQ(handler.menu.Get()->QueryContextMenu(menu, 0, 7, 8, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1))
            << "a name outside the code page qualifies by its extension alone";
        DestroyMenu(menu);
        CMessageBoxWatcher boxes;
        EXPECT_EQ(Invoke(handler.menu.Get(), nullptr, MAKEINTRESOURCEA(0)), S_OK);
        ExpectMessages(boxes.Stop(), {});
        EXPECT_EQ(ReadText(temp.ListFile()), k.listBytes);
        EXPECT_EQ(program.WaitForRecord(), StartRecord(program.Path(), temp.ListFile(), k.listBytes));
    }
}

TEST_F(ShellTest, OtherVerbsDoNothing)
{
    CPrivateTempFolder temp;
    CStandInProgram program;
    SetProgramLocation(program.Path().c_str());
    CTestDataObject selection({"C:\\p\\a.jpg"});
    for (const HandlerClass& c : kClasses)
    {
        SCOPED_TRACE(c.name);
        CHandler handler = CreateHandler(*c.clsid);
        ASSERT_TRUE(handler.menu);
        ASSERT_EQ(handler.init.Get()->Initialize(nullptr, &selection, nullptr), S_OK);
        CShellWindow window;
        // Neither form starts anything: the verb by name, although GetCommandString reports that
        // very name, nor an offset beyond the single command at 0. The casts give both elements
        // one type, which the braced list needs for deduction.
        for (LPCSTR verb : {static_cast<LPCSTR>("Vorlund"), static_cast<LPCSTR>(MAKEINTRESOURCEA(1))})
            EXPECT_EQ(Invoke(handler.menu.Get(), window.Get(), verb), S_OK);
        // A call without its record cannot be served; it is refused rather than read through null.
        EXPECT_EQ(handler.menu.Get()->InvokeCommand(nullptr), E_INVALIDARG);
        // Not even the shell's window is touched: the verb is turned down before any message is
        // posted.
        EXPECT_EQ(window.TakeEnableMessages(), std::vector<WPARAM>{});
    }
    // A program started by mistake would need a moment to leave its record, so its absence means
    // something only after a pause.
    Sleep(500);
    EXPECT_FALSE(FileExists(temp.ListFile()));
    EXPECT_FALSE(program.WasStarted());
}

// A copy of Tolvane.dll in a folder of its own, optionally with a program beside it.
class CInstalledServer
{
public:
    // EXPECT and not ASSERT, because the fatal form contains a return statement that a constructor
    // cannot use.
    CInstalledServer() { EXPECT_TRUE(CopyInto(BuiltServerPath(), m_folder.File("Tolvane.dll"))); }
    std::string Folder() const { return m_folder.Path(); }
    std::string File(const std::string& name) const { return m_folder.File(name); }
    // Runs one hand-off of the selection through the copy's file handler, for the shell window
    // hwnd; returns the boxes seen.
    std::vector<CSeenMessage> HandOff(const std::vector<std::string>& paths, HWND hwnd = nullptr) const
    {
        CLoadedServer server(m_folder.File("Tolvane.dll"));
        EXPECT_TRUE(server.IsLoaded());
        CTestDataObject selection(paths);
        // Declared outside the block so that the handler is released at the block's end, before
        // CanUnloadNow is asked whether any object is still alive.
        std::vector<CSeenMessage> seen;
        {
            CHandler handler = CreateHandler(server, kFileHandlerClsid);
            if (!handler.menu)
                return seen;
            EXPECT_EQ(handler.init.Get()->Initialize(nullptr, &selection, nullptr), S_OK);
            CMessageBoxWatcher boxes;
            EXPECT_EQ(Invoke(handler.menu.Get(), hwnd, MAKEINTRESOURCEA(0)), S_OK);
            seen = boxes.Stop();
        }
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
        return seen;
    }

private:
    CTempFolder m_folder;
};

TEST_F(HandOffTest, FindsTheProgramBesideTheDllWhenTheRecordedOneIsGone)
{
    // Two ways to have no usable record: a location whose file is gone, and no value at all. Both
    // must lead to the program beside the DLL.
    for (const char* recorded : {"C:\\gone\\Vorlund.exe", static_cast<const char*>(nullptr)})
    {
        SCOPED_TRACE(recorded != nullptr ? recorded : "no recorded location");
        // The temporary folder and the installed copy are new in each round, so the second round
        // cannot be satisfied by the record left in the first.
        CPrivateTempFolder temp;
        CInstalledServer installed;
        ASSERT_TRUE(CopyInto(ProgramFolder() + "\\StandInProgram.exe", installed.File("Vorlund.exe")));
        SetProgramLocation(recorded);
        ExpectMessages(installed.HandOff({"C:\\p\\a.jpg"}), {});
        std::string started = ReadText(installed.File("started.txt"));
        // Polls for at most 1500 times 20 ms, about 30 seconds. The pause sits in the loop's step,
        // so a record that is already there costs no wait.
        for (int i = 0; i < 1500 && started.empty(); ++i, Sleep(20))
            started = ReadText(installed.File("started.txt"));
        EXPECT_EQ(started, StartRecord(installed.File("Vorlund.exe"), temp.ListFile(), "C:\\p\\a.jpg\r\n"));
    }
}

TEST_F(HandOffTest, FailuresAreReportedAndLeaveNothingHalfDone)
{
    CTempFolder places;
    std::string garbage = places.Write("garbage\\Vorlund.exe", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'e'});
    // A program that could be started. The case with the blocked list file records its path, and
    // the check at the end shows that it was nevertheless not run.
    CStandInProgram program;

    struct Case
    {
        const char* name;
        const char* recorded;  // "Vorlund Location"
        // A folder is made under the list file's own path, so that creating the file there must
        // fail.
        bool listFileIsFolder; // something in the list file's way
        // True also for cases where the start fails, since the list is written before the program
        // is started and stays behind.
        bool listWritten;
        std::vector<ExpectedMessage> messages;
    };
    // The rows follow the order of the hand-off: find the program, write the list, start the
    // program. A failure stops the later steps, so without a program no list is written, and
    // without a list no program is started.
    const Case cases[] = {
        {"no program anywhere", "C:\\gone\\Vorlund.exe", false, false, {{kUnableToFind, IDI_HAND}}},
        {"the list file cannot be created",
         program.Path().c_str(),
         true,
         false,
         {{"Can't open temp file!", IDI_EXCLAMATION}}},
        // Windows' run time reports ENOEXEC for a file that is no program; Wine's reports EINVAL.
        {"the program is no executable",
         garbage.c_str(),
         false,
         true,
         {{kIsWine ? kSpawnInvalid : "Specified EXE is not an executable file.", IDI_EXCLAMATION}}},
        {"the recorded location is a folder", places.Path().c_str(), false, true, {{"", IDI_EXCLAMATION}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CPrivateTempFolder temp;
        if (k.listFileIsFolder)
        {
            ASSERT_TRUE(MakeFolder(temp.ListFile()));
        }
        // Holds the DLL alone, with no program beside it, so the fallback place cannot rescue a
        // bad recorded location.
        CInstalledServer installed;
        SetProgramLocation(k.recorded);
        CShellWindow window(true);
        ExpectMessages(installed.HandOff({"C:\\p\\a.jpg"}, window.Get()), k.messages, window.Get());
        if (!k.listFileIsFolder)
        {
            EXPECT_EQ(ReadText(temp.ListFile()), k.listWritten ? "C:\\p\\a.jpg\r\n" : "");
        }
        // The folder put in the way counts as existing too, and it must still be there after the
        // failure.
        EXPECT_EQ(FileExists(temp.ListFile()), k.listWritten || k.listFileIsFolder);
    }
    Sleep(500);
    EXPECT_FALSE(program.WasStarted());
}

TEST(Traces, OneLineForEachOperation)
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    CLoadedServer server(BuiltServerPath());
    ASSERT_TRUE(server.IsLoaded());
    for (const HandlerClass& c : kClasses)
    {
        SCOPED_TRACE(c.name);
        const std::string handler = c.name;
        const std::string factory = handler + "ClassFactory";
        // Made before the capture starts, as is the loaded server, so that the captured lines come
        // from the calls below.
        CTestDataObject selection({"C:\\p\\a.jpg"});
        CTraceCapture trace;
        {
            // The block sets the lifetimes: at its end menu and then init are released, which
            // gives the two Release lines, and only after that is CanUnloadNow called.
            CInterfacePtr<IClassFactory> classObject;
            ASSERT_EQ(server.GetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(classObject.Put())),
                      S_OK);
            CInterfacePtr<IShellExtInit> init;
            ASSERT_EQ(
                classObject.Get()->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(init.Put())),
                S_OK);
            classObject.Reset();
            CInterfacePtr<IContextMenu> menu;
            ASSERT_EQ(init.Get()->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(menu.Put())), S_OK);
            void* none = nullptr;
            // Here for its trace line. The refused interface must give "Unknown Interface!" with
            // no AddRef line after it.
            init.Get()->QueryInterface(IID_IDataObject, &none);
            init.Get()->Initialize(nullptr, &selection, nullptr);
            HMENU hMenu = CreatePopupMenu();
            menu.Get()->QueryContextMenu(hMenu, 0, 1, 2, CMF_NORMAL);
            DestroyMenu(hMenu);
            char buffer[40];
            menu.Get()->GetCommandString(0, GCS_VERBA, nullptr, buffer, sizeof buffer);
            // A verb given by name is traced and then ignored, so the call leaves its line without
            // starting a program.
            Invoke(menu.Get(), nullptr, "Vorlund");
        }
        server.CanUnloadNow();
        // The sequence is exact. Creating the handler traces its constructor, then the
        // QueryInterface for the interface asked for, then one AddRef. Releasing the factory
        // leaves no line of its own.
        const std::vector<std::string> expected = {
            "In DllGetClassObject\r\n",
            factory + "::" + factory + "()\r\n",
            factory + "::QueryInterface()\r\n",
            factory + "::CreateInstance()\r\n",
            handler + "::" + handler + "()\r\n",
            handler + "::QueryInterface()==>IID_IShellExtInit\r\n",
            handler + "::AddRef()\r\n",
            handler + "::QueryInterface()==>IID_IContextMenu\r\n",
            handler + "::AddRef()\r\n",
            handler + "::QueryInterface()==>Unknown Interface!\r\n",
            "CShellExtFld::Initialize()\r\n", // one operation serves both classes
            handler + "::QueryContextMenu()\r\n",
            "CMF_NORMAL...\r\n",
            handler + "::GetCommandString()\r\n",
            handler + "::InvokeCommand()\r\n",
            handler + "::Release()\r\n",
            handler + "::Release()\r\n",
            "In DLLCanUnloadNow\r\n",
        };
        EXPECT_EQ(trace.Lines(), expected);
    }
    CoUninitialize();
}

#ifdef VORLUND_END_TO_END
namespace
{
// The probe of this build's edition, which reads the scan list of the program beside it.
std::string ScanListProbe()
{
    return ProgramFolder() + "\\ScanListProbe.exe";
}

// Compares without regard to case, since Windows file names differing only in case mean the same
// file. It compares text only: a short and a long form of one path would count as different.
bool SamePath(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// Runs the folder handler's verb on the selection as the shell does; it must show no message.
void HandOffToFolderHandler(IDataObject* pSelection)
{
    // The fatal checks below return from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    CHandler handler = CreateHandler(kFolderHandlerClsid);
    ASSERT_TRUE(handler.menu);
    ASSERT_EQ(handler.init.Get()->Initialize(nullptr, pSelection, nullptr), S_OK);
    CMessageBoxWatcher boxes;
    EXPECT_EQ(Invoke(handler.menu.Get(), nullptr, MAKEINTRESOURCEA(0)), S_OK);
    ExpectMessages(boxes.Stop(), {});
}

// Vorlund's scan list as the probe reads it: started as the program at vorlundPath, holding
// the paths expected in any order.
void ExpectScanList(const std::string& vorlundPath, std::vector<std::string> expected)
{
    CProcessOutcome listed = RunProgram(ScanListProbe(), {"list"}, ProgramFolder());
    ASSERT_EQ(listed.dwExit, 0u) << listed.strErr;
    std::vector<std::string> scanList = Lines(listed.strOut);
    ASSERT_FALSE(scanList.empty());
    // The probe's first line is "program=" and the path of the running program; the remaining
    // lines are the scan list. The first line is taken off before sorting so that it does not mix
    // with the paths.
    EXPECT_TRUE(SamePath(scanList.front(), "program=" + vorlundPath)) << scanList.front();
    scanList.erase(scanList.begin());
    std::sort(scanList.begin(), scanList.end());
    // The parameter is taken by value and can be sorted here; both sides are put in order because
    // the order of the scan list is not part of what is tested.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scanList, expected);
}
} // namespace

TEST_F(ShellTest, HandOffOfAFolderAndTwoFilesFillsVorlundsScanList)
{
    // Vorlund installed in a folder of its own, which records its location when it ends. (A copy
    // lies beside the DLL too: the program that starts shows which way it was found.)
    CTempFolder installed;
    std::string vorlund = installed.File("Vorlund programs\\Vorlund.exe");
    ASSERT_TRUE(CopyInto(ProgramFolder() + "\\Vorlund.exe", vorlund));
    ASSERT_TRUE(CopyInto(ProgramFolder() + "\\Kelvash.dll", installed.File("Vorlund programs\\Kelvash.dll")));
    // Clears the recorded location, so that the value read back further down must have been
    // written by the program started here.
    SetProgramLocation(nullptr);
    CProcessOutcome closed;
    {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // A named, writable string, because CreateProcess takes a non-const command line. The
        // quotes keep the blank in "Vorlund programs" from splitting the path.
        std::string commandLine = "\"" + vorlund + "\"";
        ASSERT_TRUE(CreateProcessA(vorlund.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   ProgramFolder().c_str(), &startup, &process));
        closed = RunProgram(ScanListProbe(), {"close"}, ProgramFolder());
        // The location is recorded when the program ends, so the registry may be read only after
        // the process is gone.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    ASSERT_EQ(closed.dwExit, 0u) << closed.strErr;
    CRegistryString recorded = ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern\\Vorlund\\Program Info",
                                                  "Vorlund Location", kProgramView);
    // Fatal, because the hand-off below is meant to find the program by this value; with another
    // location the program beside the DLL could start instead.
    ASSERT_TRUE(SamePath(recorded.strText, vorlund)) << recorded.strText;

    // A folder with images (one in a subfolder) and a text file, and two files elsewhere.
    CPrivateTempFolder temp;
    CTempFolder files;
    std::string folder = files.File("my pictures");
    // The files hold a single byte and are no real images, so what lands on the scan list is
    // decided by name.
    files.Write("my pictures\\a.jpg", Bytes{'a'});
    files.Write("my pictures\\b.bmp", Bytes{'b'});
    files.Write("my pictures\\notes.txt", Bytes{'n'});
    files.Write("my pictures\\deeper\\c.gif", Bytes{'c'});
    files.Write("my pictures\\d.jpeg", Bytes{'d'});
    files.Write("my pictures\\IMG_2041.HEIC", Bytes{'e'});
    std::string png = files.Write("single\\x.png", Bytes{'x'});
    std::string text = files.Write("single\\read me.txt", Bytes{'r'});

    CTestDataObject selection({folder, png, text});
    ASSERT_NO_FATAL_FAILURE(HandOffToFolderHandler(&selection));

    // "notes.txt" inside the folder is left out, while "read me.txt", chosen by name, is in. The
    // folder is searched through its subfolders, which brings in "deeper\c.gif".
    ExpectScanList(vorlund, {folder + "\\a.jpg", folder + "\\b.bmp", folder + "\\deeper\\c.gif", folder + "\\d.jpeg",
                             folder + "\\IMG_2041.HEIC", png, text});
}
namespace
{
std::wstring Wide(const std::string& utf8)
{
    // One element more than the UTF-8 bytes is enough, since no character takes more UTF-16 units
    // than UTF-8 bytes: a Cyrillic letter goes from 2 bytes to 1 unit, an emoji from 4 bytes to 2.
    std::wstring wide(utf8.size() + 1, L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    // With -1 as the input length the count includes the terminator, which is cut off here. A
    // failed conversion returns 0 and yields an empty string, not a wrapped size.
    wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return wide;
}

// Files and folders under UTF-8 names inside a temporary folder, made and removed through the
// wide calls, since this process's code page (the shell's) has not their characters.
class CWideTree
{
public:
    // Keeps only the path, not the folder object. The CTempFolder must be declared first, so that
    // this tree is destroyed, and empties the folder, while the root still exists.
    explicit CWideTree(const CTempFolder& root) : m_root(root.Path()) {}
    ~CWideTree()
    {
        std::wstring everything = Wide(m_root + "\\*");
        // SHFileOperation reads a list of names that ends with an extra null. This one and the
        // terminator from c_str() make the two it needs.
        everything.push_back(L'\0');
        SHFILEOPSTRUCTW remove = {};
        remove.wFunc = FO_DELETE;
        remove.pFrom = everything.c_str();
        // No question and no error window may appear, as nobody is there to answer one and the
        // test would hang.
        remove.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
        SHFileOperationW(&remove);
    }
    // The full path of a name inside the root; its folders are made.
    std::string Folder(const std::string& name) const
    {
        std::string path = m_root;
        size_t start = 0;
        // Builds the path one part at a time and makes each folder on the way: "a\b" creates
        // root\a and then root\a\b. After the last part, end is npos and start wraps to 0, but the
        // loop stops before using it.
        for (size_t end = 0; end != std::string::npos; start = end + 1)
        {
            end = name.find('\\', start);
            path += "\\" + name.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The result is ignored on purpose: the folder may already exist from an earlier file,
            // and a real failure shows up when a file is created in it.
            CreateDirectoryW(Wide(path).c_str(), nullptr);
        }
        return path;
    }
    std::string Write(const std::string& folder, const std::string& name) const
    {
        std::string path = Folder(folder) + "\\" + name;
        HANDLE file =
            CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        // The content is the file's own name in UTF-8, so the files are no valid images and are
        // told apart by name only.
        WriteFile(file, name.data(), static_cast<DWORD>(name.size()), &written, nullptr);
        CloseHandle(file);
        return path;
    }
    std::string Copy(const std::string& from, const std::string& folder, const std::string& name) const
    {
        std::string path = Folder(folder) + "\\" + name;
        EXPECT_TRUE(CopyFileW(Wide(from).c_str(), Wide(path).c_str(), FALSE)) << path;
        return path;
    }

private:
    std::string m_root;
};
} // namespace

TEST_F(ShellTest, HandOffOfNamesInFiveScriptsFillsVorlundsScanList)
{
    ASSERT_EQ(SystemCodePage(), 1252u) << "under Wine run with LC_ALL=C.UTF-8";
    CTempFolder root;
    // Declared after root and therefore destroyed before it, as CWideTree needs.
    CWideTree tree(root);
    // Vorlund installed in a folder so named, as its location records it.
    const std::string programs =
        "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B"; // Программы
    std::string vorlund = tree.Copy(ProgramFolder() + "\\Vorlund.exe", programs, "Vorlund.exe");
    tree.Copy(ProgramFolder() + "\\Kelvash.dll", programs, "Kelvash.dll");
    {
        HKEY key = nullptr;
        // Written here through the wide call, because the Cyrillic path cannot be expressed in
        // code page 1252. The view flag must be the one the program's own setting is read with, or
        // the value would land in another part of the registry.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvern\\Vorlund\\Program Info", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kProgramView, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::wstring location = Wide(vorlund);
        EXPECT_EQ(RegSetValueExW(key, L"Vorlund Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                                 static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // A folder named in two scripts and an emoji, with images (one in a subfolder) and a text
    // file, and two files elsewhere (one of them gone).
    const std::string folderName = "\xE5\x86\x99\xE7\x9C\x9F \xE2\x98\x95\xF0\x9F\x8C\x84"; // 写真 ☕🌄
    std::string folder = tree.Folder(folderName);
    std::string jpg = tree.Write(folderName, "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg");   // фото.jpg
    std::string bmp = tree.Write(folderName + "\\sub", "\xCF\x86\xCF\x89\xCF\x82.bmp"); // φως.bmp
    // A text file inside the chosen folder. Its path is not kept because it must not appear in the
    // scan list.
    tree.Write(folderName, "\xD8\xB5\xD9\x88\xD8\xB1\xD8\xA9.txt");                     // صورة.txt
    std::string png =
        tree.Write("single", "\xE0\xA4\x9A\xE0\xA4\xBF\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0.png"); // चित्र.png
    // Never created. It is handed over by name and is expected in the list file and in the scan
    // list all the same, so neither step drops a path because its file is gone.
    std::string gone = root.Path() + "\\single\\caf\xC3\xA9 gone.gif";

    CPrivateTempFolder temp;
    CTestDataObject selection({folder, png, gone}, true, DropText::WideOfUtf8);
    ASSERT_NO_FATAL_FAILURE(HandOffToFolderHandler(&selection));
    // Checked before the scan list, so that a wrong encoding in the hand-off shows up apart from a
    // fault in reading it.
    EXPECT_EQ(ReadText(temp.ListFile()), "\xEF\xBB\xBF" + ListText({folder, png, gone}));

    // The probe speaks UTF-8 (it carries the programs' manifest).
    ExpectScanList(vorlund, {jpg, bmp, png, gone});
}
#endif
