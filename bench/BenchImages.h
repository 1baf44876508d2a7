// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' inputs: realistic files of every format, written once per process into a
// scratch folder in memory by the kit's writers.
#pragma once

#include "kit/Bytes.h"
#include "kit/Files.h"
#include "kit/Photo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One input file and what a read of it produces.
struct CBenchImage
{
    std::string strPath;
    uint64_t nFileBytes = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;

    double MegaPixels() const { return static_cast<double>(nWidth) * nHeight / 1e6; }
};

// The scratch folder: under /dev/shm when it exists (else $TMPDIR or /tmp), so that every read
// comes from memory; created on first use and removed when the process ends.
const std::string& BenchFolder();

// A file path inside the scratch folder (sub-folders are created).
std::string BenchPath(const std::string& relative);

// The input called `name`, made by `make(path)` the first time it is asked for (thread-safe, so
// inputs can be prepared in parallel before the timing starts).
const CBenchImage& CachedInput(const std::string& name, const std::function<CBenchImage(const std::string&)>& make);

// The files of the formats, from photo pixels (kit/Photo.h) by the kit's writers, each with
// the settings a camera or an editor would use. Each returns the whole file.
Bytes EncodeJpeg(const Bytes& rgb, uint32_t width, uint32_t height, int quality); // baseline, 4:2:0
Bytes EncodePng(const Bytes& rgb, uint32_t width, uint32_t height, int bitDepth, bool interlaced);
Bytes EncodeBmp(const Bytes& rgb, uint32_t width, uint32_t height, int bits); // 8 (a 3-3-2 table) or 24
Bytes EncodeGif(const Bytes& rgb, uint32_t width, uint32_t height);           // the 3-3-2 palette
Bytes EncodePcx(const Bytes& rgb, uint32_t width, uint32_t height, int bits); // 8 (3-3-2) or 24 (3 planes)

enum class TiffCompression
{
    None,
    Lzw,    // with the horizontal predictor
    Deflate // with the horizontal predictor
};
// RGB in strips of 16 rows.
Bytes EncodeTiff(const Bytes& rgb, uint32_t width, uint32_t height, TiffCompression compression);

// The finished input for a file written at `path` of width x height pixels.
CBenchImage DescribeFile(const std::string& path, uint32_t width, uint32_t height);
