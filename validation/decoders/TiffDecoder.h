// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF format decoder; used by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

class CTiffDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: a strip or tile that cannot be read or decoded, in the first image or in
    // any later page, or a later directory that cannot be read, makes the file invalid
    // (READ_ERR_INCOMPLETE) when it converts otherwise.
    bool m_bStrict = false;
    // Rows the first image is converted in at a time, at least (whole strips or rows of tiles);
    // 0 lets the decoder choose. Tests set a few rows, so that small images convert in several
    // bands; the result does not depend on it.
    uint32_t m_nBandRows = 0;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give (libtiff refuses a file while opening it),
    // without the strict check.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_OPEN, READ_ERR_TIFF};
};
