// SPDX-License-Identifier: GPL-3.0-or-later
// Photo-like pixels: separable shading, blocks of different brightness, value-noise texture and
// per-pixel sensor noise, all from one seeded generator.
#include "kit/Photo.h"

#include <algorithm>
#include <cmath>

namespace
{
// xorshift32: fast, and the same noise for the same seed.
struct CNoise
{
    // Must not be zero: Next maps zero to zero, so the noise would stop.
    uint32_t nState;
    uint32_t Next()
    {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        return nState;
    }
};
} // namespace

Bytes PhotoRgb(uint32_t width, uint32_t height, int noise, uint32_t seed)
{
    // Separable shading (one table per axis and channel), blocks of different brightness whose
    // borders are the hard edges of a scene, fine detail (value noise on a 4-pixel and a
    // 16-pixel grid, interpolated) and per-pixel sensor noise.
    const double kPi = 3.14159265358979;
    // Shading tables for each axis, channels interleaved, so the pixel loop adds entries instead
    // of calling sin and cos.
    std::vector<int> column(static_cast<size_t>(width) * 3);
    std::vector<int> row(static_cast<size_t>(height) * 3);
    for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            column[x * 3 + c] = static_cast<int>(60 * std::sin(2 * kPi * x / (width * (0.7 + 0.2 * c)) + c));
    for (uint32_t y = 0; y < height; ++y)
        for (int c = 0; c < 3; ++c)
            row[y * 3 + c] = static_cast<int>(45 * std::cos(2 * kPi * y / (height * (0.9 + 0.3 * c)) + 2 * c));

    // The grids draw first, then the grain in pixel order; adding, dropping or reordering a draw
    // changes the picture a seed gives.
    CNoise random{seed * 2654435761u + 1};
    struct Grid
    {
        uint32_t nCell;
        int nAmplitude;
        uint32_t nColumns;
        std::vector<int> values;
    };
    Grid grids[3] = {{2, 12, 0, {}}, {4, 14, 0, {}}, {16, 26, 0, {}}};
    for (Grid& grid : grids)
    {
        // Interpolation also reads the corners right of and below a pixel's cell: width 8 with
        // cells of 4 reaches column 2, within the 4 allotted.
        grid.nColumns = width / grid.nCell + 2;
        grid.values.resize(static_cast<size_t>(grid.nColumns) * (height / grid.nCell + 2));
        for (int& value : grid.values)
            value = static_cast<int>(random.Next() % static_cast<uint32_t>(2 * grid.nAmplitude + 1)) - grid.nAmplitude;
    }
    auto detail = [&](const Grid& grid, uint32_t x, uint32_t y) {
        uint32_t gx = x / grid.nCell;
        uint32_t gy = y / grid.nCell;
        // Signed like the grid values, which can be negative; unsigned weights would wrap the
        // products.
        int fx = static_cast<int>(x % grid.nCell);
        int fy = static_cast<int>(y % grid.nCell);
        int n = static_cast<int>(grid.nCell);
        const int* top = grid.values.data() + static_cast<size_t>(gy) * grid.nColumns + gx;
        const int* bottom = top + grid.nColumns;
        // The weights on each axis sum to n, hence the division by n * n: with n 4, fx 1 and
        // corners 8 and 12 in both rows, upper and lower are 36 and the result is 9.
        int upper = top[0] * (n - fx) + top[1] * fx;
        int lower = bottom[0] * (n - fx) + bottom[1] * fx;
        return (upper * (n - fy) + lower * fy) / (n * n);
    };

    const int kBlockOffset[3] = {0, 28, -22};
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    uint32_t span = static_cast<uint32_t>(2 * noise + 1);
    for (uint32_t y = 0; y < height; ++y)
    {
        uint8_t* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint32_t blockRow = y * 5 / height;
        for (uint32_t x = 0; x < width; ++x)
        {
            int texture = detail(grids[0], x, y) + detail(grids[1], x, y) + detail(grids[2], x, y);
            // At 70 x 50, pixel (25, 12) lies in block column 2 and block row 1, so it takes entry
            // 0.
            int block = kBlockOffset[(x * 7 / width + blockRow) % 3];
            for (int c = 0; c < 3; ++c)
            {
                // Drawn for each channel, while texture and block are shared by all three; noise 3
                // gives -3 to 3.
                int grain = noise > 0 ? static_cast<int>(random.Next() % span) - noise : 0;
                int value = 128 + column[x * 3 + c] + row[y * 3 + c] + texture + block + grain;
                // Without the clamp the cast would wrap, turning 260 into 4.
                out[x * 3 + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return rgb;
}

Bytes PhotoSamples16(const Bytes& rgb)
{
    Bytes samples(rgb.size() * 2);
    CNoise random{0x1234567u};
    for (size_t i = 0; i < rgb.size(); ++i)
    {
        samples[2 * i] = rgb[i];
        samples[2 * i + 1] = static_cast<uint8_t>(random.Next());
    }
    return samples;
}

Bytes QuantizeTo332(const Bytes& rgb)
{
    Bytes indexes(rgb.size() / 3);
    // Red's top three bits stay in place, green's move to bits 4 to 2 and blue's top two to bits 1
    // and 0: (200, 100, 50) gives 192 | 12 | 0 = 204.
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = static_cast<uint8_t>((rgb[3 * i] & 0xE0) | ((rgb[3 * i + 1] >> 3) & 0x1C) | (rgb[3 * i + 2] >> 6));
    return indexes;
}

std::vector<Rgb> Palette332()
{
    std::vector<Rgb> palette(256);
    // Multiplying before dividing lets the highest level reach 255; entry 204 is (218, 109, 0).
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>((i >> 5) * 255 / 7), static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7),
                      static_cast<uint8_t>((i & 3) * 255 / 3)};
    return palette;
}
