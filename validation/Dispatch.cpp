// SPDX-License-Identifier: GPL-3.0-or-later
// The single-format read exports, the choice of decoder by extension, the last-error value and
// the strict check.
#include "validation/Dispatch.h"
#include "common/PathText.h"

#include <atomic>
#include <cstring>

namespace
{
// Process-wide: a caller sets the strict check once for every read that follows, on any thread.
// Damaged image data is invalid, and every page and frame is decoded.
std::atomic<bool> g_bStrictCheck{false};

// Per thread: a caller asks for the reason of a verdict after its own call that gave it,
// whatever other threads read meanwhile; a batch gives the reads it runs on a thread the strict
// setting it took at its start.
struct CThreadReadState
{
    int nLastError;
    int nBatchStrict; // kFollowSetting, or the batch's setting: 0 or 1
};
constexpr int kFollowSetting = -1;
KELVASH_THREAD_LOCAL CThreadReadState t_read = {READ_OK, kFollowSetting};

// The decoders that have a strict check, set up for this read.
template <class TDecoder> TDecoder StrictDecoder()
{
    TDecoder decoder;
    decoder.m_bStrict = t_read.nBatchStrict == kFollowSetting ? StrictCheckSetting() : t_read.nBatchStrict != 0;
    return decoder;
}

// Runs one decoder on the path, records its code and throws the image away.
template <class TDecoder> int ReadWith(TDecoder decoder, const char* path)
{
    uint32_t width = 0;
    uint32_t height = 0;
    HGLOBAL hImage = decoder.Read(path, &width, &height);
    t_read.nLastError = decoder.m_nError;
    if (hImage != nullptr)
        CGlobalBlock::Release(hImage);
    return decoder.m_nError;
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

bool StrictCheckSetting()
{
    return g_bStrictCheck.load(std::memory_order_relaxed);
}

int CheckFile(const char* pszPath)
{
    if (pszPath == nullptr)
        return READ_OK;
    // The extension is the text after the last '.' of the whole path, folders included.
    const char* end = EndAsOpened(pszPath, pszPath + std::strlen(pszPath));
    const char* dot = FindLastChar(pszPath, end, '.');
    const char* extension = dot != nullptr ? dot + 1 : end;
    for (const DispatchEntry& entry : kDispatchTable)
    {
        if (EqualsIgnoringAsciiCase(extension, end, entry.pszExtension))
            return entry.read(pszPath);
    }
    return READ_OK;
}

int CheckFile(const char* pszPath, bool strict)
{
    int previous = t_read.nBatchStrict;
    t_read.nBatchStrict = strict ? 1 : 0;
    int code = CheckFile(pszPath);
    t_read.nBatchStrict = previous;
    return code;
}

int KELVASH_API KelvashGetLastError(void)
{
    return t_read.nLastError;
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

int KELVASH_API KelvashReadWEBP(const char* pszPath)
{
    return ReadWith(StrictDecoder<CWebpDecoder>(), pszPath);
}

int KELVASH_API KelvashReadHEIF(const char* pszPath)
{
    return ReadWith(StrictDecoder<CHeifDecoder>(), pszPath);
}

int KELVASH_API KelvashReadAVIF(const char* pszPath)
{
    return ReadWith(StrictDecoder<CAvifDecoder>(), pszPath);
}

int KELVASH_API KelvashReadJXL(const char* pszPath)
{
    return ReadWith(StrictDecoder<CJxlDecoder>(), pszPath);
}

int KELVASH_API KelvashSetStrictCheck(int enable)
{
    return g_bStrictCheck.exchange(enable != 0, std::memory_order_relaxed) ? 1 : 0;
}

int KELVASH_API KelvashIsValidFile(const char* pszPath)
{
    // A file the system refused to open has not been judged either way: it is not declared valid.
    return CheckFile(pszPath) == READ_OK ? 1 : 0;
}
