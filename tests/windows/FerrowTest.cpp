// Ferrow.exe run as a Windows user runs it: found beside Kelvash.dll, its texts (the C run
// time writes each "\n" as "\r\n"), streams and exit codes, and its failures without the library.
#include "BmpBuilder.h"
#include "WindowsTestSupport.h"

#include <algorithm>

namespace
{
const std::string kUsage = "Usage : FERROW inFile\r\n";

// Ferrow.exe, with Kelvash.dll beside it when asked, copied into a folder of its own; it runs in
// another folder, so only the program's folder can supply the library.
class CInstalledFerrow
{
  public:
    explicit CInstalledFerrow(const char *pszLibrary)
    {
        EXPECT_TRUE(CopyInto(ProgramFolder() + "\\Ferrow.exe", m_program.File("Ferrow.exe")));
        if (pszLibrary != nullptr)
        {
            EXPECT_TRUE(CopyInto(pszLibrary, m_program.File("Kelvash.dll")));
        }
    }
    CProcessOutcome Run(const std::vector<std::string> &args) const
    {
        return RunProgram(m_program.File("Ferrow.exe"), args, m_work.Path());
    }

  private:
    CTempFolder m_program;
    CTempFolder m_work;
};

std::string BuiltLibrary()
{
    return ProgramFolder() + "\\Kelvash.dll";
}
} // namespace

TEST(Ferrow, VerdictsAndMessagesBesideTheLibrary)
{
    CInstalledFerrow ferrow(BuiltLibrary().c_str());
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Size(3, 3).Build());
    std::string spaced = folder.Write("my pictures\\good.BMP", BmpBuilder().Build());
    std::string damaged = folder.Write("damaged.bmp", Truncate(BmpBuilder().Size(3, 3).Build(), 60));
    std::string notJpeg = folder.Write("bad.JPG", Bytes{'n', 'o', 't'});
    std::string text = folder.Write("notes.txt", Bytes{'h', 'i'});
    std::string missing = folder.File("missing.bmp");
    std::string noDot = folder.File("plainfolder");
    ASSERT_TRUE(MakeFolder(noDot));

    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        DWORD exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"no argument", {}, 0, kUsage},
        {"two arguments", {good, good}, 0, kUsage},
        {"valid file", {good}, 0, ""},
        {"valid file in a folder with a blank", {spaced}, 0, ""},
        {"damaged BMP", {damaged}, 1, ""},
        // Windows opens damaged.bmp for each of these names.
        {"damaged BMP named with a trailing dot", {damaged + "."}, 1, ""},
        {"damaged BMP named with a trailing blank", {damaged + " "}, 1, ""},
        {"damaged BMP named with dots and blanks", {damaged + ". ."}, 1, ""},
        {"damaged JPG", {notJpeg}, 1, ""},
        {"no decoder for the extension", {text}, 0, ""},
        {"folder without a dot", {noDot}, 0, ""},
        {"missing file", {missing}, 1, "Ferrow : File not found : " + missing + "\r\n"},
        {"/H is a path", {"/H"}, 1, "Ferrow : File not found : /H\r\n"},
        {"-h is a path", {"-h"}, 1, "Ferrow : File not found : -h\r\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        CProcessOutcome outcome = ferrow.Run(c.args);
        EXPECT_EQ(outcome.dwExit, c.exitCode);
        EXPECT_EQ(outcome.strOut, "");
        EXPECT_EQ(outcome.strErr, c.err);
    }
}

TEST(Ferrow, HelpGoesToStandardOutput)
{
    CInstalledFerrow ferrow(BuiltLibrary().c_str());
    CProcessOutcome outcome = ferrow.Run({"/h"});
    EXPECT_EQ(outcome.dwExit, 0u);
    EXPECT_EQ(outcome.strErr, "");
    ASSERT_EQ(outcome.strOut.rfind("FERRow 1.0\r\n", 0), 0u) << outcome.strOut;
    const std::string tail = "Usage : FERROW inFile\r\nERRORLEVEL is 0 if file is valid else 1\r\n";
    ASSERT_GE(outcome.strOut.size(), tail.size());
    EXPECT_EQ(outcome.strOut.substr(outcome.strOut.size() - tail.size()), tail);
    EXPECT_EQ(std::count(outcome.strOut.begin(), outcome.strOut.end(), '\n'), 4);
}

TEST(Ferrow, LibraryMissingOrWithoutTheFunction)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Build());

    CInstalledFerrow alone(nullptr);
    CProcessOutcome outcome = alone.Run({good});
    EXPECT_EQ(outcome.dwExit, 1u);
    EXPECT_EQ(outcome.strOut, "");
    EXPECT_EQ(outcome.strErr, "Ferrow - Can't Load Kelvash.dll\r\n");
    // The existence test comes first.
    outcome = alone.Run({folder.File("missing.gif")});
    EXPECT_EQ(outcome.dwExit, 1u);
    EXPECT_EQ(outcome.strErr, "Ferrow : File not found : " + folder.File("missing.gif") + "\r\n");

    CInstalledFerrow impostor((ProgramFolder() + "\\" KELVASH_IMPOSTOR_FROM_PROGRAM).c_str());
    outcome = impostor.Run({good});
    EXPECT_EQ(outcome.dwExit, 1u);
    EXPECT_EQ(outcome.strErr, "Ferrow - Can't get proc address : KelvashIsValidFile\r\n");
}
