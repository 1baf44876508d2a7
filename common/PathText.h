// Path text helpers shared by the deliverables: the separator and reverse searches that
// respect the double-byte characters of the system code page.
#pragma once

#include <windows.h>

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The last occurrence of c in [begin, end) found by stepping back character by character, or
// null. On Windows a trail byte of a double-byte character is never taken for c.
inline const char* FindLastChar(const char* begin, const char* end, char c)
{
    const char* p = end;
    while (p > begin)
    {
        p = CharPrevA(begin, p);
        if (*p == c)
            return p;
    }
    return nullptr;
}
