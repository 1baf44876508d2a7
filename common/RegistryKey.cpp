// SPDX-License-Identifier: GPL-3.0-or-later
// CRegistryKey: the settings store's and the shell extension's registry access.
#include "common/RegistryKey.h"

#include <cstring>

LONG CRegistryKey::Open(HKEY root, const char* subKey)
{
    Close();
    HKEY hKey = nullptr;
    DWORD disposition = 0;
    // Non-volatile: a volatile key (and every value in it) is gone after the next restart.
    LONG status = RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | kProgramRegistryView, nullptr, &hKey, &disposition);
    // The key is taken over only on success, so a failed call never stores a handle that was not
    // opened.
    if (status == ERROR_SUCCESS)
        m_key.Reset(hKey);
    return status;
}

LONG CRegistryKey::ReadDword(const char* name, DWORD& value, DWORD defaultValue) const
{
    DWORD stored = 0;
    DWORD bytes = sizeof stored;
    // A stored value longer than four bytes fails with ERROR_MORE_DATA, so the caller gets the
    // default and that status.
    LONG status = RegQueryValueExA(m_key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &bytes);
    value = status == ERROR_SUCCESS ? stored : defaultValue;
    return status;
}

LONG CRegistryKey::ReadBool(const char* name, BOOL& value, BOOL defaultValue) const
{
    DWORD stored = 0;
    LONG status = ReadDword(name, stored, 0);
    // Only a stored 1 is true: a stored 2 reads as 0, not as the default, which stands in only
    // when the read fails.
    value = status == ERROR_SUCCESS ? (stored == 1 ? 1 : 0) : defaultValue;
    return status;
}

LONG CRegistryKey::ReadString(const char* name, std::string& value, const std::string& defaultValue) const
{
    char buffer[kStringBufferBytes + 1] = {};
    // One byte less than the array, so the last zero is never overwritten. A longer text is not
    // cut short: the query fails and the default is used.
    DWORD bytes = kStringBufferBytes;
    LONG status = RegQueryValueExA(m_key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes);
    // The extra zero byte ends a stored text that lacks its own terminator.
    value = status == ERROR_SUCCESS ? std::string(buffer) : defaultValue;
    return status;
}

LONG CRegistryKey::WriteDword(const char* name, DWORD value) const
{
    return RegSetValueExA(m_key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CRegistryKey::WriteString(const char* name, const char* value) const
{
    // The size of a REG_SZ value counts its terminator, so "abc" is written as 4 bytes.
    return RegSetValueExA(m_key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + 1));
}

// Unlike Open, this passes the access mask on as given, without adding kProgramRegistryView; a
// caller that needs a certain registry view must include its flag.
LONG CRegistryKey::Create(HKEY root, const char* subKey, REGSAM access)
{
    Close();
    HKEY hKey = nullptr;
    LONG status = RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &hKey, nullptr);
    if (status == ERROR_SUCCESS)
        m_key.Reset(hKey);
    return status;
}

// Never creates the key: a missing one comes back as an error status, which lets a caller probe
// without leaving an empty key behind.
LONG CRegistryKey::OpenExisting(HKEY root, const char* subKey, REGSAM access)
{
    Close();
    HKEY hKey = nullptr;
    LONG status = RegOpenKeyExA(root, subKey, 0, access, &hKey);
    if (status == ERROR_SUCCESS)
        m_key.Reset(hKey);
    return status;
}

LONG CRegistryKey::DeleteValue(const char* name) const
{
    return RegDeleteValueA(m_key.Get(), name);
}

// Works from root and does not touch the key held in m_key. RegDeleteKeyA refuses a key that still
// has subkeys, so a tree must be removed from its innermost keys outwards.
LONG CRegistryKey::DeleteKey(HKEY root, const char* subKey)
{
    return RegDeleteKeyA(root, subKey);
}
