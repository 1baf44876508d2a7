// SPDX-License-Identifier: GPL-3.0-or-later
// CVersionInfo: what a module's version resource says: its fixed file and product versions, and
// one entry of a string table. About shows the program's own file version.
#pragma once

#include <windows.h>

#include <string>

class CVersionInfo
{
public:
    // Reads the version resource of hModule's file. pszTranslation names a string table by
    // locale and code page in eight hexadecimal digits ("040904b0"); with pszEntry it selects
    // the entry for m_strValue. Either may be null. Whatever is missing stays empty.
    CVersionInfo(HMODULE hModule, const char* pszTranslation, const char* pszEntry);

    std::string m_strValue;          // the string-table entry asked for
    std::string m_strFileVersion;    // "1,0,4,0"
    std::string m_strProductVersion; // in the same form
};
