// The console validator, run as a user runs it: arguments, texts, streams and exit codes.
#include "BmpBuilder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
struct Outcome
{
    int nExit;
    std::string strOut;
    std::string strErr;
};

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

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    CTempFolder capture;
    // Bounded: a run that hangs ends with timeout's code 124 and fails its test.
    std::string command = "timeout -k 5 60 " + Quote(program);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    command += " >" + Quote(capture.File("out")) + " 2>" + Quote(capture.File("err")) + " </dev/null";
    int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(ReadFileBytes(capture.File("out"))),
                   Text(ReadFileBytes(capture.File("err")))};
}

bool CopyFile(const std::string& from, const std::string& to)
{
    if (!WriteBytes(to, ReadFileBytes(from)))
        return false;
    return chmod(to.c_str(), 0755) == 0;
}

const std::string kFerrow = FERROW_PATH;
const std::string kUsage = "Usage : FERROW inFile\n";
} // namespace

TEST(Ferrow, VerdictsAndMessages)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Size(3, 3).Build());
    std::string bad = folder.Write("bad.jpg", Bytes{'n', 'o', 't'});
    std::string text = folder.Write("notes.txt", Bytes{'h', 'i'});
    std::string missing = folder.File("missing.bmp");
    std::string noDot = folder.File("plainfolder");
    MakeFolder(noDot);
    std::string fifo = folder.File("fifo.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"no argument", {}, 0, "", kUsage},
        {"two arguments", {good, good}, 0, "", kUsage},
        {"valid file", {good}, 0, "", ""},
        {"damaged JPG", {bad}, 1, "", ""},
        {"no decoder for the extension", {text}, 0, "", ""},
        {"folder without a dot", {noDot}, 0, "", ""},
        {"FIFO named .jpg: not read, invalid", {fifo}, 1, "", ""},
        {"missing file", {missing}, 1, "", "Ferrow : File not found : " + missing + "\n"},
        {"/H is a path", {"/H"}, 1, "", "Ferrow : File not found : /H\n"},
        {"-h is a path", {"-h"}, 1, "", "Ferrow : File not found : -h\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Outcome outcome = RunProgram(kFerrow, c.args);
        EXPECT_EQ(outcome.nExit, c.exitCode);
        EXPECT_EQ(outcome.strOut, c.out);
        EXPECT_EQ(outcome.strErr, c.err);
    }
}

TEST(Ferrow, HelpGoesToStandardOutput)
{
    Outcome outcome = RunProgram(kFerrow, {"/h"});
    EXPECT_EQ(outcome.nExit, 0);
    EXPECT_EQ(outcome.strErr, "");
    ASSERT_EQ(outcome.strOut.rfind("FERRow 1.0\n", 0), 0u) << outcome.strOut;
    const std::string tail = "Usage : FERROW inFile\nERRORLEVEL is 0 if file is valid else 1\n";
    ASSERT_GE(outcome.strOut.size(), tail.size());
    EXPECT_EQ(outcome.strOut.substr(outcome.strOut.size() - tail.size()), tail);
    EXPECT_EQ(std::count(outcome.strOut.begin(), outcome.strOut.end(), '\n'), 4);
}

TEST(Ferrow, LibraryMissingOrWithoutTheFunction)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Build());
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
    ASSERT_TRUE(CopyFile(IMPOSTOR_LIBRARY_PATH, folder.File("impostor/libkelvash.so")));
    outcome = RunProgram(impostor, {good});
    EXPECT_EQ(outcome.nExit, 1);
    EXPECT_EQ(outcome.strErr, "Ferrow - Can't get proc address : KelvashIsValidFile\n");
}
