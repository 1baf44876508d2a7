// KelvashRemoveFiles on real Win32: MoveFileA with backslash paths and Windows' name rules,
// the shell's Recycle Bin (under Wine the freedesktop trash), and the list's lock count.
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// Each source file holds its own name, so a moved file can be recognised.
std::string WriteSource(const CTempFolder &folder, const std::string &name)
{
    return folder.Write(name, Bytes(name.begin(), name.end()));
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
} // namespace

TEST(Remove, FolderModeMovesUnderUnclashedNames)
{
    struct Case
    {
        const char *name;
        const char *destFolder;              // inside the temporary folder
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
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempFolder root;
        std::string dest = root.Path() + "\\" + c.destFolder;
        std::string destWithSeparator = dest.back() == '\\' ? dest : dest + "\\";
        ASSERT_TRUE(MakeFolder(destWithSeparator.substr(0, destWithSeparator.size() - 1)));
        for (const std::string &name : c.existing)
        {
            if (name.back() == '\\')
                ASSERT_TRUE(MakeFolder(destWithSeparator + name.substr(0, name.size() - 1)));
            else
                ASSERT_TRUE(WriteBytes(destWithSeparator + name, Bytes{'o', 'l', 'd'}));
        }
        std::vector<std::string> sources;
        for (const std::string &name : c.sources)
            sources.push_back(WriteSource(root, name));
        CGlobalBlock list = MakePathList(sources);

        EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, dest.c_str()), 1);
        EXPECT_EQ(LockCount(list.Get()), 0u);
        for (size_t i = 0; i < sources.size(); ++i)
        {
            EXPECT_FALSE(Exists(sources[i])) << sources[i];
            EXPECT_EQ(ReadText(destWithSeparator + c.movedNames[i]), c.sources[i]) << c.movedNames[i];
        }
        for (const std::string &name : c.existing)
        {
            if (name.back() != '\\')
            {
                EXPECT_EQ(ReadText(destWithSeparator + name), "old") << name;
            }
        }
    }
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
    for (const char *name : {"a.jpg", "b c.gif"})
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
    for (const char *name : {"d.png", "e.pcx"})
    {
        EXPECT_FALSE(Exists(files.File(name))) << name;
        EXPECT_EQ(ReadText(trash + name), name);
    }

    // Wherever the shell stops, no file is deleted outright: each is in place or in the trash.
    CGlobalBlock missingFirst = MakePathList({files.File("missing.tif"), WriteSource(files, "f.tif")});
    EXPECT_EQ(KelvashRemoveFiles(missingFirst.Get(), TRUE, nullptr), 0);
    EXPECT_NE(Exists(files.File("f.tif")), Exists(trash + "f.tif"));
}
