// SPDX-License-Identifier: GPL-3.0-or-later
// Path text helpers shared by the deliverables: the separator and reverse searches that
// respect the double-byte characters of the process's code page. Under UTF-8 (the programs'
// manifest) no byte is a lead byte, so they step byte by byte, which is sound there: no byte
// inside a UTF-8 character is '\' or '.'.
#pragma once

#include <windows.h>

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The start of the character after p (a double-byte character of the system code page is two
// bytes, unless the string ends after its lead byte), as CharNextA steps. Kernel32 only: the
// library imports nothing from user32, whose loading costs a console validator started once per
// file tens of milliseconds under Wine.
inline const char* NextChar(const char* p)
{
    return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0' ? p + 2 : p + 1;
}

// The start of the character before p, found by stepping through [begin, p) from begin as
// CharPrevA does; begin itself when p is begin.
inline const char* PreviousChar(const char* begin, const char* p)
{
    const char* start = begin;
    while (*start != '\0' && start < p)
    {
        const char* next = NextChar(start);
        if (next >= p)
            break;
        start = next;
    }
    return start;
}

// The last occurrence of c in [begin, end) that starts a character, or null: a trail byte of a
// double-byte character is never taken for c. One pass from begin finds what stepping back
// from end character by character finds.
inline const char* FindLastChar(const char* begin, const char* end, char c)
{
    const char* found = nullptr;
    for (const char* p = begin; p < end && *p != '\0'; p = NextChar(p))
    {
        if (*p == c)
            found = p;
    }
    return found;
}
