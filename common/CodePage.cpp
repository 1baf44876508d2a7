// SPDX-License-Identifier: GPL-3.0-or-later
// Text in the system's code page and in this process's own (see CodePage.h).
#include "common/CodePage.h"

namespace
{
UINT Resolve(UINT codePage)
{
    return codePage == CP_ACP ? GetACP() : codePage;
}
} // namespace

UINT SystemCodePage()
{
    DWORD codePage = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(WCHAR)) == 0 ||
        codePage == 0)
    {
        // A system locale without an ANSI code page of its own: the shell then speaks the
        // process default.
        return GetACP();
    }
    return codePage;
}

bool WideToCodePage(const std::wstring& wide, UINT codePage, std::string& text)
{
    codePage = Resolve(codePage);
    text.clear();
    if (wide.empty())
        return true;
    const int wideLength = static_cast<int>(wide.size());
    // UTF-8 holds every character (it takes no best-fit flag and reports no default character);
    // a lone surrogate is refused.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* pUsedDefault = utf8 ? nullptr : &usedDefault;
    int length = WideCharToMultiByte(codePage, flags, wide.data(), wideLength, nullptr, 0, nullptr, pUsedDefault);
    if (length <= 0 || usedDefault)
        return false;
    text.resize(static_cast<size_t>(length));
    length = WideCharToMultiByte(codePage, flags, wide.data(), wideLength, &text[0], length, nullptr, pUsedDefault);
    if (length <= 0 || usedDefault)
    {
        text.clear();
        return false;
    }
    text.resize(static_cast<size_t>(length));
    return true;
}

bool CodePageToWide(const std::string& text, UINT codePage, std::wstring& wide)
{
    wide.clear();
    if (text.empty())
        return true;
    codePage = Resolve(codePage);
    const int textLength = static_cast<int>(text.size());
    int wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), textLength, nullptr, 0);
    if (wideLength <= 0)
        return false;
    wide.resize(static_cast<size_t>(wideLength));
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), textLength, &wide[0], wideLength) !=
        wideLength)
    {
        wide.clear();
        return false;
    }
    return true;
}

bool ConvertCodePage(const std::string& text, UINT from, UINT to, std::string& converted)
{
    from = Resolve(from);
    to = Resolve(to);
    std::wstring wide;
    if (from == to || text.empty())
    {
        // Unchanged; UTF-8 is still checked, since a broken sequence names no file.
        if (from == CP_UTF8 && !CodePageToWide(text, from, wide))
            return false;
        converted = text;
        return true;
    }
    return CodePageToWide(text, from, wide) && WideToCodePage(wide, to, converted);
}
