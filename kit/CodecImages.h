// SPDX-License-Identifier: GPL-3.0-or-later
// Fixture images of the newer formats, written at test time by the encoders of the libraries the
// decoders read with (libwebp and its animation encoder, libheif with x265 and libaom, libjxl),
// and the container look-ups that let a test cut or damage a file at a precise place. Native
// builds only: the Windows libraries are built without encoders, and the Windows tests get these
// files from the native build (tools/CodecSamples.cpp).
#pragma once

#include "kit/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The channels of pixel (x, y), y counted from the top: red, green, blue, alpha.
using PixelRgba = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

// A picture with smooth areas, edges and some noise, opaque, so that every coder has work to do;
// frame shifts it, for animations.
PixelRgba TestPicture(uint32_t frame = 0);

// ---- WebP -------------------------------------------------------------------------------

enum class WebpKind
{
    Lossy,
    Lossless,
    LossyAlpha,    // lossy colour with a lossless alpha plane (ALPH chunk)
    LosslessAlpha, // lossless with alpha
};

Bytes WriteWebp(WebpKind kind, uint32_t width, uint32_t height, const PixelRgba& pixel);

// An animated file of frameCount frames of TestPicture(frame), each a whole key frame.
Bytes WriteAnimatedWebp(uint32_t width, uint32_t height, uint32_t frameCount, bool lossless);

// A chunk of a RIFF file (WebP): fourcc, where its header starts and its data's size.
struct RiffChunk
{
    std::string fourcc;
    size_t offset;
    uint32_t size;
    size_t DataOffset() const { return offset + 8; }
};

// The chunks after the RIFF header, in file order; inside an animated file's ANMF chunks the
// frame's own chunks follow their ANMF chunk (nested ones are listed too).
std::vector<RiffChunk> WebpChunks(const Bytes& webp);

// ---- HEIF and AVIF ----------------------------------------------------------------------

enum class HeifCodec
{
    Hevc, // HEIC, through x265
    Av1,  // AVIF, through libaom
};

struct HeifImage
{
    HeifCodec codec = HeifCodec::Hevc;
    uint32_t width = 64;
    uint32_t height = 48;
    int bitDepth = 8; // 8 or 10
    bool alpha = false;
    bool thumbnail = false;   // a thumbnail of 16 pixels' bounding box
    uint32_t extraImages = 0; // further top-level images after the primary one
    bool losslessish = false; // the highest quality, for pixel checks
    bool fast = false;        // the encoder's fastest settings, for very large pictures
};

Bytes WriteHeif(const HeifImage& image, const PixelRgba& pixel);

// A top-level ISO base media box: type, where its header starts, its whole size.
struct IsoBox
{
    std::string type;
    size_t offset;
    uint64_t size;
};

// The top-level boxes in file order.
std::vector<IsoBox> IsoBoxes(const Bytes& file);
// The first top-level box of this type; fails the fixture when there is none.
IsoBox FindIsoBox(const Bytes& file, const std::string& type);

// Where each item's data lies (its first extent), from the item location box in the meta box, in
// the order the box lists them (libheif: the order the items were written, the primary image
// first).
struct HeifItemData
{
    uint32_t itemId;
    size_t offset;
    size_t length;
};
std::vector<HeifItemData> HeifItemLocations(const Bytes& file);

// ---- JPEG XL ----------------------------------------------------------------------------

enum class JxlKind
{
    Lossy,
    Lossless,
    RecompressedJpeg, // a baseline JPEG recompressed losslessly, with its reconstruction data
    Animated,         // three lossless frames of TestPicture(frame)
};

// A bare codestream, or with container the file format's boxes around it (always for
// RecompressedJpeg, which needs a box for the JPEG's reconstruction data).
Bytes WriteJxl(JxlKind kind, uint32_t width, uint32_t height, bool container = false);

// A lossy bare codestream of these pixels (3 bytes each, rows top first), as a camera's or an
// editor's photo: distance 1.5 at effort 3.
Bytes WriteJxlPhoto(const Bytes& rgb, uint32_t width, uint32_t height);
