// SPDX-License-Identifier: GPL-3.0-or-later
// The list file's reader and the command line that names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ListFile.h"
#include "app/MainApp.h"
#include "common/CodePage.h"
#include "tests/TestSupport.h"

namespace
{
// Copies the text byte for byte, so line ends and bytes above 0x7F in the cases below reach the
// file as written. The same value serves to compare the file after the reading.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// What the two callbacks were given, each kind in the order of its calls. How folders and entries
// alternated is not kept.
struct Lines
{
    std::vector<std::string> folders;
    std::vector<std::string> entries;
};

// Runs the reader on one file and collects its results through callbacks that append to the local
// lines. Tests that look just at the lines leave pOpened out.
Lines Read(const std::string& path, bool* pOpened = nullptr)
{
    Lines lines;
    bool opened = ReadListFile(
        path.c_str(), [&](const std::string& folder) { lines.folders.push_back(folder); },
        [&](const std::string& entry) { lines.entries.push_back(entry); });
    if (pOpened != nullptr)
        *pOpened = opened;
    return lines;
}
} // namespace

TEST(ListFileTest, LinesBecomeEntriesOrFolders)
{
    CTempFolder folder;
    std::string sub = folder.File("photos");
    MakeFolder(sub);
    std::string file = folder.Write("photos\\a.jpg", Bytes{1});
    // Exactly as long as the limit allows, so it must still come through. Its case ends the line
    // with CR LF, which must not count towards the length.
    const std::string longest(kListFileMaxEntry, 'x');
    // 3 + 300 + 9 = 312 characters. The end looks like a file name of its own, so a reader that
    // cut the line into pieces would give itself away by an additional entry.
    const std::string tooLong = "C:\\" + std::string(300, 'y') + "\\tail.jpg";

    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> folders;
        std::vector<std::string> entries;
    } cases[] = {
        {"LF and CR LF", "C:\\a.jpg\nC:\\b.png\r\n", {}, {"C:\\a.jpg", "C:\\b.png"}},
        {"last line without its end", "C:\\a.jpg\nC:\\b.png", {}, {"C:\\a.jpg"}},
        {"empty lines", "\nC:\\a.jpg\n\r\n\nC:\\b.png\n", {}, {"C:\\a.jpg", "C:\\b.png"}},
        {"blanks belong to the path", " C:\\a b.jpg \n", {}, {" C:\\a b.jpg "}},
        {"folder and file lines", sub + "\n" + file + "\nC:\\missing\\c.gif\n", {sub}, {file, "C:\\missing\\c.gif"}},
        {"any extension", "C:\\notes.txt\n", {}, {"C:\\notes.txt"}},
        {"the longest entry", longest + "\r\n", {}, {longest}},
        {"a line too long is dropped whole", "C:\\a.jpg\n" + tooLong + "\nC:\\b.png\n", {}, {"C:\\a.jpg", "C:\\b.png"}},
        {"empty file", "", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Write("Vorlund.tmp", Text(c.content));
        Lines lines = Read(path);
        EXPECT_EQ(lines.folders, c.folders);
        EXPECT_EQ(lines.entries, c.entries);
        EXPECT_EQ(ReadFileBytes(path), Text(c.content)) << "the file is neither rewritten nor deleted";
    }
}

TEST(ListFileTest, AFileThatDoesNotOpenGivesNothing)
{
    CTempFolder folder;
    // Starts as true, so the check below passes only if the reader's result really arrived here.
    bool opened = true;
    Lines lines = Read(folder.File("missing.tmp"), &opened);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(lines.entries.empty() && lines.folders.empty());
}

TEST(ListFileTest, CommandLineNamesTheListFileAfterX)
{
    // An empty listFile expects that no list file is taken from the arguments. The switch must be
    // exactly /x or /X and have an argument after it; what follows the file name is ignored.
    struct Case
    {
        std::vector<std::string> args;
        const char* listFile;
    } cases[] = {
        {{"Vorlund.exe", "/x", "C:\\t\\Vorlund.tmp"}, "C:\\t\\Vorlund.tmp"},
        {{"Vorlund.exe", "/X", "C:\\t\\Vorlund.tmp"}, "C:\\t\\Vorlund.tmp"},
        {{"Vorlund.exe", "/x", "C:\\t\\a.tmp", "more"}, "C:\\t\\a.tmp"},
        {{"Vorlund.exe", "/x"}, ""},
        {{"Vorlund.exe", "-x", "C:\\t\\a.tmp"}, ""},
        {{"Vorlund.exe", "/y", "C:\\t\\a.tmp"}, ""},
        {{"Vorlund.exe", "/xx", "C:\\t\\a.tmp"}, ""},
        {{"Vorlund.exe"}, ""},
    };
    for (const Case& c : cases)
    {
        // The pointers lead into the strings of c.args, which outlive the call. No null pointer
        // closes the array, unlike the argv of main, so the function has to keep to the count it
        // is given.
        std::vector<char*> argv;
        std::string trace;
        for (const std::string& arg : c.args)
        {
            argv.push_back(const_cast<char*>(arg.c_str()));
            trace += arg + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(ListFileFromArguments(static_cast<int>(argv.size()), argv.data()), c.listFile);
    }
}

TEST(ListFileTest, AByteOrderMarkMakesTheTextUtf8)
{
    // Without the programs' manifest this process speaks the system's code page, as the
    // programs do on a Windows that does not honour it.
    ASSERT_EQ(GetACP(), SystemCodePage());
    // With UTF-8 as the code page each character has a place in it, so the case of a name outside
    // the code page could not hold.
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "the system's code page is UTF-8 itself";
    // The expected names are converted when the test runs, because the byte for the accented
    // letter depends on the system's code page.
    std::string cafe;
    ASSERT_TRUE(WideToCodePage(L"C:\\caf\u00e9.jpg", CP_ACP, cafe));
    std::string eAcute;
    ASSERT_TRUE(WideToCodePage(L"\u00e9", CP_ACP, eAcute));
    // Repeats a string and not a single char, since the letter takes two bytes in the UTF-8
    // content.
    auto Repeat = [](const std::string& text, size_t count) {
        std::string repeated;
        for (size_t i = 0; i < count; ++i)
            repeated += text;
        return repeated;
    };
    const std::string mark = "\xEF\xBB\xBF";
    // The limit applies to the converted text, not to the bytes in the file: 3 + 255 characters
    // make 258 in a one-byte code page, though the line takes 3 + 2 * 255 = 513 bytes. With 256
    // letters the line is dropped and the one after it is still read.
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> entries;
    } cases[] = {
        {"UTF-8 after the mark", mark + "C:\\caf\xC3\xA9.jpg\r\nC:\\b.png\r\n", {cafe, "C:\\b.png"}},
        {"a name outside the code page is left out", mark + "C:\\\xD1\x84\xD0\xBE.jpg\nC:\\b.png\n", {"C:\\b.png"}},
        // U+0101, whose best fit in a Western code page is 'a': that would name another file.
        {"no look-alike", mark + "C:\\\xC4\x81.jpg\nC:\\a.jpg\n", {"C:\\a.jpg"}},
        {"not UTF-8 after all", mark + "C:\\caf\xE9.jpg\nC:\\b.png\n", {"C:\\b.png"}},
        {"only the mark", mark, {}},
        // 258 characters of two bytes each in UTF-8, one each in the Western code page.
        {"the longest entry in UTF-8", mark + "C:\\" + Repeat("\xC3\xA9", 255) + "\n", {"C:\\" + Repeat(eAcute, 255)}},
        {"one character more", mark + "C:\\" + Repeat("\xC3\xA9", 256) + "\nC:\\b.png\n", {"C:\\b.png"}},
        {"without the mark, the bytes as they are", "C:\\caf\xE9.jpg\n", {"C:\\caf\xE9.jpg"}},
        {"a mark after the start is text", "C:\\a.jpg\n" + mark + "C:\\b.jpg\n", {"C:\\a.jpg", mark + "C:\\b.jpg"}},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lines lines = Read(folder.Write("Vorlund.tmp", Text(c.content)));
        EXPECT_TRUE(lines.folders.empty());
        EXPECT_EQ(lines.entries, c.entries);
    }
}
