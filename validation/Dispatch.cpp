// The single-format read exports, the choice of decoder by extension and the last-error value.
#include "Kelvash.h"
#include "common/PathText.h"
#include "decoders/BmpDecoder.h"
#include "decoders/GifDecoder.h"
#include "decoders/JpegDecoder.h"
#include "decoders/PcxDecoder.h"
#include "decoders/PngDecoder.h"
#include "decoders/TiffDecoder.h"

#include <cstring>

namespace
{
// Process-wide: a caller asks for the reason of a verdict after the call that gave it.
struct CLastError
{
    int nCode = READ_OK;
} g_lastError;

// Runs one decoder on the path, records its code and throws the image away.
template <class TDecoder> int ReadWith(TDecoder decoder, const char* path)
{
    uint32_t width = 0;
    uint32_t height = 0;
    HGLOBAL hImage = decoder.Read(path, &width, &height);
    g_lastError.nCode = decoder.m_nError;
    if (hImage != nullptr)
        CGlobalBlock::Release(hImage);
    return g_lastError.nCode;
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
        const char* last = CharPrevA(begin, end);
        if (last + 1 != end || (*last != '.' && *last != ' '))
            break;
        end = last;
    }
#else
    (void)begin;
#endif
    return end;
}

typedef int(KELVASH_API* ReadFunction)(const char*);

struct ExtensionEntry
{
    const char* pszExtension;
    ReadFunction read;
};

// Tested in this order; the first match wins.
const ExtensionEntry kExtensions[] = {
    {"JPG", KelvashReadJPG}, {"BMP", KelvashReadBMP}, {"PNG", KelvashReadPNG}, {"PCX", KelvashReadPCX},
    {"GIF", KelvashReadGIF}, {"TIF", KelvashReadTIFF}, {"TIFF", KelvashReadTIFF},
};
} // namespace

int KELVASH_API KelvashGetLastError(void)
{
    return g_lastError.nCode;
}

int KELVASH_API KelvashReadJPG(const char* pszPath)
{
    return ReadWith(CJpegDecoder(), pszPath);
}

int KELVASH_API KelvashReadBMP(const char* pszPath)
{
    return ReadWith(CBmpDecoder(), pszPath);
}

int KELVASH_API KelvashReadPNG(const char* pszPath)
{
    return ReadWith(CPngDecoder(), pszPath);
}

int KELVASH_API KelvashReadGIF(const char* pszPath)
{
    return ReadWith(CGifDecoder(), pszPath);
}

int KELVASH_API KelvashReadTIFF(const char* pszPath)
{
    return ReadWith(CTiffDecoder(), pszPath);
}

int KELVASH_API KelvashReadPCX(const char* pszPath)
{
    return ReadWith(CPcxDecoder(), pszPath);
}

int KELVASH_API KelvashIsValidFile(const char* pszPath)
{
    if (pszPath == nullptr)
        return 1;
    // The extension is the text after the last '.' of the whole path, folders included.
    const char* end = EndAsOpened(pszPath, pszPath + std::strlen(pszPath));
    const char* dot = FindLastChar(pszPath, end, '.');
    const char* extension = dot != nullptr ? dot + 1 : end;
    for (const ExtensionEntry& entry : kExtensions)
    {
        if (EqualsIgnoringAsciiCase(extension, end, entry.pszExtension))
            return entry.read(pszPath) == READ_OK ? 1 : 0;
    }
    return 1;
}
