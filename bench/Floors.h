// SPDX-License-Identifier: GPL-3.0-or-later
// The floors: each library's bare loop with the decoder's settings (JPEG, PNG, TIFF) and, for
// the hand-written decoders, reading the file and filling a block. vorlund_bench runs them
// beside the reads; the vorlund_floor_* programs run one pass in a process of its own, against
// which a Ferrow process per file is measured. Each returns false when it fails.
#pragma once

#include "bench/BenchImages.h"

// libjpeg's decode loop with the default settings, every row into one reused row.
bool JpegFloor(const CBenchImage& image);

// libpng's read with the decoder's transformations, every row of every pass into one reused row,
// then the rest of the file up to IEND.
bool PngFloor(const CBenchImage& image);

// libtiff's RGBA image read of the first image into one reused raster.
bool TiffFloor(const CBenchImage& image);

// LibRaw's open and unpack of the raw data, nothing rendered.
bool LibRawFloor(const CBenchImage& image);

// Reads the whole file into memory (one buffer kept between passes) and produces every byte of a
// fresh zero-filled block of width x height x 3 bytes, obtained and released as the library's
// image block is.
bool ReadFileAndTouchBlock(const CBenchImage& image);

// Keeps the compiler from dropping writes to memory that nothing reads afterwards.
inline void KeepWritten(const void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}
