// The benchmarks' inputs: realistic files of every format, written once per process into a
// scratch folder in memory, and the small encoders that produce them (GIF and PCX included).
#pragma once

#include "kit/Bytes.h"
#include "kit/Files.h"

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

// Photo-like RGB: smooth gradients and shading plus sensor noise of +-noise levels, so the
// compressed formats compress as photos do.
Bytes PhotoRgb(uint32_t width, uint32_t height, int noise, uint32_t seed);

// Colour indexes of a 3-3-2 palette (red 3 bits, green 3 bits, blue 2 bits) for an RGB image,
// and that palette as 256 red-green-blue entries.
Bytes QuantizeTo332(const Bytes& rgb);
Bytes Palette332();

// Encoders. Each returns the whole file.
Bytes EncodeJpeg(const Bytes& rgb, uint32_t width, uint32_t height, int quality);
Bytes EncodePng(const Bytes& rgb, uint32_t width, uint32_t height, int bitDepth, bool interlaced);
Bytes EncodeBmp(const Bytes& rgb, uint32_t width, uint32_t height, int bits); // 8 or 24
Bytes EncodeGif(const Bytes& indexes, const Bytes& palette, uint32_t width, uint32_t height);
Bytes EncodePcx(const Bytes& rgb, uint32_t width, uint32_t height, int bits); // 8 or 24

enum class TiffCompression
{
    None,
    Lzw,
    Deflate
};
// libtiff writes to a path; false when it fails.
bool WriteTiff(const std::string& path, const Bytes& rgb, uint32_t width, uint32_t height, TiffCompression compression);

// The finished input for a file written at `path` of width x height pixels.
CBenchImage DescribeFile(const std::string& path, uint32_t width, uint32_t height);
