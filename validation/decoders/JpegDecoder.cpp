// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder: decompresses the whole image with libjpeg. A file is invalid exactly when
// libjpeg gives up with a fatal error; its warnings (corrupt data, a file cut short inside the
// image data) never count, unless the strict check is on: then the warnings that mean missing
// or corrupt image data make a file that decodes to the end invalid. libjpeg's message texts go
// to the debugger output.
#include "validation/decoders/JpegDecoder.h"

#include "common/UniqueHandle.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include <jpeglib.h>
#include <jerror.h>

static_assert(std::is_standard_layout_v<CJpegDecoder> && offsetof(CJpegDecoder, m_nError) == 0);

namespace
{
// libjpeg's standard error manager followed by the recovery point of the read and, for the
// strict check, the standard warning routine and whether a warning meant damage.
struct JpegErrorManager
{
    jpeg_error_mgr pub; // first: libjpeg hands our callbacks a pointer to it
    std::jmp_buf recovery;
    void (*standardEmitMessage)(j_common_ptr, int) = nullptr;
    bool bDamage = false;
};
static_assert(std::is_standard_layout_v<JpegErrorManager> && offsetof(JpegErrorManager, pub) == 0);

// The buffer the message texts are formatted into; format_message writes at most
// JMSG_LENGTH_MAX characters.
constexpr size_t kMessageChars = 200;
static_assert(kMessageChars >= JMSG_LENGTH_MAX);

// Replaces error_exit: called on every fatal error, never returns.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    char text[kMessageChars];
    (*cinfo->err->format_message)(cinfo, text);
    OutputDebugStringA(text);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->recovery, 1);
}

// Replaces output_message: the standard emit_message calls it for the first warning only.
void OutputMessage(j_common_ptr cinfo)
{
    char text[kMessageChars];
    (*cinfo->err->format_message)(cinfo, text);
    OutputDebugStringA(text);
}

// What the strict check makes of each warning of the linked libjpeg-turbo (2.1). A warning
// counts when it means that image data is missing or corrupt, so that the picture is not
// what the file was meant to hold; warnings about bytes outside the image data, about
// metadata and about the caller's use of the library never count. A warning missing from the
// table (a later release's) does not count either.
struct JpegWarningRule
{
    int nCode;
    bool bDamage;
};
const JpegWarningRule kJpegWarnings[] = {
    {JWRN_JPEG_EOF, true},          // the file ends early; libjpeg supplies the rest as grey
    {JWRN_HIT_MARKER, true},        // a data segment ends before the image data it needs
    {JWRN_HUFF_BAD_CODE, true},     // a Huffman code that no table has
    {JWRN_ARITH_BAD_CODE, true},    // the same for arithmetic coding
    {JWRN_MUST_RESYNC, true},       // a restart marker lost: the data up to the next is skipped
    {JWRN_BOGUS_PROGRESSION, true}, // progressive scans that contradict each other
    {JWRN_NOT_SEQUENTIAL, true},    // scan parameters that a sequential file cannot have
    {JWRN_EXTRANEOUS_DATA, false},  // bytes between segments: common in complete files
    {JWRN_ADOBE_XFORM, false},      // metadata: an Adobe marker's unknown transform code
    {JWRN_JFIF_MAJOR, false},       // metadata: an unknown JFIF revision
    {JWRN_BOGUS_ICC, false},        // metadata: an ICC profile, which is never read here
    {JWRN_TOO_MUCH_DATA, false},    // the caller read too many rows, which the decoder never does
};

// Replaces emit_message with the strict check on: the standard routine (output of the first
// warning, the count), then a note when the warning means damage. Decoding goes on, so a file
// that libjpeg gives up on later keeps its fatal error's code.
void EmitMessageStrictly(j_common_ptr cinfo, int level)
{
    auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    errors->standardEmitMessage(cinfo, level);
    if (level < 0 && CJpegDecoder::WarningMeansDamage(cinfo->err->msg_code))
        errors->bDamage = true;
}

// What libjpeg's memory manager may hold at once. For a progressive or multi-scan file libjpeg
// keeps the coefficients of the whole image, sized by the frame header alone, so a few hundred
// bytes can announce gigabytes that libjpeg would allocate and clear while it reads the scans.
// A 32-bit process never gets more than 2 GiB, so there libjpeg's allocation fails and the file
// gets libjpeg's fatal error; with this limit everywhere the memory manager refuses the same
// files with a fatal error before allocating. A lower limit set through libjpeg's JPEGMEM
// environment variable stays.
constexpr long kLibraryMemoryBytes = 0x7FFFFFFF;

// Owns the created state of a decompression object that lives in the read's frame (libjpeg
// keeps the address of the error manager in it, so the object itself stays where it is).
// Destroying an object that was zeroed but never created, or only half created, is harmless.
struct JpegDecompressTraits
{
    using Type = jpeg_decompress_struct*;
    static Type Empty() { return nullptr; }
    static void Release(jpeg_decompress_struct* pInfo) { jpeg_destroy_decompress(pInfo); }
};
using CJpegDecompress = CUniqueHandle<JpegDecompressTraits>;

// Creates the object, attaches the file and reads up to the first scan.
// A longjmp lands here: no local in this function has a destructor.
int StartDecompress(jpeg_decompress_struct* info, JpegErrorManager& errors, FILE* pFile)
{
    if (setjmp(errors.recovery))
        return READ_ERR_JPEG;
    jpeg_create_decompress(info);
    if (info->mem->max_memory_to_use == 0 || info->mem->max_memory_to_use > kLibraryMemoryBytes)
        info->mem->max_memory_to_use = kLibraryMemoryBytes;
    jpeg_stdio_src(info, pFile);
    jpeg_read_header(info, TRUE);
    // Every decompression parameter keeps libjpeg's default for the file.
    jpeg_start_decompress(info);
    return READ_OK;
}

// Reads every row into the block and finishes the decompression.
// A longjmp lands here: no local in this function has a destructor.
int DecodeAllRows(jpeg_decompress_struct* info, JpegErrorManager& errors, const CImageBlock& block)
{
    if (setjmp(errors.recovery))
        return READ_ERR_JPEG;
    JDIMENSION width = info->output_width;
    auto components = static_cast<JDIMENSION>(info->output_components);
    JSAMPARRAY rows =
        (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, width * components, 1);
    while (info->output_scanline < info->output_height)
    {
        if (components == 3)
        {
            // Red, green, blue rows have the block's layout: libjpeg writes them in place, which
            // is what copying them from the row buffer would give.
            JSAMPROW target = block.Row(info->output_scanline); // below the height: the loop bound
            if (jpeg_read_scanlines(info, &target, 1) != 1)
                return READ_ERR_JPEG;
            continue;
        }
        // A file source never suspends: each call reads a row or ends in a fatal error. The
        // test keeps the row index below from going negative all the same.
        if (jpeg_read_scanlines(info, rows, 1) != 1)
            return READ_ERR_JPEG;
        uint8_t* out = block.Row(info->output_scanline - 1); // below the height: the loop bound
        const JSAMPLE* in = rows[0];
        if (components == 1)
        {
            for (size_t x = 0; x < width; ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
        // Four components (CMYK, YCCK) or any other count: the row stays black.
    }
    jpeg_finish_decompress(info);
    return READ_OK;
}
} // namespace

bool CJpegDecoder::WarningMeansDamage(int messageCode)
{
    for (const JpegWarningRule& rule : kJpegWarnings)
    {
        if (rule.nCode == messageCode)
            return rule.bDamage;
    }
    return false;
}

HGLOBAL CJpegDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

namespace
{
// What a read decodes: the open file, and whether with the strict check.
struct JpegSource
{
    FILE* pFile;
    bool bStrict;
};

// Decodes the file on the stream into block; the read's code.
int DecodeStream(JpegSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    JpegErrorManager errors;
    jpeg_decompress_struct info = {};
    info.err = jpeg_std_error(&errors.pub); // trace level 0, as jpeg_std_error leaves it
    errors.pub.error_exit = ErrorExit;
    errors.pub.output_message = OutputMessage;
    if (source.bStrict)
    {
        errors.standardEmitMessage = errors.pub.emit_message;
        errors.pub.emit_message = EmitMessageStrictly;
    }
    CJpegDecompress decompress(&info);

    int code = StartDecompress(decompress.Get(), errors, source.pFile);
    if (code != READ_OK)
        return code;

    if (!block.Allocate(info.output_width, info.output_height))
        return READ_ERR_MEMORY;
    *width = info.output_width;
    *height = info.output_height;

    code = DecodeAllRows(decompress.Get(), errors, block);
    return code == READ_OK && errors.bDamage ? READ_ERR_INCOMPLETE : code;
}
} // namespace

HGLOBAL CJpegDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, JpegSource{pFile, m_bStrict}, width, height);
}
