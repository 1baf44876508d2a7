// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the folder behind the README's strict-check figures: photo-like pictures of every
// format, each once complete and once cut short at a random point between 5 and 95 % of its
// length, as an interrupted download or card copy leaves it. scripts/strict-figures judges the
// folder with Ferrow and with other programs.
//
//   strict_folder FOLDER [PHOTOS-PER-KIND [SEED]]
//
// File names: <kind>-<n>-complete.<ext> and <kind>-<n>-cut<percent>.<ext>.
#include "bench/BenchImages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <zlib.h>

namespace
{
uint32_t g_nRandom = 1;

uint32_t Random()
{
    g_nRandom = g_nRandom * 1664525u + 1013904223u;
    return g_nRandom >> 8;
}

// An RGB TIFF laid out as many cameras and scanners write it: the directory first, then the
// strips of 16 rows, deflate-compressed. (libtiff's own writer puts the directory last, where a
// cut takes it away with the end of the file.)
Bytes DirectoryFirstTiff(const Bytes& rgb, uint32_t width, uint32_t height)
{
    const uint32_t rowsPerStrip = 16;
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<Bytes> data;
    for (uint32_t s = 0; s < strips; ++s)
    {
        size_t from = static_cast<size_t>(s) * rowsPerStrip * width * 3;
        size_t to = std::min(rgb.size(), from + static_cast<size_t>(rowsPerStrip) * width * 3);
        uLongf bytes = compressBound(static_cast<uLong>(to - from));
        Bytes packed(bytes);
        compress2(packed.data(), &bytes, rgb.data() + from, static_cast<uLong>(to - from), 6);
        packed.resize(bytes);
        data.push_back(std::move(packed));
    }
    struct Entry
    {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value;
    };
    const uint16_t kEntries = 11;
    const uint32_t directoryAt = 8;
    const uint32_t bitsAt = directoryAt + 2 + 12 * kEntries + 4;
    const uint32_t offsetsAt = bitsAt + 6;
    const uint32_t countsAt = offsetsAt + 4 * strips;
    uint32_t dataAt = countsAt + 4 * strips;
    const Entry entries[kEntries] = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, 3, bitsAt},
        {259, 3, 1, 8},
        {262, 3, 1, 2},
        {273, 4, strips, offsetsAt},
        {277, 3, 1, 3},
        {278, 4, 1, rowsPerStrip},
        {279, 4, strips, countsAt},
        {284, 3, 1, 1},
        {317, 3, 1, 1},
    };
    Bytes out = {'I', 'I', 42, 0};
    AppendLE32(out, directoryAt);
    AppendLE16(out, kEntries);
    for (const Entry& e : entries)
    {
        AppendLE16(out, e.tag);
        AppendLE16(out, e.type);
        AppendLE32(out, e.count);
        if ((e.tag == 273 || e.tag == 279) && strips == 1)
            AppendLE32(out, e.tag == 273 ? dataAt : static_cast<uint32_t>(data[0].size()));
        else if (e.type == 3 && e.count == 1)
        {
            AppendLE16(out, e.value);
            AppendLE16(out, 0);
        }
        else
            AppendLE32(out, e.value);
    }
    AppendLE32(out, 0);
    for (int i = 0; i < 3; ++i)
        AppendLE16(out, 8);
    for (uint32_t s = 0, at = dataAt; s < strips; at += static_cast<uint32_t>(data[s].size()), ++s)
        AppendLE32(out, at);
    for (const Bytes& strip : data)
        AppendLE32(out, static_cast<uint32_t>(strip.size()));
    for (const Bytes& strip : data)
        out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: strict_folder FOLDER [PHOTOS-PER-KIND [SEED]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int photos = argc > 2 ? std::atoi(argv[2]) : 40;
    g_nRandom = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 2026;

    const char* kinds[] = {"jpeg", "png", "tiff-directory-first", "tiff-directory-last", "gif", "bmp", "pcx"};
    int written = 0;
    for (const char* kind : kinds)
    {
        const std::string name = kind;
        for (int n = 0; n < photos; ++n)
        {
            // Sizes of small camera and phone pictures: 0.5 to 2 megapixels.
            uint32_t width = 800 + 16 * (Random() % 50);
            uint32_t height = width * 3 / 4;
            Bytes rgb = PhotoRgb(width, height, 6, Random());
            Bytes file;
            std::string extension;
            if (name == "jpeg")
                file = EncodeJpeg(rgb, width, height, 85 + static_cast<int>(Random() % 11)), extension = "jpg";
            else if (name == "png")
                file = EncodePng(rgb, width, height, 8, false), extension = "png";
            else if (name == "tiff-directory-first")
                file = DirectoryFirstTiff(rgb, width, height), extension = "tif";
            else if (name == "tiff-directory-last")
                file = EncodeTiff(rgb, width, height, TiffCompression::Lzw), extension = "tif";
            else if (name == "gif")
                file = EncodeGif(rgb, width, height), extension = "gif";
            else if (name == "bmp")
                file = EncodeBmp(rgb, width, height, 24), extension = "bmp";
            else
                file = EncodePcx(rgb, width, height, 24), extension = "pcx";
            if (file.empty())
                return 1;

            uint32_t percent = 5 + Random() % 91;
            size_t cutAt = file.size() * percent / 100;
            Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(cutAt));
            std::string stem = folder + "/" + name + "-" + std::to_string(n);
            if (!WriteBytes(stem + "-complete." + extension, file) ||
                !WriteBytes(stem + "-cut" + std::to_string(percent) + "." + extension, cut))
                return 1;
            written += 2;
        }
    }
    std::printf("%d files in %s\n", written, folder.c_str());
    return 0;
}
