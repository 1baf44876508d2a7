// SPDX-License-Identifier: GPL-3.0-or-later
// The single-format read exports, the choice of decoder by extension, the last-error value and
// the strict check.
#include "validation/Dispatch.h"
#include "common/PathText.h"

#include <cstring>

namespace
{
// Process-wide: a caller asks for the reason of a verdict after the call that gave it, and sets
// the strict check once for every read that follows.
struct CLibraryState
{
    int nLastError = READ_OK;
    bool bStrictCheck = false; // JPEG, TIFF, GIF and BMP's JPEG images: damaged image data is invalid
} g_state;

// The decoders that have a strict check, set up for this read.
template <class TDecoder> TDecoder StrictDecoder()
{
    TDecoder decoder;
    decoder.m_bStrict = g_state.bStrictCheck;
    return decoder;
}

// Runs one decoder on the path, records its code and throws the image away.
template <class TDecoder> int ReadWith(TDecoder decoder, const char* path)
{
    uint32_t width = 0;
    uint32_t height = 0;
    HGLOBAL hImage = decoder.Read(path, &width, &height);
    g_state.nLastError = decoder.m_nError;
    if (hImage != nullptr)
        CGlobalBlock::Release(hImage);
    return g_state.nLastError;
}

// Whether the text [text, end) is `upper` in any case.
bool EqualsIgnoringAsciiCase(const char* text, const char* end, const char* upper)
{
    for (; text != end && *upper != '\0'; ++text, ++upper)
    {
        char c = *text;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != *upper)
            return false;
    }
    return text == end && *upper == '\0';
}

// The end of the name as the system opens it. Windows drops the dots and blanks that end a
// path, so "cut.bmp. ." opens cut.bmp and must be judged as a BMP; elsewhere they belong to
// the name.
const char* EndAsOpened(const char* begin, const char* end)
{
#ifdef _WIN32
    while (end > begin)
    {
        const char* last = PreviousChar(begin, end);
        if (last + 1 != end || (*last != '.' && *last != ' '))
            break;
        end = last;
    }
#else
    (void)begin;
#endif
    return end;
}

} // namespace

int KELVASH_API KelvashGetLastError(void)
{
    return g_state.nLastError;
}

int KELVASH_API KelvashReadJPG(const char* pszPath)
{
    return ReadWith(StrictDecoder<CJpegDecoder>(), pszPath);
}

int KELVASH_API KelvashReadBMP(const char* pszPath)
{
    return ReadWith(StrictDecoder<CBmpDecoder>(), pszPath);
}

int KELVASH_API KelvashReadPNG(const char* pszPath)
{
    return ReadWith(CPngDecoder(), pszPath);
}

int KELVASH_API KelvashReadGIF(const char* pszPath)
{
    return ReadWith(StrictDecoder<CGifDecoder>(), pszPath);
}

int KELVASH_API KelvashReadTIFF(const char* pszPath)
{
    return ReadWith(StrictDecoder<CTiffDecoder>(), pszPath);
}

int KELVASH_API KelvashReadPCX(const char* pszPath)
{
    return ReadWith(CPcxDecoder(), pszPath);
}

int KELVASH_API KelvashSetStrictCheck(int enable)
{
    int previous = g_state.bStrictCheck ? 1 : 0;
    g_state.bStrictCheck = enable != 0;
    return previous;
}

int KELVASH_API KelvashIsValidFile(const char* pszPath)
{
    if (pszPath == nullptr)
        return 1;
    // The extension is the text after the last '.' of the whole path, folders included.
    const char* end = EndAsOpened(pszPath, pszPath + std::strlen(pszPath));
    const char* dot = FindLastChar(pszPath, end, '.');
    const char* extension = dot != nullptr ? dot + 1 : end;
    for (const DispatchEntry& entry : kDispatchTable)
    {
        if (EqualsIgnoringAsciiCase(extension, end, entry.pszExtension))
            return entry.read(pszPath) == READ_OK ? 1 : 0;
    }
    return 1;
}
