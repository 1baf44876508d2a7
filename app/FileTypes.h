// SPDX-License-Identifier: GPL-3.0-or-later
// The image types the program gathers: their bits in the "File Format Mask" setting, the
// extensions the folder search looks for, the names Options and Add Files show, the extension
// mask and Add Files' filters, and the fixed orders in which the operations visit the types.
#pragma once

#include <windows.h>

#include <array>
#include <iterator>
#include <string>

#include "common/ImageExtensions.h"

// The values are the types' bits in the "File Format Mask" setting. A new type takes the next
// bit, a row in kImageExtensions and in the table of FileTypes.cpp, and a flag in each dialog
// that keeps one; every order below takes it after the others.
enum class FileType
{
    Jpg = 0,
    Bmp = 1,
    Png = 2,
    Pcx = 3,
    Tif = 4,
    Gif = 5,
    Webp = 6,
    Heic = 7,
    Avif = 8,
    Jxl = 9,
    Raw = 10
};
constexpr int kFileTypeCount = 11;
static_assert(kFileTypeCount == static_cast<int>(std::size(kImageExtensions)), "one row of names per type");

struct FileTypeInfo
{
    const char* pszName;                  // "JPG": the item of the Options list, the name of its filter
    const ImageExtensionList& extensions; // "jpg", "jpeg", ...: what the folder search matches
};

const FileTypeInfo& InfoOf(FileType type);

inline DWORD MaskBitOf(FileType type)
{
    return 1u << static_cast<int>(type);
}

// Every type on, as the settings store it (the bits above the types' are never set).
constexpr DWORD kAllFileTypes = (1u << kFileTypeCount) - 1;
// The six types that every version of the program has known and stored in its mask.
constexpr DWORD kFirstSixFileTypes = 0x3F;

// The enabled types of a stored "File Format Mask", given the "Known File Formats" stored beside
// it: the types that the program which stored the mask knew. A type it did not know (a settings
// store older than the type) starts on, as every type does when no mask is stored; the user's
// choice of each known type stays. Stores without the second value come from the versions of the
// first six types.
DWORD EnabledTypesOf(DWORD storedMask, DWORD knownTypes);

using FileTypeOrder = std::array<FileType, kFileTypeCount>;

// The first six types in the order given, then every later type in bit order: each operation
// has visited the first six in an order of its own from the start.
constexpr FileTypeOrder FirstSixThenTheRest(const std::array<FileType, 6>& firstSix)
{
    FileTypeOrder order = {};
    for (size_t i = 0; i < firstSix.size(); ++i)
        order[i] = firstSix[i];
    for (size_t i = firstSix.size(); i < order.size(); ++i)
        order[i] = static_cast<FileType>(i);
    return order;
}

constexpr FileTypeOrder kFolderSearchOrder =
    FirstSixThenTheRest({FileType::Jpg, FileType::Bmp, FileType::Gif, FileType::Png, FileType::Tif, FileType::Pcx});
constexpr FileTypeOrder kExtensionMaskOrder =
    FirstSixThenTheRest({FileType::Jpg, FileType::Gif, FileType::Bmp, FileType::Png, FileType::Tif, FileType::Pcx});
constexpr FileTypeOrder kOptionsOrder =
    FirstSixThenTheRest({FileType::Jpg, FileType::Gif, FileType::Bmp, FileType::Tif, FileType::Png, FileType::Pcx});

// The patterns of the enabled types' extensions joined by ';' ("*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF;
// *.GIF;..." with all on), or "*.*" when none is enabled.
std::string BuildExtensionMask(DWORD enabledTypes);

// Add Files' filter list in the platform's syntax (description and pattern alternate, '|'
// between them, "||" at the end): the mask first, the one in force when the dialog opens, then
// "All Image Files", each type's files and all files.
std::string BuildFileFilters(const std::string& mask);
