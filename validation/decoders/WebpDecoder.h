// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP format decoder; used by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

class CWebpDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: every frame of an animated file is decoded, not only the first; a frame
    // that does not decode makes the file invalid (READ_ERR_INCOMPLETE).
    bool m_bStrict = false;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give, without the strict check.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_WEBP};
};
