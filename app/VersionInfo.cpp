// SPDX-License-Identifier: GPL-3.0-or-later
// CVersionInfo: reading a module's version resource through the version API.
#include "app/VersionInfo.h"

#include <cstdio>
#include <memory>
#include <new>

namespace
{
// Turns a module's version resource into plain strings: the module handle gives a file path, the
// path gives the resource block, and queries into that block give the fixed versions and one
// string entry. Each version is two DWORDs split into four words, so 0x00010000 and 0x00040000
// give "1,0,4,0". A failure before the queries leaves all three strings empty.
std::string FourWords(DWORD high, DWORD low)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u,%u,%u,%u", static_cast<unsigned>(HIWORD(high)),
                  static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
                  static_cast<unsigned>(LOWORD(low)));
    return text;
}
} // namespace

CVersionInfo::CVersionInfo(HMODULE hModule, const char* pszTranslation, const char* pszEntry)
{
    if (hModule == nullptr)
        return;
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(hModule, path, sizeof path);
    // A truncated path is reported as the full buffer size, so that length counts as failure too.
    if (length == 0 || length >= sizeof path)
        return;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer || !GetFileVersionInfoA(path, 0, size, buffer.get()))
        return;

    void* pFixed = nullptr;
    UINT fixedBytes = 0;
    char root[] = "\\";
    if (VerQueryValueA(buffer.get(), root, &pFixed, &fixedBytes) && pFixed != nullptr &&
        fixedBytes >= sizeof(VS_FIXEDFILEINFO))
    {
        const auto* pInfo = static_cast<const VS_FIXEDFILEINFO*>(pFixed);
        m_strProductVersion = FourWords(pInfo->dwProductVersionMS, pInfo->dwProductVersionLS);
        m_strFileVersion = FourWords(pInfo->dwFileVersionMS, pInfo->dwFileVersionLS);
    }

    if (pszTranslation != nullptr || pszEntry != nullptr)
    {
        // With "040904b0" and "ProductName" this gives \StringFileInfo\040904b0\ProductName; a
        // null part becomes empty text.
        std::string entry = std::string("\\StringFileInfo\\") + (pszTranslation != nullptr ? pszTranslation : "") +
                            "\\" + (pszEntry != nullptr ? pszEntry : "");
        void* pValue = nullptr;
        UINT valueChars = 0;
        // The value points into buffer, so it is copied before buffer is freed; strnlen drops the
        // terminating null and never reads past valueChars.
        if (VerQueryValueA(buffer.get(), &entry[0], &pValue, &valueChars) && pValue != nullptr && valueChars > 0)
            m_strValue.assign(static_cast<const char*>(pValue), strnlen(static_cast<const char*>(pValue), valueChars));
    }
}
