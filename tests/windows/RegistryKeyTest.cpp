// SPDX-License-Identifier: GPL-3.0-or-later
// CRegistryKey against Wine's registry: creating keys, the reads' defaults and the writes.
#include <gtest/gtest.h>

#include <string>

#include "common/RegistryKey.h"

namespace
{
// Each test works under a key of its own, removed afterwards.
class RegistryKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The running test's name ends the path, so tests running at the same time in other
        // processes never share a key.
        m_strKey =
            std::string("SOFTWARE\\VorlundTests\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what a run that ended before TearDown left behind, since stale values would break
        // the checks on missing ones. The result is ignored because the key is normally absent.
        RegDeleteTreeA(HKEY_CURRENT_USER, m_strKey.c_str());
    }
    // Only its own key: CTest runs the other tests of this suite at the same time.
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, m_strKey.c_str());
        // Unlike RegDeleteTreeA, this call fails on a key that still has subkeys, so the shared
        // parent stays while another test's key is under it.
        RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\VorlundTests"); // once it is empty
    }

    std::string m_strKey;
};

// Stores exactly the given bytes, so a test can choose whether the NUL is counted. A failed ASSERT
// here returns only from this helper; the calling test goes on.
void SetRaw(HKEY hKey, const char* pszName, DWORD type, const void* pData, DWORD bytes)
{
    ASSERT_EQ(RegSetValueExA(hKey, pszName, 0, type, static_cast<const BYTE*>(pData), bytes), ERROR_SUCCESS);
}
} // namespace

TEST_F(RegistryKeyTest, OpenCreatesMissingKeysThatSurviveARestart)
{
    CRegistryKey key;
    // SetUp removed the test's key, so this one call has to create it and both levels below it.
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, (m_strKey + "\\Deeper\\Deepest").c_str()), ERROR_SUCCESS);
    ASSERT_NE(key.Get(), nullptr);
    // A volatile key takes only volatile children: a lasting child can be created under the new
    // key (and its parents) exactly when they are lasting too.
    for (const std::string& path : {m_strKey, m_strKey + "\\Deeper", m_strKey + "\\Deeper\\Deepest"})
    {
        SCOPED_TRACE(path);
        // Starts as null in each round, so a failed creation leaves nothing to close.
        HKEY hChild = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\Lasting").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &hChild, nullptr),
                  ERROR_SUCCESS);
        if (hChild != nullptr)
            RegCloseKey(hChild);
    }
    // The check itself tells volatile keys apart.
    HKEY hVolatile = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (m_strKey + "\\Volatile").c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &hVolatile, nullptr),
              ERROR_SUCCESS);
    HKEY hChild = nullptr;
    EXPECT_EQ(RegCreateKeyExA(hVolatile, "Lasting", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &hChild, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    RegCloseKey(hVolatile);
}

TEST_F(RegistryKeyTest, OpenOfAnExistingKeyKeepsItsValuesAndCloseForgetsTheHandle)
{
    {
        // The first object is gone before the second opens the key, so the 7 read later can only
        // come from the registry.
        CRegistryKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, m_strKey.c_str()), ERROR_SUCCESS);
        key.WriteDword("Number", 7);
    }
    CRegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, m_strKey.c_str()), ERROR_SUCCESS);
    DWORD value = 0;
    // The default 1 differs from the stored 7, so a read that fell back to it would show.
    EXPECT_EQ(key.ReadDword("Number", value, 1), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    key.Close();
    EXPECT_EQ(key.Get(), nullptr);
    // value still holds 7 here, so the 3 proves that a failed read writes the default and does not
    // leave the variable alone.
    EXPECT_NE(key.ReadDword("Number", value, 3), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u) << "a closed key reads the default";
}

TEST_F(RegistryKeyTest, ReadsGiveTheStoredValueOrTheDefault)
{
    CRegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, m_strKey.c_str()), ERROR_SUCCESS);
    DWORD two = 2, one = 1, zero = 0;
    SetRaw(key.Get(), "Two", REG_DWORD, &two, 4);
    SetRaw(key.Get(), "One", REG_DWORD, &one, 4);
    SetRaw(key.Get(), "Zero", REG_DWORD, &zero, 4);
    std::string text199(199, 'a'), text200(200, 'b');
    // c_str() supplies the NUL that the size counts: 199 + 1 = 200 bytes here, and 200 + 1 = 201
    // for the next value, one past the limit.
    SetRaw(key.Get(), "Fits", REG_SZ, text199.c_str(), 200);
    SetRaw(key.Get(), "TooLong", REG_SZ, text200.c_str(), 201);
    // REG_BINARY keeps the three bytes as they are, without the text conversion the ANSI call
    // applies to string types.
    SetRaw(key.Get(), "Unterminated", REG_BINARY, "abc", 3);

    struct BoolCase
    {
        const char* name;
        BOOL defaultValue;
        // For stored values the default is the opposite of the expected result, so falling back to
        // it fails the case. Two with default 1 gives 0: only a stored 1 counts as true.
        BOOL expected;
    } boolCases[] = {{"One", 0, 1}, {"Two", 1, 0}, {"Zero", 1, 0}, {"Missing", 1, 1}, {"Missing", 0, 0}};
    for (const BoolCase& c : boolCases)
    {
        SCOPED_TRACE(c.name);
        // 99 is neither possible result, so a read that leaves the variable untouched is caught.
        BOOL value = 99;
        key.ReadBool(c.name, value, c.defaultValue);
        EXPECT_EQ(value, c.expected);
    }

    DWORD number = 0;
    EXPECT_EQ(key.ReadDword("Two", number, 5), ERROR_SUCCESS);
    EXPECT_EQ(number, 2u);
    EXPECT_NE(key.ReadDword("Missing", number, 0xFFFF), ERROR_SUCCESS);
    EXPECT_EQ(number, 0xFFFFu);

    // One string serves all four reads, and each expects a text different from the one before, so
    // a read that changes nothing fails.
    std::string text;
    key.ReadString("Fits", text, "default");
    EXPECT_EQ(text, text199) << "199 characters and the NUL fit into 200 bytes";
    key.ReadString("TooLong", text, "default");
    EXPECT_EQ(text, "default") << "200 characters do not fit";
    key.ReadString("Missing", text, "other");
    EXPECT_EQ(text, "other");
    key.ReadString("Unterminated", text, "default");
    EXPECT_EQ(text, "abc") << "a value without its NUL still ends";
}

TEST_F(RegistryKeyTest, WritesStoreTypesAndSizes)
{
    CRegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, m_strKey.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(key.WriteBool("Flag", 5), ERROR_SUCCESS);
    EXPECT_EQ(key.WriteBool("Off", 0), ERROR_SUCCESS);
    EXPECT_EQ(key.WriteDword("Mask", 63), ERROR_SUCCESS);
    EXPECT_EQ(key.WriteString("Text", "C:\\Temp\\"), ERROR_SUCCESS);

    DWORD type = 0, value = 0, bytes = sizeof value;
    // Reads through the API itself, so the writes are checked independently of the class's own
    // read methods.
    ASSERT_EQ(RegQueryValueExA(key.Get(), "Flag", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 1u) << "a nonzero flag is stored as 1";
    // RegQueryValueExA replaces the buffer size with the size of the data, so it is set again
    // before each call.
    bytes = sizeof value;
    // value still holds 1 from the flag before, so a failed read would show up in the check for 0.
    RegQueryValueExA(key.Get(), "Off", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    EXPECT_EQ(value, 0u);
    bytes = sizeof value;
    RegQueryValueExA(key.Get(), "Mask", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    EXPECT_EQ(value, 63u);

    char text[64] = {};
    bytes = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key.Get(), "Text", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes, 9u) << "the length plus the NUL";
    EXPECT_STREQ(text, "C:\\Temp\\");
}
