// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashGetErrorText: the one table of texts for the error codes, which every program shows.
#include "include/Kelvash.h"

namespace
{
// One row of the table: a code and the text shown for it. The text is a bare pointer, so a row
// must point at a string that outlives every caller, as a literal does.
struct CodeText
{
    int nCode;
    const char* pszText;
};

// The search compares codes, so the order of rows does not matter, but of two rows with one code
// the later would never be shown. READ_ERR_ACCESS, READ_ERR_OVER_BUDGET and READ_ERR_OVER_TIME say
// "Not read" or "Not checked" because IsInvalid in Batch.cpp keeps those three out of the invalid
// list.
constexpr CodeText kTexts[] = {
    {READ_OK, "Good: the image decodes completely"},
    {READ_ERR_MEMORY, "Too large: not enough memory to decode the image"},
    {READ_ERR_OPEN, "File not found or cannot be opened (or TIFF header refused)"},
    {READ_ERR_READ, "Cut short: the file ends inside the image data"},
    {READ_ERR_NO_NAME, "No file name was given"},
    {READ_ERR_BMP_FORMAT, "BMP is damaged or no BMP: header, bit count or pixel data"},
    {READ_ERR_BMP_COMPRESSED, "BMP compression that cannot be decoded"},
    {READ_ERR_GIF_FORMAT, "Not a GIF, or its header or colour table is cut short"},
    {READ_ERR_JPEG, "JPEG data is damaged or is no JPEG"},
    {READ_ERR_PNG, "PNG data is damaged (checksum, chunk or compressed data)"},
    {READ_ERR_PNG_INIT, "The PNG reader could not start"},
    {READ_ERR_PNG_LAYOUT, "PNG pixel layout that cannot be turned into RGB"},
    {READ_ERR_TIFF, "TIFF data is damaged or cannot be decoded"},
    {READ_ERR_PCX, "PCX data is damaged: bad header or cut short"},
    {READ_ERR_INCOMPLETE, "Incomplete: image data cut short or corrupt (strict)"},
    {READ_ERR_WEBP, "WebP data is damaged or is no WebP"},
    {READ_ERR_HEIF, "HEIF data is damaged or is no HEIF"},
    {READ_ERR_AVIF, "AVIF data is damaged or is no AVIF"},
    {READ_ERR_JXL, "JPEG XL data is damaged or is no JPEG XL"},
    {READ_ERR_RAW, "Camera RAW data is damaged or cannot be decoded"},
    {READ_ERR_ACCESS, "Not read: in use, locked or access denied"},
    {READ_ERR_DECODER_FAILED, "The format's decoder failed on this file"},
    {READ_ERR_OVER_BUDGET, "Not checked: the read needs more memory than its budget"},
    {READ_ERR_OVER_TIME, "Not checked: the read did not end within its deadline"},
};
constexpr char kUnknownText[] = "Unknown error code";
} // namespace

// Never returns null. The result has static storage, so the caller may keep it and must not free
// it.
const char* KELVASH_API KelvashGetErrorText(int code)
{
    for (const CodeText& entry : kTexts)
    {
        if (entry.nCode == code)
            return entry.pszText;
    }
    // A code added without a row in kTexts ends here.
    return kUnknownText;
}
