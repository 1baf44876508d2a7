// What the fuzz targets and the fuzz regression test share: the cap on a single allocation, and
// the codes each decoder can report for a file that opens. An open stream has a name and opened
// already, so no decoder reports READ_ERR_NO_NAME, and only TIFF reports READ_ERR_OPEN (libtiff
// refuses the file while opening it). Reading from a path that exists gives the same codes.
#pragma once

#include "validation/Kelvash.h"
#include "validation/decoders/BmpDecoder.h"
#include "validation/decoders/GifDecoder.h"
#include "validation/decoders/JpegDecoder.h"
#include "validation/decoders/PcxDecoder.h"
#include "validation/decoders/PngDecoder.h"
#include "validation/decoders/TiffDecoder.h"

#include <cstddef>

// Fuzz inputs may announce gigantic images: the platform layer fails larger requests of the
// decoders as if memory were short. The cap stays below the size from which the native platform
// keeps a freed block for reuse, so that every block is the sanitizer's own allocation of
// exactly the size asked for, freed when it is released: a reused spare block is up to twice
// that size and stays alive, which would hide overruns and uses after free. It still holds a
// row of 65535 pixels or an image of 349525, and no rule of the decoders changes between this
// size and the 32-bit limits, which the cap keeps out of reach either way.
constexpr size_t kFuzzAllocationLimit = (size_t{1} << 20) - 1;


template <class TDecoder> struct DecoderCodes;

template <> struct DecoderCodes<CBmpDecoder>
{
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_BMP_FORMAT, READ_ERR_BMP_COMPRESSED};
};
template <> struct DecoderCodes<CGifDecoder>
{
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_READ, READ_ERR_GIF_FORMAT};
};
template <> struct DecoderCodes<CJpegDecoder>
{
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_JPEG};
};
template <> struct DecoderCodes<CPngDecoder>
{
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_PNG, READ_ERR_PNG_INIT, READ_ERR_PNG_LAYOUT};
};
template <> struct DecoderCodes<CTiffDecoder>
{
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_OPEN, READ_ERR_TIFF};
};
template <> struct DecoderCodes<CPcxDecoder>
{
    static constexpr int kCodes[] = {READ_OK, READ_ERR_MEMORY, READ_ERR_PCX};
};

template <class TDecoder> bool IsDecoderCode(int code)
{
    for (int known : DecoderCodes<TDecoder>::kCodes)
    {
        if (known == code)
            return true;
    }
    return false;
}
