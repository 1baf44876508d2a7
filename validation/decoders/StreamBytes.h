// SPDX-License-Identifier: GPL-3.0-or-later
// The whole rest of a stream in work memory, for the decoders whose libraries decode from memory
// (WebP, HEIF, AVIF, JPEG XL).
#pragma once

#include "include/Kelvash.h"
#include "common/HeapBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

// Reads from the stream's position to its end into *pBytes and stores the count in *pSize.
// READ_OK; READ_ERR_READ when the stream cannot be sized or read; READ_ERR_MEMORY when the bytes
// do not fit in work memory.
inline int ReadStreamBytes(FILE* pFile, CHeapBuffer* pBytes, size_t* pSize)
{
    long start = std::ftell(pFile);
    if (start < 0 || std::fseek(pFile, 0, SEEK_END) != 0)
        return READ_ERR_READ;
    long end = std::ftell(pFile);
    if (end < start || std::fseek(pFile, start, SEEK_SET) != 0)
        return READ_ERR_READ;
    uint64_t size = static_cast<uint64_t>(end - start);
    // An empty file gets a buffer of one byte, so that the libraries see a valid pointer.
    if (!pBytes->Allocate(std::max<uint64_t>(size, 1)))
        return READ_ERR_MEMORY;
    *pSize = static_cast<size_t>(size);
    return std::fread(pBytes->Get(), 1, *pSize, pFile) == *pSize ? READ_OK : READ_ERR_READ;
}
