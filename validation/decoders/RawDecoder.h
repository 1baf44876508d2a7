// SPDX-License-Identifier: GPL-3.0-or-later
// The camera RAW decoder (DNG and the makers' own raw formats, through LibRaw); used by dispatch,
// tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

class CRawDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: a file whose image data reaches past its end (a strip or tile of a TIFF-based
    // raw file, the raw data's own included), or in whose raw data LibRaw met corrupt values, is
    // invalid (READ_ERR_INCOMPLETE) when it decodes otherwise.
    bool m_bStrict = false;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give, without the strict check.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_RAW};
};
