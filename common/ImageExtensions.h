// SPDX-License-Identifier: GPL-3.0-or-later
// The file names by which each image type is known: the program's file-type table gathers and
// filters by them, and the Explorer command offers itself for a file that has any of them.
#pragma once

#include <array>
#include <cstddef>

// One type's extensions, lower case and without the dot, the usual one first; the places after
// the last one are null.
using ImageExtensionList = std::array<const char*, 22>;

// In the order of the types' bits in the program's "File Format Mask" (a new type is a new row at
// the end, beside its row in the program's table).
inline constexpr ImageExtensionList kImageExtensions[] = {
    {"jpg", "jpeg", "jpe", "jfif", "jif"}, // JPG
    {"bmp"},                               // BMP
    {"png"},                               // PNG
    {"pcx"},                               // PCX
    {"tif", "tiff"},                       // TIF
    {"gif"},                               // GIF
    {"webp"},                              // WEBP
    {"heic", "heif", "hif"},               // HEIC
    {"avif"},                              // AVIF
    {"jxl"},                               // JXL
    // RAW: every camera raw format of these names that the validation library's LibRaw decodes.
    {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "orf", "rw2",
     "raf", "pef", "srw", "3fr", "iiq", "erf", "kdc", "dcr", "mrw", "mos", "rwl"},
};
