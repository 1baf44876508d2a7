// SPDX-License-Identifier: GPL-3.0-or-later
// What every read of a decoder must give, checked in one place for the tests, the fuzz targets
// and the tools: a code the decoder reports; a block exactly on READ_OK, unlocked, of width x
// height x 3 bytes; and, natively, no global block or work memory of the read left behind.
// A breach is named by the rule it breaks, so that a test can fail with it and a fuzz target
// abort on it.
#pragma once

#include "common/GlobalMemory.h"
#include "kit/Bytes.h"
#include "include/Kelvash.h"
#include "validation/decoders/Decoder.h"

#ifndef _WIN32
#include "platform/PlatformProbe.h"
#endif

#include <cstdint>
#include <cstdio>
#include <string>

// What one decoder read gave: the code, the size and the pixels when a block came back.
struct DecodeResult
{
    int nError = READ_OK;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels; // width x height x 3, rows top-down, only when the read succeeded

    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &pixels.at((static_cast<size_t>(y) * width + x) * 3); }
};

// Notes what memory is live when made; Finish checks a read that ended since.
class CReadContract
{
public:
    CReadContract();

    // Checks the outcome of the read, copies the pixels of its block into *pPixels when asked,
    // and releases the block. Returns the first rule the read broke, or null when it kept them
    // all. isCode, when given, tells the codes the decoder may report.
    const char* Finish(int code, HGLOBAL hImage, uint32_t width, uint32_t height, bool (*isCode)(int) = nullptr,
                       Bytes* pPixels = nullptr) const;

private:
    long m_nGlobalBefore = 0;
    long m_nHeapBefore = 0;
};

inline CReadContract::CReadContract()
{
#ifndef _WIN32
    m_nGlobalBefore = CPlatformProbe::LiveGlobalBlocks();
    m_nHeapBefore = CPlatformProbe::LiveHeapBlocks();
#endif
}

inline const char* CReadContract::Finish(int code, HGLOBAL hImage, uint32_t width, uint32_t height, bool (*isCode)(int),
                                         Bytes* pPixels) const
{
    const char* broken = nullptr;
    auto rule = [&broken](bool held, const char* text) {
        if (!held && broken == nullptr)
            broken = text;
    };
    rule(isCode == nullptr || isCode(code), "the code is one this decoder reports");
    rule((hImage != nullptr) == (code == READ_OK), "a block comes back exactly on READ_OK");
    if (hImage != nullptr)
    {
        rule((GlobalFlags(hImage) & GMEM_LOCKCOUNT) == 0, "the block is returned unlocked");
        // In 32-bit arithmetic, as the library's callers compute it.
        SIZE_T expected = width * height * 3u;
        SIZE_T size = GlobalSize(hImage);
#ifdef _WIN32
        bool sized = size >= expected; // Win32 may round a block up
#else
        bool sized = size == expected;
#endif
        rule(sized, "the block holds width x height x 3 bytes");
        if (pPixels != nullptr && size >= expected)
        {
            CGlobalLock lock;
            if (lock.Lock(hImage))
                pPixels->assign(lock.As<uint8_t>(), lock.As<uint8_t>() + expected);
        }
        CGlobalBlock::Release(hImage);
    }
#ifndef _WIN32
    rule(CPlatformProbe::LiveGlobalBlocks() == m_nGlobalBefore, "no global block left behind");
    rule(CPlatformProbe::LiveHeapBlocks() == m_nHeapBefore, "no work memory left behind");
#endif
    return broken;
}

// Runs decoder.Read on a path under the contract, with the decoder's strict check when asked
// (every decoder but BMP, PNG and PCX); the rule broken, or null.
template <class TDecoder>
const char* DecodePathUnderContract(const std::string& path, DecodeResult& result, bool strict)
{
    CReadContract contract;
    TDecoder decoder;
    if constexpr (HasStrictCheck<TDecoder>::value)
        decoder.m_bStrict = strict;
    else if (strict)
        return "the decoder has a strict check";
    HGLOBAL hImage = decoder.Read(path.c_str(), &result.width, &result.height);
    result.nError = decoder.m_nError;
    return contract.Finish(result.nError, hImage, result.width, result.height, nullptr, &result.pixels);
}

// Runs decoder.Read on a path under the contract; the rule broken, or null.
template <class TDecoder> const char* DecodePathUnderContract(const std::string& path, DecodeResult& result)
{
    return DecodePathUnderContract<TDecoder>(path, result, false);
}

// Runs decoder.ReadStream on an open stream under the contract, its codes included; the stream
// stays the caller's. The rule broken, or null.
template <class TDecoder> const char* DecodeStreamUnderContract(FILE* pStream, DecodeResult& result)
{
    CReadContract contract;
    TDecoder decoder;
    HGLOBAL hImage = decoder.ReadStream(pStream, &result.width, &result.height);
    result.nError = decoder.m_nError;
    return contract.Finish(result.nError, hImage, result.width, result.height, IsDecoderCode<TDecoder>, &result.pixels);
}

// Feeds bytes to decoder.ReadStream through a temporary stream, under the contract.
template <class TDecoder> const char* DecodeBytesUnderContract(const Bytes& bytes, DecodeResult& result)
{
    FILE* pStream = std::tmpfile();
    if (pStream == nullptr)
        return "a temporary stream opens";
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), pStream) == bytes.size();
    std::rewind(pStream);
    const char* broken = written ? DecodeStreamUnderContract<TDecoder>(pStream, result) : "the stream is written";
    std::fclose(pStream);
    return broken;
}
