// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashRemoveFiles on real Win32: MoveFileA with backslash paths and Windows' name rules,
// the shell's Recycle Bin (under Wine the freedesktop trash), and the list's lock count.
#include "tests/windows/WindowsTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Each source file holds its own name, so a moved file can be recognised.
std::string WriteSource(const CTempFolder& folder, const std::string& name)
{
    return folder.Write(name, Bytes(name.begin(), name.end()));
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A block of exactly these bytes, without the closing NULs a caller may have left out.
CGlobalBlock RawBlock(const std::string& bytes)
{
    CGlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
    CGlobalLock lock(block.Get());
    std::memcpy(lock.As<char>(), bytes.data(), bytes.size());
    return block;
}

// What a child process gave, and the captions of the dialogs it put up on the way.
struct ChildOutcome
{
    bool bEnded = false;
    std::string strOut;
    std::vector<std::string> questions;
};

struct DialogSearch
{
    DWORD dwProcess;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<DialogSearch*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (process == search.dwProcess && IsWindowVisible(window) && std::strcmp(className, "#32770") == 0)
        search.found.push_back(window);
    return TRUE;
}

// Runs program with args and answers "No" to every dialog it shows, as a user who refuses;
// gives up after a minute and ends the child, so the test cannot wait for ever.
ChildOutcome RunAnsweringNo(const std::string& program, const std::vector<std::string>& args)
{
    ChildOutcome outcome;
    CTempFolder capture;
    std::string outPath = capture.File("out");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& arg : args)
        commandLine += " \"" + arg + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
    {
        ADD_FAILURE() << commandLine << " (error " << GetLastError() << ")";
        CloseHandle(out);
        return outcome;
    }
    for (int tick = 0; tick < 600 && !outcome.bEnded; ++tick)
    {
        outcome.bEnded = WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0;
        DialogSearch search = {process.dwProcessId, {}};
        EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
        for (HWND dialog : search.found)
        {
            char caption[256] = {};
            GetWindowTextA(dialog, caption, sizeof caption);
            outcome.questions.push_back(caption);
            PostMessageA(dialog, WM_COMMAND, IDNO, 0);
        }
    }
    if (!outcome.bEnded)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(out);
    outcome.strOut = ReadText(outPath);
    return outcome;
}
} // namespace

TEST(Remove, FolderModeMovesUnderUnclashedNames)
{
    struct Case
    {
        const char* name;
        const char* destFolder;              // inside the temporary folder
        std::vector<std::string> existing;   // in the destination; a trailing '\' makes a folder
        std::vector<std::string> sources;    // inside the temporary folder
        std::vector<std::string> movedNames; // in the destination, one per source
    };
    const Case cases[] = {
        {"no clash keeps the name", "dest", {}, {"a\\photo.jpg"}, {"photo.jpg"}},
        {"clash counts up", "dest", {"photo.jpg", "photo1.jpg"}, {"a\\photo.jpg"}, {"photo2.jpg"}},
        {"trailing separator gives the same names", "dest\\", {"photo.jpg"}, {"a\\photo.jpg"}, {"photo1.jpg"}},
        {"same name from two folders", "dest", {}, {"a\\x.bmp", "b\\x.bmp"}, {"x.bmp", "x1.bmp"}},
        {"digits keep their width", "dest", {"scan07.gif"}, {"a\\scan07.gif"}, {"scan08.gif"}},
        {"number grows", "dest", {"img099.png", "img100.png"}, {"a\\img099.png"}, {"img101.png"}},
        {"one digit to two", "dest", {"x9.bmp"}, {"a\\x9.bmp"}, {"x10.bmp"}},
        {"name of digits", "dest", {"123.jpg"}, {"a\\123.jpg"}, {"124.jpg"}},
        {"no extension", "dest", {"README"}, {"a\\README"}, {"README1"}},
        {"names differing in case clash", "dest", {"PHOTO.JPG"}, {"a\\photo.jpg"}, {"photo1.jpg"}},
        {"a folder of the name clashes", "dest", {"photo.jpg\\"}, {"a\\photo.jpg"}, {"photo1.jpg"}},
        {"a dot in the folder stays in the folder", "my.dest", {"README"}, {"a\\README"}, {"README1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempFolder root;
        std::string dest = root.Path() + "\\" + c.destFolder;
        std::string destWithSeparator = dest.back() == '\\' ? dest : dest + "\\";
        ASSERT_TRUE(MakeFolder(destWithSeparator.substr(0, destWithSeparator.size() - 1)));
        for (const std::string& name : c.existing)
        {
            if (name.back() == '\\')
                ASSERT_TRUE(MakeFolder(destWithSeparator + name.substr(0, name.size() - 1)));
            else
                ASSERT_TRUE(WriteBytes(destWithSeparator + name, Bytes{'o', 'l', 'd'}));
        }
        std::vector<std::string> sources;
        for (const std::string& name : c.sources)
            sources.push_back(WriteSource(root, name));
        CGlobalBlock list = MakePathList(sources);

        EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, dest.c_str()), 1);
        EXPECT_EQ(LockCount(list.Get()), 0u);
        for (size_t i = 0; i < sources.size(); ++i)
        {
            EXPECT_FALSE(Exists(sources[i])) << sources[i];
            EXPECT_EQ(ReadText(destWithSeparator + c.movedNames[i]), c.sources[i]) << c.movedNames[i];
        }
        for (const std::string& name : c.existing)
        {
            if (name.back() != '\\')
            {
                EXPECT_EQ(ReadText(destWithSeparator + name), "old") << name;
            }
        }
    }
}

// Windows ends a folder name at '/' as at '\\': a file's name is what follows the last of either,
// in the listed paths as in the destination folder.
TEST(Remove, FolderModeSplitsNamesAtEitherSeparator)
{
    auto forward = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    CTempFolder root;
    std::string dest = root.File("dest");
    ASSERT_TRUE(MakeFolder(dest));
    ASSERT_TRUE(MakeFolder(dest + "\\s"));
    std::string slashes = forward(WriteSource(root, "pics\\a.jpg"));
    std::string mixed = WriteSource(root, "pics\\s\\b.jpg");
    mixed[mixed.rfind('\\')] = '/';
    CGlobalBlock list = MakePathList({slashes, mixed});
    EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, dest.c_str()), 1);
    EXPECT_EQ(ReadText(dest + "\\a.jpg"), "pics\\a.jpg");
    EXPECT_EQ(ReadText(dest + "\\b.jpg"), "pics\\s\\b.jpg");
    EXPECT_FALSE(Exists(dest + "\\s\\b.jpg")) << "the part before '/' is no folder of the destination";

    // A destination written with '/', with and without a trailing one: the same unclashed names.
    for (const std::string& folder : {forward(dest), forward(dest) + "/"})
    {
        SCOPED_TRACE(folder);
        CGlobalBlock again = MakePathList({WriteSource(root, "pics\\a.jpg")});
        EXPECT_EQ(KelvashRemoveFiles(again.Get(), FALSE, folder.c_str()), 1);
    }
    EXPECT_EQ(ReadText(dest + "\\a1.jpg"), "pics\\a.jpg");
    EXPECT_EQ(ReadText(dest + "\\a2.jpg"), "pics\\a.jpg");
}

TEST(Remove, FolderModeFailures)
{
    CTempFolder root;
    std::string dest = root.File("dest");
    ASSERT_TRUE(MakeFolder(dest));

    // A file already in the destination clashes with itself.
    std::string inPlace = WriteSource(root, "dest\\photo.jpg");
    CGlobalBlock self = MakePathList({inPlace});
    EXPECT_EQ(KelvashRemoveFiles(self.Get(), FALSE, dest.c_str()), 1);
    EXPECT_EQ(ReadText(root.File("dest\\photo1.jpg")), "dest\\photo.jpg");

    // One failed move makes the result 0; the files after it are still moved.
    std::string gone = root.File("a\\gone.jpg");
    std::string kept = WriteSource(root, "a\\kept.jpg");
    CGlobalBlock mixed = MakePathList({gone, kept});
    ASSERT_NE(GlobalLock(mixed.Get()), nullptr); // the caller's own lock survives the call
    EXPECT_EQ(KelvashRemoveFiles(mixed.Get(), FALSE, dest.c_str()), 0);
    EXPECT_EQ(LockCount(mixed.Get()), 1u);
    EXPECT_EQ(ReadText(root.File("dest\\kept.jpg")), "a\\kept.jpg");

    // A destination that does not exist: nothing moves.
    std::string stays = WriteSource(root, "b\\stays.gif");
    CGlobalBlock list = MakePathList({stays});
    EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, root.File("nowhere").c_str()), 0);
    EXPECT_TRUE(Exists(stays));
    EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, ""), 0);
    EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, nullptr), 0);
    EXPECT_TRUE(Exists(stays));
}

TEST(Remove, AFileThatStaysLeavesTheSystemsReasonAsTheLastError)
{
    CTempFolder root;
    std::string dest = root.File("dest");
    ASSERT_TRUE(MakeFolder(dest));
    std::string held = WriteSource(root, "a\\held.jpg");
    std::string free = WriteSource(root, "a\\free.jpg");
    // Held open by another program that shares reading and writing but not deleting.
    HANDLE hHeld =
        CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        std::string folder;
        DWORD error;
    };
    const Case cases[] = {
        {"held open", {held, free}, dest, ERROR_SHARING_VIOLATION},
        {"gone", {root.File("a\\gone.jpg")}, dest, ERROR_FILE_NOT_FOUND},
        {"no destination", {WriteSource(root, "a\\other.jpg")}, root.File("nowhere"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CGlobalBlock list = MakePathList(c.paths);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, c.folder.c_str()), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(ReadText(dest + "\\free.jpg"), "a\\free.jpg") << "the file after the one that stayed still moves";
    CloseHandle(hHeld);
    EXPECT_TRUE(Exists(held));
}

TEST(Remove, RecycleBinThroughTheShell)
{
    CTempFolder home;
    std::string unixHome = UnixPathOf(home.Path());
    if (unixHome.empty())
        GTEST_SKIP() << "the trash is checked only under Wine, where it is a folder of XDG_DATA_HOME";
    // Wine's shell puts deleted files into $XDG_DATA_HOME/Trash; it reads the variable once, at
    // the first delete of the process, so it is set before any.
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", unixHome.c_str()));
    std::string trash = home.Path() + "\\Trash\\files\\";

    CTempFolder files;
    std::vector<std::string> all = {WriteSource(files, "a.jpg"), WriteSource(files, "b c.gif")};
    CGlobalBlock list = MakePathList(all);
    EXPECT_EQ(KelvashRemoveFiles(list.Get(), TRUE, nullptr), 1);
    EXPECT_EQ(LockCount(list.Get()), 0u);
    for (const char* name : {"a.jpg", "b c.gif"})
    {
        EXPECT_FALSE(Exists(files.File(name))) << name;
        EXPECT_EQ(ReadText(trash + name), name);
        EXPECT_TRUE(Exists(home.Path() + "\\Trash\\info\\" + name + ".trashinfo")) << name;
    }

    // A file that no longer exists: the shell reports an error, so the result is 0; the files
    // before it are in the trash.
    std::vector<std::string> withMissing = {WriteSource(files, "d.png"), WriteSource(files, "e.pcx"),
                                            files.File("missing.bmp")};
    CGlobalBlock missingLast = MakePathList(withMissing);
    EXPECT_EQ(KelvashRemoveFiles(missingLast.Get(), TRUE, nullptr), 0);
    EXPECT_EQ(LockCount(missingLast.Get()), 0u);
    for (const char* name : {"d.png", "e.pcx"})
    {
        EXPECT_FALSE(Exists(files.File(name))) << name;
        EXPECT_EQ(ReadText(trash + name), name);
    }

    // Nothing to remove: no request, and the result says every file went.
    CGlobalBlock empty = MakePathList({});
    EXPECT_EQ(KelvashRemoveFiles(empty.Get(), TRUE, nullptr), 1);

    // Each file is a request of its own: one that cannot go keeps no other from the trash.
    CGlobalBlock missingFirst = MakePathList({files.File("missing.tif"), WriteSource(files, "f.tif")});
    EXPECT_EQ(KelvashRemoveFiles(missingFirst.Get(), TRUE, nullptr), 0);
    EXPECT_FALSE(Exists(files.File("f.tif")));
    EXPECT_EQ(ReadText(trash + "f.tif"), "f.tif");

    // The list is read only to its block's end: a block of one path and its NUL, and a path
    // cut off by the end, which names no listed file and must not be taken for a relative one.
    std::string only = WriteSource(files, "only.jpg");
    CGlobalBlock one = RawBlock(only + std::string(1, '\0'));
    EXPECT_EQ(KelvashRemoveFiles(one.Get(), TRUE, nullptr), 1);
    EXPECT_EQ(ReadText(trash + "only.jpg"), "only.jpg");
    std::string listed = WriteSource(files, "listed.jpg");
    std::string unlisted = WriteSource(files, "cu");
    char before[MAX_PATH];
    GetCurrentDirectoryA(sizeof before, before);
    ASSERT_TRUE(SetCurrentDirectoryA(files.Path().c_str()));
    CGlobalBlock cut = RawBlock(listed + std::string(1, '\0') + "cu");
    EXPECT_EQ(KelvashRemoveFiles(cut.Get(), TRUE, nullptr), 1);
    SetCurrentDirectoryA(before);
    EXPECT_EQ(ReadText(trash + "listed.jpg"), "listed.jpg");
    EXPECT_EQ(ReadText(unlisted), "cu") << "a path cut off by the block's end is left alone";
}

// The shell deletes outright what it cannot recycle unless it is asked to warn: with a trash
// it cannot use (under Wine: XDG_DATA_HOME names a plain file), every file stays where it is
// and the result is 0. Without a display the shell keeps the files at once; with one it asks
// first, and the user's "No" here keeps them. Run in a process of its own, since Wine looks up
// the trash once per process.
TEST(Remove, RecycleBinThatCannotRecycleDeletesNothing)
{
    CTempFolder home;
    std::string unixHome = UnixPathOf(home.Path());
    if (unixHome.empty())
        GTEST_SKIP() << "the trash is made unusable only under Wine";
    std::string plain = WriteSource(home, "not-a-folder");
    CTempFolder files;
    std::vector<std::string> sources = {WriteSource(files, "a.jpg"), WriteSource(files, "b c.gif")};

    char saved[32768];
    DWORD savedLength = GetEnvironmentVariableA("XDG_DATA_HOME", saved, sizeof saved);
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", UnixPathOf(plain).c_str()));
    ChildOutcome outcome = RunAnsweringNo(ProgramFolder() + "\\recycle_files.exe", sources);
    SetEnvironmentVariableA("XDG_DATA_HOME", savedLength != 0 ? saved : nullptr);

    EXPECT_TRUE(outcome.bEnded) << "the call did not return";
    EXPECT_EQ(outcome.strOut, "0") << "the result";
    for (const std::string& source : sources)
        EXPECT_EQ(ReadText(source), source.substr(files.Path().size() + 1)) << "deleted outright: " << source;
    if (!outcome.questions.empty())
        std::printf("the shell asked %u times first: \"%s\"\n", static_cast<unsigned>(outcome.questions.size()),
                    outcome.questions.front().c_str());
}
