// SPDX-License-Identifier: GPL-3.0-or-later
// The six image types the program gathers: their mask bits in the settings, the extensions the
// folder search looks for, the names Options shows, the patterns of the extension mask, and the
// three fixed orders in which the operations visit them.
#pragma once

#include <windows.h>

#include <string>

// The values are the types' bits in the "File Format Mask" setting.
enum class FileType
{
    Jpg = 0,
    Bmp = 1,
    Png = 2,
    Pcx = 3,
    Tif = 4,
    Gif = 5
};

struct FileTypeInfo
{
    const char* pszSearchExtension; // "jpg": what the folder search matches
    const char* pszOptionsName;     // "JPG": the item of the Options list
    const char* pszMaskPattern;     // "*.JPG;": the piece of the extension mask
};

const FileTypeInfo& InfoOf(FileType type);

inline DWORD MaskBitOf(FileType type)
{
    return 1u << static_cast<int>(type);
}

// Every type on, as the settings store it (bits 6 and above are never set).
constexpr DWORD kAllFileTypes = 0x3F;

constexpr FileType kFolderSearchOrder[] = {FileType::Jpg, FileType::Bmp, FileType::Gif,
                                           FileType::Png, FileType::Tif, FileType::Pcx};
constexpr FileType kExtensionMaskOrder[] = {FileType::Jpg, FileType::Gif, FileType::Bmp,
                                            FileType::Png, FileType::Tif, FileType::Pcx};
constexpr FileType kOptionsOrder[] = {FileType::Jpg, FileType::Gif, FileType::Bmp,
                                      FileType::Tif, FileType::Png, FileType::Pcx};

// The patterns of the enabled types joined by ';' ("*.JPG;*.GIF;*.BMP;*.PNG;*.TIF;*.PCX" with
// all on), or "*.*" when none is enabled.
std::string BuildExtensionMask(DWORD enabledTypes);
