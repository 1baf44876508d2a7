// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP format decoder; used by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

class CBmpDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: a JPEG image carried by the bitmap is judged as the JPEG decoder judges it
    // with its strict check. Nothing else changes: the bitmap's own data is complete or refused.
    bool m_bStrict = false;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give (without the strict check): the bitmap's
    // own, and those of the JPEG and PNG decoders for the images a bitmap may carry.
    static constexpr int kCodes[] = {
        READ_OK,       READ_ERR_MEMORY, READ_ERR_READ,     READ_ERR_BMP_FORMAT, READ_ERR_BMP_COMPRESSED,
        READ_ERR_JPEG, READ_ERR_PNG,    READ_ERR_PNG_INIT, READ_ERR_PNG_LAYOUT};
};
