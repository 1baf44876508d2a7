// SPDX-License-Identifier: GPL-3.0-or-later
// The console validator, run as a user runs it: arguments, texts, streams and exit codes.
#include "kit/BmpBuilder.h"
#include "kit/CodecImages.h"
#include "kit/DngBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "tests/FerrowCases.h"
#include "tests/TestSupport.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Outcome
{
    // -1 when the command did not exit normally; no exit status can equal it, since WEXITSTATUS
    // gives 0 to 255.
    int nExit;
    std::string strOut;
    std::string strErr;
};

// Makes one shell word of a text. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty text becomes '' and still counts as an argument.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Runs the program with its arguments; `environment` (NAME=value words) is added to its
// environment.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& environment = "")
{
    // Must stay in scope until both captures have been copied into the returned Outcome.
    CTempFolder capture;
    // Bounded: a run that hangs ends with timeout's code 124 and fails its test.
    std::string command = "timeout -k 5 60 " + (environment.empty() ? "" : "env " + environment + " ") + Quote(program);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    // The two streams go to separate files, so that a text on the wrong one shows. Standard input
    // is empty, so the program cannot wait for a terminal.
    command += " >" + Quote(capture.File("out")) + " 2>" + Quote(capture.File("err")) + " </dev/null";
    int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(ReadFileBytes(capture.File("out"))),
                   Text(ReadFileBytes(capture.File("err")))};
}

bool CopyFile(const std::string& from, const std::string& to)
{
    if (!WriteBytes(to, ReadFileBytes(from)))
        return false;
    // The shell can only run a copy that has execute permission, so the mode is set explicitly.
    return chmod(to.c_str(), 0755) == 0;
}

const std::string kFerrow = FERROW_PATH;
} // namespace

TEST(Ferrow, VerdictsAndMessages)
{
    CTempFolder folder;
    std::vector<FerrowCase> cases = FerrowCases(folder, "\n");
    std::string fifo = folder.File("fifo.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"FIFO named .jpg: not read, invalid", {fifo}, 1, ""});
    // The library loads libtiff on the first TIFF file rather than with itself.
    TiffPage page;
    page.value = [](uint32_t x, uint32_t y, int sample) {
        return (x * 40 + y * 70 + static_cast<uint32_t>(sample)) & 0xFF;
    };
    cases.push_back({"valid TIFF", {folder.Write("good.tif", WriteTiff({page}))}, 0, ""});
    cases.push_back({"damaged TIFF", {folder.Write("bad.tif", Bytes{'I', 'I', 42, 0, 8, 0})}, 1, ""});
    // The libraries of the newer formats are loaded on first use too, and print nothing of their
    // own: Debian's libjxl would write a line to standard error for each error in a damaged file.
    Bytes jxl = WriteJxl(JxlKind::Lossy, 32, 24);
    cases.push_back({"valid JPEG XL", {folder.Write("good.jxl", jxl)}, 0, ""});
    cases.push_back({"JPEG XL cut short", {folder.Write("cut.jxl", Truncate(jxl, jxl.size() / 2))}, 1, ""});
    Bytes webp = WriteWebp(WebpKind::Lossy, 32, 24, TestPicture());
    cases.push_back({"WebP cut short", {folder.Write("cut.webp", Truncate(webp, webp.size() / 2))}, 1, ""});
    Bytes heic = WriteHeif(HeifImage{}, TestPicture());
    cases.push_back({"valid HEIC", {folder.Write("good.heic", heic)}, 0, ""});
    cases.push_back({"HEIC cut short", {folder.Write("cut.heic", Truncate(heic, heic.size() / 2))}, 1, ""});
    for (const FerrowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Outcome outcome = RunProgram(kFerrow, c.args);
        EXPECT_EQ(outcome.nExit, c.exitCode);
        EXPECT_EQ(outcome.strOut, "");
        EXPECT_EQ(outcome.strErr, c.err);
    }
}

TEST(Ferrow, HelpGoesToStandardOutput)
{
    Outcome outcome = RunProgram(kFerrow, {"/h"});
    ExpectFerrowHelp(outcome.nExit, outcome.strOut, outcome.strErr, "\n");
}

TEST(Ferrow, LibraryMissingOrWithoutTheFunction)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Build());
    // The copy stands in a folder without the library, so loading has to fail even though the file
    // to test is good.
    std::string alone = folder.File("alone/ferrow");
    ASSERT_TRUE(CopyFile(kFerrow, alone));

    Outcome outcome = RunProgram(alone, {good});
    EXPECT_EQ(outcome.nExit, 1);
    EXPECT_EQ(outcome.strErr, "Ferrow - Can't Load libkelvash.so\n");
    // The existence test comes first.
    outcome = RunProgram(alone, {folder.File("missing.gif")});
    EXPECT_EQ(outcome.strErr, "Ferrow : File not found : " + folder.File("missing.gif") + "\n");

    std::string impostor = folder.File("impostor/ferrow");
    ASSERT_TRUE(CopyFile(kFerrow, impostor));
    // This library loads but lacks the function, so the run gets one step further and fails at the
    // lookup.
    ASSERT_TRUE(CopyFile(IMPOSTOR_LIBRARY_PATH, folder.File("impostor/libkelvash.so")));
    outcome = RunProgram(impostor, {good});
    EXPECT_EQ(outcome.nExit, 1);
    EXPECT_EQ(outcome.strErr, "Ferrow - Can't get proc address : KelvashIsValidFile\n");
}

TEST(Ferrow, StrictCheckFromTheEnvironment)
{
    // Image data that ends halfway: valid unless the library was loaded with KELVASH_STRICT=1.
    std::vector<uint8_t> half(32, 1);
    CTempFolder folder;
    // 8 x 8 needs 64 indexes and gets 32; the same 32 fill the 8 x 4 image of good.gif, which has
    // to pass under each setting.
    std::string early = folder.Write("early.gif", GifBuilder().Image(8, 8).Indexes(half).Build());
    std::string good = folder.Write("good.gif", GifBuilder().Image(8, 4).Indexes(half).Build());
    struct Case
    {
        const char* environment;
        int earlyExit;
    };
    const Case cases[] = {
        {"", 0}, {"KELVASH_STRICT=1", 1}, {"KELVASH_STRICT=0", 0}, {"KELVASH_STRICT=", 0}, {"KELVASH_STRICT=yes", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.environment);
        // -u removes a setting inherited from the test's own environment, so the empty case really
        // runs without the variable. RunProgram leaves this string unquoted, as the shell must
        // split it into words for env.
        Outcome outcome = RunProgram(kFerrow, {early}, std::string("-u KELVASH_STRICT ") + c.environment);
        EXPECT_EQ(outcome.nExit, c.earlyExit);
        EXPECT_EQ(outcome.strErr, "");
        EXPECT_EQ(RunProgram(kFerrow, {good}, std::string("-u KELVASH_STRICT ") + c.environment).nExit, 0);
    }
}

TEST(Ferrow, GoodFilesStayValidWhenNoThreadCanStart)
{
    // The libraries loaded on demand decode on the checking thread alone (libde265, dav1d and
    // LibRaw's OpenMP would start threads of their own). ferrow runs with a per-user limit of
    // no further process or thread: as root it first becomes the unprivileged user 65534, to
    // whom the kernel holds the limit, so the folder is made readable to all.
    CTempFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    HeifImage avif;
    avif.codec = HeifCodec::Av1;
    const std::vector<std::string> files = {
        folder.Write("good.heic", WriteHeif(HeifImage{}, TestPicture())),
        folder.Write("good.avif", WriteHeif(avif, TestPicture())),
        folder.Write("good.dng", DngBuilder().Size(256, 192).Build()),
    };
    std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (kAddressSanitizer) // its leak check at exit runs on a thread of its own, which cannot start
        prefix = "env ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" " + prefix;
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        CTempFolder capture;
        std::string command = "timeout -k 5 60 " + prefix + "prlimit --nproc=0:0 " + Quote(kFerrow) + " " +
                              Quote(file) + " >/dev/null 2>" + Quote(capture.File("err")) + " </dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << Text(ReadFileBytes(capture.File("err")));
    }
}
