// SPDX-License-Identifier: GPL-3.0-or-later
// The PCX format decoder; used by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

class CPcxDecoder
{
public:
    int m_nError = READ_OK;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_PCX};
};
