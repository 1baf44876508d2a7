// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture writers over libjpeg, libpng and libtiff, and the look-ups into what they write.
#include "kit/LibraryImages.h"

#include "kit/Failure.h"
#include "kit/Files.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include "platform/SanitizerBuild.h"

#if defined(__GLIBC__) && !VORLUND_ADDRESS_SANITIZER
#include <malloc.h>
// Not under AddressSanitizer, whose own allocator replaces glibc's malloc, so that mallinfo2 would
// not count the program's allocations.
#define LIBRARY_IMAGES_HAVE_MALLINFO 1
#endif

namespace
{
// PNG stores its numbers big-endian. Like the two readers below, it uses at(), so an offset past
// the end throws std::out_of_range instead of reading outside the data.
uint32_t Be32(const Bytes& bytes, size_t offset)
{
    return static_cast<uint32_t>(bytes.at(offset)) << 24 | static_cast<uint32_t>(bytes.at(offset + 1)) << 16 |
           static_cast<uint32_t>(bytes.at(offset + 2)) << 8 | bytes.at(offset + 3);
}

uint16_t Le16(const Bytes& bytes, size_t offset)
{
    // The bytes 0x34 0x12 give 0x1234. The TIFF look-ups can rely on this order because WriteTiff
    // asks libtiff for little-endian files.
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t Le32(const Bytes& bytes, size_t offset)
{
    return static_cast<uint32_t>(Le16(bytes, offset)) | static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16;
}

// Packs one row of samples, most significant bits first below 8 bits; wider samples in the
// byte order the library's writer expects.
enum class WideOrder
{
    BigEndian, // libpng
    Native,    // libtiff
};

Bytes PackRow(const std::vector<uint32_t>& samples, int bits, WideOrder order)
{
    Bytes row;
    if (bits < 8)
    {
        // Rounded up to whole bytes and zeroed first, because samples are OR-ed in and the unused
        // low bits of the last byte must be 0.
        row.assign((samples.size() * static_cast<size_t>(bits) + 7) / 8, 0);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            size_t bit = i * static_cast<size_t>(bits);
            // With bits 2, the samples 1, 2, 3 get the shifts 6, 4, 2 and pack to 0x40 | 0x20 |
            // 0x0C = 0x6C. Depths below 8 have to be 1, 2 or 4, so that no sample crosses a byte
            // boundary.
            unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
            row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (samples[i] & ((1u << bits) - 1)) << shift);
        }
        return row;
    }
    size_t width = static_cast<size_t>(bits) / 8;
    for (uint32_t value : samples)
    {
        uint8_t bytes[4];
        if (order == WideOrder::BigEndian)
        {
            // Highest byte first: the 16-bit value 0x1234 becomes 0x12, 0x34 on any host.
            for (size_t i = 0; i < width; ++i)
                bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
        }
        else if (width == 1)
            bytes[0] = static_cast<uint8_t>(value);
        else if (width == 2)
        {
            // Narrowed before the copy: copying the first two bytes of the 32-bit value would pick
            // the wrong half on a big-endian host.
            auto v = static_cast<uint16_t>(value);
            std::memcpy(bytes, &v, 2);
        }
        else
            std::memcpy(bytes, &value, 4);
        row.insert(row.end(), bytes, bytes + width);
    }
    return row;
}

// ---- JPEG writer

struct JpegWriterErrors
{
    // Has to stay the first member: OnJpegWriterError gets a pointer to it and casts that to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
};

[[noreturn]] void OnJpegWriterError(j_common_ptr cinfo)
{
    // libjpeg requires that error_exit does not return; the jump makes Compress return false
    // instead of the default handler ending the process.
    std::longjmp(reinterpret_cast<JpegWriterErrors*>(cinfo->err)->recovery, 1);
}

// Lives in WriteJpeg's frame, not in Compress, so the compressor and the output buffer can still
// be released after a longjmp has cut Compress short.
struct JpegWriter
{
    JpegWriterErrors errors;
    jpeg_compress_struct info;
    unsigned char* pOutput;
    unsigned long outputBytes;
};

// A longjmp lands here: no local in this function has a destructor.
bool Compress(JpegWriter& writer, JpegKind kind, uint32_t width, uint32_t height, const uint8_t* samples, int quality)
{
    jpeg_compress_struct* info = &writer.info;
    // Set before the first libjpeg call, since even jpeg_create_compress can report an error. A
    // jump comes back here with a non-zero value.
    if (setjmp(writer.errors.recovery))
        return false;
    jpeg_create_compress(info);
    // The output pointer starts out null, so libjpeg allocates the buffer and grows it as needed;
    // the caller has to free it.
    jpeg_mem_dest(info, &writer.pOutput, &writer.outputBytes);
    info->image_width = width;
    info->image_height = height;
    switch (kind)
    {
    case JpegKind::Greyscale:
        info->input_components = 1;
        info->in_color_space = JCS_GRAYSCALE;
        break;
    case JpegKind::Cmyk:
    case JpegKind::Ycck:
        info->input_components = 4;
        info->in_color_space = JCS_CMYK;
        break;
    // Progressive, Arithmetic and Restarts come here too: they are RGB images that differ only in
    // the settings made further down.
    default:
        info->input_components = 3;
        info->in_color_space = JCS_RGB;
        break;
    }
    // Derives its defaults from in_color_space, so it runs after the switch. It also resets the
    // coding options, so each special setting has to come after it.
    jpeg_set_defaults(info);
    // TRUE keeps the quantisation values within 255, the limit for baseline JPEG, at low qualities
    // too.
    jpeg_set_quality(info, quality, TRUE);
    // The input stays CMYK; only the stored colour space changes, and libjpeg converts while it
    // compresses.
    if (kind == JpegKind::Ycck)
        jpeg_set_colorspace(info, JCS_YCCK);
    // Builds its scan script from the component count and the stored colour space, so both must be
    // final by now.
    if (kind == JpegKind::Progressive)
        jpeg_simple_progression(info);
    if (kind == JpegKind::Arithmetic)
        info->arith_code = TRUE;
    // One restart interval for each row of MCUs.
    if (kind == JpegKind::Restarts)
        info->restart_in_rows = 1;
    jpeg_start_compress(info, TRUE);
    size_t rowSamples = static_cast<size_t>(width) * static_cast<size_t>(info->input_components);
    // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the index of
    // the next row in samples.
    while (info->next_scanline < height)
    {
        auto row = const_cast<JSAMPROW>(samples + info->next_scanline * rowSamples);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

// ---- PNG writer

[[noreturn]] void OnPngWriterError(png_structp png, png_const_charp)
{
    // Jumps to the setjmp in WritePngChunks. libpng does not allow an error handler to return.
    png_longjmp(png, 1);
}

// Warnings are dropped: without this function libpng would print them to stderr.
void OnPngWriterWarning(png_structp, png_const_charp)
{
}

void OnPngWrite(png_structp png, png_bytep data, size_t length)
{
    // The io pointer is the Bytes that WritePng handed to png_set_write_fn; the file is collected
    // there, in memory.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered outside the Bytes, but libpng needs a function here: given null it would use
// its default, which treats the io pointer as a FILE.
void OnPngFlush(png_structp)
{
}

// A longjmp lands here: no local in this function has a destructor.
bool WritePngChunks(png_structp png, png_infop info, const PngImage& image, png_bytep* rows, png_text* textBefore,
                    png_text* textAfter)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng writes an IDAT chunk each time this buffer fills, so idatBytes is the upper limit for
    // the data of one IDAT.
    png_set_compression_buffer_size(png, image.idatBytes);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    if (!image.paletteAlpha.empty())
        png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
    if (image.background)
        png_set_bKGD(png, info, &*image.background);
    if (image.gamma)
        png_set_gAMA(png, info, *image.gamma);
    if (textBefore != nullptr)
        png_set_text(png, info, textBefore, 1);
    // Writes the chunks that precede the pixels, so palette, transparency, background, gamma and
    // the first text must be set by now.
    png_write_info(png, info);
    if (image.interlaced)
        png_set_interlace_handling(png);
    png_write_image(png, rows);
    // Set only after the rows, so that png_write_end puts this text behind the IDAT chunks.
    if (textAfter != nullptr)
        png_set_text(png, info, textAfter, 1);
    png_write_end(png, info);
    return true;
}

// Palette images fall under the default with plain grey: one sample per pixel, the palette index.
int PngChannels(int colorType)
{
    switch (colorType)
    {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// The chunk borrows the text's characters, so the string has to outlive the libpng calls that use
// it. WritePng passes members of its image, which do.
png_text TextChunk(const std::string& text)
{
    png_text chunk = {};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>("Comment");
    chunk.text = const_cast<char*>(text.c_str());
    chunk.text_length = text.size();
    return chunk;
}
} // namespace

Bytes WriteJpeg(JpegKind kind, uint32_t width, uint32_t height, const std::function<Rgb(uint32_t, uint32_t)>& pixel,
                int quality)
{
    // Has to agree with the input_components that Compress picks for the same kind, since both
    // compute row positions from it.
    size_t components = kind == JpegKind::Greyscale ? 1 : kind == JpegKind::Cmyk || kind == JpegKind::Ycck ? 4 : 3;
    Bytes samples;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            // Greyscale takes only the first component. The CMYK kinds store complements with
            // black 0: (255, 0, 10) becomes (0, 255, 245, 0).
            Rgb rgb = pixel(x, y);
            if (components == 1)
                samples.push_back(rgb[0]);
            else if (components == 3)
                samples.insert(samples.end(), rgb.begin(), rgb.end());
            else // cyan, magenta, yellow, black
                samples.insert(samples.end(), {static_cast<uint8_t>(255 - rgb[0]), static_cast<uint8_t>(255 - rgb[1]),
                                               static_cast<uint8_t>(255 - rgb[2]), 0});
        }
    return WriteJpeg(kind, width, height, samples, quality);
}

Bytes WriteJpeg(JpegKind kind, uint32_t width, uint32_t height, const Bytes& samples, int quality)
{
    size_t components = kind == JpegKind::Greyscale ? 1 : kind == JpegKind::Cmyk || kind == JpegKind::Ycck ? 4 : 3;
    // Compress reads rows by pointer without checking the size, so short input is turned away
    // here. Extra samples are ignored.
    if (samples.size() < components * width * height)
    {
        KitFailure("fewer JPEG samples than the image has");
        return {};
    }
    // Zeroed, so that the clean-up below also works when libjpeg fails early: no memory manager to
    // destroy and a null buffer to free.
    JpegWriter writer = {};
    // The error manager goes in before jpeg_create_compress, which can already report through it.
    // jpeg_std_error fills in every handler, so error_exit is replaced after it.
    writer.info.err = jpeg_std_error(&writer.errors.pub);
    writer.errors.pub.error_exit = OnJpegWriterError;
    bool written = Compress(writer, kind, width, height, samples.data(), quality);
    Bytes out;
    if (written)
        out.assign(writer.pOutput, writer.pOutput + writer.outputBytes);
    // Runs on success and failure alike, after the output has been copied. The memory
    // destination's buffer is not part of what it releases, hence the separate free.
    jpeg_destroy_compress(&writer.info);
    std::free(writer.pOutput);
    if (!written)
        KitFailure("libjpeg refused to write the fixture");
    return out;
}

// Returns the offset of the segment's 0xFF byte, or npos after reporting a failure. The marker is
// compared before the stop at 0xDA, so the start of scan itself can be looked up.
size_t JpegSegmentOffset(const Bytes& jpeg, uint8_t marker)
{
    size_t pos = 2; // after SOI
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF)
    {
        if (jpeg[pos + 1] == marker)
            return pos;
        if (jpeg[pos + 1] == 0xDA)
            break; // entropy-coded data follows: no more segments to walk
        // The length counts its own two bytes but not the marker's two. An APP0 at 2 with length
        // 16 puts the next segment at 2 + 2 + 16 = 20.
        pos += 2 + (static_cast<size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
    }
    char text[40];
    std::snprintf(text, sizeof text, "no JPEG segment 0x%02X", marker);
    KitFailure(text);
    return std::string::npos;
}

// Takes its rows from image.packed when that is not empty, otherwise from image.sample, called for
// each channel of each pixel. libpng then writes into `out` through OnPngWrite.
Bytes WritePng(const PngImage& image)
{
    int channels = PngChannels(image.colorType);
    // Owns the packed rows while rowPointers points into them; stays empty when the caller
    // supplies packed data.
    std::vector<Bytes> rows;
    std::vector<png_bytep> rowPointers;
    if (!image.packed.empty())
    {
        // Each row starts on a new byte: 10 one-bit grey pixels take (10 + 7) / 8 = 2 bytes.
        size_t rowBytes = (static_cast<size_t>(image.width) * channels * image.bitDepth + 7) / 8;
        if (image.packed.size() < rowBytes * image.height)
        {
            KitFailure("fewer packed PNG rows than the image has");
            return {};
        }
        for (uint32_t y = 0; y < image.height; ++y)
            rowPointers.push_back(const_cast<png_bytep>(image.packed.data() + y * rowBytes));
    }
    else
    {
        for (uint32_t y = 0; y < image.height; ++y)
        {
            std::vector<uint32_t> samples;
            for (uint32_t x = 0; x < image.width; ++x)
                for (int c = 0; c < channels; ++c)
                    samples.push_back(image.sample(x, y, c));
            rows.push_back(PackRow(samples, image.bitDepth, WideOrder::BigEndian));
        }
        for (Bytes& row : rows)
            rowPointers.push_back(row.data());
    }
    png_text before = TextChunk(image.textBeforeImage);
    png_text after = TextChunk(image.textAfterImage);

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngWriterError, OnPngWriterWarning);
    // Either create call can return null. Then `written` stays false, and the destroy call below
    // copes with null pointers.
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info != nullptr)
    {
        png_set_write_fn(png, &out, OnPngWrite, OnPngFlush);
        written =
            WritePngChunks(png, info, image, rowPointers.data(), image.textBeforeImage.empty() ? nullptr : &before,
                           image.textAfterImage.empty() ? nullptr : &after);
    }
    png_destroy_write_struct(&png, &info);
    if (!written)
        KitFailure("libpng refused to write the fixture");
    // After an error this holds the bytes that libpng had written up to then, unlike WriteJpeg,
    // which returns nothing.
    return out;
}

// The width has to be a multiple of 8: one row is width / 8 bytes here, and WritePng rejects
// packed data shorter than the rounded-up size.
Bytes WriteLargePng(uint32_t width, uint32_t height)
{
    PngImage image;
    image.width = width;
    image.height = height;
    image.colorType = PNG_COLOR_TYPE_GRAY;
    image.bitDepth = 1;
    image.packed.assign(static_cast<size_t>(width / 8) * height, 0x5A);
    // Lets one IDAT hold up to 1 MiB of compressed data.
    image.idatBytes = 1 << 20;
    return WritePng(image);
}

std::vector<PngChunk> PngChunks(const Bytes& png)
{
    std::vector<PngChunk> chunks;
    // The chunks start after the 8-byte signature.
    size_t pos = 8;
    while (pos + 8 <= png.size())
    {
        uint32_t length = Be32(png, pos);
        chunks.push_back(PngChunk{
            std::string(png.begin() + static_cast<ptrdiff_t>(pos) + 4, png.begin() + static_cast<ptrdiff_t>(pos) + 8),
            pos, length});
        // The 12 bytes are the length, type and CRC fields around the data: a 13-byte IHDR at 8
        // puts the next chunk at 33. Only the 8 bytes of length and type have to be present, so a
        // chunk whose data is cut off is still listed.
        pos += 12 + static_cast<size_t>(length);
    }
    return chunks;
}

// Gives the first chunk of the type, or the last one if asked, as for a PNG with several IDATs.
// When there is none it reports a failure and returns offset 0 and length 0.
PngChunk FindPngChunk(const Bytes& png, const std::string& type, bool last)
{
    std::optional<PngChunk> found;
    for (const PngChunk& chunk : PngChunks(png))
    {
        if (chunk.type == type)
        {
            found = chunk;
            if (!last)
                break;
        }
    }
    if (!found.has_value())
        KitFailure("no " + type + " chunk");
    return found.value_or(PngChunk{type, 0, 0});
}

// For use after a chunk's type or data has been changed. It works from chunk.length, not the
// length field in the file, so a length altered in the bytes does not change what is summed.
void FixPngCrc(Bytes& png, const PngChunk& chunk)
{
    // A PNG CRC covers the type and the data but not the length field: start 4 bytes in and add 4
    // for the type.
    uLong crc = crc32(0, png.data() + chunk.offset + 4, static_cast<uInt>(chunk.length + 4));
    for (size_t i = 0; i < 4; ++i)
        png.at(chunk.CrcOffset() + i) = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

Bytes WriteTiff(const std::vector<TiffPage>& pages)
{
    // libtiff writes to this file by path. It is removed when the function returns, after its
    // bytes have been read back.
    CScratchFile file;
    const std::string& path = file.Path();
    // The "l" forces little-endian output on any host, which Le16, Le32 and the TIFF look-ups
    // depend on.
    TIFF* tiff = path.empty() ? nullptr : TIFFOpen(path.c_str(), "wl");
    if (tiff == nullptr)
    {
        KitFailure("libtiff did not create " + path);
        return {};
    }
    // Once false it stays false, and the && below then skips the remaining libtiff writes, on
    // later pages too.
    bool written = true;
    for (const TiffPage& page : pages)
    {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Both sizes have to be non-zero, as they are also the steps of the tile loops; otherwise
        // the page is written in strips.
        bool tiled = page.tileWidth != 0 && page.tileLength != 0;
        if (tiled)
        {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tileWidth);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tileLength);
        }
        else
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        // The predictor tag belongs to the codec, so libtiff knows it only once the compression is
        // set. For this and the next three fields, 0 means that the tag is left out.
        if (page.predictor != 0)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, page.predictor);
        if (page.orientation != 0)
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
        if (page.sampleFormat != 0)
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
        if (page.extraSample != 0)
        {
            uint16_t extra = page.extraSample;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (!page.colorMap.empty())
        {
            // The map holds all reds, then all greens, then all blues. libtiff reads 1 <<
            // bitsPerSample values from each part, so a 4-bit page needs 3 * 16 = 48 values, and
            // the bit depth must be set first.
            size_t entries = page.colorMap.size() / 3;
            std::vector<uint16_t> map = page.colorMap;
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
        }
        // Tiles are padded to whole tiles with samples of 0.
        auto rowOf = [&](uint32_t y, uint32_t x0, uint32_t columns) {
            std::vector<uint32_t> samples;
            for (uint32_t x = x0; x < x0 + columns; ++x)
                for (int s = 0; s < page.samplesPerPixel; ++s)
                    samples.push_back(x < page.width && y < page.height ? page.value(x, y, s) : 0);
            return PackRow(samples, page.bitsPerSample, WideOrder::Native);
        };
        size_t rowBytes = (static_cast<size_t>(page.width) * page.samplesPerPixel * page.bitsPerSample + 7) / 8;
        if (!page.packed.empty() && (tiled || page.packed.size() < rowBytes * page.height))
        {
            KitFailure("packed rows are for a page in strips, all of its rows");
            written = false;
        }
        if (tiled)
        {
            // Steps over the page in whole tiles. A page 20 wide with tiles of 16 gets tiles at 0
            // and 16, the second with 4 real columns and 12 of padding.
            for (uint32_t ty = 0; ty < page.height; ty += page.tileLength)
                for (uint32_t tx = 0; tx < page.width; tx += page.tileWidth)
                {
                    Bytes tile;
                    for (uint32_t y = ty; y < ty + page.tileLength; ++y)
                    {
                        Bytes row = rowOf(y, tx, page.tileWidth);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    written = written && TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, tx, ty, 0, 0), tile.data(),
                                                              static_cast<tmsize_t>(tile.size())) >= 0;
                }
        }
        for (uint32_t y = 0; !tiled && y < page.height; ++y)
        {
            // Packed rows are copied: the predictor works on the row in place.
            Bytes row = page.packed.empty()
                            ? rowOf(y, 0, page.width)
                            : Bytes(page.packed.data() + y * rowBytes, page.packed.data() + (y + 1) * rowBytes);
            written = written && TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
        }
        // Ends the page and starts an empty directory, which is why every tag is set again for
        // each page.
        written = written && TIFFWriteDirectory(tiff) == 1;
    }
    // Closed before the file is read back, so that everything libtiff still holds is on disk.
    TIFFClose(tiff);
    if (!written)
        KitFailure("libtiff refused to write the fixture");
    return ReadFileBytes(path);
}

// Rebuilds the file in the order header, first directory, values too large for their entries,
// strips or tiles. Only the first page is kept, and offsets are patched as each piece is appended.
Bytes TiffDirectoryFirst(const Bytes& tiff)
{
    // Sizes of the TIFF field types 1 to 12.
    static const size_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    uint32_t ifd = TiffFirstIfd(tiff);
    uint16_t count = Le16(tiff, ifd);
    // Entry count, 12 bytes per entry, next-directory offset: 10 entries take 2 + 120 + 4 = 126
    // bytes, so the first appended value lands at 8 + 126 = 134.
    size_t directoryBytes = 2 + 12 * static_cast<size_t>(count) + 4;
    Bytes out(tiff.begin(), tiff.begin() + 8);
    PutLE32(out, 4, 8);
    out.resize(8 + directoryBytes, 0);
    PutLE16(out, 8, count);
    // The values that do not fit in their entries follow the directory, word-aligned.
    std::vector<size_t> dataEntries; // entries (new offsets) of the strip or tile offsets
    for (size_t i = 0; i < count; ++i)
    {
        size_t from = ifd + 2 + 12 * i;
        size_t to = 8 + 2 + 12 * i;
        std::copy(tiff.begin() + static_cast<ptrdiff_t>(from), tiff.begin() + static_cast<ptrdiff_t>(from + 12),
                  out.begin() + static_cast<ptrdiff_t>(to));
        uint16_t type = Le16(tiff, from + 2);
        size_t bytes = (type < 13 ? kTypeBytes[type] : 1) * Le32(tiff, from + 4);
        // Up to 4 bytes sit in the entry itself and came along with the copy. Three LONGs take 12
        // bytes, so the entry holds an offset, which has to point at the new place.
        if (bytes > 4)
        {
            if (out.size() % 2 != 0)
                out.push_back(0);
            size_t source = Le32(tiff, from + 8);
            PutLE32(out, to + 8, static_cast<uint32_t>(out.size()));
            out.insert(out.end(), tiff.begin() + static_cast<ptrdiff_t>(source),
                       tiff.begin() + static_cast<ptrdiff_t>(source + bytes));
        }
        uint16_t tag = Le16(tiff, from);
        if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS)
            dataEntries.push_back(to);
    }
    PutLE32(out, 8 + 2 + 12 * static_cast<size_t>(count), 0); // no next directory
    // Then each strip or tile, in order, at its new offset.
    for (size_t entry : dataEntries)
    {
        // Finds the byte counts that pair with these offsets, strips with strips and tiles with
        // tiles; without them the size of each piece is unknown.
        size_t counts = std::string::npos;
        for (size_t i = 0; i < count; ++i)
        {
            uint16_t tag = Le16(out, 8 + 2 + 12 * i);
            if (tag == (Le16(out, entry) == TIFFTAG_STRIPOFFSETS ? TIFFTAG_STRIPBYTECOUNTS : TIFFTAG_TILEBYTECOUNTS))
                counts = 8 + 2 + 12 * i;
        }
        if (counts == std::string::npos)
        {
            KitFailure("no byte counts beside the offsets");
            return out;
        }
        uint32_t pieces = Le32(out, entry + 4);
        auto field = [&](size_t e, uint32_t i) {
            // Type 3 is SHORT. Read from `out`, whose entries already point at the moved arrays:
            // two SHORT counts lie in the entry at e + 8, three in an array elsewhere.
            size_t width = Le16(out, e + 2) == 3 ? 2 : 4;
            size_t base = pieces * width <= 4 ? e + 8 : Le32(out, e + 8);
            return std::make_pair(base + i * width, width);
        };
        for (uint32_t i = 0; i < pieces; ++i)
        {
            auto [offsetField, offsetWidth] = field(entry, i);
            auto [bytesField, bytesWidth] = field(counts, i);
            // The new offset is written as 4 bytes, which would run over the next value in an
            // array of SHORTs.
            if (offsetWidth != 4)
                KitFailure("offsets are written as LONG");
            // Still the offset in the old file, so it has to be read before the next PutLE32
            // replaces it with the piece's new position.
            uint32_t source = Le32(out, offsetField);
            uint32_t bytes = bytesWidth == 2 ? Le16(out, bytesField) : Le32(out, bytesField);
            PutLE32(out, offsetField, static_cast<uint32_t>(out.size()));
            out.insert(out.end(), tiff.begin() + source, tiff.begin() + source + bytes);
        }
    }
    return out;
}

uint32_t TiffFirstIfd(const Bytes& tiff)
{
    return Le32(tiff, 4);
}

uint32_t TiffNextIfd(const Bytes& tiff, uint32_t ifd)
{
    // The link follows the last entry: with 10 entries it is at ifd + 122. A result of 0 means
    // that this is the last directory.
    return Le32(tiff, ifd + 2 + 12 * static_cast<size_t>(Le16(tiff, ifd)));
}

// Returns where the 12-byte entry starts: tag at +0, type at +2, count at +4, value or offset at
// +8. A missing tag gives npos without a reported failure, so callers can probe for it.
size_t TiffEntryOffset(const Bytes& tiff, uint32_t ifd, uint16_t tag)
{
    uint16_t count = Le16(tiff, ifd);
    for (size_t i = 0; i < count; ++i)
    {
        size_t entry = ifd + 2 + 12 * i;
        if (Le16(tiff, entry) == tag)
            return entry;
    }
    return std::string::npos;
}

// Lists each strip or tile with its offset and byte count, and also where those two numbers are
// stored and how wide the count is, so a caller can overwrite them in the file.
std::vector<TiffStrip> TiffStrips(const Bytes& tiff, uint32_t ifd)
{
    // Where value i of an entry of SHORT or LONG values is stored: in the entry itself when
    // all of them fit in its 4 bytes, else in the array it points at.
    auto field = [&](size_t entry, size_t i, size_t* pWidth) {
        size_t width = Le16(tiff, entry + 2) == 3 ? 2 : 4;
        uint32_t count = Le32(tiff, entry + 4);
        size_t base = count * width <= 4 ? entry + 8 : Le32(tiff, entry + 8);
        *pWidth = width;
        return base + i * width;
    };
    std::vector<TiffStrip> strips;
    size_t offsets = TiffEntryOffset(tiff, ifd, TIFFTAG_STRIPOFFSETS);
    size_t counts = TiffEntryOffset(tiff, ifd, TIFFTAG_STRIPBYTECOUNTS);
    // A tiled page has no strip offsets, so the tile tags are tried before giving up.
    if (offsets == std::string::npos)
    {
        offsets = TiffEntryOffset(tiff, ifd, TIFFTAG_TILEOFFSETS);
        counts = TiffEntryOffset(tiff, ifd, TIFFTAG_TILEBYTECOUNTS);
    }
    if (offsets == std::string::npos || counts == std::string::npos)
    {
        KitFailure("no strips or tiles in the directory at " + std::to_string(ifd));
        return strips;
    }
    // The number of pieces comes from the offsets entry alone; the byte counts are expected to
    // have as many values.
    for (size_t i = 0; i < Le32(tiff, offsets + 4); ++i)
    {
        size_t offsetWidth = 0;
        size_t bytesWidth = 0;
        size_t offsetField = field(offsets, i, &offsetWidth);
        size_t bytesField = field(counts, i, &bytesWidth);
        if (offsetWidth != 4u)
            KitFailure("strip offsets are written as LONG");
        uint32_t bytes = bytesWidth == 2 ? Le16(tiff, bytesField) : Le32(tiff, bytesField);
        strips.push_back(TiffStrip{Le32(tiff, offsetField), bytes, offsetField, bytesField, bytesWidth});
    }
    return strips;
}

std::optional<long long> RuntimeHeapBytesInUse()
{
#ifdef LIBRARY_IMAGES_HAVE_MALLINFO
    struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so both
    // are needed for the total.
    return static_cast<long long>(info.uordblks + info.hblkhd);
#else
    // No value, rather than 0, lets a caller tell "cannot be measured" from an empty heap.
    return std::nullopt;
#endif
}
