// The PNG format decoder; used by dispatch, tests, fuzzers and benchmarks.
#pragma once

#include "Decoder.h"

#include <cstdint>
#include <cstdio>
#include <png.h>

class CPngDecoder
{
public:
    int m_nError = READ_OK;
    png_color_16 m_background = {}; // black: what images without bKGD are composited onto
    double m_dScreenGamma = 2.9;

    HGLOBAL Read(const char* path, uint32_t* width, uint32_t* height);

    // The decoding after the file was opened; the stream stays the caller's.
    HGLOBAL ReadStream(FILE* pFile, uint32_t* width, uint32_t* height);
};
