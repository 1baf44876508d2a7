// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashRemoveFiles: the Recycle Bin mode and the folder mode with its name-clash rule.
#include "tests/TestSupport.h"
#include "common/PathList.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#else
#include <direct.h>
// Windows declares these two calls with a leading underscore; the mapping lets InFolder use one
// spelling on every platform.
#define chdir _chdir
#define getcwd _getcwd
#endif

namespace
{
// Gives a test its own source and destination folder under one temporary folder. Both paths end in
// a separator, so tests append a bare file name to them.
struct RemoveFixture
{
    // Has to stay the first member: the initialisers of source and dest call folder.File, and
    // members are initialised in order of declaration.
    CTempFolder folder;
    std::string source = folder.File("source") + kPathSeparatorText;
    std::string dest = folder.File("dest") + kPathSeparatorText;

    RemoveFixture()
    {
        MakeFolder(folder.File("source"));
        MakeFolder(folder.File("dest"));
    }

    // Writes a file whose bytes name it, so a moved file can be told from the one it clashed with.
    std::string Make(const std::string& path) const
    {
        Bytes bytes(path.begin(), path.end());
        EXPECT_TRUE(WriteBytes(path, bytes)) << path;
        return path;
    }

    // Builds the list, makes the call and then queries the same handle, so the call must neither
    // free the block nor leave a lock on it: the low byte of GlobalFlags is the lock count, and it
    // has to be back at 0.
    int Remove(const std::vector<std::string>& paths, BOOL toRecycleBin, const char* destFolder) const
    {
        CGlobalBlock list(CreatePathList(paths));
        int result = KelvashRemoveFiles(list.Get(), toRecycleBin, destFolder);
        EXPECT_EQ(GlobalFlags(list.Get()) & GMEM_LOCKCOUNT, 0u) << "list unlocked";
        return result;
    }
};

// Make stores a file's own path as its bytes, so Content(file) is what a moved file must hold
// wherever it ends up.
Bytes Content(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A block of exactly these bytes, without the closing NULs a caller may have left out.
CGlobalBlock RawBlock(const std::string& bytes)
{
    CGlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
    // GMEM_MOVEABLE yields a handle, not an address, so the bytes are reached through a lock. The
    // copy goes by size because the text contains NULs.
    CGlobalLock lock(block.Get());
    std::memcpy(lock.As<char>(), bytes.data(), bytes.size());
    return block;
}

// Runs with the working folder set to path, where a relative path read past a list's end
// would find its file.
struct InFolder
{
    std::string strBefore;
    explicit InFolder(const std::string& path)
    {
        char buffer[4096];
        // getcwd returns null when the path does not fit the buffer; the root then serves as a
        // folder to go back to.
        strBefore = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    // The working folder belongs to the whole process, so without this the tests that follow would
    // start in the wrong place.
    ~InFolder() { EXPECT_EQ(chdir(strBefore.c_str()), 0); }
};

// Both modes read a list only to the end of its block: a block of one path and its NUL, and a
// path cut off by the block's end, which is no path of the list and is left alone.
void CheckListsEndingEarly(BOOL toRecycleBin, const std::function<bool(const std::string&)>& removed)
{
    RemoveFixture f;
    std::string only = f.Make(f.source + "only.jpg");
    // The NUL is added as a one-character string, since appending the literal "\0" would add
    // nothing. The block then ends without the second NUL that normally closes a list.
    CGlobalBlock one = RawBlock(only + std::string(1, '\0'));
    EXPECT_EQ(KelvashRemoveFiles(one.Get(), toRecycleBin, f.dest.c_str()), 1);
    EXPECT_TRUE(removed(only));

    std::string listed = f.Make(f.source + "listed.jpg");
    // This file's name equals the cut-off tail of the list below. With source as the working
    // folder, code that took the tail for a path would find and remove it.
    std::string unlisted = f.Make(f.source + "cu");
    // Declared after the fixture, so it is destroyed first and the process has left the source
    // folder before the fixture goes.
    InFolder inSource(f.source);
    CGlobalBlock cut = RawBlock(listed + std::string(1, '\0') + "cu");
    // The cut-off tail does not count as a failure: the result is still 1.
    EXPECT_EQ(KelvashRemoveFiles(cut.Get(), toRecycleBin, f.dest.c_str()), 1);
    EXPECT_TRUE(removed(listed));
    EXPECT_EQ(ReadFileBytes(unlisted), Content(unlisted)) << "a path cut off by the block's end is left alone";
}
} // namespace

TEST(RemoveToFolder, ListIsReadOnlyToTheEndOfItsBlock)
{
    CheckListsEndingEarly(FALSE, [](const std::string& path) { return !FileExists(path); });
}

// The name is split at its last dot, and a number ending the front part is raised by one, or 1 is
// added if there is none. Leading zeros keep the width (scan07 gives scan08), a carry may widen it
// (x9 gives x10), and the step repeats while the name is taken: img099, img100, img101. The last
// two rows pass the 32-bit and 64-bit integer ranges.
TEST(RemoveToFolder, NumbersClashingNames)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> existing;
        std::string moved;
    };
    const Case cases[] = {
        {"photo.jpg", {}, "photo.jpg"},
        {"photo.jpg", {"photo.jpg"}, "photo1.jpg"},
        {"photo.jpg", {"photo.jpg", "photo1.jpg"}, "photo2.jpg"},
        {"scan07.gif", {"scan07.gif"}, "scan08.gif"},
        {"img099.png", {"img099.png", "img100.png"}, "img101.png"},
        {"x9.bmp", {"x9.bmp"}, "x10.bmp"},
        {"123.jpg", {"123.jpg"}, "124.jpg"},
        {"README", {"README"}, "README1"},
        {"a.b.c", {"a.b.c"}, "a.b1.c"},
        {"dot.", {"dot."}, "dot1."},
        {"photo.jpg", {"photo.jpg/"}, "photo1.jpg"}, // a folder of that name counts
        {"n2147483647.jpg", {"n2147483647.jpg"}, "n2147483648.jpg"},
        {"n99999999999999999999.jpg", {"n99999999999999999999.jpg"}, "n100000000000000000000.jpg"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name + std::string(" -> ") + c.moved);
        RemoveFixture f;
        for (const std::string& name : c.existing)
        {
            // A trailing slash in the table marks an entry to create as a folder.
            if (name.back() == '/')
                MakeFolder(f.dest + name.substr(0, name.size() - 1));
            else
                WriteBytes(f.dest + name, Content("old"));
        }
        std::string file = f.Make(f.source + c.name);
        EXPECT_EQ(f.Remove({file}, FALSE, f.dest.c_str()), 1);
        EXPECT_FALSE(FileExists(file));
        EXPECT_EQ(ReadFileBytes(f.dest + c.moved), Content(file));
        for (const std::string& name : c.existing)
        {
            if (name.back() != '/')
            {
                EXPECT_EQ(ReadFileBytes(f.dest + name), Content("old")) << "never overwritten";
            }
        }
    }
}

TEST(RemoveToFolder, TrailingSeparatorOrNotGivesTheSameNames)
{
    for (bool trailing : {false, true})
    {
        SCOPED_TRACE(trailing);
        RemoveFixture f;
        WriteBytes(f.dest + "a.gif", Content("old"));
        // Drops the separator. The clash with a.gif makes both the lookup and the move depend on
        // how folder and name are joined.
        std::string folder = trailing ? f.dest : f.dest.substr(0, f.dest.size() - 1);
        std::string file = f.Make(f.source + "a.gif");
        EXPECT_EQ(f.Remove({file}, FALSE, folder.c_str()), 1);
        EXPECT_EQ(ReadFileBytes(f.dest + "a1.gif"), Content(file));
    }
}

TEST(RemoveToFolder, SameNamesFromTwoFoldersAndAFileAlreadyThere)
{
    RemoveFixture f;
    MakeFolder(f.source + "other");
    std::string first = f.Make(f.source + "photo.jpg");
    std::string second = f.Make(f.source + "other" + kPathSeparatorText + "photo.jpg");
    // The second name is free when the call starts and clashes only once the first file has moved,
    // so names must be looked up file by file.
    EXPECT_EQ(f.Remove({first, second}, FALSE, f.dest.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(f.dest + "photo.jpg"), Content(first));
    EXPECT_EQ(ReadFileBytes(f.dest + "photo1.jpg"), Content(second));

    // A file that already lies in the destination clashes with itself.
    std::string inside = f.dest + "photo.jpg";
    EXPECT_EQ(f.Remove({inside}, FALSE, f.dest.c_str()), 1);
    EXPECT_FALSE(FileExists(inside));
    // photo.jpg is taken by the file itself and photo1.jpg by the second one, which leaves
    // photo2.jpg.
    EXPECT_EQ(ReadFileBytes(f.dest + "photo2.jpg"), Content(first));
}

// The search for the dot must stop at the file name; otherwise the number would land in the
// folder's name, as in my1.pictures.
TEST(RemoveToFolder, NameWithoutDotStaysInADottedFolder)
{
    RemoveFixture f;
    std::string dotted = f.folder.File("my.pictures") + kPathSeparatorText;
    MakeFolder(dotted);
    WriteBytes(dotted + "README", Content("old"));
    std::string file = f.Make(f.source + "README");
    EXPECT_EQ(f.Remove({file}, FALSE, dotted.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(dotted + "README1"), Content(file));
    EXPECT_EQ(ReadFileBytes(dotted + "README"), Content("old"));
}

TEST(RemoveToFolder, FailuresLeaveFilesWhereTheyWere)
{
    RemoveFixture f;
    std::string a = f.Make(f.source + "a.bmp");
    std::string b = f.Make(f.source + "b.bmp");
    std::string missingDest = f.folder.File("nowhere") + kPathSeparatorText;

    EXPECT_EQ(f.Remove({a, b}, FALSE, missingDest.c_str()), 0) << "destination folder missing";
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(b));
    EXPECT_EQ(f.Remove({a}, FALSE, ""), 0);
    EXPECT_EQ(f.Remove({a}, FALSE, nullptr), 0);
    EXPECT_TRUE(FileExists(a));

    // One source gone: the others are still moved, the result is 0.
    std::string gone = f.source + "gone.bmp";
    // The missing file stands in the middle, so b.bmp shows that the loop goes on after a failure.
    EXPECT_EQ(f.Remove({a, gone, b}, FALSE, f.dest.c_str()), 0);
    EXPECT_TRUE(FileExists(f.dest + "a.bmp"));
    EXPECT_TRUE(FileExists(f.dest + "b.bmp"));
}

TEST(RemoveFiles, NothingToDo)
{
    RemoveFixture f;
    EXPECT_EQ(f.Remove({}, FALSE, f.dest.c_str()), 1) << "empty list";
    EXPECT_EQ(KelvashRemoveFiles(nullptr, FALSE, f.dest.c_str()), 1) << "list cannot be locked";
    EXPECT_EQ(KelvashRemoveFiles(nullptr, TRUE, nullptr), 1) << "list cannot be locked";
}

#ifndef _WIN32
// The desktop trash is found through XDG_DATA_HOME, which GIO reads once per process.
class RemoveToRecycleBin : public testing::Test
{
protected:
    // Runs once, before the suite's first trash call, because a later change of the variable would
    // go unnoticed. All tests of the suite therefore share one trash, and their file names must
    // differ for Trashed to find the right file.
    static void SetUpTestSuite()
    {
        s_pData = new CTempFolder;
        setenv("XDG_DATA_HOME", s_pData->Path().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_pData;
        s_pData = nullptr;
    }
    static std::string Trashed(const std::string& name) { return s_pData->Path() + "/Trash/files/" + name; }
    static std::string TrashInfo(const std::string& name)
    {
        return s_pData->Path() + "/Trash/info/" + name + ".trashinfo";
    }

    static CTempFolder* s_pData;
};
CTempFolder* RemoveToRecycleBin::s_pData = nullptr;

TEST_F(RemoveToRecycleBin, MovesFilesToTheTrashRestorably)
{
    RemoveFixture f;
    std::string a = f.Make(f.source + "trash-a.jpg");
    std::string b = f.Make(f.source + "trash-b.png");
    EXPECT_EQ(f.Remove({a, b}, TRUE, nullptr), 1);
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(ReadFileBytes(Trashed("trash-a.jpg")), Content(a));
    EXPECT_EQ(ReadFileBytes(Trashed("trash-b.png")), Content(b));
    Bytes info = ReadFileBytes(TrashInfo("trash-a.jpg"));
    // The trash format percent-encodes this path, so the plain search holds only for paths without
    // characters that need escaping.
    EXPECT_NE(std::string(info.begin(), info.end()).find("Path=" + a), std::string::npos) << "restorable";
}

TEST_F(RemoveToRecycleBin, MissingFileGivesZeroAndTheOthersAreStillTrashed)
{
    RemoveFixture f;
    std::string a = f.Make(f.source + "trash-c.gif");
    std::string gone = f.source + "trash-gone.gif";
    std::string b = f.Make(f.source + "trash-d.gif");
    EXPECT_EQ(f.Remove({a, gone, b}, TRUE, nullptr), 0);
    EXPECT_TRUE(FileExists(Trashed("trash-c.gif")));
    EXPECT_TRUE(FileExists(Trashed("trash-d.gif")));
}
TEST_F(RemoveToRecycleBin, ListIsReadOnlyToTheEndOfItsBlock)
{
    // Being gone from the source is not enough here: the file must also lie in the trash under its
    // own name, which rules out plain deletion.
    CheckListsEndingEarly(TRUE, [](const std::string& path) {
        std::string name = path.substr(path.rfind('/') + 1);
        return !FileExists(path) && FileExists(Trashed(name));
    });
}

// A trash that cannot be used (its folder would lie under a plain file) keeps every file in
// place, and the result says so. In a process of its own: GIO looks the trash up once.
TEST(RemoveToUnusableRecycleBin, KeepsEveryFileWhereItIs)
{
    RemoveFixture f;
    std::string plain = f.folder.Write("not-a-folder", Content("x"));
    std::string a = f.Make(f.source + "a.jpg");
    std::string b = f.Make(f.source + "b.gif");
    // The assignment in front of the command sets the variable for the child alone. timeout ends a
    // hanging child after 60 seconds and kills it 5 seconds later if needed. The single quotes
    // work only for paths that contain none.
    std::string command =
        "XDG_DATA_HOME='" + plain + "' timeout -k 5 60 '" RECYCLE_FILES_PATH "' '" + a + "' '" + b + "'";
    FILE* output = popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    char text[16] = {};
    size_t got = std::fread(text, 1, sizeof text - 1, output);
    // The exit status covers the helper's run, not the removal: it is 0 even when the printed
    // result is 0, while a list that could not be built gives 2 and a timeout another nonzero
    // value.
    EXPECT_EQ(pclose(output), 0);
    EXPECT_EQ(std::string(text, got), "0") << "the result";
    EXPECT_EQ(ReadFileBytes(a), Content(a));
    EXPECT_EQ(ReadFileBytes(b), Content(b));
}
#endif
