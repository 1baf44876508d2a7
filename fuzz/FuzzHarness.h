// What every fuzz target checks: a decoder fed from a memory stream reports only its own
// codes, returns a block exactly on READ_OK with width x height x 3 bytes, unlocked, and
// leaves no block, lock or work memory behind.
#pragma once

#include "Kelvash.h"
#include "PlatformProbe.h"
#include "common/GlobalMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// Fuzz inputs may announce gigantic images; larger requests fail as if memory were short.
constexpr size_t kFuzzAllocationLimit = 256u << 20;

inline void FuzzCheck(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline void FuzzSetUp()
{
    static bool done = false;
    if (!done)
    {
        CPlatformProbe::LimitAllocationSize(kFuzzAllocationLimit);
        done = true;
    }
}

template <class TDecoder> void FuzzDecoderStream(const uint8_t* data, size_t size, std::initializer_list<int> codes)
{
    FuzzSetUp();
    long globalBefore = CPlatformProbe::LiveGlobalBlocks();
    long heapBefore = CPlatformProbe::LiveHeapBlocks();
    // fmemopen refuses a zero-size buffer; an empty input is a one-byte buffer read empty.
    static uint8_t empty = 0;
    FILE* stream = size != 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(&empty, 1, "rb");
    FuzzCheck(stream != nullptr, "memory stream opens");
    if (size == 0)
        std::fgetc(stream);
    TDecoder decoder;
    uint32_t width = 7;
    uint32_t height = 7;
    HGLOBAL hImage = decoder.ReadStream(stream, &width, &height);
    std::fclose(stream);

    bool known = false;
    for (int code : codes)
        known = known || decoder.m_nError == code;
    FuzzCheck(known, "the code is one this decoder reports");
    FuzzCheck((hImage != nullptr) == (decoder.m_nError == READ_OK), "a block comes back exactly on READ_OK");
    if (hImage != nullptr)
    {
        FuzzCheck((GlobalFlags(hImage) & GMEM_LOCKCOUNT) == 0, "the block is returned unlocked");
        FuzzCheck(GlobalSize(hImage) == static_cast<SIZE_T>(static_cast<uint32_t>(width * height * 3u)),
                  "the block holds width x height x 3 bytes");
        CGlobalBlock::Release(hImage);
    }
    FuzzCheck(CPlatformProbe::LiveGlobalBlocks() == globalBefore, "no global block left behind");
    FuzzCheck(CPlatformProbe::LiveHeapBlocks() == heapBefore, "no work memory left behind");
}
