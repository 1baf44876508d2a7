// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF and AVIF decoders: read the whole file, have libheif parse its boxes and decode the
// primary image completely (a grid image tile by tile, HEVC through libde265, AV1 through
// dav1d) with its transformations, converted to 8-bit RGB (alpha dropped, deeper samples
// scaled down). A file is invalid when libheif refuses its boxes, an image item's data lies
// outside the file (a file cut short) or the codec reports an error.
//
// libheif parses and converts; the two codecs are started by this file, as decoder plugins of
// the read's own libheif context, so that each decodes on the reading thread alone: libheif's
// own plugins start libde265 with a worker thread of its own (and wait for ever when that thread
// cannot start) and dav1d with a thread for every processor (and fail the image when one cannot
// start). A read is one of many a batch runs side by side; it must neither need nor multiply
// threads.
#include "validation/decoders/HeifDecoder.h"

#include "common/HeapBuffer.h"
#include "common/UniqueHandle.h"
#include "validation/decoders/MemoryProbe.h"
#include "validation/decoders/StreamBytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

static_assert(std::is_standard_layout_v<CHeifDecoder> && offsetof(CHeifDecoder, m_nError) == 0);
static_assert(std::is_standard_layout_v<CAvifDecoder> && offsetof(CAvifDecoder, m_nError) == 0);

namespace
{
struct HeifContextTraits
{
    using Type = heif_context*;
    static Type Empty() { return nullptr; }
    static void Release(heif_context* pContext) { heif_context_free(pContext); }
};
using CHeifContext = CUniqueHandle<HeifContextTraits>;

struct HeifHandleTraits
{
    using Type = heif_image_handle*;
    static Type Empty() { return nullptr; }
    static void Release(heif_image_handle* pHandle) { heif_image_handle_release(pHandle); }
};
using CHeifHandle = CUniqueHandle<HeifHandleTraits>;

struct HeifImageTraits
{
    using Type = heif_image*;
    static Type Empty() { return nullptr; }
    static void Release(heif_image* pImage) { heif_image_release(pImage); }
};
using CHeifImage = CUniqueHandle<HeifImageTraits>;

struct HeifOptionsTraits
{
    using Type = heif_decoding_options*;
    static Type Empty() { return nullptr; }
    static void Release(heif_decoding_options* pOptions) { heif_decoding_options_free(pOptions); }
};
using CHeifOptions = CUniqueHandle<HeifOptionsTraits>;

// ---- the codecs, as decoder plugins of one context -------------------------------------------
// libheif hands a plugin the coded data of one image (with the codec's configuration in front)
// and takes back the decoded planes as a heif_image; it converts, crops and rotates them itself.
// A plugin registered for a context is asked only by that context, before libheif's own when it
// claims a higher priority: nothing changes for another user of libheif in the process.

constexpr int kPluginPriority = 1000; // above every plugin libheif has of its own (100 to 150)
constexpr int kPluginApiVersion = 3;  // with strict decoding and an identifier

heif_error Success()
{
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

heif_error PluginFailure(heif_suberror_code subcode = heif_suberror_Unspecified)
{
    return heif_error{heif_error_Decoder_plugin_error, subcode, ""};
}

// What a codec that could not get memory gives: the read's memory code, never the format's.
heif_error OutOfMemory()
{
    return heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
}

// The colour description the codec read from the stream, set on the image as libheif's plugins
// set it: a value outside the known ones is a decoding warning (with strict decoding, an error).
heif_error SetColourDescription(heif_image* pImage, bool strict, uint16_t primaries, uint16_t transfer, uint16_t matrix,
                                bool fullRange)
{
    heif_color_profile_nclx nclx{};
    const heif_error results[] = {
        heif_nclx_color_profile_set_color_primaries(&nclx, primaries),
        heif_nclx_color_profile_set_transfer_characteristics(&nclx, transfer),
        heif_nclx_color_profile_set_matrix_coefficients(&nclx, matrix),
    };
    for (const heif_error& result : results)
    {
        if (result.code == heif_error_Ok)
            continue;
        if (strict)
            return result;
        heif_image_add_decoding_warning(pImage, result);
    }
    nclx.full_range_flag = fullRange ? 1 : 0;
    return heif_image_set_nclx_color_profile(pImage, &nclx);
}

// Adds a plane of width x height samples to the image and copies rows of rowBytes from source.
heif_error CopyPlane(heif_image* pImage, heif_channel channel, int width, int height, int bitDepth,
                     const uint8_t* pSource, ptrdiff_t sourceStride)
{
    if (width <= 0 || height <= 0 || pSource == nullptr)
        return PluginFailure(heif_suberror_Invalid_image_size);
    heif_error error = heif_image_add_plane(pImage, channel, width, height, bitDepth);
    if (error.code != heif_error_Ok)
        return error;
    int stride = 0;
    uint8_t* pTarget = heif_image_get_plane(pImage, channel, &stride);
    if (pTarget == nullptr)
        return OutOfMemory();
    size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>((bitDepth + 7) / 8);
    for (int y = 0; y < height; ++y)
        std::memcpy(pTarget + static_cast<ptrdiff_t>(y) * stride, pSource + static_cast<ptrdiff_t>(y) * sourceStride,
                    rowBytes);
    return Success();
}

struct HeifImageCreatedTraits
{
    using Type = heif_image*;
    static Type Empty() { return nullptr; }
    static void Release(heif_image* pImage) { heif_image_release(pImage); }
};

// -- HEVC through libde265, without worker threads: libde265 then decodes within de265_decode.
struct HevcDecoderState
{
    de265_decoder_context* pContext = nullptr;
    bool bStrict = false;
};

const char* HevcName()
{
    return "libde265 on the reading thread";
}

int HevcSupports(heif_compression_format format)
{
    return format == heif_compression_HEVC ? kPluginPriority : 0;
}

heif_error HevcNew(void** ppDecoder)
{
    auto* pState = new (std::nothrow) HevcDecoderState;
    if (pState == nullptr)
        return OutOfMemory();
    pState->pContext = de265_new_decoder();
    if (pState->pContext == nullptr)
    {
        delete pState;
        return OutOfMemory();
    }
    *ppDecoder = pState;
    return Success();
}

void HevcFree(void* pDecoder)
{
    auto* pState = static_cast<HevcDecoderState*>(pDecoder);
    de265_free_decoder(pState->pContext);
    delete pState;
}

void HevcSetStrict(void* pDecoder, int strict)
{
    static_cast<HevcDecoderState*>(pDecoder)->bStrict = strict != 0;
}

// The data is a sequence of NAL units, each after its size in 4 bytes, big-endian.
heif_error HevcPush(void* pDecoder, const void* pData, size_t size)
{
    auto* pState = static_cast<HevcDecoderState*>(pDecoder);
    const auto* pBytes = static_cast<const uint8_t*>(pData);
    size_t at = 0;
    while (at < size)
    {
        if (size - at < 4)
            return PluginFailure(heif_suberror_End_of_data);
        uint32_t unitBytes = (uint32_t{pBytes[at]} << 24) | (uint32_t{pBytes[at + 1]} << 16) |
                             (uint32_t{pBytes[at + 2]} << 8) | uint32_t{pBytes[at + 3]};
        at += 4;
        if (unitBytes > size - at || unitBytes > INT_MAX)
            return PluginFailure(heif_suberror_End_of_data);
        if (de265_push_NAL(pState->pContext, pBytes + at, static_cast<int>(unitBytes), 0, nullptr) ==
            DE265_ERROR_OUT_OF_MEMORY)
            return OutOfMemory();
        at += unitBytes;
    }
    return Success();
}

heif_error HevcConvert(const de265_image* pPicture, bool strict, heif_image** ppImage)
{
    de265_chroma format = de265_get_chroma_format(pPicture);
    heif_chroma chroma = heif_chroma_monochrome;
    switch (format)
    {
    case de265_chroma_mono:
        chroma = heif_chroma_monochrome;
        break;
    case de265_chroma_420:
        chroma = heif_chroma_420;
        break;
    case de265_chroma_422:
        chroma = heif_chroma_422;
        break;
    case de265_chroma_444:
        chroma = heif_chroma_444;
        break;
    default:
        return PluginFailure();
    }
    bool mono = format == de265_chroma_mono;
    CUniqueHandle<HeifImageCreatedTraits> image;
    heif_error error =
        heif_image_create(de265_get_image_width(pPicture, 0), de265_get_image_height(pPicture, 0),
                          mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chroma, image.Put());
    if (error.code != heif_error_Ok)
        return error;
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    int bitDepth = de265_get_bits_per_pixel(pPicture, 0);
    for (int c = 0; c < (mono ? 1 : 3); ++c)
    {
        if (de265_get_bits_per_pixel(pPicture, c) != bitDepth)
            return heif_error{heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion, ""};
        int stride = 0;
        const uint8_t* pPlane = de265_get_image_plane(pPicture, c, &stride);
        error = CopyPlane(image.Get(), channels[c], de265_get_image_width(pPicture, c),
                          de265_get_image_height(pPicture, c), bitDepth, pPlane, stride);
        if (error.code != heif_error_Ok)
            return error;
    }
    error = SetColourDescription(image.Get(), strict, static_cast<uint16_t>(de265_get_image_colour_primaries(pPicture)),
                                 static_cast<uint16_t>(de265_get_image_transfer_characteristics(pPicture)),
                                 static_cast<uint16_t>(de265_get_image_matrix_coefficients(pPicture)),
                                 de265_get_image_full_range_flag(pPicture) != 0);
    if (error.code != heif_error_Ok)
        return error;
    *ppImage = image.Detach();
    return Success();
}

// Decodes every unit pushed and keeps the last picture, as libheif's own plugin does; a unit that
// does not decode ends the decoding with the pictures so far (libheif then fails an image of
// none), but memory that ran out is the read's memory code.
heif_error HevcDecode(void* pDecoder, heif_image** ppImage)
{
    auto* pState = static_cast<HevcDecoderState*>(pDecoder);
    de265_flush_data(pState->pContext);
    CUniqueHandle<HeifImageCreatedTraits> image;
    int more = 0;
    do
    {
        more = 0;
        de265_error result = de265_decode(pState->pContext, &more);
        if (result == DE265_ERROR_OUT_OF_MEMORY)
            return OutOfMemory();
        if (result != DE265_OK)
            break;
        const de265_image* pPicture = de265_get_next_picture(pState->pContext);
        if (pPicture == nullptr)
            continue;
        image.Reset();
        heif_error error = HevcConvert(pPicture, pState->bStrict, image.Put());
        de265_release_next_picture(pState->pContext);
        if (error.code != heif_error_Ok)
            return error;
    } while (more != 0);
    *ppImage = image.Detach();
    return Success();
}

const heif_decoder_plugin kHevcPlugin = {
    kPluginApiVersion, HevcName, nullptr,    nullptr,       HevcSupports,       HevcNew,
    HevcFree,          HevcPush, HevcDecode, HevcSetStrict, "kelvash-libde265",
};

// -- AV1 through dav1d, with one thread (the caller's) and one frame in flight.
struct Av1DecoderState
{
    Dav1dContext* pContext = nullptr;
    Dav1dData data{};
    bool bStrict = false;
};

// The largest frame dav1d is to decode: libheif's own largest image (32768 x 32768).
constexpr unsigned kMaxAv1FramePixels = 1u << 30;
// Rounds of sending and taking before a stream counts as one that gives no picture: far more
// than the few coded pictures libheif lets an image have.
constexpr int kMaxAv1Rounds = 256;

heif_error Av1Failure(int result)
{
    return result == DAV1D_ERR(ENOMEM) ? OutOfMemory() : PluginFailure();
}

const char* Av1Name()
{
    return "dav1d on the reading thread";
}

int Av1Supports(heif_compression_format format)
{
    return format == heif_compression_AV1 ? kPluginPriority : 0;
}

heif_error Av1New(void** ppDecoder)
{
    auto* pState = new (std::nothrow) Av1DecoderState;
    if (pState == nullptr)
        return OutOfMemory();
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    // dav1d counts the processors the calling thread may run on when n_threads is 0, and starts
    // a thread for each; 1 decodes on the calling thread and starts none.
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.all_layers = 0;
    settings.frame_size_limit = kMaxAv1FramePixels;
    settings.logger.callback = nullptr; // dav1d's own logger writes to the process's stderr
    int result = dav1d_open(&pState->pContext, &settings);
    if (result != 0)
    {
        delete pState;
        return Av1Failure(result);
    }
    *ppDecoder = pState;
    return Success();
}

void Av1Free(void* pDecoder)
{
    auto* pState = static_cast<Av1DecoderState*>(pDecoder);
    if (pState->data.sz > 0)
        dav1d_data_unref(&pState->data);
    dav1d_close(&pState->pContext);
    delete pState;
}

void Av1SetStrict(void* pDecoder, int strict)
{
    static_cast<Av1DecoderState*>(pDecoder)->bStrict = strict != 0;
}

// The data is the image's whole AV1 stream (its configuration's units first); libheif pushes it
// once.
heif_error Av1Push(void* pDecoder, const void* pData, size_t size)
{
    auto* pState = static_cast<Av1DecoderState*>(pDecoder);
    if (pState->data.sz > 0)
        return PluginFailure();
    if (size == 0)
        return PluginFailure(heif_suberror_End_of_data); // an image without data
    uint8_t* pTarget = dav1d_data_create(&pState->data, size);
    if (pTarget == nullptr)
        return OutOfMemory();
    std::memcpy(pTarget, pData, size);
    return Success();
}

struct Dav1dPictureTraits
{
    using Type = Dav1dPicture*;
    static Type Empty() { return nullptr; }
    static void Release(Dav1dPicture* pPicture) { dav1d_picture_unref(pPicture); }
};

heif_error Av1Convert(const Dav1dPicture& picture, bool strict, heif_image** ppImage)
{
    heif_chroma chroma = heif_chroma_monochrome;
    switch (picture.p.layout)
    {
    case DAV1D_PIXEL_LAYOUT_I400:
        chroma = heif_chroma_monochrome;
        break;
    case DAV1D_PIXEL_LAYOUT_I420:
        chroma = heif_chroma_420;
        break;
    case DAV1D_PIXEL_LAYOUT_I422:
        chroma = heif_chroma_422;
        break;
    case DAV1D_PIXEL_LAYOUT_I444:
        chroma = heif_chroma_444;
        break;
    default:
        return PluginFailure();
    }
    bool mono = chroma == heif_chroma_monochrome;
    if (picture.seq_hdr == nullptr)
        return PluginFailure();
    CUniqueHandle<HeifImageCreatedTraits> image;
    heif_error error = heif_image_create(
        picture.p.w, picture.p.h, mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chroma, image.Put());
    if (error.code != heif_error_Ok)
        return error;
    const Dav1dSequenceHeader& sequence = *picture.seq_hdr;
    error = SetColourDescription(image.Get(), strict, static_cast<uint16_t>(sequence.pri),
                                 static_cast<uint16_t>(sequence.trc), static_cast<uint16_t>(sequence.mtrx),
                                 sequence.color_range != 0);
    if (error.code != heif_error_Ok)
        return error;
    // Chroma planes: half the width (rounded up) but for 4:4:4, half the height for 4:2:0.
    int chromaWidth = chroma == heif_chroma_444 ? picture.p.w : (picture.p.w + 1) / 2;
    int chromaHeight = chroma == heif_chroma_420 ? (picture.p.h + 1) / 2 : picture.p.h;
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (mono ? 1 : 3); ++c)
    {
        error =
            CopyPlane(image.Get(), channels[c], c == 0 ? picture.p.w : chromaWidth, c == 0 ? picture.p.h : chromaHeight,
                      picture.p.bpc, static_cast<const uint8_t*>(picture.data[c]), picture.stride[c > 0 ? 1 : 0]);
        if (error.code != heif_error_Ok)
            return error;
    }
    *ppImage = image.Detach();
    return Success();
}

// Sends the stream and takes its first picture. With one thread dav1d decodes within these
// calls; a stream that gives no picture once all of it was sent is damaged.
heif_error Av1Decode(void* pDecoder, heif_image** ppImage)
{
    auto* pState = static_cast<Av1DecoderState*>(pDecoder);
    Dav1dPicture picture{};
    for (int round = 0, idleRounds = 0;; ++round)
    {
        if (round > kMaxAv1Rounds)
            return PluginFailure();
        if (pState->data.sz > 0)
        {
            int sent = dav1d_send_data(pState->pContext, &pState->data);
            if (sent < 0 && sent != DAV1D_ERR(EAGAIN))
                return Av1Failure(sent);
        }
        int result = dav1d_get_picture(pState->pContext, &picture);
        if (result == 0)
            break;
        if (result != DAV1D_ERR(EAGAIN))
            return Av1Failure(result);
        // Everything sent and no picture: one more round lets dav1d finish what it holds.
        if (pState->data.sz == 0 && ++idleRounds > 1)
            return PluginFailure();
    }
    CUniqueHandle<Dav1dPictureTraits> held(&picture);
    return Av1Convert(picture, pState->bStrict, ppImage);
}

const heif_decoder_plugin kAv1Plugin = {
    kPluginApiVersion, Av1Name, nullptr,   nullptr,      Av1Supports,     Av1New,
    Av1Free,           Av1Push, Av1Decode, Av1SetStrict, "kelvash-dav1d",
};

// Registers both codecs with the read's context; false when memory ran out.
bool RegisterCodecs(heif_context* pContext)
{
    return heif_register_decoder(pContext, &kHevcPlugin).code == heif_error_Ok &&
           heif_register_decoder(pContext, &kAv1Plugin).code == heif_error_Ok;
}

// ---- what the boxes say of the derived images -------------------------------------------------
// A derived image ('grid', 'iden', 'iovl') is made of the images its 'dimg' references name, on a
// canvas whose size a grid or an overlay declares in its own data. libheif 1.15 trusts both:
// - it decodes what an 'iden' or 'iovl' image names without asking whether it is an image at
//   all, and a reference to an item of another kind, or to no item, ends the process (an
//   assertion natively, a null pointer on Windows);
// - it allocates a grid's or an overlay's canvas as declared, whatever the item's size property
//   ('ispe', which the decoder's size rule reads) says: a file of a kilobyte asks for gigabytes.
// So the boxes are read here first: a file with such a reference is invalid, and a canvas is held
// to the size rule like the image.

constexpr size_t kBoxHeaderBytes = 8; // 32-bit size, then the type
constexpr size_t kOffBoxType = 4;
constexpr size_t kLargeSizeBytes = 8; // after the header when the size field is 1
constexpr size_t kFullBoxBytes = 4;   // version (8 bits) and flags (24 bits) of a full box
constexpr size_t kOffInfeItemId = 0;  // in an item information entry, after its full box fields
constexpr size_t kInfeProtectionBytes = 2;
constexpr size_t kUuidBytes = 16; // after the header of a box of type 'uuid'
// A grid's data: version, flags (bit 0: 32-bit sizes), rows - 1, columns - 1, then the canvas's
// width and height. An overlay's: version, flags (the same bit), four 16-bit fill values, then
// the canvas's width and height.
constexpr size_t kOffGridFlags = 1;
constexpr size_t kOffGridSize = 4;
constexpr size_t kOffOverlayFlags = 1;
constexpr size_t kOffOverlaySize = 10;

uint32_t LoadBE16(const uint8_t* pBytes)
{
    return (uint32_t{pBytes[0]} << 8) | pBytes[1];
}

uint32_t LoadBE32(const uint8_t* pBytes)
{
    return (uint32_t{pBytes[0]} << 24) | (uint32_t{pBytes[1]} << 16) | (uint32_t{pBytes[2]} << 8) | pBytes[3];
}

// An unsigned big-endian field of 0, 1, 2, 4 or 8 bytes (the item location box's sizes).
uint64_t LoadBE(const uint8_t* pBytes, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = (value << 8) | pBytes[i];
    return value;
}

// One box of the range [begin, end) of the file: its type and the range of its body.
struct IsoBoxView
{
    char type[5] = {};
    size_t nStart = 0; // of its header
    size_t nBody = 0;
    size_t nEnd = 0;
};

// The boxes of one range, one after another; stops at the end or at a box that does not fit.
class CBoxWalk
{
public:
    CBoxWalk(const uint8_t* pBytes, size_t begin, size_t end) : m_pBytes(pBytes), m_nAt(begin), m_nEnd(end) {}

    bool Next(IsoBoxView* pBox)
    {
        if (m_nEnd - m_nAt < kBoxHeaderBytes)
            return false;
        const uint8_t* pHeader = m_pBytes + m_nAt;
        uint64_t boxBytes = LoadBE32(pHeader);
        size_t headerBytes = kBoxHeaderBytes;
        if (boxBytes == 1)
        {
            if (m_nEnd - m_nAt < kBoxHeaderBytes + kLargeSizeBytes)
                return false;
            boxBytes = LoadBE(pHeader + kBoxHeaderBytes, kLargeSizeBytes);
            headerBytes += kLargeSizeBytes;
        }
        else if (boxBytes == 0)
        {
            boxBytes = m_nEnd - m_nAt; // to the end of the range
        }
        if (boxBytes < headerBytes || boxBytes > m_nEnd - m_nAt)
            return false;
        std::memcpy(pBox->type, pHeader + kOffBoxType, 4);
        pBox->nStart = m_nAt;
        pBox->nBody = m_nAt + headerBytes;
        pBox->nEnd = m_nAt + static_cast<size_t>(boxBytes);
        m_nAt = pBox->nEnd;
        return true;
    }

private:
    const uint8_t* m_pBytes;
    size_t m_nAt;
    size_t m_nEnd;
};

bool IsType(const IsoBoxView& box, const char* type)
{
    return std::memcmp(box.type, type, 4) == 0;
}

// The first box of this type in the range; false when there is none.
bool FindBox(const uint8_t* pBytes, size_t begin, size_t end, const char* type, IsoBoxView* pBox)
{
    CBoxWalk walk(pBytes, begin, end);
    while (walk.Next(pBox))
        if (IsType(*pBox, type))
            return true;
    return false;
}

// The item types libheif takes for images: every other item is none.
bool IsImageType(const char* type)
{
    for (const char* image : {"hvc1", "av01", "vvc1", "grid", "iden", "iovl"})
        if (std::memcmp(type, image, 4) == 0)
            return true;
    return false;
}

// The file's images as its boxes describe them, as far as the rules above need.
struct CItemGraph
{
    std::set<uint32_t> images;                      // items of an image type
    std::map<uint32_t, std::string> derived;        // derived images and their types
    std::map<uint32_t, std::vector<uint32_t>> dimg; // what each derived image is made of
    std::map<uint32_t, std::vector<uint32_t>> aux;  // the auxiliary images (alpha, depth) of each
    std::map<uint32_t, uint64_t> canvas;            // pixels a grid or an overlay declares
};

// The items of the item information box. An entry read later replaces an earlier one of the same
// item, as in libheif.
void ReadItems(const uint8_t* pBytes, const IsoBoxView& iinf, CItemGraph* pGraph)
{
    if (iinf.nEnd - iinf.nBody < kFullBoxBytes)
        return;
    size_t countBytes = pBytes[iinf.nBody] == 0 ? 2 : 4;
    if (iinf.nEnd - iinf.nBody < kFullBoxBytes + countBytes)
        return;
    CBoxWalk entries(pBytes, iinf.nBody + kFullBoxBytes + countBytes, iinf.nEnd);
    IsoBoxView infe;
    while (entries.Next(&infe))
    {
        if (!IsType(infe, "infe") || infe.nEnd - infe.nBody < kFullBoxBytes)
            continue;
        uint8_t version = pBytes[infe.nBody];
        if (version < 2)
            continue; // no item type: no image
        size_t idBytes = version == 2 ? 2 : 4;
        size_t fields = infe.nBody + kFullBoxBytes;
        if (infe.nEnd - fields < idBytes + kInfeProtectionBytes + 4)
            continue;
        auto id = static_cast<uint32_t>(LoadBE(pBytes + fields + kOffInfeItemId, idBytes));
        std::string type(reinterpret_cast<const char*>(pBytes + fields + idBytes + kInfeProtectionBytes), 4);
        pGraph->images.erase(id);
        pGraph->derived.erase(id);
        if (IsImageType(type.c_str()))
            pGraph->images.insert(id);
        if (type == "grid" || type == "iden" || type == "iovl")
            pGraph->derived[id] = type;
    }
}

// The 'dimg' references of the derived images (libheif takes an item's first entry as its list),
// and the 'auxl' references of auxiliary images to the images they belong to: libheif decodes an
// image's alpha image with it. libheif reads the entries one after another, each's item numbers
// right after its header, whatever the header's size says, and so does this.
void ReadReferences(const uint8_t* pBytes, const IsoBoxView& iref, CItemGraph* pGraph)
{
    if (iref.nEnd - iref.nBody < kFullBoxBytes)
        return;
    size_t idBytes = pBytes[iref.nBody] == 0 ? 2 : 4;
    size_t at = iref.nBody + kFullBoxBytes;
    const size_t end = iref.nEnd;
    while (at < end)
    {
        // The entry's header: size, type, a 64-bit size when the size is 1, a UUID for 'uuid'.
        if (end - at < kBoxHeaderBytes)
            return; // libheif refuses the box
        bool largeSize = LoadBE32(pBytes + at) == 1;
        const uint8_t* pType = pBytes + at + kOffBoxType;
        at += kBoxHeaderBytes;
        size_t extraBytes = (largeSize ? kLargeSizeBytes : 0) + (std::memcmp(pType, "uuid", 4) == 0 ? kUuidBytes : 0);
        if (end - at < extraBytes + idBytes + 2)
            return;
        at += extraBytes;
        auto from = static_cast<uint32_t>(LoadBE(pBytes + at, idBytes));
        uint32_t count = LoadBE16(pBytes + at + idBytes);
        at += idBytes + 2;
        bool derivedFrom = std::memcmp(pType, "dimg", 4) == 0;
        bool keep = derivedFrom ? pGraph->derived.count(from) != 0 && pGraph->dimg.count(from) == 0
                                : std::memcmp(pType, "auxl", 4) == 0;
        if (keep && derivedFrom)
            pGraph->dimg[from]; // an entry naming nothing is a list too
        for (uint32_t i = 0; i < count && at < end; ++i)
        {
            if (end - at < idBytes)
                return;
            auto to = static_cast<uint32_t>(LoadBE(pBytes + at, idBytes));
            at += idBytes;
            if (keep && derivedFrom)
                pGraph->dimg[from].push_back(to);
            else if (keep)
                pGraph->aux[to].push_back(from);
        }
    }
}

// The first bytes of an item's data (up to kDataHeadBytes, into pHead) and its whole length, as
// libheif gathers them: every extent in turn, each in the file (construction method 0) or in the
// meta box's item data box (1). False when the item location box does not say, or libheif would
// not read the data.
constexpr size_t kDataHeadBytes = 16;

bool ItemDataHead(const uint8_t* pBytes, size_t size, const IsoBoxView& iloc, const IsoBoxView* pIdat, uint32_t item,
                  std::array<uint8_t, kDataHeadBytes>* pHead, uint64_t* pLength)
{
    const uint8_t* pAt = pBytes + iloc.nBody;
    const uint8_t* pEnd = pBytes + iloc.nEnd;
    if (pEnd - pAt < static_cast<ptrdiff_t>(kFullBoxBytes + 2))
        return false;
    uint8_t version = pAt[0];
    // A field of a size other than 4 or 8 bytes is not there (libheif reads none, and takes 0);
    // the extents' index exists from version 2 on.
    auto fieldBytes = [](size_t bytes) { return bytes == 4 || bytes == 8 ? bytes : 0; };
    size_t offsetBytes = fieldBytes(pAt[kFullBoxBytes] >> 4);
    size_t lengthBytes = fieldBytes(pAt[kFullBoxBytes] & 0xF);
    size_t baseBytes = fieldBytes(pAt[kFullBoxBytes + 1] >> 4);
    size_t indexBytes = version >= 2 ? fieldBytes(pAt[kFullBoxBytes + 1] & 0xF) : 0;
    size_t idBytes = version < 2 ? 2 : 4;
    pAt += kFullBoxBytes + 2;
    if (pEnd - pAt < static_cast<ptrdiff_t>(idBytes))
        return false;
    uint64_t count = LoadBE(pAt, idBytes);
    pAt += idBytes;
    for (uint64_t i = 0; i < count; ++i)
    {
        size_t fixed = idBytes + (version >= 1 ? 2 : 0) + 2 + baseBytes + 2;
        if (pEnd - pAt < static_cast<ptrdiff_t>(fixed))
            return false;
        auto id = static_cast<uint32_t>(LoadBE(pAt, idBytes));
        size_t at = idBytes;
        unsigned method = version >= 1 ? (LoadBE16(pAt + at) & 0xF) : 0;
        at += (version >= 1 ? 2 : 0) + 2; // construction method, data reference index
        uint64_t base = LoadBE(pAt + at, baseBytes);
        at += baseBytes;
        uint32_t extents = LoadBE16(pAt + at);
        at += 2;
        size_t extentBytes = indexBytes + offsetBytes + lengthBytes;
        if (static_cast<uint64_t>(pEnd - pAt - static_cast<ptrdiff_t>(at)) < uint64_t{extents} * extentBytes)
            return false;
        if (id == item)
        {
            *pLength = 0;
            for (uint32_t e = 0; e < extents; ++e)
            {
                const uint8_t* pExtent = pAt + at + size_t{e} * extentBytes + indexBytes;
                uint64_t offset = base + LoadBE(pExtent, offsetBytes);
                uint64_t length = LoadBE(pExtent + offsetBytes, lengthBytes);
                // Where the offset counts from, and how far the data may reach: the file; or the
                // item data box's body, up to the box's whole size from there (libheif's bound,
                // which reaches past the body by the header's bytes) and the end of the file.
                size_t begin = 0;
                uint64_t reach = size;
                if (method == 1)
                {
                    if (pIdat == nullptr)
                        return false;
                    begin = pIdat->nBody;
                    reach = std::min<uint64_t>(pIdat->nEnd - pIdat->nStart, size - begin);
                }
                else if (method != 0)
                {
                    return false;
                }
                if (offset > reach || length > reach - offset)
                    return false;
                for (uint64_t b = 0; b < length && *pLength + b < kDataHeadBytes; ++b)
                    (*pHead)[static_cast<size_t>(*pLength + b)] = pBytes[begin + static_cast<size_t>(offset + b)];
                *pLength += length;
            }
            return true;
        }
        pAt += at + size_t{extents} * extentBytes;
    }
    return false;
}

// The canvas a grid or an overlay declares, in pixels; 0 when its data says nothing readable.
uint64_t CanvasPixels(const std::string& type, const uint8_t* pData, uint64_t length)
{
    size_t flags = type == "grid" ? kOffGridFlags : kOffOverlayFlags;
    size_t sizes = type == "grid" ? kOffGridSize : kOffOverlaySize;
    if (length <= flags)
        return 0;
    size_t fieldBytes = (pData[flags] & 1) != 0 ? 4 : 2;
    if (length < sizes + 2 * fieldBytes)
        return 0;
    return LoadBE(pData + sizes, fieldBytes) * LoadBE(pData + sizes + fieldBytes, fieldBytes);
}

// Reads the item boxes of the file's first meta box; an empty graph when there are none.
void ReadItemGraph(const uint8_t* pBytes, size_t size, CItemGraph* pGraph)
{
    IsoBoxView meta;
    if (!FindBox(pBytes, 0, size, "meta", &meta) || meta.nEnd - meta.nBody < kFullBoxBytes)
        return;
    size_t children = meta.nBody + kFullBoxBytes;
    IsoBoxView box;
    if (FindBox(pBytes, children, meta.nEnd, "iinf", &box))
        ReadItems(pBytes, box, pGraph);
    if (FindBox(pBytes, children, meta.nEnd, "iref", &box))
        ReadReferences(pBytes, box, pGraph);
    IsoBoxView iloc;
    IsoBoxView idat;
    if (!FindBox(pBytes, children, meta.nEnd, "iloc", &iloc))
        return;
    bool haveIdat = FindBox(pBytes, children, meta.nEnd, "idat", &idat);
    for (const auto& [item, type] : pGraph->derived)
    {
        if (type == "iden")
            continue;
        std::array<uint8_t, kDataHeadBytes> head{};
        uint64_t length = 0;
        if (ItemDataHead(pBytes, size, iloc, haveIdat ? &idat : nullptr, item, &head, &length))
            pGraph->canvas[item] = CanvasPixels(type, head.data(), std::min<uint64_t>(length, kDataHeadBytes));
    }
}

// Whether a derived image of the file names, among the images it is made of, an item that is no
// image. Boxes the reading cannot follow are left to libheif, which judges them.
bool NamesMissingImage(const CItemGraph& graph)
{
    for (const auto& [item, named] : graph.dimg)
        for (uint32_t part : named)
            if (graph.images.count(part) == 0)
                return true;
    return false;
}

// The largest canvas of the item, of the images it is made of and of their auxiliary images,
// and so on, in pixels. Each item is visited once, so that references in a circle or to one item
// from many end.
uint64_t LargestCanvas(const CItemGraph& graph, uint32_t item)
{
    uint64_t largest = 0;
    std::set<uint32_t> visited = {item};
    std::vector<uint32_t> pending = {item};
    while (!pending.empty())
    {
        uint32_t next = pending.back();
        pending.pop_back();
        auto canvas = graph.canvas.find(next);
        if (canvas != graph.canvas.end())
            largest = std::max(largest, canvas->second);
        for (const auto* pLinks : {&graph.dimg, &graph.aux})
        {
            auto linked = pLinks->find(next);
            if (linked == pLinks->end())
                continue;
            for (uint32_t other : linked->second)
                if (visited.insert(other).second)
                    pending.push_back(other);
        }
    }
    return largest;
}

enum class HeifKind
{
    Heif, // any coding
    Avif, // the file names the AVIF brand
};

struct HeifSource
{
    FILE* pFile;
    bool bStrict;
    HeifKind kind;
};

// The format's code for a refusal by libheif.
int FormatCode(HeifKind kind)
{
    return kind == HeifKind::Avif ? READ_ERR_AVIF : READ_ERR_HEIF;
}

int CodeOf(const heif_error& error, int formatCode)
{
    if (error.code == heif_error_Ok)
        return READ_OK;
    return error.code == heif_error_Memory_allocation_error ? READ_ERR_MEMORY : formatCode;
}

// The most pixels an image may have to be decoded. libheif allocates the whole image before it
// decodes a byte of it, and holds its coded planes and an RGB copy of them beside the block:
// about 7.5 bytes a pixel at 8 bits, 12 at 10. A 32-bit process has 2 GiB for everything, so an
// image above 2^28 pixels (16384 x 16384; a 200-megapixel photo has fewer) cannot be decoded
// there; the size is refused before libheif is asked for the memory, which a file of a few bytes
// can announce.
constexpr uint64_t kMaxHeifPixels = uint64_t{1} << 28;
constexpr uint64_t kHeifBytesPerPixel = 12;
constexpr uint64_t kHeifFixedBytes = uint64_t{32} << 20;

// Whether the image's size, and the canvas of every grid or overlay it is made of, is one that
// is decoded (see kMaxHeifPixels).
bool FitsInMemory(const heif_image_handle* pHandle, heif_item_id item, const CItemGraph& graph)
{
    int width = heif_image_handle_get_width(pHandle);
    int height = heif_image_handle_get_height(pHandle);
    bool sizeFits =
        width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxHeifPixels;
    return sizeFits && LargestCanvas(graph, item) <= kMaxHeifPixels;
}

// Decodes one image to interleaved 8-bit RGB.
int DecodeImage(const heif_image_handle* pHandle, heif_item_id item, const CItemGraph& graph,
                const heif_decoding_options* pOptions, int formatCode, CHeifImage* pImage)
{
    if (heif_image_handle_get_width(pHandle) <= 0 || heif_image_handle_get_height(pHandle) <= 0)
        return formatCode;
    if (!FitsInMemory(pHandle, item, graph))
        return READ_ERR_MEMORY;
    heif_image* pDecoded = nullptr;
    heif_error error =
        heif_decode_image(pHandle, &pDecoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, pOptions);
    pImage->Reset(pDecoded);
    if (error.code == heif_error_Ok && pDecoded == nullptr)
        return formatCode;
    // libheif reports a conversion step that could not get its image as a conversion it does
    // not support: when the memory of a decoding is not to be had now, that is what it was.
    if (error.code == heif_error_Unsupported_feature && error.subcode == heif_suberror_Unsupported_color_conversion)
    {
        uint64_t pixels = static_cast<uint64_t>(heif_image_handle_get_width(pHandle)) *
                          static_cast<uint64_t>(heif_image_handle_get_height(pHandle));
        if (!MemoryToBeHad(pixels * kHeifBytesPerPixel + kHeifFixedBytes))
            return READ_ERR_MEMORY;
    }
    return CodeOf(error, formatCode);
}

// Copies the decoded image into the block, which it sizes.
int CopyToBlock(const heif_image* pImage, int formatCode, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    int imageWidth = heif_image_get_width(pImage, heif_channel_interleaved);
    int imageHeight = heif_image_get_height(pImage, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* pPlane = heif_image_get_plane_readonly(pImage, heif_channel_interleaved, &stride);
    if (pPlane == nullptr || imageWidth <= 0 || imageHeight <= 0 || stride < imageWidth * 3)
        return formatCode;
    if (!block.Allocate(static_cast<uint32_t>(imageWidth), static_cast<uint32_t>(imageHeight)))
        return READ_ERR_MEMORY;
    *width = static_cast<uint32_t>(imageWidth);
    *height = static_cast<uint32_t>(imageHeight);
    for (uint32_t y = 0; y < *height; ++y)
        std::memcpy(block.Row(y), pPlane + static_cast<size_t>(y) * static_cast<size_t>(stride), block.RowBytes());
    return READ_OK;
}

// The strict check's further images: every thumbnail of the handle. READ_OK or the failing code.
int DecodeThumbnails(const heif_image_handle* pHandle, const CItemGraph& graph, const heif_decoding_options* pOptions,
                     int formatCode)
{
    int count = heif_image_handle_get_number_of_thumbnails(pHandle);
    if (count <= 0)
        return READ_OK;
    CHeapBuffer ids;
    if (!ids.Allocate(static_cast<uint64_t>(count) * sizeof(heif_item_id)))
        return READ_ERR_MEMORY;
    auto* pIds = reinterpret_cast<heif_item_id*>(ids.Get());
    count = heif_image_handle_get_list_of_thumbnail_IDs(pHandle, pIds, count);
    for (int i = 0; i < count; ++i)
    {
        CHeifHandle thumbnail;
        int code = CodeOf(heif_image_handle_get_thumbnail(pHandle, pIds[i], thumbnail.Put()), formatCode);
        if (code != READ_OK)
            return code;
        if (!FitsInMemory(thumbnail.Get(), pIds[i], graph))
            continue; // could not be decoded here at all
        CHeifImage image;
        code = DecodeImage(thumbnail.Get(), pIds[i], graph, pOptions, formatCode, &image);
        if (code != READ_OK)
            return code;
    }
    return READ_OK;
}

// The strict check's further images: every top-level image of the file besides the primary one,
// and the thumbnails of all of them, each that fits in a block. READ_OK or the failing code.
int DecodeOtherImages(heif_context* pContext, const heif_image_handle* pPrimary, const CItemGraph& graph,
                      const heif_decoding_options* pOptions, int formatCode)
{
    int code = DecodeThumbnails(pPrimary, graph, pOptions, formatCode);
    if (code != READ_OK)
        return code;
    int count = heif_context_get_number_of_top_level_images(pContext);
    if (count <= 1)
        return READ_OK;
    CHeapBuffer ids;
    if (!ids.Allocate(static_cast<uint64_t>(count) * sizeof(heif_item_id)))
        return READ_ERR_MEMORY;
    auto* pIds = reinterpret_cast<heif_item_id*>(ids.Get());
    count = heif_context_get_list_of_top_level_image_IDs(pContext, pIds, count);
    for (int i = 0; i < count; ++i)
    {
        CHeifHandle handle;
        code = CodeOf(heif_context_get_image_handle(pContext, pIds[i], handle.Put()), formatCode);
        if (code != READ_OK)
            return code;
        if (heif_image_handle_is_primary_image(handle.Get()) || !FitsInMemory(handle.Get(), pIds[i], graph))
            continue;
        CHeifImage image;
        code = DecodeImage(handle.Get(), pIds[i], graph, pOptions, formatCode, &image);
        if (code == READ_OK)
            code = DecodeThumbnails(handle.Get(), graph, pOptions, formatCode);
        if (code != READ_OK)
            return code;
    }
    return READ_OK;
}

// Decodes the file on the stream into block; the read's code.
int DecodeFile(HeifSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    int formatCode = FormatCode(source.kind);
    CHeapBuffer bytes;
    size_t size = 0;
    int code = ReadStreamBytes(source.pFile, &bytes, &size);
    if (code != READ_OK)
        return code;
    if (size > INT_MAX)
        return formatCode; // libheif sizes its brand look-ups with an int

    // No context: memory ran out, or (natively) libheif could not be loaded, which a moment of
    // short memory does too. Either way the file could not be judged.
    CHeifContext context(heif_context_alloc());
    if (!context)
        return READ_ERR_MEMORY;
    if (source.kind == HeifKind::Avif && !heif_has_compatible_brand(bytes.Get(), static_cast<int>(size), "avif") &&
        !heif_has_compatible_brand(bytes.Get(), static_cast<int>(size), "avis"))
        return formatCode;

    // One thread: libheif decodes a grid image's tiles one after another on the reading thread,
    // and so do the codecs.
    heif_context_set_max_decoding_threads(context.Get(), 0);
    if (!RegisterCodecs(context.Get()))
        return READ_ERR_MEMORY;
    code = CodeOf(heif_context_read_from_memory_without_copy(context.Get(), bytes.Get(), size, nullptr), formatCode);
    if (code != READ_OK)
        return code;
    CItemGraph graph;
    ReadItemGraph(bytes.Get(), size, &graph);
    if (NamesMissingImage(graph))
        return formatCode;
    CHeifHandle primary;
    code = CodeOf(heif_context_get_primary_image_handle(context.Get(), primary.Put()), formatCode);
    if (code != READ_OK)
        return code;
    CHeifOptions options(heif_decoding_options_alloc());
    if (!options)
        return READ_ERR_MEMORY;
    options.Get()->convert_hdr_to_8bit = 1;

    CHeifImage image;
    heif_item_id primaryId = 0;
    code = CodeOf(heif_context_get_primary_image_ID(context.Get(), &primaryId), formatCode);
    if (code != READ_OK)
        return code;
    code = DecodeImage(primary.Get(), primaryId, graph, options.Get(), formatCode, &image);
    if (code == READ_OK)
        code = CopyToBlock(image.Get(), formatCode, width, height, block);
    if (code != READ_OK || !source.bStrict)
        return code;

    // The strict check: damage the codec decoded past (libheif's decoding warnings), then every
    // other image with libheif's strict decoding.
    if (heif_image_get_decoding_warnings(image.Get(), 0, nullptr, 0) > 0)
        return READ_ERR_INCOMPLETE;
    image.Reset();
    // What keeps one of them from decoding, memory included, is the file's damage to the strict
    // check, which changes no code but READ_OK.
    options.Get()->strict_decoding = 1;
    code = DecodeOtherImages(context.Get(), primary.Get(), graph, options.Get(), formatCode);
    return code == READ_OK ? READ_OK : READ_ERR_INCOMPLETE;
}
// The same, with what libheif (C++) may throw through its C interface turned into the read's
// code: memory that ran out while it allocated an image, or the file's format code.
int DecodeStream(HeifSource source, uint32_t* width, uint32_t* height, CImageBlock& block)
{
    try
    {
        return DecodeFile(source, width, height, block);
    }
    catch (const std::bad_alloc&)
    {
        return READ_ERR_MEMORY;
    }
    catch (...)
    {
        return FormatCode(source.kind);
    }
}
} // namespace

HGLOBAL CHeifDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CHeifDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, HeifSource{pFile, m_bStrict, HeifKind::Heif}, width, height);
}

HGLOBAL CAvifDecoder::Read(const char* path, uint32_t* width, uint32_t* height)
{
    return ReadFromFile(*this, path, width, height);
}

HGLOBAL CAvifDecoder::ReadStream(FILE* pFile, uint32_t* width, uint32_t* height)
{
    return RunRead(*this, DecodeStream, HeifSource{pFile, m_bStrict, HeifKind::Avif}, width, height);
}
