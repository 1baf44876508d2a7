// SPDX-License-Identifier: GPL-3.0-or-later
// Photo-like pixels for the benchmarks' inputs: what a camera's picture looks like to an encoder
// (smooth shading, hard edges, fine texture, sensor noise), so that the compressed formats
// compress as photos do, and the 256-colour forms of the same pixels for the palette formats.
#pragma once

#include "kit/Bytes.h"

#include <cstdint>
#include <vector>

// Width x height RGB pixels, 3 bytes each, rows top first: smooth gradients and shading plus
// sensor noise of +-noise levels. The same seed gives the same pixels.
Bytes PhotoRgb(uint32_t width, uint32_t height, int noise, uint32_t seed);

// The same samples at 16 bits, big-endian as PNG stores them: the 8-bit value in the high
// byte and sensor noise in the low one.
Bytes PhotoSamples16(const Bytes& rgb);

// Colour indexes of a 3-3-2 palette (red 3 bits, green 3 bits, blue 2 bits) for RGB pixels,
// and that palette's 256 entries.
Bytes QuantizeTo332(const Bytes& rgb);
std::vector<Rgb> Palette332();
