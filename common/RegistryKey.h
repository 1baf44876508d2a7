// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the GUI program and the shell extension reach the registry: open (or create) a key,
// read and write numbers and strings. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"

struct RegistryKeyTraits
{
    using Type = HKEY;
    static Type Empty() { return nullptr; }
    static void Release(HKEY hKey) { RegCloseKey(hKey); }
};
using CRegistryKeyHandle = CUniqueHandle<RegistryKeyTraits>;

// The registry view of HKEY_LOCAL_MACHINE where both editions of the program, the 32-bit and the
// 64-bit one, keep their settings and their location, and where the (32-bit) installer writes:
// the 32-bit view (Wow6432Node on 64-bit Windows), where the 32-bit edition has always kept them.
// Switching edition thus loses nothing.
#ifdef _WIN64
constexpr REGSAM kProgramRegistryView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kProgramRegistryView = 0;
#endif

class CRegistryKey
{
public:
    // A string value is read into a buffer of this many bytes; a longer one reads as missing.
    static constexpr DWORD kStringBufferBytes = 200;

    CRegistryKey() = default;
    virtual ~CRegistryKey() = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens subKey under root in the program's registry view, creating it and any missing key on
    // its path. Keys are created non-volatile so that settings survive a restart. Returns the
    // Win32 status, 0 on success.
    LONG Open(HKEY root, const char* subKey);
    void Close() { m_key.Reset(); }
    HKEY Get() const { return m_key.Get(); }

    // Reads: on success the out value is the stored one, otherwise the default.
    LONG ReadDword(const char* name, DWORD& value, DWORD defaultValue) const;
    LONG ReadBool(const char* name, BOOL& value, BOOL defaultValue) const; // 1 exactly when stored 1
    LONG ReadString(const char* name, std::string& value, const std::string& defaultValue) const;

    LONG WriteDword(const char* name, DWORD value) const;
    LONG WriteBool(const char* name, BOOL value) const { return WriteDword(name, value ? 1 : 0); }
    LONG WriteString(const char* name, const char* value) const;
    LONG WriteString(const char* name, const std::string& value) const { return WriteString(name, value.c_str()); }

    // Opens or creates subKey with the given access, which may carry a registry view
    // (KEY_WOW64_32KEY, KEY_WOW64_64KEY); created keys are non-volatile like Open's.
    LONG Create(HKEY root, const char* subKey, REGSAM access);
    // Opens an existing subKey; a missing one is not created.
    LONG OpenExisting(HKEY root, const char* subKey, REGSAM access);
    LONG DeleteValue(const char* name) const;
    // Deletes subKey under root; fails while it has subkeys of its own.
    static LONG DeleteKey(HKEY root, const char* subKey);

private:
    CRegistryKeyHandle m_key;
};
