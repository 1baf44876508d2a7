// SPDX-License-Identifier: GPL-3.0-or-later
// Fixture images for the library-backed decoders, written at test time by the encoders of the
// same libraries the decoders read with (libjpeg's compressor, libpng's writer, libtiff's
// writer), and the few structure look-ups that let a test cut or damage a file at a precise
// place. Broken files are edits of what these writers produce.
#pragma once

#include "kit/Bytes.h"

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// ---- JPEG -------------------------------------------------------------------------------

enum class JpegKind
{
    Baseline,    // YCbCr, sequential Huffman coding
    Greyscale,   // one component; the red of each pixel is its grey
    Cmyk,        // four components with an Adobe marker, stored as CMYK
    Ycck,        // four components with an Adobe marker, stored as YCCK
    Progressive, // YCbCr, progressive Huffman coding
    Arithmetic,  // YCbCr, sequential arithmetic coding
    Restarts,    // YCbCr, sequential Huffman coding, a restart marker after every row of blocks
};

// Compresses width x height pixels given by pixel(x, y), y counted from the top.
Bytes WriteJpeg(JpegKind kind, uint32_t width, uint32_t height, const std::function<Rgb(uint32_t, uint32_t)>& pixel,
                int quality = 95);
// Compresses samples given as the kind's input: 3 bytes a pixel (red, green, blue) but 1 for
// Greyscale and 4 (cyan, magenta, yellow, black) for Cmyk and Ycck, rows top first.
Bytes WriteJpeg(JpegKind kind, uint32_t width, uint32_t height, const Bytes& samples, int quality = 95);

// Offset of the first marker segment with this marker code (0xDA: the first scan header,
// 0xC0: the baseline frame header), found by walking the segments from SOI; npos when the
// walk reaches the first scan without meeting it.
size_t JpegSegmentOffset(const Bytes& jpeg, uint8_t marker);

// ---- PNG --------------------------------------------------------------------------------

struct PngImage
{
    uint32_t width = 4;
    uint32_t height = 3;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // Sample `channel` of pixel (x, y) in the range of the bit depth (for a palette image the
    // index); channels in the file's order (grey, alpha / red, green, blue, alpha).
    std::function<uint32_t(uint32_t x, uint32_t y, int channel)> sample;
    // The rows already packed as the file holds them (16-bit samples big-endian), top first, in
    // place of sample: for images too large to ask for sample by sample.
    Bytes packed;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;      // tRNS of a palette image
    std::optional<png_color_16> background; // bKGD
    std::optional<double> gamma;            // gAMA
    std::string textBeforeImage;            // a tEXt chunk written before the image data
    std::string textAfterImage;             // a tEXt chunk written after it
    size_t idatBytes = 8192;                // the writer's buffer: the size of each IDAT chunk
};

Bytes WritePng(const PngImage& image);
// A good PNG whose image decodes to width x height x 3 bytes in a file of a few hundred KB: 1-bit
// grey of one repeated byte (width a multiple of 8), for reads that ask for much memory.
Bytes WriteLargePng(uint32_t width, uint32_t height);

struct PngChunk
{
    std::string type;
    size_t offset;   // of the length field
    uint32_t length; // of the data
    size_t DataOffset() const { return offset + 8; }
    size_t CrcOffset() const { return offset + 8 + length; }
    size_t End() const { return offset + 12 + length; }
};

// Every chunk after the signature, in file order, as far as whole chunk headers go.
std::vector<PngChunk> PngChunks(const Bytes& png);
// The first (or last) chunk of this type; fails the test when there is none.
PngChunk FindPngChunk(const Bytes& png, const std::string& type, bool last = false);
// Recomputes a chunk's CRC after its data was edited.
void FixPngCrc(Bytes& png, const PngChunk& chunk);

// ---- TIFF -------------------------------------------------------------------------------

struct TiffPage
{
    uint32_t width = 4;
    uint32_t height = 3;
    uint16_t samplesPerPixel = 3;
    uint16_t bitsPerSample = 8;
    uint16_t photometric = 2; // RGB
    uint16_t compression = 1; // none
    uint16_t extraSample = 0; // with samplesPerPixel 4: 1 associated alpha, 2 unassociated
    uint32_t rowsPerStrip = 1;
    uint32_t tileWidth = 0; // with tileLength: tiles of this size (multiples of 16), no strips
    uint32_t tileLength = 0;
    std::vector<uint16_t> colorMap; // red, then green, then blue entries (3 x 2^bits)
    // Sample `sample` of pixel (x, y), y counted from the top, in the range of the bit depth.
    std::function<uint32_t(uint32_t x, uint32_t y, int sample)> value;
    // The rows already packed as the file holds them (wider samples in the machine's order), top
    // first, in place of value; for pages in strips.
    Bytes packed;
    // Tags written only when set: the predictor (2: horizontal differencing, for LZW and
    // deflate), the orientation (1: top left) and the sample format (1: unsigned integers).
    uint16_t predictor = 0;
    uint16_t orientation = 0;
    uint16_t sampleFormat = 0;
};

// A little-endian classic TIFF with one directory per page, in page order.
Bytes WriteTiff(const std::vector<TiffPage>& pages);

// The same single-page TIFF with its directory (and the values it points to) moved in front of
// the image data, as many writers lay files out: a cut in the image data then keeps the
// directory. libtiff's writer puts it after the data.
Bytes TiffDirectoryFirst(const Bytes& tiff);

// Look-ups in a little-endian classic TIFF.
uint32_t TiffFirstIfd(const Bytes& tiff);
uint32_t TiffNextIfd(const Bytes& tiff, uint32_t ifd);
// Offset of the 12-byte entry of a tag in the directory at ifd; npos when it has none.
size_t TiffEntryOffset(const Bytes& tiff, uint32_t ifd, uint16_t tag);

struct TiffStrip
{
    uint32_t offset;
    uint32_t bytes;
    size_t offsetField; // where the offset is stored (4 bytes)
    size_t bytesField;  // where the byte count is stored (2 or 4 bytes, bytesFieldWidth)
    size_t bytesFieldWidth;
};
// The strips of the directory at ifd, or its tiles when it has no strips.
std::vector<TiffStrip> TiffStrips(const Bytes& tiff, uint32_t ifd);

// ---- Memory -----------------------------------------------------------------------------

// Bytes the C run-time heap has handed out and not taken back (where the run-time can say,
// that is with glibc outside sanitizer builds; elsewhere nullopt). The libraries allocate
// with malloc, which the platform probe does not see.
std::optional<long long> RuntimeHeapBytesInUse();
