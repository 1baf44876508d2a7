// SPDX-License-Identifier: GPL-3.0-or-later
// Ferrow.exe run as a Windows user runs it: found beside Kelvash.dll, its texts (the C run
// time writes each "\n" as "\r\n"), streams and exit codes, and its failures without the library.
#include "kit/BmpBuilder.h"
#include "kit/GifBuilder.h"
#include "tests/FerrowCases.h"
#include "tests/windows/WindowsTestSupport.h"

#include <algorithm>

namespace
{
// Ferrow.exe, with Kelvash.dll beside it when asked, copied into a folder of its own; it runs in
// another folder, so only the program's folder can supply the library.
class CInstalledFerrow
{
public:
    explicit CInstalledFerrow(const char* pszLibrary)
    {
        EXPECT_TRUE(CopyInto(ProgramFolder() + "\\Ferrow.exe", m_program.File("Ferrow.exe")));
        if (pszLibrary != nullptr)
        {
            EXPECT_TRUE(CopyInto(pszLibrary, m_program.File("Kelvash.dll")));
        }
    }
    CProcessOutcome Run(const std::vector<std::string>& args) const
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

TEST(Ferrow, VersionBlockIsTheLibrarys)
{
    ExpectVersionBlock(ProgramFolder() + "\\Ferrow.exe", VFT_APP,
                       {
                           {"FileDescription", "Ferrow image file validator"},
                           {"InternalName", "Ferrow"},
                           {"OriginalFilename", "Ferrow.exe"},
                           {"ProductName", "Kelvash Dynamic Link Library"},
                       });
}

TEST(Ferrow, VerdictsAndMessagesBesideTheLibrary)
{
    CInstalledFerrow ferrow(BuiltLibrary().c_str());
    CTempFolder folder;
    std::vector<FerrowCase> cases = FerrowCases(folder, "\r\n");
    // Windows opens damaged.bmp for each of these names.
    const std::string damaged = folder.File("damaged.bmp");
    cases.push_back({"damaged BMP named with a trailing dot", {damaged + "."}, 1, ""});
    cases.push_back({"damaged BMP named with a trailing blank", {damaged + " "}, 1, ""});
    cases.push_back({"damaged BMP named with dots and blanks", {damaged + ". ."}, 1, ""});
    for (const FerrowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CProcessOutcome outcome = ferrow.Run(c.args);
        EXPECT_EQ(outcome.dwExit, static_cast<DWORD>(c.exitCode));
        EXPECT_EQ(outcome.strOut, "");
        EXPECT_EQ(outcome.strErr, c.err);
    }
}

TEST(Ferrow, HelpGoesToStandardOutput)
{
    CInstalledFerrow ferrow(BuiltLibrary().c_str());
    CProcessOutcome outcome = ferrow.Run({"/h"});
    ExpectFerrowHelp(static_cast<int>(outcome.dwExit), outcome.strOut, outcome.strErr, "\r\n");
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

TEST(Ferrow, StrictCheckFromTheEnvironment)
{
    // Image data that ends halfway: valid unless the library was loaded with KELVASH_STRICT=1,
    // which a batch file sets with SET before it calls the program.
    CInstalledFerrow ferrow(BuiltLibrary().c_str());
    std::vector<uint8_t> half(32, 1);
    CTempFolder folder;
    std::string early = folder.Write("early.gif", GifBuilder().Image(8, 8).Indexes(half).Build());
    std::string good = folder.Write("good.gif", GifBuilder().Image(8, 4).Indexes(half).Build());
    struct Case
    {
        const char* value; // null: not set
        DWORD earlyExit;
    };
    const Case cases[] = {{nullptr, 0}, {"1", 1}, {"0", 0}, {"yes", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(not set)");
        ASSERT_TRUE(SetEnvironmentVariableA("KELVASH_STRICT", c.value) || c.value == nullptr);
        CProcessOutcome earlyOutcome = ferrow.Run({early});
        CProcessOutcome goodOutcome = ferrow.Run({good});
        SetEnvironmentVariableA("KELVASH_STRICT", nullptr);
        EXPECT_EQ(earlyOutcome.dwExit, c.earlyExit);
        EXPECT_EQ(earlyOutcome.strErr, "");
        EXPECT_EQ(goodOutcome.dwExit, 0u);
    }
}
