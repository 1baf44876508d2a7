// SPDX-License-Identifier: GPL-3.0-or-later
// The one list of the formats: which extension chooses which decoder and its read export.
// Dispatch tests the extensions in this order; the fuzz targets, the seed maker and the tests
// read the same list, so that a new format is added here and nowhere else among them.
#pragma once

#include "include/Kelvash.h"
#include "validation/decoders/BmpDecoder.h"
#include "validation/decoders/GifDecoder.h"
#include "validation/decoders/HeifDecoder.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/JxlDecoder.h"
#include "validation/decoders/PcxDecoder.h"
#include "validation/decoders/PngDecoder.h"
#include "validation/decoders/RawDecoder.h"
#include "validation/decoders/TiffDecoder.h"
#include "validation/decoders/WebpDecoder.h"

struct DispatchEntry
{
    const char* pszExtension; // upper case; matched without regard to ASCII case
    int(KELVASH_API* read)(const char* pszPath);
    bool (*isCode)(int code); // the decoder's IsDecoderCode
};

// Tested in this order; the first match wins.
inline constexpr DispatchEntry kDispatchTable[] = {
    {"JPG", KelvashReadJPG, IsDecoderCode<CJpegDecoder>},
    {"BMP", KelvashReadBMP, IsDecoderCode<CBmpDecoder>},
    {"PNG", KelvashReadPNG, IsDecoderCode<CPngDecoder>},
    {"PCX", KelvashReadPCX, IsDecoderCode<CPcxDecoder>},
    {"GIF", KelvashReadGIF, IsDecoderCode<CGifDecoder>},
    {"TIF", KelvashReadTIFF, IsDecoderCode<CTiffDecoder>},
    {"TIFF", KelvashReadTIFF, IsDecoderCode<CTiffDecoder>},
    {"WEBP", KelvashReadWEBP, IsDecoderCode<CWebpDecoder>},
    {"HEIC", KelvashReadHEIF, IsDecoderCode<CHeifDecoder>},
    {"HEIF", KelvashReadHEIF, IsDecoderCode<CHeifDecoder>},
    {"HIF", KelvashReadHEIF, IsDecoderCode<CHeifDecoder>},
    {"AVIF", KelvashReadAVIF, IsDecoderCode<CAvifDecoder>},
    {"JXL", KelvashReadJXL, IsDecoderCode<CJxlDecoder>},
    {"JPEG", KelvashReadJPG, IsDecoderCode<CJpegDecoder>},
    {"JPE", KelvashReadJPG, IsDecoderCode<CJpegDecoder>},
    {"JFIF", KelvashReadJPG, IsDecoderCode<CJpegDecoder>},
    {"JIF", KelvashReadJPG, IsDecoderCode<CJpegDecoder>},
    // Camera RAW files: every format of these names that the linked LibRaw decodes.
    {"DNG", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"CR2", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"CR3", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"CRW", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"NEF", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"NRW", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"ARW", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"SRF", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"SR2", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"ORF", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"RW2", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"RAF", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"PEF", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"SRW", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"3FR", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"IIQ", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"ERF", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"KDC", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"DCR", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"MRW", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"MOS", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
    {"RWL", KelvashReadRAW, IsDecoderCode<CRawDecoder>},
};

// The strict check as KelvashSetStrictCheck last set it.
bool StrictCheckSetting();

// The code that KelvashIsValidFile's verdict comes from (READ_OK for a null path and for an
// extension that selects no decoder), on the calling thread. The second form gives the read the
// strict setting `strict` instead of the process-wide one, which a batch takes once at its start.
int CheckFile(const char* pszPath);
int CheckFile(const char* pszPath, bool strict);
