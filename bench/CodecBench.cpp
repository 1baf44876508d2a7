// SPDX-License-Identifier: GPL-3.0-or-later
// WebP, HEIF, AVIF and JPEG XL: each read export on a 4-megapixel photo against its library's
// bare decode of the same file into one reused buffer (the whole file read into a reused buffer
// first, as the decoders read it). Natively only: the photos are written by the native libraries'
// encoders, which the Windows libraries do not have.
#ifndef _WIN32
#include "bench/BenchRegistry.h"
#include "bench/Floors.h"
#include "include/Kelvash.h"
#include "kit/CodecImages.h"

#include <cstdio>
#include <vector>

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <webp/decode.h>

namespace
{
// All four cases share this size, 2304 x 1728 = 3,981,312 pixels. The encoders and DescribeFile
// must agree on it, because the floors size their pixel buffer from the description.
constexpr uint32_t kWidth = 2304;
constexpr uint32_t kHeight = 1728;

// The photo's pixels as the codec writers take them.
PixelRgba PhotoPixels()
{
    // Built on the first call and kept for the whole run, so the returned function can read it
    // without a capture after PhotoPixels has returned.
    static const Bytes rgb = PhotoRgb(kWidth, kHeight, 3, 11);
    return [](uint32_t x, uint32_t y) {
        // Rows are packed at 3 bytes per pixel: x = 1, y = 2 starts at (2 * 2304 + 1) * 3 = 13827.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], 255};
    };
}

// The file into one buffer kept between passes.
bool ReadWhole(const CBenchImage& image, std::vector<uint8_t>* bytes)
{
    FILE* file = std::fopen(image.strPath.c_str(), "rb");
    if (file == nullptr)
        return false;
    // The size comes from the description, so a file shorter than described makes the read count
    // fall short and the pass fail.
    bytes->resize(image.nFileBytes);
    bool read = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    std::fclose(file);
    return read;
}

// One buffer serves both WebpFloor and JxlFloor, 11,943,936 bytes for this photo. A call for a
// larger image may move the data, so take pointers into it afresh after each call.
std::vector<uint8_t>& Pixels(const CBenchImage& image)
{
    static std::vector<uint8_t> pixels;
    pixels.resize(static_cast<size_t>(image.nWidth) * image.nHeight * 3);
    return pixels;
}

bool WebpFloor(const CBenchImage& image)
{
    static std::vector<uint8_t> bytes;
    if (!ReadWhole(image, &bytes))
        return false;
    std::vector<uint8_t>& pixels = Pixels(image);
    // The stride is width * 3 = 6912 bytes without padding, which the buffer from Pixels fits
    // exactly.
    bool ok = WebPDecodeRGBInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(),
                                static_cast<int>(image.nWidth * 3)) != nullptr;
    KeepWritten(pixels.data());
    return ok;
}

bool HeifFloor(const CBenchImage& image)
{
    static std::vector<uint8_t> bytes;
    if (!ReadWhole(image, &bytes))
        return false;
    heif_context* context = heif_context_alloc();
    // With 0, libheif decodes on the calling thread.
    heif_context_set_max_decoding_threads(context, 0);
    heif_image_handle* handle = nullptr;
    heif_image* decoded = nullptr;
    // The context reads from bytes without copying, so the buffer must outlive it; being static,
    // it does. The chain stops at the first error, leaving later pointers null for the release
    // checks below. No codec is named, so the same calls serve HEVC and AV1 files.
    bool ok = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code ==
                  heif_error_Ok &&
              heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
              heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
                  heif_error_Ok;
    if (decoded != nullptr)
        heif_image_release(decoded);
    if (handle != nullptr)
        heif_image_handle_release(handle);
    heif_context_free(context);
    return ok;
}

bool JxlFloor(const CBenchImage& image)
{
    static std::vector<uint8_t> bytes;
    if (!ReadWhole(image, &bytes))
        return false;
    std::vector<uint8_t>& pixels = Pixels(image);
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // With only the full-image event subscribed, a good file needs just two answers in the loop:
    // an output buffer and the finished image.
    bool ok = JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
              JxlDecoderSetInput(decoder, bytes.data(), bytes.size()) == JXL_DEC_SUCCESS;
    // Says that no more input follows, as the whole file was handed over at once.
    JxlDecoderCloseInput(decoder);
    for (bool done = !ok; !done;)
    {
        switch (JxlDecoderProcessInput(decoder))
        {
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            ok = JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), pixels.size()) == JXL_DEC_SUCCESS;
            done = !ok;
            break;
        case JXL_DEC_FULL_IMAGE:
            done = true;
            break;
        // Any other status, such as an error or a request for more input, fails the pass; without
        // this exit the loop would not end on a truncated file.
        default:
            ok = false;
            done = true;
        }
    }
    JxlDecoderDestroy(decoder);
    KeepWritten(pixels.data());
    return ok;
}

// AddCase itself encodes nothing; it wraps the encoder for later use. The input lambda keeps name
// as a bare pointer, so it must outlive the call, as the string literals below do.
void AddCase(const char* format, const char* label, const char* name, std::function<Bytes()> encode,
             int (*read)(const char*), bool (*floor)(const CBenchImage&))
{
    CBenchCase c;
    c.strFormat = format;
    c.strCase = label;
    c.strName = name;
    c.input = [=]() -> const CBenchImage& {
        // The part before the slash makes the cache name: Webp/photo4MP gives Webp-photo4MP. Two
        // cases with the same prefix would ask for the same cached file.
        return CachedInput(std::string(name).substr(0, std::string(name).find('/')) + "-photo4MP",
                           [=](const std::string& path) {
                               WriteBytes(path, encode());
                               return DescribeFile(path, kWidth, kHeight);
                           });
    };
    c.read = [read](const CBenchImage& image) { return read(image.strPath.c_str()); };
    c.floor = floor;
    c.dTarget = 0.95;
    c.strBound = "the read's fresh zero-filled image block of 3 bytes per pixel and the file read into work "
                 "memory; the floor reuses both buffers";
    RegisterCase(std::move(c));
}

[[maybe_unused]] const bool kRegistered = [] {
    AddCase(
        "WebP", "photo 4 MP, lossy", "Webp/photo4MP",
        [] { return WriteWebp(WebpKind::Lossy, kWidth, kHeight, PhotoPixels()); }, KelvashReadWEBP, WebpFloor);
    AddCase(
        "HEIF", "photo 4 MP, HEVC", "Heif/photo4MP",
        [] {
            HeifImage image;
            image.width = kWidth;
            image.height = kHeight;
            return WriteHeif(image, PhotoPixels());
        },
        KelvashReadHEIF, HeifFloor);
    AddCase(
        "AVIF", "photo 4 MP, AV1", "Avif/photo4MP",
        [] {
            HeifImage image;
            image.codec = HeifCodec::Av1;
            image.width = kWidth;
            image.height = kHeight;
            return WriteHeif(image, PhotoPixels());
        },
        KelvashReadAVIF, HeifFloor);
    AddCase(
        "JPEG XL", "photo 4 MP, lossy", "Jxl/photo4MP", [] { return WriteJxl(JxlKind::Lossy, kWidth, kHeight); },
        KelvashReadJXL, JxlFloor);
    return true;
}();
} // namespace
#endif
