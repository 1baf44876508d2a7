// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvane.dll's registration through regsvr32 and its own entry points: exactly its keys and
// values, their removal without touching other extensions' approvals, the stop rules, and the
// DLL's resources.
#include "tests/windows/ShellTestSupport.h"

#include <olectl.h>

#include <cstring>

namespace
{
// Checks what the DLL writes to and removes from the live registry, against a table of its two
// handlers. Registration runs either in a regsvr32 process or through the exports of a copy loaded
// into the test, and the helpers then compare keys, values and entry counts. The fixture first
// clears both handlers' entries and plants a foreign approval, which shows afterwards whether
// other extensions were touched. The tests share these machine-wide keys, so they must not run at
// the same time. The resource test needs no registration and only reads the DLL as a file.
const char kApprovedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char kShellExtensionsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions";
// Must differ from both handlers' identifiers, because SetUp plants an approval under it that
// registration and unregistration have to leave alone.
const char kOtherClsid[] = "{0B0E0D0C-1111-2222-3333-444455556666}";

// The clsid serves three times: as part of the class key's path, as the default value of
// handlerKey, and as the name of the approval value.
struct HandlerKeys
{
    const char* name;
    const char* clsid;
    const char* handlerKey;
};
// The order matters: tests use index 0 for the file handler, which the DLL treats first, and index
// 1 for the folder handler, to see where a failed call stopped.
const HandlerKeys kHandlers[] = {
    {"file handler", kFileHandlerClsidText, "*\\shellex\\ContextMenuHandlers\\Vorlund"},
    {"folder handler", kFolderHandlerClsidText, "Folder\\shellex\\ContextMenuHandlers\\Vorlund"},
};

std::string ClassKey(const HandlerKeys& h)
{
    return std::string("CLSID\\") + h.clsid;
}
std::string ServerKey(const HandlerKeys& h)
{
    return ClassKey(h) + "\\InProcServer32";
}

// Returns the exit code of regsvr32, 0 for success. The arguments are taken by value so that "/s"
// can go in front; without it regsvr32 reports its result in a message box and waits for a click.
DWORD RunRegsvr32(std::vector<std::string> args)
{
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    args.insert(args.begin(), "/s");
    return RunProgram(std::string(system) + "\\regsvr32.exe", args, ProgramFolder()).dwExit;
}

// How many values and subkeys a key has; -1 each when it does not exist.
std::pair<int, int> CountEntries(HKEY root, const std::string& key)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return {-1, -1};
    DWORD subkeys = 0, values = 0;
    // A default value that has been set counts as a value, so a class key with its text and its
    // InProcServer32 subkey gives {1, 1}. The query delivers subkeys first, while the returned
    // pair starts with the values.
    RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(hKey);
    return {static_cast<int>(values), static_cast<int>(subkeys)};
}

void SetString(HKEY root, const char* key, const char* name, const char* text)
{
    HKEY hKey = nullptr;
    // A failed ASSERT leaves only this helper, not the test that called it. Options 0 make a
    // non-volatile key, and missing parent keys are created along with it.
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr), ERROR_SUCCESS);
    // The size includes the terminating zero, so "Vorlund" is stored as 8 bytes, which is what
    // ExpectString asks for.
    RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(hKey);
}

// A null name reads the key's default value. Type and byte count are compared besides the text,
// since the text alone would not show a missing terminating zero.
void ExpectString(HKEY root, const std::string& key, const char* name, const std::string& text)
{
    CRegistryString value = ReadRegistryString(root, key, name);
    EXPECT_TRUE(value.bExists) << key << " " << (name ? name : "(default)");
    EXPECT_EQ(value.dwType, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.dwBytes, text.size() + 1) << "stored with its terminating zero";
    EXPECT_EQ(value.strText, text);
}

// The entry counts make the check exact: a surplus value or subkey under the handler's own keys
// fails as surely as a missing one. With approved false the approval must be absent.
void ExpectRegistered(const HandlerKeys& h, bool approved)
{
    SCOPED_TRACE(h.name);
    ExpectString(HKEY_CLASSES_ROOT, ClassKey(h), nullptr, "Vorlund");
    EXPECT_EQ(CountEntries(HKEY_CLASSES_ROOT, ClassKey(h)), std::make_pair(1, 1));
    CRegistryString server = ReadRegistryString(HKEY_CLASSES_ROOT, ServerKey(h), nullptr);
    // Paths are compared without regard to case, since the registered spelling may differ from the
    // one built here. The lengths of -1 mean zero-terminated strings.
    EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, server.strText.c_str(), -1,
                             BuiltServerPath().c_str(), -1),
              CSTR_EQUAL)
        << server.strText;
    ExpectString(HKEY_CLASSES_ROOT, ServerKey(h), "ThreadingModel", "Apartment");
    // Two values, the server path as default and ThreadingModel, and no subkeys.
    EXPECT_EQ(CountEntries(HKEY_CLASSES_ROOT, ServerKey(h)), std::make_pair(2, 0));
    ExpectString(HKEY_CLASSES_ROOT, h.handlerKey, nullptr, h.clsid);
    EXPECT_EQ(CountEntries(HKEY_CLASSES_ROOT, h.handlerKey), std::make_pair(1, 0));
    if (approved)
        ExpectString(HKEY_LOCAL_MACHINE, kApprovedKey, h.clsid, "Vorlund");
    else
        EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, h.clsid).bExists);
}

// InProcServer32 needs no check of its own, because a key cannot exist without its parent.
void ExpectUnregistered(const HandlerKeys& h)
{
    SCOPED_TRACE(h.name);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, ClassKey(h)));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, h.handlerKey));
    EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, h.clsid).bExists);
}

// Starts each test from a registry without the extension.
class RegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test calls into a
        // module that did not load.
        ASSERT_TRUE(m_server.IsLoaded());
        for (const HandlerKeys& h : kHandlers)
        {
            // The subkey goes before its parent, because RegDeleteKeyA on NT refuses a key that
            // still has subkeys. Results are ignored, as the keys are normally absent already.
            RegDeleteKeyA(HKEY_CLASSES_ROOT, ServerKey(h).c_str());
            RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey(h).c_str());
            RegDeleteKeyA(HKEY_CLASSES_ROOT, h.handlerKey);
            HKEY approved = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, &approved) == ERROR_SUCCESS)
            {
                RegDeleteValueA(approved, h.clsid);
                RegCloseKey(approved);
            }
        }
        // Also creates the Approved key when it is missing, so that tests can rely on its
        // presence.
        SetString(HKEY_LOCAL_MACHINE, kApprovedKey, kOtherClsid, "Another extension");
    }

    // Google Test builds a new fixture object for each test, so the DLL is loaded before SetUp and
    // released again after the test.
    CLoadedServer m_server{BuiltServerPath()};
};
} // namespace

TEST_F(RegistrationTest, Regsvr32WritesExactlyTheKeysAndRemovesOnlyThem)
{
    ASSERT_EQ(RunRegsvr32({BuiltServerPath()}), 0u);
    for (const HandlerKeys& h : kHandlers)
        ExpectRegistered(h, true);

    // The second run must leave the same entry counts as the first, so it may overwrite values but
    // not add any.
    ASSERT_EQ(RunRegsvr32({BuiltServerPath()}), 0u) << "registering again overwrites";
    for (const HandlerKeys& h : kHandlers)
        ExpectRegistered(h, true);

    ASSERT_EQ(RunRegsvr32({"/u", BuiltServerPath()}), 0u);
    for (const HandlerKeys& h : kHandlers)
        ExpectUnregistered(h);
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kApprovedKey)) << "the Approved key stays";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, kOtherClsid).strText, "Another extension");

    EXPECT_NE(RunRegsvr32({"/u", BuiltServerPath()}), 0u) << "nothing left to unregister";
}

// Covers two cases: nothing registered at all, and the file handler's keys gone while the folder
// handler is complete. Both must give SELFREG_E_CLASS.
TEST_F(RegistrationTest, UnregisteringWhatIsNotRegisteredFailsAndChangesNothing)
{
    EXPECT_EQ(m_server.Unregister(), SELFREG_E_CLASS) << "never registered";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, kOtherClsid).strText, "Another extension");

    // Only the folder handler is left: the file handler's first step fails, so the call ends
    // before the folder handler.
    ASSERT_EQ(m_server.Register(), S_OK);
    // These are the file handler's keys, with InProcServer32 ahead of its parent. Its approval is
    // left in place on purpose, so that the later check can show that the failed call never got as
    // far as removing it.
    for (const char* key :
         {"CLSID\\{A4D25E2B-A664-458C-B294-D2704ECAD64A}\\InProcServer32",
          "CLSID\\{A4D25E2B-A664-458C-B294-D2704ECAD64A}", "*\\shellex\\ContextMenuHandlers\\Vorlund"})
        ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, key), ERROR_SUCCESS) << key;
    EXPECT_EQ(m_server.Unregister(), SELFREG_E_CLASS);
    ExpectRegistered(kHandlers[1], true);
    ExpectString(HKEY_LOCAL_MACHINE, kApprovedKey, kFileHandlerClsidText, "Vorlund");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, kOtherClsid).strText, "Another extension");
}

TEST_F(RegistrationTest, Windows9xHasNoApprovals)
{
#ifdef _WIN64
    GTEST_SKIP() << "there is no 64-bit Windows 9x";
#else
    // Wine reports Windows 98 to the programs its AppDefaults key names.
    const char kAppDefaults[] = "Software\\Wine\\AppDefaults\\regsvr32.exe";
    // The setting applies by program name, so it reaches the regsvr32 process but not this test.
    // That is why registration goes through RunRegsvr32 here and not through m_server.
    SetString(HKEY_CURRENT_USER, kAppDefaults, "Version", "win98");
    ASSERT_EQ(RunRegsvr32({BuiltServerPath()}), 0u);
    for (const HandlerKeys& h : kHandlers)
        ExpectRegistered(h, false);

    // Registration wrote no approval, so one is planted by hand; only then can the test see that
    // unregistering leaves it alone.
    SetString(HKEY_LOCAL_MACHINE, kApprovedKey, kFileHandlerClsidText, "Vorlund");
    ASSERT_EQ(RunRegsvr32({"/u", BuiltServerPath()}), 0u);
    // Removed before the checks, since later regsvr32 runs would otherwise still be told that they
    // are on Windows 98.
    RegDeleteKeyA(HKEY_CURRENT_USER, kAppDefaults);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, ClassKey(kHandlers[0])));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kHandlers[1].handlerKey));
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, kFileHandlerClsidText).strText, "Vorlund")
        << "approvals are not looked at off NT";
#endif
}

// Makes the approval step fail while the steps before it succeed, then checks that the call stops
// there, undoes nothing and does not go on to the folder handler.
TEST_F(RegistrationTest, AKeyThatCannotBeCreatedStopsTheRegistration)
{
    // Keeps what the Shell Extensions key holds, then replaces it by a volatile key, under
    // which the non-volatile Approved key cannot be created.
    std::vector<std::pair<std::string, std::string>> approvals;
    {
        HKEY approved = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_READ, &approved), ERROR_SUCCESS);
        for (DWORD i = 0;; ++i)
        {
            char name[256], data[1024] = {};
            // The sizes are set anew in each round because RegEnumValueA overwrites them with the
            // lengths found. One byte of data is held back, so text stored without a terminating
            // zero still ends in one.
            DWORD nameChars = sizeof name, dataBytes = sizeof data - 1, type = 0;
            if (RegEnumValueA(approved, i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data),
                              &dataBytes) != ERROR_SUCCESS)
                break;
            if (type == REG_SZ)
                approvals.emplace_back(name, data);
        }
        RegCloseKey(approved);
    }
    // The whole tree has to go first: creating a key that exists merely opens it, and it would
    // stay non-volatile.
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kShellExtensionsKey), ERROR_SUCCESS);
    HKEY shellExtensions = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kShellExtensionsKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &shellExtensions, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(shellExtensions);

    EXPECT_EQ(m_server.Register(), SELFREG_E_CLASS);
    {
        SCOPED_TRACE("the file handler's first four steps stay");
        const HandlerKeys& file = kHandlers[0];
        ExpectString(HKEY_CLASSES_ROOT, ClassKey(file), nullptr, "Vorlund");
        ExpectString(HKEY_CLASSES_ROOT, ServerKey(file), "ThreadingModel", "Apartment");
        ExpectString(HKEY_CLASSES_ROOT, file.handlerKey, nullptr, file.clsid);
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, ClassKey(kHandlers[1])))
        << "the folder handler is not registered";

    // The volatile key must go before the approvals return, or SetString would fail to create
    // Approved under it just as the DLL did.
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kShellExtensionsKey), ERROR_SUCCESS);
    for (const auto& approval : approvals)
        SetString(HKEY_LOCAL_MACHINE, kApprovedKey, approval.first.c_str(), approval.second.c_str());
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kApprovedKey, kOtherClsid).strText, "Another extension");
}

TEST(Resources, StringsAndVersion)
{
    // Loading as a data file maps the resources without running the DLL's code.
    HMODULE module = LoadLibraryExA(BuiltServerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const std::pair<UINT, const char*> strings[] = {
        {1, "&Vorlund"}, {2, "Perform image format validation"}, {3, "Vorlund"}, {57344, "Vorlund"}};
    for (const auto& s : strings)
    {
        // Starts out zeroed, so a missing string compares as empty and fails the check with its
        // number.
        char text[128] = {};
        LoadStringA(module, s.first, text, sizeof text);
        EXPECT_STREQ(text, s.second) << "string " << s.first;
    }
    FreeLibrary(module);

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(BuiltServerPath().c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(BuiltServerPath().c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueA returns pointers into block, which therefore has to outlive fixed,
    // translation and the texts below.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00020000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00020000u);
    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Language 0x0409 and code page 1200, which is 0x04B0, together form the block name 040904B0
    // used in the queries below.
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
    const std::pair<const char*, const char*> fields[] = {{"FileDescription", "Vorlund Shell Extension DLL"},
                                                          {"FileVersion", "1, 0, 2, 0"},
                                                          {"ProductVersion", "1, 0, 2, 0"},
                                                          {"InternalName", "Tolvane"},
                                                          {"OriginalFilename", "Tolvane.DLL"},
                                                          {"ProductName", "Tolvane Dynamic Link Library"}};
    for (const auto& f : fields)
    {
        char* text = nullptr;
        std::string query = std::string("\\StringFileInfo\\040904B0\\") + f.first;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << f.first;
        EXPECT_STREQ(text, f.second);
    }
}
