// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the hand-written decoders (BMP, GIF, PCX). Used by vorlund_bench and, in a
// process of its own, by vorlund_floor_raw.
#include "bench/Floors.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

bool ReadFileAndTouchBlock(const CBenchImage& image)
{
    static std::vector<uint8_t> file;
    file.resize(static_cast<size_t>(image.nFileBytes));
    FILE* stream = std::fopen(image.strPath.c_str(), "rb");
    if (stream == nullptr)
        return false;
    bool whole = std::fread(file.data(), 1, file.size(), stream) == file.size();
    std::fclose(stream);
    KeepWritten(file.data());

    size_t bytes = static_cast<size_t>(image.nWidth) * image.nHeight * 3;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    void* pixels = block != nullptr ? GlobalLock(block) : nullptr;
    if (pixels != nullptr)
    {
        std::memset(pixels, 0x5A, bytes);
        KeepWritten(pixels);
        GlobalUnlock(block);
    }
    if (block != nullptr)
        GlobalFree(block);
    return whole && pixels != nullptr;
}
