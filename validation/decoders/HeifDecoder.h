// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF (HEVC-coded: HEIC) and AVIF (AV1-coded) format decoders, both through libheif; used
// by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "validation/decoders/Decoder.h"

#include <cstdint>
#include <cstdio>

// .heic, .heif, .hif: any HEIF file libheif decodes.
class CHeifDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: the primary image is decoded with libheif's strict decoding, and every
    // other image of the file and every thumbnail is decoded too; what fails then makes the
    // file invalid (READ_ERR_INCOMPLETE).
    bool m_bStrict = false;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give, without the strict check.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_HEIF};
};

// .avif: an HEIF file that names the AVIF brand among its brands.
class CAvifDecoder
{
public:
    int m_nError = READ_OK;
    // Strict check: as for HEIF.
    bool m_bStrict = false;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);

    // Every code a read of a file that opens can give, without the strict check.
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_AVIF};
};
