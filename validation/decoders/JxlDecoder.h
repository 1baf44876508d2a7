// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG XL format decoder; used by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

class CJxlDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: the decoder runs to the end of the file, through every frame after the
    // first; a later frame, or the rest of the file, that does not decode makes the file
    // invalid (READ_ERR_INCOMPLETE).
    bool m_bStrict = false;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give, without the strict check.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_JXL};
};
