// SPDX-License-Identifier: GPL-3.0-or-later
// The file-type table and the extension mask.
#include "app/FileTypes.h"

namespace
{
// In mask-bit order.
const FileTypeInfo kInfo[] = {
    {"jpg", "JPG", "*.JPG;"}, {"bmp", "BMP", "*.BMP;"}, {"png", "PNG", "*.PNG;"},
    {"pcx", "PCX", "*.PCX;"}, {"tif", "TIF", "*.TIF;"}, {"gif", "GIF", "*.GIF;"},
};
} // namespace

const FileTypeInfo& InfoOf(FileType type)
{
    return kInfo[static_cast<int>(type)];
}

std::string BuildExtensionMask(DWORD enabledTypes)
{
    std::string mask;
    for (FileType type : kExtensionMaskOrder)
    {
        if (enabledTypes & MaskBitOf(type))
            mask += InfoOf(type).pszMaskPattern;
    }
    if (mask.empty())
        return "*.*";
    mask.pop_back(); // the last pattern's ';'
    return mask;
}
