// SPDX-License-Identifier: GPL-3.0-or-later
// File names outside the system's code page, in a process whose ANSI code page is UTF-8 (it
// carries the programs' manifest): the library's verdicts, the batch's invalid list, both
// removal modes and Ferrow.exe, each compared with what the same files under ASCII names give.
// Run under Wine with a UTF-8 locale of its own (LC_ALL=C.UTF-8), whose system code page is
// the Western one.
#include "common/BatchCall.h"
#include "kit/BmpBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "tests/windows/Utf8Names.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// One image format as a pair of files, so that a test can ask for both verdicts. The extension
// carries its dot and is appended to a name as it stands.
struct Sample
{
    std::string extension;
    Bytes good;
    Bytes damaged; // opens, but its decoder fails
};

// Builds a good and a damaged file in memory for each format. The order counts: tests that pick by
// index modulo the size pair six names with six formats, so the Cyrillic name gets .jpg and the
// emoji name .pcx, and no format is left out.
std::vector<Sample> Samples()
{
    auto pixel = [](uint32_t x, uint32_t y) {
        return Rgb{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 7), 80};
    };
    PngImage png;
    // The samplers hold pixel by reference, so the images must be written before this function
    // returns.
    png.sample = [&](uint32_t x, uint32_t y, int channel) { return pixel(x, y)[static_cast<size_t>(channel)]; };
    TiffPage page;
    page.value = [&](uint32_t x, uint32_t y, int sample) { return pixel(x, y)[static_cast<size_t>(sample)]; };
    Bytes tiff = WriteTiff({page});
    // Its first strip beyond the end of the file: it opens, and the RGBA reader fails it.
    Bytes lostStrip = tiff;
    // offsetField is where the strip's offset is stored, not the offset itself. Only that entry of
    // the copy changes; the rest of the directory stays readable.
    PutLE32(lostStrip, TiffStrips(tiff, TiffFirstIfd(tiff)).front().offsetField, 0x7FFFFFF0);
    Bytes jpeg = WriteJpeg(JpegKind::Baseline, 8, 8, pixel);
    Bytes gif = GifBuilder().GlobalTable(GifPalette(4)).Image(3, 2).Indexes({0, 1, 2, 3, 2, 1}).Build();
    Bytes pcx = PcxBuilder().Layout(8, 1).Size(4, 2).Pixels([](uint32_t x, uint32_t) { return x; }).Build();
    Bytes bmp = BmpBuilder().Size(5, 3).Build();
    Bytes pngBytes = WritePng(png);
    // The cuts leave enough for the file to be recognised. A GIF has 13 bytes before its global
    // colour table, so 20 bytes end seven bytes into it; a PCX header takes 128, so 130 leave two
    // bytes of pixel data.
    return {
        {".jpg", jpeg, Truncate(jpeg, 20)}, {".png", pngBytes, Truncate(pngBytes, pngBytes.size() / 2)},
        {".tif", tiff, lostStrip},          {".bmp", bmp, Truncate(bmp, 60)},
        {".gif", gif, Truncate(gif, 20)}, // inside the colour table
        {".pcx", pcx, Truncate(pcx, 130)},
    };
}

// Both results are compared as one value, so a file under a script name must fail with the same
// code as its ASCII twin, not merely fail.
struct Verdict
{
    int nValid;
    int nCode;
    bool operator==(const Verdict& other) const { return nValid == other.nValid && nCode == other.nCode; }
};

// GoogleTest finds this through the type's namespace and prints a mismatch in words instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Verdict& verdict)
{
    return out << "valid " << verdict.nValid << ", code " << verdict.nCode;
}

// The error code is fetched without naming a file, so it has to be read before another file is
// judged.
Verdict Judge(const std::string& path)
{
    int valid = KelvashIsValidFile(path.c_str());
    return {valid, KelvashGetLastError()};
}

// Percent-decodes the value of a trash information file's Path line.
std::string TrashInfoPath(const std::string& info)
{
    // The newline in the search ties the key to the start of a line; the first line of such a file
    // is its group header, so Path always has a newline before it.
    size_t start = info.find("\nPath=");
    if (start == std::string::npos)
        return std::string();
    start += 6;
    // Without a closing newline find gives npos, the count is larger than what is left, and substr
    // takes everything to the end.
    std::string encoded = info.substr(start, info.find('\n', start) - start);
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i)
    {
        // An escape needs two characters after the percent sign; a cut-off one is copied as it is.
        // "%D1%84" becomes the bytes D1 84, which are the UTF-8 form of "ф".
        if (encoded[i] == '%' && i + 2 < encoded.size())
        {
            decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
        {
            decoded += encoded[i];
        }
    }
    return decoded;
}

class Utf8Names : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so a wrong locale shows up as this
    // one message and not as many wrong verdicts.
    void SetUp() override { ASSERT_TRUE(CheckUtf8Process()); }
};
} // namespace

TEST_F(Utf8Names, EveryDecoderJudgesTheFileAsUnderAnAsciiName)
{
    CTempFolder root;
    for (const Sample& sample : Samples())
    {
        for (size_t i = 0; i < kScriptNames.size(); ++i)
        {
            const ScriptName& name = kScriptNames[i];
            // The folder is one script ahead of the file: a Cyrillic name lies in a Han folder,
            // and the last name wraps round to the Cyrillic one.
            const ScriptName& folder = kScriptNames[(i + 1) % kScriptNames.size()];
            SCOPED_TRACE(std::string(name.script) + " name " + name.text + sample.extension + " in a folder " +
                         folder.text);
            for (bool good : {true, false})
            {
                const Bytes& bytes = good ? sample.good : sample.damaged;
                std::string ascii = root.Write(std::string(good ? "good" : "bad") + sample.extension, bytes);
                std::string named = root.Write(
                    std::string(folder.text) + "\\" + (good ? "" : "bad ") + name.text + sample.extension, bytes);
                // The expected code comes from the same bytes under an ASCII name, so the test
                // need not know which code each decoder gives.
                Verdict want = Judge(ascii);
                EXPECT_EQ(want.nValid, good ? 1 : 0) << ascii;
                // Rules out that both files agree only because neither could be opened.
                EXPECT_NE(want.nCode, READ_ERR_OPEN) << ascii;
                EXPECT_EQ(Judge(named), want) << named;
            }
        }
    }
}

TEST_F(Utf8Names, BatchListsTheInvalidNamesInUtf8)
{
    CTempFolder root;
    std::vector<std::string> all;
    std::vector<std::string> invalid;
    std::vector<Sample> samples = Samples();
    for (size_t i = 0; i < kScriptNames.size(); ++i)
    {
        const Sample& sample = samples[i % samples.size()];
        std::string folder = std::string(kScriptNames[(i + 2) % kScriptNames.size()].text) + "\\";
        all.push_back(root.Write(folder + kScriptNames[i].text + sample.extension, sample.good));
        all.push_back(root.Write(folder + kScriptNames[i].text + " 2" + sample.extension, sample.damaged));
        // Collected in the order of the input, which the comparison of the whole block below then
        // demands of the batch as well.
        invalid.push_back(all.back());
    }
    CGlobalBlock list = MakePathList(all);
    CBatchCall call(list.Get());
    call.Run();
    EXPECT_EQ(call.nResult, 1);
    EXPECT_EQ(call.nDone, 1);
    ASSERT_NE(call.hInvalid, nullptr);
    // The block holds the names' UTF-8 bytes, each with its NUL, then one more NUL.
    std::string want;
    // The NUL is added as a char; as a string literal it would add nothing.
    for (const std::string& path : invalid)
        want += path + '\0';
    want += '\0';
    CGlobalLock lock(call.hInvalid);
    const char* bytes = static_cast<const char*>(lock.Get());
    ASSERT_NE(bytes, nullptr);
    // GlobalSize may report more than was asked for, hence "at least". The check also keeps the
    // read below inside the block, and the second NUL straight after the last name proves that no
    // further name follows.
    ASSERT_GE(GlobalSize(call.hInvalid), want.size());
    EXPECT_EQ(std::string(bytes, want.size()), want);
}

TEST_F(Utf8Names, FolderModeNumbersTheNamesAsAsciiOnes)
{
    struct Case
    {
        std::string source;             // in the temporary folder
        std::vector<std::string> taken; // in the destination
        std::string moved;              // in the destination
    };
    // A free name is kept. A taken one without final digits gets 1, then 2 if that is taken too;
    // final digits count on and keep their width (07 gives 08) until they need one more (9 gives
    // 10).
    const Case cases[] = {
        {"фото\\фото.jpg", {}, "фото.jpg"},
        {"写真\\写真.png", {"写真.png"}, "写真1.png"},
        {"a\\写真07.gif", {"写真07.gif"}, "写真08.gif"},
        {"☕🌄\\café ☕🌄.bmp", {"café ☕🌄.bmp", "café ☕🌄1.bmp"}, "café ☕🌄2.bmp"},
        {"b\\ФОТО.JPG", {"фото.jpg"}, "ФОТО1.JPG"}, // names that differ in case clash
        {"c\\φωτογραφία9", {"φωτογραφία9"}, "φωτογραφία10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        CTempFolder root;
        std::string dest = root.File("Ungültig 🗑");
        ASSERT_TRUE(MakeFolder(dest));
        for (const std::string& name : c.taken)
            ASSERT_TRUE(WriteBytes(dest + "\\" + name, Bytes{'o', 'l', 'd'}));
        // The file's content is its own relative path, so reading it back under the new name
        // proves that this very file arrived there.
        std::string source = root.Write(c.source, Bytes(c.source.begin(), c.source.end()));
        CGlobalBlock list = MakePathList({source});
        EXPECT_EQ(KelvashRemoveFiles(list.Get(), FALSE, dest.c_str()), 1);
        EXPECT_FALSE(FileExists(source));
        EXPECT_EQ(ReadText(dest + "\\" + c.moved), c.source);
        // The files that held the names first must still have their old content: numbering may not
        // overwrite.
        for (const std::string& name : c.taken)
            EXPECT_EQ(ReadText(dest + "\\" + name), "old") << name;
    }
}

TEST_F(Utf8Names, RecycleBinHoldsTheNamesAndTheirOrigins)
{
    CTempFolder home;
    std::string unixHome = UnixPathOf(home.Path());
    if (unixHome.empty())
        GTEST_SKIP() << "the trash is checked only under Wine, where it is a folder of XDG_DATA_HOME";
    // Wine's shell reads the variable once, at the first delete of the process.
    ASSERT_TRUE(SetEnvironmentVariableA("XDG_DATA_HOME", unixHome.c_str()));

    CTempFolder files;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    for (const ScriptName& name : kScriptNames)
    {
        names.push_back(std::string(name.text) + ".jpg");
        // All the files share one folder and have different names, so none should be renamed in
        // the trash; each holds its own name, to be recognised there.
        paths.push_back(files.Write(std::string(kScriptNames[0].text) + "\\" + names.back(),
                                    Bytes(names.back().begin(), names.back().end())));
    }
    CGlobalBlock list = MakePathList(paths);
    EXPECT_EQ(KelvashRemoveFiles(list.Get(), TRUE, nullptr), 1);
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_FALSE(FileExists(paths[i]));
        EXPECT_EQ(ReadText(home.Path() + "\\Trash\\files\\" + names[i]), names[i]);
        std::string info = ReadText(home.Path() + "\\Trash\\info\\" + names[i] + ".trashinfo");
        // The trash records the origin as a percent-encoded Unix path, so it is decoded and
        // compared with the Unix form of the original path.
        EXPECT_EQ(TrashInfoPath(info), UnixPathOf(paths[i])) << info;
    }
}

TEST_F(Utf8Names, FerrowJudgesAndNamesThem)
{
    // Installed in a folder so named, as a user may put it.
    CTempFolder install;
    std::string program = install.File(std::string(kScriptNames[1].text) + "\\Ferrow.exe");
    // Program and library are copied side by side, since Windows looks for a DLL in the program's
    // own folder.
    ASSERT_TRUE(CopyInto(ProgramFolder() + "\\Ferrow.exe", program));
    ASSERT_TRUE(
        CopyInto(ProgramFolder() + "\\Kelvash.dll", install.File(std::string(kScriptNames[1].text) + "\\Kelvash.dll")));

    CTempFolder root;
    std::vector<Sample> samples = Samples();
    for (size_t i = 0; i < kScriptNames.size(); ++i)
    {
        const ScriptName& name = kScriptNames[i];
        const Sample& sample = samples[i % samples.size()];
        SCOPED_TRACE(name.script);
        std::string folder = std::string(kScriptNames[(i + 3) % kScriptNames.size()].text);
        std::string good = root.Write(folder + "\\" + name.text + sample.extension, sample.good);
        std::string damaged = root.Write(folder + "\\" + name.text + " 2" + sample.extension, sample.damaged);
        // Only the path is formed; nothing is written there.
        std::string missing = root.File(folder + "\\" + name.text + " 3" + sample.extension);
        // A damaged file is reported by the exit code alone. Only the missing one also writes to
        // the error output, and its message must repeat the path byte for byte in UTF-8.
        struct Case
        {
            std::string path;
            DWORD exitCode;
            std::string err;
        } cases[] = {
            {good, 0, ""},
            {damaged, 1, ""},
            {root.File(folder), 0, ""}, // a folder without a dot selects no decoder
            {missing, 1, "Ferrow : File not found : " + missing + "\r\n"},
        };
        for (const Case& c : cases)
        {
            // A process of its own, so the name also has to survive the command line on the way in
            // and the error output on the way back.
            CProcessOutcome outcome = RunProgram(program, {c.path}, root.Path());
            EXPECT_EQ(outcome.dwExit, c.exitCode) << c.path;
            EXPECT_EQ(outcome.strErr, c.err) << c.path;
            EXPECT_EQ(outcome.strOut, "") << c.path;
        }
    }
}
