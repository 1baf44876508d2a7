// SPDX-License-Identifier: GPL-3.0-or-later
// The extension mask and the folder search on a real folder tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/FileTypes.h"
#include "app/FolderSearch.h"
#include "common/CodePage.h"
#include "framework/ListBox.h"
#include "tests/TestSupport.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// A list box of its own, hidden, unsorted, so that the search's order shows.
class CTestList : public CListBox
{
public:
    // Creates a real list box window without WS_VISIBLE, so nothing appears on the screen, and
    // puts its handle in m_hWnd, which the CListBox calls work on. The style bits are added to the
    // fixed ones: LBS_SORT makes the box sort its items, and the default of 0 keeps them in the
    // order the search added them.
    explicit CTestList(DWORD style = 0)
    {
        m_hWnd = CreateWindowExA(0, "ListBox", "", WS_POPUP | LBS_HASSTRINGS | style, 0, 0, 200, 200, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    }
    ~CTestList() override { DestroyWindow(m_hWnd); }

    // Reads the box back by index, so the result has the order of the box: the search's own order,
    // or the sorted one with LBS_SORT. Duplicates are kept, which the tests of repeated searches
    // rely on.
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < GetCount(); ++i)
            items.push_back(GetText(i));
        return items;
    }
};

// Takes its argument by value and sorts that copy. The caller's list keeps its order, which the
// recursive case still needs for its depth-first check after the sorted comparison.
std::vector<std::string> Sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// Joins the bits with OR, so neither the order of the types nor a repeated type changes the mask.
// That lets the mask cases below name types in an order other than the expected one.
DWORD Bits(std::initializer_list<FileType> types)
{
    DWORD mask = 0;
    for (FileType type : types)
        mask |= MaskBitOf(type);
    return mask;
}

// Hands out a reference, not a copy: several tests store its address in
// CFolderSearch::pExtensions, so the list has to outlive every search made with it.
const ImageExtensionList& NamesOf(FileType type)
{
    return InfoOf(type).extensions;
}

// Gives the part after the last backslash: "C:\a\x.jpg" becomes "x.jpg". Without a backslash rfind
// returns npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string NameOf(const std::string& path)
{
    return path.substr(path.rfind('\\') + 1);
}
} // namespace

// The order of the result is fixed and does not follow the order in which types are named: Tif and
// Jpg give the JPG names first, then the TIF names. A type brings all its extensions or none. With
// no type enabled the mask is "*.*" and not an empty text, and 0xFFFF gives the same text as
// kAllFileTypes, so surplus bits add nothing.
TEST(ExtensionMaskTest, EnabledTypesInTheMaskOrderWithEveryNameOfEach)
{
    struct Case
    {
        DWORD enabled;
        const char* mask;
    } cases[] = {
        {kAllFileTypes, "*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF;*.GIF;*.BMP;*.PNG;*.TIF;*.TIFF;*.PCX;*.WEBP;*.HEIC;*.HEIF;"
                        "*.HIF;*.AVIF;*.JXL;*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*.RW2;*.RAF;*."
                        "PEF;*.SRW;*.3FR;*.IIQ;*.ERF;*.KDC;*.DCR;*.MRW;*.MOS;*.RWL"},
        {0xFFFF, "*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF;*.GIF;*.BMP;*.PNG;*.TIF;*.TIFF;*.PCX;*.WEBP;*.HEIC;*.HEIF;*.HIF;"
                 "*.AVIF;*.JXL;*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW;*."
                 "3FR;*.IIQ;*.ERF;*.KDC;*.DCR;*.MRW;*.MOS;*.RWL"},
        {Bits({FileType::Raw, FileType::Png}), "*.PNG;*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*."
                                               "RW2;*.RAF;*.PEF;*.SRW;*.3FR;*.IIQ;*.ERF;*.KDC;*.DCR;*.MRW;*.MOS;*.RWL"},
        {0, "*.*"},
        {Bits({FileType::Pcx}), "*.PCX"},
        {Bits({FileType::Tif, FileType::Jpg}), "*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF;*.TIF;*.TIFF"},
        {Bits({FileType::Png, FileType::Gif, FileType::Bmp}), "*.GIF;*.BMP;*.PNG"},
        {Bits({FileType::Jxl, FileType::Heic, FileType::Gif}), "*.GIF;*.HEIC;*.HEIF;*.HIF;*.JXL"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(BuildExtensionMask(c.enabled), c.mask);
    }
}

// The filter text is a row of description and pattern pairs divided by bars, and the double bar at
// the end closes it, the form CFileDialog is also given in its own test. The caller's mask comes
// first, so it is the filter offered first. The comparison is exact: the order of the types here
// differs from the order in BuildExtensionMask, and the blank before "JPG Files" counts too.
TEST(ExtensionMaskTest, AddFilesOffersTheMaskAllImagesEachTypeAndAllFiles)
{
    EXPECT_EQ(BuildFileFilters("*.PCX"),
              "Filtered files (*.PCX)|*.PCX"
              "|All Image Files (jpg, bmp, gif, pcx, png, tif, webp, heic, avif, jxl, raw)"
              "|*.BMP;*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF;*.PCX;*.PNG;*.TIF;*.TIFF;*.GIF;*.WEBP;*.HEIC;*.HEIF;*.HIF;*.AVIF;"
              "*.JXL;*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW;*.3FR;*.IIQ;*."
              "ERF;*.KDC;*.DCR;*.MRW;*.MOS;*.RWL"
              "| JPG Files (*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF)|*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF"
              "|PNG Files (*.PNG)|*.PNG|TIF Files (*.TIF;*.TIFF)|*.TIF;*.TIFF|BMP Files (*.BMP)|*.BMP"
              "|PCX Files (*.PCX)|*.PCX|GIF Files (*.GIF)|*.GIF|WEBP Files (*.WEBP)|*.WEBP"
              "|HEIC Files (*.HEIC;*.HEIF;*.HIF)|*.HEIC;*.HEIF;*.HIF|AVIF Files (*.AVIF)|*.AVIF"
              "|JXL Files (*.JXL)|*.JXL|RAW Files "
              "(*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW;*.3FR;*.IIQ;*.ERF;*"
              ".KDC;*.DCR;*.MRW;*.MOS;*.RWL)|*.DNG;*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SRF;*.SR2;*.ORF;*.RW2;*.RAF;*."
              "PEF;*.SRW;*.3FR;*.IIQ;*.ERF;*.KDC;*.DCR;*.MRW;*.MOS;*.RWL"
              "|All files (*.*)|*.*||");
}

// The rule behind the table: a type outside the known mask is turned on whatever its stored bit
// says, a type inside it keeps its stored bit, and the first six types count as known even when
// the known mask is 0. So stored Png and Webp with known 0 gives Png alone of the six, plus all
// the newer types.
TEST(FileTypeMaskTest, TypesTheStoringProgramDidNotKnowStartOn)
{
    const DWORD newTypes = Bits({FileType::Webp, FileType::Heic, FileType::Avif, FileType::Jxl, FileType::Raw});
    struct Case
    {
        const char* name;
        // The mask as it was saved. It has to be read together with the known mask, because a
        // cleared bit can mean either "switched off" or "not yet a type when this was saved".
        DWORD stored;
        // The types that existed for the program that saved the mask. It may hold bits without a
        // type here: 0x805 with 0xFFF known gives 0x05, as the 0x800 bit is dropped and the other
        // cleared bits stay off.
        DWORD known;
        DWORD enabled;
    } cases[] = {
        {"a mask of the six types' version: its choices stay, the new types are on", 0x05, kFirstSixFileTypes,
         0x05 | newTypes},
        {"every type off there", 0, kFirstSixFileTypes, newTypes},
        {"the missing mask's default", 0xFFFF, kFirstSixFileTypes, kAllFileTypes},
        {"this version's mask keeps the new types' choices", Bits({FileType::Jpg, FileType::Heic}), kAllFileTypes,
         Bits({FileType::Jpg, FileType::Heic})},
        {"bits above every type are ignored", 0xFFFF & ~MaskBitOf(FileType::Avif), kAllFileTypes,
         kAllFileTypes & ~MaskBitOf(FileType::Avif)},
        {"the six are always the mask's", Bits({FileType::Png, FileType::Webp}), 0,
         MaskBitOf(FileType::Png) | newTypes},
        {"a later version's mask: only the types known here", 0x805, 0xFFF, 0x05},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EnabledTypesOf(c.stored, c.known), c.enabled);
    }
}

// The whole extension has to equal one of the type's names, so "jpegs" does not match although it
// begins with "jpeg". Only the last dot counts, which makes "x.jpg.png" a PNG and not a JPG. A dot
// in a folder's name is no extension of the file: "C:\a.jpg\readme" has none, and neither has a
// name that is just "jpg" or ends in a dot.
TEST(FolderSearchTest, ExtensionIsTheTextAfterTheLastDotIgnoringTheCaseOfLetters)
{
    struct Case
    {
        const char* path;
        FileType type;
        bool matches;
    } cases[] = {
        {"C:\\a\\x.jpg", FileType::Jpg, true},
        {"C:\\a\\IMG_0001.JPG", FileType::Jpg, true},
        {"C:\\a\\x.JpG", FileType::Jpg, true},
        {"C:\\a\\DSC_0042.jpeg", FileType::Jpg, true},
        {"C:\\a\\x.JPE", FileType::Jpg, true},
        {"C:\\a\\x.jfif", FileType::Jpg, true},
        {"C:\\a\\x.Jif", FileType::Jpg, true},
        {"C:\\a\\x.jpegs", FileType::Jpg, false},
        {"C:\\a\\page.tiff", FileType::Tif, true},
        {"C:\\a\\x.tiff", FileType::Jpg, false},
        {"C:\\a\\IMG_2041.HEIC", FileType::Heic, true},
        {"C:\\a\\x.heif", FileType::Heic, true},
        {"C:\\a\\x.hif", FileType::Heic, true},
        {"C:\\a\\x.avif", FileType::Heic, false},
        {"C:\\a\\photo.webp", FileType::Webp, true},
        {"C:\\a\\x.jxl", FileType::Jxl, true},
        {"C:\\a\\DSC_0042.NEF", FileType::Raw, true},
        {"C:\\a\\IMG_0001.cr3", FileType::Raw, true},
        {"C:\\a\\x.3FR", FileType::Raw, true},
        {"C:\\a\\x.raw", FileType::Raw, false},
        {"C:\\a\\x.jpg.png", FileType::Jpg, false},
        {"C:\\a\\x.jpg.png", FileType::Png, true},
        {"C:\\a\\jpg", FileType::Jpg, false},
        {"C:\\a.jpg\\readme", FileType::Jpg, false},
        {"C:\\a\\x.", FileType::Jpg, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " / " + InfoOf(c.type).pszName);
        EXPECT_EQ(ExtensionMatches(c.path, NamesOf(c.type)), c.matches);
    }
}

TEST(FolderSearchTest, FindsMatchingFilesDepthFirstWhenRecursing)
{
    CTempFolder folder;
    const std::string root = folder.Path();
    // The names are chosen as traps: "other.jpg" is a folder that must be entered but not listed,
    // "k.jpg.txt" has the extension only in the middle, and "b.JPG" differs in case. Folder names
    // in the list are created along with their files.
    for (const char* name : {"a.jpg", "b.JPG", "c.png", "d.jpeg", "sub\\e.jpg", "sub\\deeper\\f.jpg", "sub\\g.bmp",
                             "other.jpg\\h.txt", "other.jpg\\i.jpg", "k.jpg.txt"})
        folder.Write(name, Bytes{1});
    // A folder without entries must neither stop the walk nor add an item.
    MakeFolder(folder.File("empty"));
    const std::string s = "\\";

    struct Case
    {
        const char* name;
        // The folder as the caller passes it. With a trailing backslash the expected paths are the
        // same, so the search must not double the separator, and a missing folder gives an empty
        // list rather than an error.
        std::string folder;
        FileType type;
        bool recurse;
        std::vector<std::string> expected;
    } cases[] = {
        {"flat", root, FileType::Jpg, false, {root + s + "a.jpg", root + s + "b.JPG", root + s + "d.jpeg"}},
        {"trailing backslash",
         root + s,
         FileType::Jpg,
         false,
         {root + s + "a.jpg", root + s + "b.JPG", root + s + "d.jpeg"}},
        {"recursive",
         root,
         FileType::Jpg,
         true,
         {root + s + "a.jpg", root + s + "b.JPG", root + s + "d.jpeg", root + s + "sub\\e.jpg",
          root + s + "sub\\deeper\\f.jpg", root + s + "other.jpg\\i.jpg"}},
        {"another type", root, FileType::Png, true, {root + s + "c.png"}},
        {"folder missing", root + s + "missing", FileType::Jpg, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestList list;
        SearchFolder(c.folder, NamesOf(c.type), list, c.recurse);
        std::vector<std::string> items = list.Items();
        // Compared sorted, since the order in which the file system returns the entries of a
        // folder is not part of the contract.
        EXPECT_EQ(Sorted(items), Sorted(c.expected));
        if (c.recurse && items.size() > 2)
        {
            // Depth first: the files of sub\ and of sub\deeper\ come together, without a file of
            // another folder between them.
            auto first = std::find_if(items.begin(), items.end(),
                                      [&](const std::string& p) { return p.find("\\sub\\") != std::string::npos; });
            // The reverse search finds the last item below sub, and base() points one past it.
            // With the two items at indices 3 and 4 the range is 3 to 5, a distance of 2; a
            // foreign file between them would make it 3.
            auto last = std::find_if(items.rbegin(), items.rend(),
                                     [&](const std::string& p) { return p.find("\\sub\\") != std::string::npos; });
            EXPECT_EQ(std::distance(first, last.base()), 2);
        }
    }
}

TEST(FolderSearchTest, AddsEachMatchAgainOnEverySearch)
{
    CTempFolder folder;
    folder.Write("a.gif", Bytes{1});
    // Sorted here because only the content matters. The second search spells the folder with a
    // trailing backslash and must still produce the identical path, and the first search's item is
    // neither replaced nor taken as a reason to skip the file.
    CTestList list(LBS_SORT);
    SearchFolder(folder.Path(), NamesOf(FileType::Gif), list, true);
    SearchFolder(folder.Path() + "\\", NamesOf(FileType::Gif), list, true);
    EXPECT_EQ(list.Items(), std::vector<std::string>(2, folder.Path() + "\\a.gif"));
}

TEST(FolderSearchTest, LeavesOutNamesTheCodePageCannotSpell)
{
    // Without the programs' manifest this process speaks the system's code page, as the program
    // does on a Windows that does not honour the manifest.
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "the code page is UTF-8, which spells every name";
    // Holds the accented name in the process's code page, for the comparison with the list at the
    // end. The conversion doubles as the test's precondition: where the code page lacks that
    // letter, the test is skipped.
    std::string cafe;
    if (!WideToCodePage(L"caf\u00e9.jpg", CP_ACP, cafe))
        GTEST_SKIP() << "code page " << GetACP() << " has no \u00e9";
    CTempFolder root;
    // The root with its trailing backslash in wide form, so that the names below can be appended
    // directly.
    std::wstring base;
    ASSERT_TRUE(CodePageToWide(root.Path() + "\\", CP_ACP, base));
    // Made through the wide calls: this process's code page has not every character.
    const std::wstring folders[] = {L"\u5199\u771f", L"sub"};
    // The folders have to exist before the files that lie in them. The file inside the folder with
    // the unspellable name has a plain name itself, so it is missing from the result only because
    // its folder cannot be spelled.
    const std::wstring files[] = {L"\u0444\u043e\u0442\u043e.jpg", // Cyrillic: no form in the code page
                                  L"\u0101.jpg",                   // its best fit, a.jpg, is another file
                                  L"caf\u00e9.jpg",
                                  L"a.jpg",
                                  L"\u5199\u771f\\b.jpg",
                                  L"sub\\c.jpg"};
    for (const std::wstring& folder : folders)
        ASSERT_TRUE(CreateDirectoryW((base + folder).c_str(), nullptr));
    for (const std::wstring& file : files)
    {
        HANDLE handle = CreateFileW((base + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        CloseHandle(handle);
    }
    CTestList list;
    SearchFolder(root.Path(), NamesOf(FileType::Jpg), list, true);
    // "a.jpg" is expected exactly once. If the search accepted a best fit, the second file would
    // come back under that name as well and stand for a file it is not.
    EXPECT_EQ(Sorted(list.Items()),
              Sorted({root.Path() + "\\" + cafe, root.Path() + "\\a.jpg", root.Path() + "\\sub\\c.jpg"}));
    // Files go first, because RemoveDirectoryW only removes an empty folder. The wide calls are
    // needed again, as some of these names cannot be expressed in the code page.
    for (const std::wstring& file : files)
        DeleteFileW((base + file).c_str());
    for (const std::wstring& folder : folders)
        RemoveDirectoryW((base + folder).c_str());
}

TEST(FolderSearchTest, AFolderReachedAgainThroughALinkIsSearchedOnce)
{
    CTempFolder folder;
    const std::string root = folder.Path();
    folder.Write("a.bmp", Bytes{1});
    folder.Write("sub\\b.bmp", Bytes{1});
    MakeFolder(folder.File("elsewhere"));
    folder.Write("elsewhere\\c.bmp", Bytes{1});
    // A link back up the tree, and one to a folder that is searched anyway.
    const std::string up = root + "\\sub\\up";
    const std::string across = root + "\\sub\\across";
    ASSERT_TRUE(MakeFolderLink(up, root)) << "no folder link could be made";
    ASSERT_TRUE(MakeFolderLink(across, root + "\\elsewhere"));
    CTestList list;
    SearchFolder(root, NamesOf(FileType::Bmp), list, true);
    // Both links are taken away before the results are checked, so the walks further down see the
    // plain tree of three files without a loop.
    RemoveFolderLink(up);
    RemoveFolderLink(across);
    // Each file once, by whichever path the search met it first.
    std::vector<std::string> names;
    for (const std::string& item : list.Items())
        names.push_back(NameOf(item));
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));

    // A second walk (the next type, or the same folder again) enters every folder again.
    CFolderSearch search;
    search.pExtensions = &NamesOf(FileType::Bmp);
    search.bRecurse = true;
    CTestList twice;
    SearchFolder(root, search, twice);
    SearchFolder(root, search, twice);
    EXPECT_EQ(twice.GetCount(), 6);
}

TEST(FolderSearchTest, TheExcludedFolderIsNotEnteredWhateverItsSpelling)
{
    CTempFolder folder;
    const std::string root = folder.Path();
    folder.Write("a.gif", Bytes{1});
    folder.Write("Damaged\\b.gif", Bytes{1});
    folder.Write("Damaged\\inner\\c.gif", Bytes{1});
    CFolderSearch search;
    search.pExtensions = &NamesOf(FileType::Gif);
    search.bRecurse = true;
    // Named in other case and with a trailing separator: the same folder.
    ASSERT_TRUE(GetFolderId(root + "\\DAMAGED\\", search.excluded));
    search.bHasExcluded = true;
    CTestList list;
    SearchFolder(root, search, list);
    // The file in Damaged\inner is absent too: an excluded folder takes everything below it out of
    // the walk.
    EXPECT_EQ(list.Items(), std::vector<std::string>{root + "\\a.gif"});
    // Chosen itself, the folder is searched: the user asked for it.
    CTestList chosen;
    // The exclusion applies to folders met on the way, not to the starting one, so the same search
    // object now finds b.gif and, in the subfolder, c.gif.
    SearchFolder(root + "\\Damaged", search, chosen);
    EXPECT_EQ(chosen.GetCount(), 2);
}

TEST(FolderSearchTest, FilesWhosePathIsTooLongAreLeftOutAndCounted)
{
    CTempFolder folder;
    std::string deep = folder.Path();
    // Each round adds 41 characters, a separator and 40 letters. From a root of 40 characters, six
    // rounds lead to 286, beyond the 260 of MAX_PATH. The "\\?\" prefix lifts that limit for the
    // wide calls, so the folders can be made at all.
    while (deep.size() < 280)
    {
        deep += "\\" + std::string(40, 'd');
        std::wstring wideDeep;
        ASSERT_TRUE(CodePageToWide("\\\\?\\" + deep, CP_ACP, wideDeep));
        ASSERT_TRUE(CreateDirectoryW(wideDeep.c_str(), nullptr)) << deep.size();
    }
    std::vector<std::string> longFiles;
    for (const char* name : {"\\good.png", "\\bad.png"})
    {
        std::wstring wideFile;
        ASSERT_TRUE(CodePageToWide("\\\\?\\" + deep + name, CP_ACP, wideFile));
        HANDLE file = CreateFileW(wideFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        // Kept without the prefix, since that is the form in which the search reports the paths.
        longFiles.push_back(deep + name);
    }
    // A path of exactly the longest length still fits.
    std::string fits = folder.Path() + "\\";
    // The 4 is the length of ".png". With 41 characters for the root and its separator, the name
    // gets kLongestPath - 45 letters, and 41 + (kLongestPath - 45) + 4 is kLongestPath again.
    fits += std::string(kLongestPath - fits.size() - 4, 'f') + ".png";
    ASSERT_EQ(fits.size(), kLongestPath);
    ASSERT_TRUE(WriteBytes(fits, Bytes{1}));

    CFolderSearch search;
    search.pExtensions = &NamesOf(FileType::Png);
    search.bRecurse = true;
    CTestList list;
    SearchFolder(folder.Path(), search, list);
    EXPECT_EQ(list.Items(), std::vector<std::string>{fits});
    // The counter and the list of first paths are results the search leaves in the object passed
    // to it, next to the matches in the list box.
    EXPECT_EQ(search.nTooLong, 2u);
    EXPECT_EQ(Sorted(search.firstTooLong), Sorted(longFiles));
    std::string message = TooLongMessage(search.nTooLong, search.firstTooLong);
    // rfind with position 0 can only match at the very start, so this checks how the message
    // begins.
    EXPECT_EQ(message.rfind("2 files were left out", 0), 0u) << message;
    EXPECT_NE(message.find(longFiles[0]), std::string::npos) << message;
    // The remainder is the count less the paths given: 9 files with 2 named leave 7.
    EXPECT_NE(TooLongMessage(9, search.firstTooLong).find("... and 7 more"), std::string::npos);

    for (const std::string& path : longFiles)
    {
        std::wstring wide;
        CodePageToWide("\\\\?\\" + path, CP_ACP, wide);
        DeleteFileW(wide.c_str());
    }
    // Walks from the deepest folder up, cutting one component each round, because a folder must be
    // empty to be removed. It stops when the path is as short as the root, which is left to
    // CTempFolder.
    for (std::string at = deep; at.size() > folder.Path().size(); at = at.substr(0, at.rfind('\\')))
    {
        std::wstring wide;
        CodePageToWide("\\\\?\\" + at, CP_ACP, wide);
        RemoveDirectoryW(wide.c_str());
    }
}
