// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target shares. The checks: a decoder fed from a memory stream keeps the reader
// contract (kit/ReadContract.h), its own codes included, and the target aborts on a breach. The
// set-up: caps on memory, so that inputs announcing gigantic images stay cheap to run.
#pragma once

#include "fuzz/FuzzRules.h"
#include "include/Kelvash.h"
#include "platform/PlatformProbe.h"
#include "common/GlobalMemory.h"
#include "kit/ReadContract.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The libraries' own requests above the read budget (kFuzzReadBudgetMiB) fail as if memory were
// short, as they would in a worker at that budget or in a 32-bit process, instead of ending the
// run as out of memory; C++ requests are held to the same budget together (fuzz/ReadBudget.cpp).
// Built into the targets, so that a reproduction by hand sees it too.
#define KELVASH_FUZZ_TEXT(x) #x
#define KELVASH_FUZZ_NUMBER_TEXT(x) KELVASH_FUZZ_TEXT(x)
static_assert(kFuzzReadBudgetMiB == KELVASH_SHARED_READ_BUDGET_FLOOR_MB, "the sanitizer's cap below is the budget");
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=" KELVASH_FUZZ_NUMBER_TEXT(
        KELVASH_SHARED_READ_BUDGET_FLOOR_MB);
}

// Leaks inside the libraries that are not ours to mend: libheif 1.15's AV1 plugin keeps dav1d's
// picture on some of dav1d's error paths, and the image it made for a picture it then refuses.
// Every image libheif hands the decoder is released by the decoder's owner on every path.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libdav1d.so\nleak:heif_image_create\n";
}

// What libjpeg may hold at once in the fuzz targets: images of some millions of pixels.
constexpr long kFuzzJpegMemoryBytes = 16000000;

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
        // libjpeg's memory manager gets a cap too (its JPEGMEM variable, in thousands of
        // bytes): a multi-scan file announcing more whole-image coefficients is refused, as the
        // decoder's own cap refuses those that no 32-bit process could hold.
        setenv("JPEGMEM", std::to_string(kFuzzJpegMemoryBytes / 1000).c_str(), 0);
        done = true;
    }
}

// One read of the input under the checks; its code.
template <class TDecoder> int FuzzDecoderRead(const uint8_t* data, size_t size, bool strict)
{
    CReadContract contract;
    // fmemopen refuses a zero-size buffer; an empty input is the empty file (a stream that
    // seeks and ends at 0, as an empty file does).
    FILE* stream = size != 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    FuzzCheck(stream != nullptr, "memory stream opens");
    TDecoder decoder;
    if constexpr (HasStrictCheck<TDecoder>::value)
        decoder.m_bStrict = strict;
    uint32_t width = 7;
    uint32_t height = 7;
    HGLOBAL hImage = decoder.ReadStream(stream, &width, &height);
    std::fclose(stream); // the stream stays the caller's: a decoder that closed it fails here

    if (const char* broken = contract.Finish(decoder.m_nError, hImage, width, height,
                                             strict ? IsStrictDecoderCode<TDecoder> : IsDecoderCode<TDecoder>))
    {
        std::fprintf(stderr, "code %d\n", decoder.m_nError);
        FuzzCheck(false, broken);
    }
    return decoder.m_nError;
}

// Reads the input as the library reads a file, and again with the strict check where the decoder
// has one: that read keeps every code but READ_OK, which it may turn into READ_ERR_INCOMPLETE.
template <class TDecoder> void FuzzDecoderStream(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    int code = FuzzDecoderRead<TDecoder>(data, size, false);
    if constexpr (HasStrictCheck<TDecoder>::value)
    {
        int strictCode = FuzzDecoderRead<TDecoder>(data, size, true);
        if (strictCode != code && !(code == READ_OK && strictCode == READ_ERR_INCOMPLETE))
        {
            std::fprintf(stderr, "code %d, strictly %d\n", code, strictCode);
            FuzzCheck(false, "the strict check only turns READ_OK into READ_ERR_INCOMPLETE");
        }
    }
}
