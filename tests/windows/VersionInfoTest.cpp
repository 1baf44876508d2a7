// SPDX-License-Identifier: GPL-3.0-or-later
// CVersionInfo on modules of this process: the fixed versions come from the resource's fixed
// part whatever its string table says, an entry is found only in the table named, and a module
// without a version resource (or none at all) gives empty texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/VersionInfo.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
struct Expected
{
    std::string value;
    std::string fileVersion;
    std::string productVersion;
};
} // namespace

TEST(VersionInfoTest, ReadsTheFixedVersionsAndOneEntry)
{
    HMODULE hFixture = LoadLibraryA((ProgramFolder() + "\\version_fixture.dll").c_str());
    ASSERT_NE(hFixture, nullptr);
    struct Case
    {
        const char* name;
        HMODULE hModule;
        const char* pszTranslation;
        const char* pszEntry;
        Expected expected;
    } cases[] = {
        {"the entry of the table named", hFixture, "040904E4", "FILEVERSION", {"9, 9, 9, 9", "2,3,0,17", "5,6,7,8"}},
        {"another entry", hFixture, "040904E4", "FileDescription", {"Version fixture", "2,3,0,17", "5,6,7,8"}},
        {"a table the resource does not have", hFixture, "040904b0", "FILEVERSION", {"", "2,3,0,17", "5,6,7,8"}},
        {"no entry asked for", hFixture, nullptr, nullptr, {"", "2,3,0,17", "5,6,7,8"}},
        {"a module without a version resource", GetModuleHandleA(nullptr), "040904E4", "FILEVERSION", {"", "", ""}},
        {"no module", nullptr, "040904E4", "FILEVERSION", {"", "", ""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CVersionInfo info(c.hModule, c.pszTranslation, c.pszEntry);
        EXPECT_EQ(info.m_strValue, c.expected.value);
        EXPECT_EQ(info.m_strFileVersion, c.expected.fileVersion);
        EXPECT_EQ(info.m_strProductVersion, c.expected.productVersion);
    }
    FreeLibrary(hFixture);
}
