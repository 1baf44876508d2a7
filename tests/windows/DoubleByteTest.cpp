// SPDX-License-Identifier: GPL-3.0-or-later
// The library's reverse searches under a double-byte system code page (932, Japanese): a trail
// byte equal to '\' is part of its character, never a path separator. Run with LC_ALL set to a
// Japanese locale, from which Wine takes the code page.
#include "kit/BmpBuilder.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// Two characters of code page 932 whose trail byte is 0x5C, the byte of '\'.
const std::string kSo = "\x83\x5C";
const std::string kHyou = "\x95\x5C";

// The folders and file of a relative path under root, split at the given separator positions
// only: CTempFolder::File would take the trail bytes for separators.
std::string WriteUnder(const CTempFolder& root, const std::vector<std::string>& parts, const Bytes& bytes)
{
    std::string path = root.Path();
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        path += "\\" + parts[i];
        EXPECT_TRUE(MakeFolder(path)) << path;
    }
    path += "\\" + parts.back();
    EXPECT_TRUE(WriteBytes(path, bytes)) << path;
    return path;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class DoubleByte : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(IsDBCSLeadByte(0x83) && IsDBCSLeadByte(0x95))
            << "needs a double-byte ANSI code page; have " << GetACP() << " (under Wine run with LC_ALL=ja_JP.UTF-8)";
    }
};
} // namespace

TEST_F(DoubleByte, FolderModeTakesWholeCharacters)
{
    struct Case
    {
        const char* name;
        std::string destFolder;            // inside the temporary folder, no trailing '\'
        std::vector<std::string> existing; // in the destination
        std::vector<std::string> source;   // folder and name inside the temporary folder
        std::string movedName;             // in the destination
    };
    const Case cases[] = {
        {"file name ends in a trail byte 0x5C", "dest", {}, {"src", kSo + ".bmp"}, kSo + ".bmp"},
        {"name clash after such a character", "dest", {kHyou + ".jpg"}, {"src", kHyou + ".jpg"}, kHyou + "1.jpg"},
        {"number after such a character", "dest", {kHyou + "07.gif"}, {"src", kHyou + "07.gif"}, kHyou + "08.gif"},
        {"folder ends in a trail byte 0x5C", "dest" + kSo, {}, {"src", "photo.png"}, "photo.png"},
        {"such a character inside the name", "dest", {}, {"src" + kSo, "a" + kHyou + "b.tif"}, "a" + kHyou + "b.tif"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempFolder root;
        std::string dest = root.Path() + "\\" + c.destFolder;
        ASSERT_TRUE(MakeFolder(dest));
        for (const std::string& name : c.existing)
            ASSERT_TRUE(WriteBytes(dest + "\\" + name, Bytes{'o', 'l', 'd'}));
        Bytes content(c.movedName.begin(), c.movedName.end());
        std::string source = WriteUnder(root, c.source, content);
        CGlobalBlock list = MakePathList({source});

        // The destination folder is passed without its separator: the library must see that
        // its last character is not '\', though its last byte is.
        EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, dest.c_str()), 1);
        EXPECT_FALSE(Exists(source));
        EXPECT_EQ(ReadFileBytes(dest + "\\" + c.movedName), content);
        for (const std::string& name : c.existing)
            EXPECT_EQ(ReadText(dest + "\\" + name), "old");
    }
}

TEST_F(DoubleByte, DispatchOpensPathsInTheCodePage)
{
    CTempFolder root;
    std::string good = WriteUnder(root, {kHyou, kSo + ".bmp"}, BmpBuilder().Build());
    EXPECT_EQ(KelvashIsValidFile(good.c_str()), 1);
    EXPECT_EQ(KelvashGetLastError(), READ_OK);

    // The extension follows a character whose trail byte is '\'.
    std::string missing = root.Path() + "\\x" + kSo + ".BMP";
    EXPECT_EQ(KelvashIsValidFile(missing.c_str()), 0);
    EXPECT_EQ(KelvashGetLastError(), READ_ERR_OPEN);
}
