// SPDX-License-Identifier: GPL-3.0-or-later
// The writers and look-ups of CodecImages.h.
#include "kit/CodecImages.h"

#include "kit/Failure.h"
#include "kit/LibraryImages.h"

#include <cstring>
#include <memory>

#include <jxl/encode.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace
{
// The offset is not checked, so all four bytes must lie inside the vector; ListRiffChunks makes
// sure of that before it calls. Bytes 10 01 00 00 give 0x110, which is 272.
uint32_t LoadLE32At(const Bytes& bytes, size_t offset)
{
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Reads count bytes, highest first, so 00 00 01 0A gives 266. A count of 0 reads nothing and
// returns 0, which the iloc parser relies on for fields stored with no width. Up to 8 bytes fit
// the result, and the caller must keep the range inside the vector.
uint64_t LoadBE(const Bytes& bytes, size_t offset, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[offset + static_cast<size_t>(i)];
    return value;
}

// Calls pixel row by row from the top and packs four bytes per pixel with no row padding, so
// callers pass width * 4 as the stride.
Bytes RgbaOf(uint32_t width, uint32_t height, const PixelRgba& pixel)
{
    Bytes rgba;
    rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            auto p = pixel(x, y);
            rgba.insert(rgba.end(), p.begin(), p.end());
        }
    }
    return rgba;
}
} // namespace

// The returned function depends only on x, y and the frame number, which it holds by value, so
// repeated calls give the same picture. Pixel (0, 0) of frame 0 has no noise and lies in an
// inverted square: the values 0, 80 and 160 become 255, 175 and 95.
PixelRgba TestPicture(uint32_t frame)
{
    return [frame](uint32_t x, uint32_t y) {
        // Unsigned arithmetic, so the products wrap modulo 2^32 by definition and give the same
        // noise on each platform.
        uint32_t noise = (x * 73856093u) ^ (y * 19349663u) ^ (frame * 83492791u);
        noise = (noise ^ (noise >> 13)) * 0x5BD1E995u;
        // Moves the pattern 7 pixels to the left per frame, so that successive animation frames
        // differ in more than noise.
        uint32_t shifted = x + frame * 7;
        auto value = [&](uint32_t c) {
            // A diagonal gradient that wraps at 256, offset by 80 per channel; the test below
            // inverts alternate 8 by 8 squares to give hard edges.
            uint32_t v = (shifted * 5 + y * 3 + c * 80) % 256;
            if (((shifted / 8) + (y / 8)) % 2 == 0)
                v = 255 - v;
            // Four noise bits, taken one bit higher for each channel, flip only the low half of
            // the byte, so a value moves by at most 15.
            return static_cast<uint8_t>(v ^ ((noise >> (24 + c)) & 0x0F));
        };
        return std::array<uint8_t, 4>{value(0), value(1), value(2), 255};
    };
}

// ---- WebP -------------------------------------------------------------------------------

Bytes WriteWebp(WebpKind kind, uint32_t width, uint32_t height, const PixelRgba& pixel)
{
    bool alpha = kind == WebpKind::LossyAlpha || kind == WebpKind::LosslessAlpha;
    // Kinds without alpha use the caller's picture as it is. For the others the band covers the
    // middle third: at height 30, rows 10 to 19 get alpha 64 to 191, repeating after 128 columns,
    // and the other rows stay 255.
    PixelRgba source = pixel;
    if (alpha)
    {
        // A transparent band across the middle, so that an alpha plane is written.
        source = [pixel, height](uint32_t x, uint32_t y) {
            auto p = pixel(x, y);
            // Never fully transparent: libwebp may change the colour of invisible pixels.
            p[3] = y >= height / 3 && y < 2 * height / 3 ? static_cast<uint8_t>(64 + x % 128) : 255;
            return p;
        };
    }
    Bytes rgba = RgbaOf(width, height, source);
    // libwebp allocates the output and stores its address here, so the buffer has to go back
    // through WebPFree once it has been copied.
    uint8_t* pOut = nullptr;
    int stride = static_cast<int>(width * 4);
    size_t size = 0;
    if (kind == WebpKind::Lossless || kind == WebpKind::LosslessAlpha)
        size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height), stride, &pOut);
    else
        size = WebPEncodeRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height), stride, 80.0f, &pOut);
    // Both encoding calls report failure as a size of 0, so one test serves the two branches.
    if (size == 0)
    {
        KitFailure("libwebp did not encode the image");
        return {};
    }
    Bytes webp(pOut, pOut + size);
    WebPFree(pOut);
    return webp;
}

// Encodes TestPicture(0), TestPicture(1) and so on, 100 ms apart. A failed step ends in one kit
// failure and an empty result.
Bytes WriteAnimatedWebp(uint32_t width, uint32_t height, uint32_t frameCount, bool lossless)
{
    WebPAnimEncoderOptions options;
    WebPConfig config;
    // Both initialisers fill in defaults and return 0 when the header and the linked library do
    // not match, so the fields may be changed only after this test.
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config))
    {
        KitFailure("libwebp's animation encoder did not start");
        return {};
    }
    options.kmin = 0; // every frame a key frame: a frame's damage stays in that frame
    options.kmax = 1;
    options.allow_mixed = 0;
    config.lossless = lossless ? 1 : 0;
    config.quality = 80;
    std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> encoder(
        WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options), WebPAnimEncoderDelete);
    int timestamp = 0;
    // A frame that fails resets the encoder, which ends the loop here and leads to the failure
    // report after it.
    for (uint32_t frame = 0; frame < frameCount && encoder; ++frame, timestamp += 100)
    {
        Bytes rgba = RgbaOf(width, height, TestPicture(frame));
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Has the import store ARGB samples. YUV samples would lose colour precision before the
        // lossless setting could apply. The dimensions must also be set before the import, which
        // allocates from them.
        picture.use_argb = 1;
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        bool added = WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(width * 4)) &&
                     WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        // The picture's samples are released on success and failure alike, before the next turn
        // initialises a new one.
        WebPPictureFree(&picture);
        if (!added)
            encoder.reset();
    }
    WebPData data;
    WebPDataInit(&data);
    // A null frame tells the encoder that no more follow, and its timestamp sets how long the last
    // frame lasts: with three frames at 0, 100 and 200, the closing 300 gives the third 100 ms.
    // Assembling comes after this flush.
    if (!encoder || !WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &data))
    {
        KitFailure("libwebp did not encode the animation");
        return {};
    }
    Bytes webp(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return webp;
}

namespace
{
// The chunks of [at, end), each ANMF chunk followed by the frame's chunks it holds after its 16
// bytes of frame header.
void ListRiffChunks(const Bytes& webp, size_t at, size_t end, std::vector<RiffChunk>& chunks)
{
    // Needs room for a whole 8-byte chunk header, both inside the parent and inside the file,
    // because a parent's stated size can reach past the end of a shortened file.
    while (at + 8 <= end && at + 8 <= webp.size())
    {
        RiffChunk chunk{std::string(webp.begin() + static_cast<long>(at), webp.begin() + static_cast<long>(at) + 4), at,
                        LoadLE32At(webp, at + 4)};
        chunks.push_back(chunk);
        // RIFF pads chunk data to an even length without counting the pad byte in the size: data
        // of 5 bytes takes 6.
        size_t next = chunk.DataOffset() + chunk.size + (chunk.size & 1);
        if (chunk.fourcc == "ANMF")
            ListRiffChunks(webp, chunk.DataOffset() + 16, chunk.DataOffset() + chunk.size, chunks);
        at = next;
    }
}
} // namespace

// The result is one flat list in file order, with a frame's inner chunks right after their ANMF
// entry. A file with no room for a chunk header after the first 12 bytes gives an empty list.
std::vector<RiffChunk> WebpChunks(const Bytes& webp)
{
    std::vector<RiffChunk> chunks;
    ListRiffChunks(webp, 12, webp.size(), chunks); // after "RIFF", the size and "WEBP"
    return chunks;
}

// ---- HEIF and AVIF ----------------------------------------------------------------------

namespace
{
// The userdata of AppendHeif: WriteHeif owns it on its stack and takes the finished file from it.
struct HeifWriterState
{
    Bytes bytes;
};

// The write callback handed to libheif. It appends, so the output is complete however many pieces
// it arrives in, and the Ok result lets the writing go on.
heif_error AppendHeif(heif_context*, const void* data, size_t size, void* userdata)
{
    auto* state = static_cast<HeifWriterState*>(userdata);
    const auto* p = static_cast<const uint8_t*>(data);
    state->bytes.insert(state->bytes.end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// Reports the kit failure itself, naming the step in what, so callers only have to return. The
// message is checked for null because a std::string cannot be built from a null pointer.
bool Ok(const heif_error& error, const char* what)
{
    if (error.code == heif_error_Ok)
        return true;
    KitFailure(std::string("libheif: ") + what + ": " + (error.message != nullptr ? error.message : ""));
    return false;
}

// An RGB(A) image of the picture at the bit depth.
std::unique_ptr<heif_image, void (*)(const heif_image*)> HeifPicture(const HeifImage& image, const PixelRgba& pixel)
{
    // Starts out null, so a return before the image exists hands the caller an empty pointer,
    // which WriteHeif tests for.
    std::unique_ptr<heif_image, void (*)(const heif_image*)> picture(nullptr, heif_image_release);
    bool deep = image.bitDepth > 8;
    // The chroma fixes the sample layout that the loops below must write: three or four
    // interleaved channels, in one byte each or, above 8 bits, in two bytes with the low one
    // first.
    heif_chroma chroma = deep ? (image.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (image.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* pImage = nullptr;
    int width = static_cast<int>(image.width);
    int height = static_cast<int>(image.height);
    if (!Ok(heif_image_create(width, height, heif_colorspace_RGB, chroma, &pImage), "image"))
        return picture;
    // Ownership passes to the smart pointer at once, so the later exits need no release of their
    // own.
    picture.reset(pImage);
    if (!Ok(heif_image_add_plane(pImage, heif_channel_interleaved, width, height, image.bitDepth), "plane"))
    {
        // Releases the image without a plane and leaves null, the sign of failure for the caller.
        picture.reset();
        return picture;
    }
    // libheif may pad its rows, so each row is found by the stride it returns and not by width
    // times channels.
    int stride = 0;
    uint8_t* pPlane = heif_image_get_plane(pImage, heif_channel_interleaved, &stride);
    int channels = image.alpha ? 4 : 3;
    for (uint32_t y = 0; y < image.height; ++y)
    {
        uint8_t* pRow = pPlane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (uint32_t x = 0; x < image.width; ++x)
        {
            auto p = pixel(x, y);
            // The lower half gets an alpha ramp across the row that wraps every 64 pixels: x = 63
            // gives 252 and x = 64 gives 0.
            if (image.alpha && y >= image.height / 2)
                p[3] = static_cast<uint8_t>(x * 4);
            for (int c = 0; c < channels; ++c)
            {
                if (deep)
                {
                    // 10-bit: the 8-bit value times four, little-endian.
                    uint32_t value = static_cast<uint32_t>(p[static_cast<size_t>(c)]) * 4;
                    // Samples are two bytes wide, hence the doubled index: in RGB, x = 2 and c = 1
                    // is sample 7, at bytes 14 and 15. The largest value, 255 * 4 = 1020, is
                    // stored as FC 03 and fits in 10 bits.
                    pRow[(x * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c)) * 2] =
                        static_cast<uint8_t>(value);
                    pRow[(x * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c)) * 2 + 1] =
                        static_cast<uint8_t>(value >> 8);
                }
                else
                {
                    pRow[x * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c)] = p[static_cast<size_t>(c)];
                }
            }
        }
    }
    return picture;
}
} // namespace

// Encodes the images into one context and writes the file out only after the last of them. A
// failed step has already been reported by Ok, and the result is then empty.
Bytes WriteHeif(const HeifImage& image, const PixelRgba& pixel)
{
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* pEncoder = nullptr;
    heif_compression_format format = image.codec == HeifCodec::Hevc ? heif_compression_HEVC : heif_compression_AV1;
    if (!Ok(heif_context_get_encoder_for_format(context.get(), format, &pEncoder), "encoder"))
        return {};
    // Declared after the context, so it is destroyed first and the encoder is released while its
    // context still exists.
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(pEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(pEncoder, image.losslessish ? 100 : 60);
    if (image.fast && image.codec == HeifCodec::Hevc)
        heif_encoder_set_parameter_string(pEncoder, "preset", "ultrafast");
    if (image.codec == HeifCodec::Av1)
    {
        heif_encoder_set_parameter_integer(pEncoder, "speed", 9);
        // libaom in Debian 12 writes deep samples only as 4:2:2 (its profile 2).
        heif_encoder_set_parameter_string(pEncoder, "chroma", image.bitDepth > 8 ? "422" : "420");
    }

    // The bound is inclusive: index 0 is the main image, which libheif makes the primary one as
    // the first added, and extraImages = 2 writes three images in all.
    for (uint32_t index = 0; index <= image.extraImages; ++index)
    {
        // Further images at half the size, so that each has a size property of its own.
        HeifImage sized = image;
        if (index > 0)
        {
            sized.width = image.width / 2;
            sized.height = image.height / 2;
        }
        // The caller's picture goes only into the main image; further ones take the test picture
        // of their own index, so their content differs.
        auto picture = HeifPicture(sized, index == 0 ? pixel : TestPicture(index));
        if (!picture)
            return {};
        heif_image_handle* pHandle = nullptr;
        if (!Ok(heif_context_encode_image(context.get(), picture.get(), pEncoder, nullptr, &pHandle), "encode"))
            return {};
        std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(pHandle,
                                                                                      heif_image_handle_release);
        if (image.thumbnail && index == 0)
        {
            // libheif may succeed and still leave this null when the image is already too small
            // for a 16-pixel thumbnail, hence the test before the release.
            heif_image_handle* pThumbnail = nullptr;
            if (!Ok(heif_context_encode_thumbnail(context.get(), picture.get(), pHandle, pEncoder, nullptr, 16,
                                                  &pThumbnail),
                    "thumbnail"))
                return {};
            if (pThumbnail != nullptr)
                heif_image_handle_release(pThumbnail);
        }
    }
    HeifWriterState state;
    // The 1 is the version of libheif's writer structure, which holds just the write callback.
    heif_writer writer{1, AppendHeif};
    if (!Ok(heif_context_write(context.get(), &writer, &state), "write"))
        return {};
    return state.bytes;
}

// Lists the top-level boxes only, stepping from each to the next by its size; child boxes stay
// inside their parent's entry.
std::vector<IsoBox> IsoBoxes(const Bytes& file)
{
    std::vector<IsoBox> boxes;
    size_t at = 0;
    while (at + 8 <= file.size())
    {
        uint64_t size = LoadBE(file, at, 4);
        std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, and 0 means
        // that the box runs to the end of the file.
        if (size == 1 && at + 16 <= file.size())
            size = LoadBE(file, at + 8, 8);
        else if (size == 0)
            size = file.size() - at;
        // A box cannot be smaller than its own header, and a smaller step could land inside that
        // header. This also stops at a size of 1 with no room left for the 64-bit field.
        if (size < 8)
            break;
        boxes.push_back(IsoBox{type, at, size});
        at += static_cast<size_t>(size);
    }
    return boxes;
}

// Returns the first top-level box of the type. When there is none it reports a failure and returns
// offset and size 0.
IsoBox FindIsoBox(const Bytes& file, const std::string& type)
{
    for (const IsoBox& box : IsoBoxes(file))
    {
        if (box.type == type)
            return box;
    }
    KitFailure("no " + type + " box in the file");
    return IsoBox{type, 0, 0};
}

// Walks the children of meta to the first iloc box and returns the place of each item's first
// extent. Its fields are read without bounds checks, so the file must hold that box whole.
std::vector<HeifItemData> HeifItemLocations(const Bytes& file)
{
    std::vector<HeifItemData> items;
    IsoBox meta = FindIsoBox(file, "meta");
    // meta is a full box: 4 bytes of version and flags before its child boxes.
    size_t at = meta.offset + 12;
    // Without a meta box the offset and size are 0, so the end lies before the start, the loop
    // does not run and the result is empty.
    size_t end = meta.offset + static_cast<size_t>(meta.size);
    while (at + 8 <= end)
    {
        uint64_t size = LoadBE(file, at, 4);
        std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        if (size < 8)
            break;
        if (type != "iloc")
        {
            at += static_cast<size_t>(size);
            continue;
        }
        size_t p = at + 8;
        int version = file[p];
        p += 4;
        // Field widths are packed two to a byte, as counts of bytes: 0x44 means 4-byte offsets and
        // 4-byte lengths. A width of 0 means the field is absent and reads as 0.
        int offsetSize = file[p] >> 4;
        int lengthSize = file[p] & 15;
        int baseOffsetSize = file[p + 1] >> 4;
        // In version 0 these four bits are reserved, so they must not be taken for the width of an
        // extent index.
        int indexSize = version >= 1 ? file[p + 1] & 15 : 0;
        p += 2;
        // The item count and the item ids are 16 bits wide before version 2 and 32 bits from then
        // on; p has to move by the same width as was read.
        uint64_t count = version < 2 ? LoadBE(file, p, 2) : LoadBE(file, p, 4);
        p += version < 2 ? 2 : 4;
        for (uint64_t i = 0; i < count; ++i)
        {
            uint32_t id = static_cast<uint32_t>(version < 2 ? LoadBE(file, p, 2) : LoadBE(file, p, 4));
            p += version < 2 ? 2 : 4;
            if (version >= 1)
                p += 2; // construction method
            p += 2;     // data reference index
            uint64_t base = LoadBE(file, p, baseOffsetSize);
            p += static_cast<size_t>(baseOffsetSize);
            uint64_t extents = LoadBE(file, p, 2);
            p += 2;
            // Every extent is stepped over, so that p ends at the next item, though only the first
            // is recorded.
            for (uint64_t e = 0; e < extents; ++e)
            {
                p += static_cast<size_t>(indexSize);
                uint64_t offset = LoadBE(file, p, offsetSize);
                p += static_cast<size_t>(offsetSize);
                uint64_t length = LoadBE(file, p, lengthSize);
                p += static_cast<size_t>(lengthSize);
                // Extent offsets count from the item's base: base 0x400 and offset 0x20 give
                // 0x420.
                if (e == 0)
                    items.push_back(HeifItemData{id, static_cast<size_t>(base + offset), static_cast<size_t>(length)});
            }
        }
        return items;
    }
    KitFailure("no iloc box in the meta box");
    return items;
}

// ---- JPEG XL ----------------------------------------------------------------------------

namespace
{
// The encoder's whole output, once its input is closed; empty (and a kit failure) when it fails.
Bytes JxlOutput(JxlEncoder* pEncoder)
{
    Bytes out(4096);
    uint8_t* pNext = out.data();
    size_t available = out.size();
    for (;;)
    {
        // The call advances pNext and lowers available by what it wrote, so the difference from
        // the buffer's start is the output so far.
        JxlEncoderStatus status = JxlEncoderProcessOutput(pEncoder, &pNext, &available);
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
        {
            KitFailure("libjxl: encode");
            return {};
        }
        // Kept as a count, since the resize may move the buffer and leave pNext dangling. With
        // 4090 of 4096 bytes used, the buffer grows to 8192 and 4102 are available.
        size_t used = static_cast<size_t>(pNext - out.data());
        out.resize(out.size() * 2);
        pNext = out.data() + used;
        available = out.size() - used;
    }
    // Cuts off the unused tail that the doubling left.
    out.resize(static_cast<size_t>(pNext - out.data()));
    return out;
}

// The basic information of an 8-bit RGB picture; lossy, it is coded in the encoder's own colours.
JxlBasicInfo RgbBasicInfo(uint32_t width, uint32_t height, bool lossy)
{
    JxlBasicInfo info;
    // Fills in the library's defaults first, so the fields not set below hold defined values.
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lossless coding has to keep the original colour profile; lossy coding may convert to the
    // encoder's internal XYB colours.
    info.uses_original_profile = lossy ? JXL_FALSE : JXL_TRUE;
    return info;
}
} // namespace

Bytes WriteJxl(JxlKind kind, uint32_t width, uint32_t height, bool container)
{
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    JxlEncoder* pEncoder = encoder.get();
    auto failed = [](const char* what) {
        KitFailure(std::string("libjxl: ") + what);
        return Bytes{};
    };
    // A recompressed JPEG gets the container whatever the caller asked, because the data for
    // rebuilding the JPEG is kept in a box of its own.
    if (JxlEncoderUseContainer(pEncoder, container || kind == JxlKind::RecompressedJpeg ? JXL_TRUE : JXL_FALSE) !=
        JXL_ENC_SUCCESS)
        return failed("container");
    // The settings belong to the encoder and are freed with it, so they need no owner here.
    JxlEncoderFrameSettings* pSettings = JxlEncoderFrameSettingsCreate(pEncoder, nullptr);
    JxlEncoderFrameSettingsSetOption(pSettings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    if (kind == JxlKind::RecompressedJpeg)
    {
        Bytes jpeg = WriteJpeg(
            JpegKind::Baseline, width, height,
            [](uint32_t x, uint32_t y) {
                auto p = TestPicture()(x, y);
                return Rgb{p[0], p[1], p[2]};
            },
            90);
        // Storing the metadata must be switched on before the frame is added. This branch sets no
        // basic information or colour encoding, as libjxl takes both from the JPEG.
        if (JxlEncoderStoreJPEGMetadata(pEncoder, JXL_TRUE) != JXL_ENC_SUCCESS ||
            JxlEncoderAddJPEGFrame(pSettings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS)
            return failed("JPEG frame");
    }
    else
    {
        JxlBasicInfo info = RgbBasicInfo(width, height, kind == JxlKind::Lossy);
        if (kind == JxlKind::Animated)
        {
            info.have_animation = JXL_TRUE;
            // Ten ticks per second, so the duration of 1 given to each frame below lasts 100 ms.
            info.animation.tps_numerator = 10;
            info.animation.tps_denominator = 1;
        }
        // The order matters: libjxl needs the basic information before the colour encoding, and
        // both before the first image frame.
        if (JxlEncoderSetBasicInfo(pEncoder, &info) != JXL_ENC_SUCCESS)
            return failed("basic information");
        JxlColorEncoding colour;
        JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(pEncoder, &colour) != JXL_ENC_SUCCESS)
            return failed("colour encoding");
        if (kind == JxlKind::Lossy)
            JxlEncoderSetFrameDistance(pSettings, 1.5f);
        else
            JxlEncoderSetFrameLossless(pSettings, JXL_TRUE);
        uint32_t frames = kind == JxlKind::Animated ? 3 : 1;
        // Three 8-bit channels and an alignment of 0, meaning rows without padding, which is how
        // the loop below packs them.
        JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        for (uint32_t frame = 0; frame < frames; ++frame)
        {
            if (kind == JxlKind::Animated)
            {
                JxlFrameHeader header;
                JxlEncoderInitFrameHeader(&header);
                header.duration = 1;
                JxlEncoderSetFrameHeader(pSettings, &header);
            }
            Bytes rgba = RgbaOf(width, height, TestPicture(frame));
            Bytes rgb;
            // Drops each fourth byte, the alpha, because the basic information announces colour
            // channels only.
            for (size_t i = 0; i < rgba.size(); i += 4)
                rgb.insert(rgb.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + 3);
            if (JxlEncoderAddImageFrame(pSettings, &format, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS)
                return failed("image frame");
        }
    }
    // Tells the encoder that no frame follows; without it the output could not be finished and
    // JxlOutput would not reach success.
    JxlEncoderCloseInput(pEncoder);
    return JxlOutput(pEncoder);
}

// Takes the caller's samples, three bytes per pixel in packed rows from the top, and writes one
// lossy frame without a container. The vector must hold width * height * 3 bytes.
Bytes WriteJxlPhoto(const Bytes& rgb, uint32_t width, uint32_t height)
{
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    JxlEncoder* pEncoder = encoder.get();
    JxlEncoderFrameSettings* pSettings = JxlEncoderFrameSettingsCreate(pEncoder, nullptr);
    JxlEncoderFrameSettingsSetOption(pSettings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    JxlBasicInfo info = RgbBasicInfo(width, height, true);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // The calls run left to right and stop at the first that fails, which keeps the order libjxl
    // needs and gives one failure report for the whole chain.
    if (JxlEncoderUseContainer(pEncoder, JXL_FALSE) != JXL_ENC_SUCCESS ||
        JxlEncoderSetBasicInfo(pEncoder, &info) != JXL_ENC_SUCCESS ||
        JxlEncoderSetColorEncoding(pEncoder, &colour) != JXL_ENC_SUCCESS ||
        JxlEncoderSetFrameDistance(pSettings, 1.5f) != JXL_ENC_SUCCESS ||
        JxlEncoderAddImageFrame(pSettings, &format, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS)
    {
        KitFailure("libjxl did not take the photo");
        return {};
    }
    JxlEncoderCloseInput(pEncoder);
    return JxlOutput(pEncoder);
}
