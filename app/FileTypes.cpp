// SPDX-License-Identifier: GPL-3.0-or-later
// The file-type table, the settings' mask, the extension mask and Add Files' filters.
#include "app/FileTypes.h"

#include <cctype>

namespace
{
// In bit order, one row per row of kImageExtensions.
const FileTypeInfo kInfo[] = {
    {"JPG", kImageExtensions[0]},  {"BMP", kImageExtensions[1]},  {"PNG", kImageExtensions[2]},
    {"PCX", kImageExtensions[3]},  {"TIF", kImageExtensions[4]},  {"GIF", kImageExtensions[5]},
    {"WEBP", kImageExtensions[6]}, {"HEIC", kImageExtensions[7]}, {"AVIF", kImageExtensions[8]},
    {"JXL", kImageExtensions[9]},  {"RAW", kImageExtensions[10]},
};
static_assert(std::size(kInfo) == kFileTypeCount, "one row per type");

// "All Image Files" names the types in one order and lists their patterns in another; the
// type filters come in a third.
constexpr FileTypeOrder kAllImagesNameOrder =
    FirstSixThenTheRest({FileType::Jpg, FileType::Bmp, FileType::Gif, FileType::Pcx, FileType::Png, FileType::Tif});
constexpr FileTypeOrder kAllImagesPatternOrder =
    FirstSixThenTheRest({FileType::Bmp, FileType::Jpg, FileType::Pcx, FileType::Png, FileType::Tif, FileType::Gif});
constexpr FileTypeOrder kTypeFilterOrder =
    FirstSixThenTheRest({FileType::Jpg, FileType::Png, FileType::Tif, FileType::Bmp, FileType::Pcx, FileType::Gif});

std::string Upper(const char* text)
{
    std::string upper;
    for (; *text != '\0'; ++text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    return upper;
}

std::string Lower(const char* text)
{
    std::string lower;
    for (; *text != '\0'; ++text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    return lower;
}

// "*.JPG;*.JPEG;*.JPE;*.JFIF;*.JIF": every name of the type, in upper case.
std::string PatternsOf(FileType type)
{
    std::string patterns;
    for (const char* extension : InfoOf(type).extensions)
    {
        if (extension == nullptr)
            break;
        if (!patterns.empty())
            patterns += ';';
        patterns += "*." + Upper(extension);
    }
    return patterns;
}
} // namespace

const FileTypeInfo& InfoOf(FileType type)
{
    return kInfo[static_cast<int>(type)];
}

DWORD EnabledTypesOf(DWORD storedMask, DWORD knownTypes)
{
    // Every version has stored the first six, whatever the second value says.
    DWORD known = (knownTypes | kFirstSixFileTypes) & kAllFileTypes;
    return (storedMask & known) | (kAllFileTypes & ~known);
}

std::string BuildExtensionMask(DWORD enabledTypes)
{
    std::string mask;
    for (FileType type : kExtensionMaskOrder)
    {
        if (enabledTypes & MaskBitOf(type))
            mask += PatternsOf(type) + ";";
    }
    if (mask.empty())
        return "*.*";
    mask.pop_back(); // the last pattern's ';'
    return mask;
}

std::string BuildFileFilters(const std::string& mask)
{
    std::string names;
    for (FileType type : kAllImagesNameOrder)
        names += (names.empty() ? "" : ", ") + Lower(InfoOf(type).pszName);
    std::string patterns;
    for (FileType type : kAllImagesPatternOrder)
        patterns += (patterns.empty() ? "" : ";") + PatternsOf(type);

    std::string filters = "Filtered files (" + mask + ")|" + mask;
    filters += "|All Image Files (" + names + ")|" + patterns;
    for (FileType type : kTypeFilterOrder)
    {
        // The first type filter has always begun with a blank.
        const char* lead = type == kTypeFilterOrder[0] ? " " : "";
        filters +=
            "|" + std::string(lead) + InfoOf(type).pszName + " Files (" + PatternsOf(type) + ")|" + PatternsOf(type);
    }
    return filters + "|All files (*.*)|*.*||";
}
