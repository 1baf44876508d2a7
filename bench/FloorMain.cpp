// SPDX-License-Identifier: GPL-3.0-or-later
// One floor in a process of its own: vorlund_floor_jpeg, _png, _tiff and _raw (BMP, GIF, PCX)
// each link only their library, as a bare tool would, so that a Ferrow process per file can be
// measured against them.
//
//   vorlund_floor_<library> PATH WIDTH HEIGHT      exit 0 when the pass succeeded
#include "bench/Floors.h"

#include <cstdio>
#include <cstdlib>

#ifndef VORLUND_FLOOR
#error "VORLUND_FLOOR names the floor function of this program"
#endif

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fputs("usage: vorlund_floor_<library> PATH WIDTH HEIGHT\n", stderr);
        return 2;
    }
    CBenchImage image;
    image.strPath = argv[1];
    image.nWidth = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    image.nHeight = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0)
        return 1;
    long size = std::ftell(file);
    std::fclose(file);
    image.nFileBytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    return VORLUND_FLOOR(image) ? 0 : 1;
}
