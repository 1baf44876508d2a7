// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora of the fuzz targets with the kit's image writers: a few small,
// valid files of every layout each decoder handles, and a few cut or damaged ones, into
// <root>/<target>/ (made when missing; files of the same name are replaced). The dispatch
// target's seeds are some of the same files behind the byte that picks their extension.
//
//   fuzz_seeds ROOT
#include "kit/BmpBuilder.h"
#include "kit/CodecImages.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "kit/Failure.h"
#include "kit/Files.h"
#include "kit/ReadContract.h"
#include "validation/Dispatch.h"

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <strings.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
// Builds small image files in memory, format by format, and writes each format's list into its own
// folder under the root. main fills its table by calling the per-format functions, so the lists
// are complete before the first file is written, and a writer failure reported through the kit
// stops the run at that point. Each table row ties a list to its folder, its extension and the
// decoder that counts how many entries read as good. The first two entries of a list are also
// copied behind an index byte into a further list, which is written last. Pixel values come from
// fixed arithmetic on the coordinates, with no random source or clock.
struct Seed
{
    std::string name;
    Bytes bytes;
};

// How many of the seeds the decoder reads as good files.
template <class TDecoder> size_t GoodSeeds(const std::vector<Seed>& seeds)
{
    // Damaged seeds are meant to fail decoding, so the count is information and not a check. A
    // broken reader contract is different: it goes to KitFailure, and main asks KitFailed again at
    // the very end.
    size_t good = 0;
    for (const Seed& seed : seeds)
    {
        // A fresh result for each seed keeps one file's error code from being counted for the
        // next.
        DecodeResult result;
        if (const char* broken = DecodeBytesUnderContract<TDecoder>(seed.bytes, result))
            KitFailure("seed " + seed.name + ": reader contract broken: " + broken);
        good += result.nError == READ_OK ? 1 : 0;
    }
    return good;
}

// The first byte of a dispatch input picks the extension: the index of its entry in dispatch's
// table, which the dispatch target reads in the same order.
uint8_t DispatchIndexOf(const char* extension)
{
    // The comparison ignores case and the first match wins. The position is returned as one byte,
    // so it can tell at most 256 table entries apart.
    for (size_t i = 0; i < std::size(kDispatchTable); ++i)
    {
        if (strcasecmp(kDispatchTable[i].pszExtension, extension) == 0)
            return static_cast<uint8_t>(i);
    }
    // There is no index that could stand for "not found", so the process ends here. An extension
    // used in main's table must therefore also have an entry in kDispatchTable.
    std::fprintf(stderr, "fuzz_seeds: dispatch has no extension %s\n", extension);
    std::exit(1);
}

// Keeps the low eight bits, so larger values wrap instead of saturating: Byte(300) is 44.
uint8_t Byte(uint32_t value)
{
    return static_cast<uint8_t>(value);
}

// Unsigned arithmetic wraps modulo 2^32, so the same arguments give the same value on each run.
// Multiplication and the shift bind tighter than ^, which makes the last step h ^ (h >> 13). It
// folds high bits into the low ones, and those are what callers keep when they reduce the result
// with a small modulus or mask.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t c)
{
    uint32_t h = x * 2654435761u ^ y * 40503u ^ c * 977u;
    return h ^ h >> 13;
}

// Red and green start again after 16 columns or rows, blue after 32 steps along the diagonal.
// Pixel (3, 2) is {48, 32, 40}, and x = 16 gives red 0 again.
Rgb Gradient(uint32_t x, uint32_t y)
{
    return Rgb{Byte(x * 16), Byte(y * 16), Byte((x + y) * 8)};
}

// ---- BMP

std::vector<Seed> BmpSeeds()
{
    std::vector<Seed> seeds;
    // Returns a second lambda that holds its own copy of the bit count, because the outer
    // parameter is gone when the builder calls it. The modulus keeps indexes inside the palette:
    // at 4 bits, pixel (8, 2) gives 26 % 16 = 10.
    auto index = [](uint16_t bits) {
        return [bits](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 3 + y) % (1u << bits); };
    };
    // Nine pixels do not fill whole bytes at 1 and 4 bits, and BMP pads rows to four bytes. The
    // rows take 2, 5 and 9 bytes and are stored as 4, 8 and 12.
    for (uint16_t bits : {1, 4, 8})
    {
        seeds.push_back(
            {"bits" + std::to_string(bits), BmpBuilder().Bits(bits).Size(9, 3).Pixels(index(bits)).Build()});
    }
    // 0x421 adds one to each of the three 5-bit channels per column, and 0x1F adds 31 to the
    // lowest per row. The largest value, at (4, 2), is 0x10C2, so nothing exceeds 16 bits.
    seeds.push_back(
        {"bits16", BmpBuilder()
                       .Bits(16)
                       .Size(5, 3)
                       .Pixels([](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x421 + y * 0x1F); })
                       .Build()});
    // The largest value, at (4, 2), is 0x4080C0 + 0x80A0C0 = 0xC12180, which still fits 24 bits.
    seeds.push_back(
        {"bits24", BmpBuilder()
                       .Bits(24)
                       .Size(5, 3)
                       .Pixels([](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x102030 + y * 0x405060); })
                       .Build()});
    // index(1) yields just 0 and 1, so the pixels stay inside the shortened three-entry colour
    // table.
    seeds.push_back({"bits8-short-table", BmpBuilder().Bits(8).Size(4, 2).ClrUsed(3).Pixels(index(1)).Build()});
    seeds.push_back({"bits24-gap", BmpBuilder().Bits(24).Size(3, 2).Gap(6).Build()});
    seeds.push_back({"both-negative", BmpBuilder().Bits(24).Size(-2, -3).Build()});
    seeds.push_back({"1x1", BmpBuilder().Bits(24).Size(1, 1).Build()});
    for (uint16_t bits : {4, 8})
        seeds.push_back(
            {"rle" + std::to_string(bits), BmpBuilder().Bits(bits).Size(9, 3).Pixels(index(bits)).Rle().Build()});
    // A delta, an absolute run and an early end of bitmap.
    seeds.push_back({"rle8-delta", BmpBuilder()
                                       .Bits(8)
                                       .Size(5, 3)
                                       .Rle()
                                       .RunData({2, 7, 0, 2, 0, 1, 0, 3, 4, 5, 6, 0, 0, 0, 1, 9, 0, 1})
                                       .Build()});
    // The mask drops what overflows 16 bits: (1, 0) gives 0x10842, stored as 0x0842.
    auto word = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x10842 + y * 0x7E0F) & 0xFFFF; };
    seeds.push_back(
        {"bitfields565", BmpBuilder().Bits(16).Size(5, 3).BitFields(0xF800, 0x07E0, 0x001F).Pixels(word).Build()});
    // Uses the full 32 bits, so the top byte varies from pixel to pixel as well. The same pixels
    // go into the three 32-bit seeds below, which differ in how their headers describe them.
    auto argb = [](int32_t x, int32_t y) { return Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0); };
    seeds.push_back({"bits32", BmpBuilder().Bits(32).Size(5, 3).Pixels(argb).Build()});
    seeds.push_back({"bits32-v5-alpha", BmpBuilder()
                                            .Bits(32)
                                            .Size(5, 3)
                                            .Header(124)
                                            .BitFields(0x00FF0000, 0x0000FF00, 0x000000FF)
                                            .Pixels(argb)
                                            .Build()});
    seeds.push_back({"alphabitfields", BmpBuilder()
                                           .Bits(32)
                                           .Size(5, 3)
                                           .AlphaBitFields(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
                                           .Pixels(argb)
                                           .Build()});
    // A negative height marks a BMP whose rows are stored from the top down.
    seeds.push_back({"top-down", BmpBuilder().Bits(8).Size(9, -3).Pixels(index(8)).Build()});
    // A header size of 12 is the old OS/2 core header.
    seeds.push_back({"os2-8", BmpBuilder().Bits(8).Size(9, 3).Header(12).Pixels(index(8)).Build()});
    seeds.push_back({"os2-24", BmpBuilder().Bits(24).Size(5, 3).Header(12).Build()});
    // The pixel data of this bitmap is a complete JPEG file, and the next seed does the same with
    // a PNG. Such a seed takes a decoder through the outer headers and then into the embedded
    // format.
    seeds.push_back(
        {"carried-jpeg", BmpBuilder().Carried(kBmpJpeg, WriteJpeg(JpegKind::Baseline, 9, 5, Gradient, 50)).Build()});
    PngImage png;
    png.width = 5;
    png.height = 3;
    png.sample = [](uint32_t x, uint32_t y, int c) { return Hash(x, y, static_cast<uint32_t>(c)) % 256; };
    seeds.push_back({"carried-png", BmpBuilder().Carried(kBmpPng, WritePng(png)).Build()});
    Bytes unknown = BmpBuilder().Bits(24).Size(4, 2).Build();
    // The field is overwritten in the finished bytes, so the rest of the file remains a plain
    // 24-bit bitmap of 4 by 2 pixels.
    PutLE32(unknown, kBmpOffCompression, 11);
    seeds.push_back({"unknown-compression", unknown});
    // With 14 + 40 bytes of headers and three padded rows of 16 bytes the file would be 102 bytes
    // long. Cutting it to 80 then leaves one full row and 10 bytes of the second.
    seeds.push_back({"truncated", Truncate(BmpBuilder().Bits(24).Size(5, 3).Build(), 80)});
    return seeds;
}

// ---- GIF

std::vector<uint8_t> GifIndexes(size_t count, uint32_t colours)
{
    // The modulus keeps each index below the colour count, which must not be zero. With 4 colours,
    // entry 6 is (42 + 1) % 4 = 3. The i / 5 term shifts the pattern every five entries.
    std::vector<uint8_t> indexes;
    for (size_t i = 0; i < count; ++i)
        indexes.push_back(Byte((i * 7 + i / 5) % colours));
    return indexes;
}

std::vector<Seed> GifSeeds()
{
    // In the seeds below, the count given to GifIndexes is width times height, such as 5 * 4 = 20.
    // Where a minimum code size is set, the colour count is two to that power: 4 goes with 16
    // colours, 8 with 256. Change these together, or indexes fall outside the code range or the
    // image is left short.
    std::vector<Seed> seeds;
    seeds.push_back({"87a", GifBuilder().Version("87a").Image(4, 3).Indexes(GifIndexes(12, 4)).Build()});
    seeds.push_back({"89a-extensions",
                     GifBuilder()
                         .Extension(0xF9, {{0x04, 0x0A, 0x00, 0x00}})
                         .Extension(0xFE, {{'h', 'i'}})
                         .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {0x01, 0x00, 0x00}})
                         .Image(5, 4)
                         .Indexes(GifIndexes(20, 4))
                         .Build()});
    // The empty global table leaves the local one as the source of colours. Ten rows are enough to
    // put rows in all four interlace passes: 0 and 8, then 4, then 2 and 6, then the odd ones.
    seeds.push_back({"local-table-interlaced", GifBuilder()
                                                   .GlobalTable({})
                                                   .LocalTable(GifPalette(16, 9))
                                                   .Interlaced()
                                                   .Image(3, 10)
                                                   .MinCodeSize(4)
                                                   .Indexes(GifIndexes(30, 16))
                                                   .Build()});
    // The smaller sub-block size splits the compressed data into more pieces, so codes can
    // straddle a block boundary.
    seeds.push_back({"256-colours", GifBuilder()
                                        .GlobalTable(GifPalette(256))
                                        .Image(16, 16)
                                        .MinCodeSize(8)
                                        .Indexes(GifIndexes(256, 256))
                                        .SubBlockSize(40)
                                        .Build()});
    // Enough codes to fill the 4096-entry table: once with a clear code, once kept full.
    std::vector<uint8_t> noisy;
    // Makes 2304 indexes from 0 to 63, matching the 64-entry palette and the code size of 6 used
    // by the two seeds that share them.
    for (uint32_t i = 0; i < 48 * 48; ++i)
        noisy.push_back(Byte(Hash(i, 0, 0) % 64));
    seeds.push_back({"table-full-clear",
                     GifBuilder().GlobalTable(GifPalette(64)).Image(48, 48).MinCodeSize(6).Indexes(noisy).Build()});
    seeds.push_back(
        {"table-full-deferred",
         GifBuilder().GlobalTable(GifPalette(64)).Image(48, 48).MinCodeSize(6).Indexes(noisy).DeferClear().Build()});
    seeds.push_back(
        {"no-terminator", GifBuilder().Image(4, 2).Indexes(GifIndexes(8, 4)).Terminator(false).After({}).Build()});
    // An animation: three frames, each after a graphic control extension.
    Bytes frames;
    for (uint32_t i = 1; i < 3; ++i)
    {
        // ImageBytes supplies the image block without a file header, so it can be appended to
        // another GIF. The colour count is 3, then 2, which makes the frames differ from each
        // other and from the first.
        Bytes frame = GifBuilder().Image(4, 3).Indexes(GifIndexes(12, 4 - i)).ImageBytes();
        // A graphic control extension applies to the image that follows it, so it has to be
        // inserted before the frame. Its delay is 10 hundredths of a second, low byte first.
        frames.insert(frames.end(), {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0});
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    // 0x3B is the GIF trailer and has to follow the last frame, since a reader stops there.
    frames.push_back(0x3B);
    seeds.push_back({"animation", GifBuilder().Image(4, 3).Indexes(GifIndexes(12, 4)).After(frames).Build()});
    seeds.push_back({"second-image", GifBuilder()
                                         .Image(2, 2)
                                         .Indexes(GifIndexes(4, 4))
                                         .After({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B})
                                         .Build()});
    return seeds;
}

// ---- JPEG

std::vector<Seed> JpegSeeds()
{
    std::vector<Seed> seeds;
    const std::pair<const char*, JpegKind> kinds[] = {
        {"baseline", JpegKind::Baseline}, {"grey", JpegKind::Greyscale},          {"cmyk", JpegKind::Cmyk},
        {"ycck", JpegKind::Ycck},         {"progressive", JpegKind::Progressive}, {"arithmetic", JpegKind::Arithmetic},
        {"restarts", JpegKind::Restarts},
    };
    // 17 by 9 is one pixel more than a multiple of 8 in both directions, so the last blocks on the
    // right and at the bottom are partly filled. The table's names become the file names.
    for (const auto& [name, kind] : kinds)
        seeds.push_back({name, WriteJpeg(kind, 17, 9, Gradient, 75)});
    seeds.push_back({"baseline-1x1", WriteJpeg(JpegKind::Baseline, 1, 1, Gradient, 50)});
    Bytes cut = WriteJpeg(JpegKind::Baseline, 16, 16, Gradient, 75);
    // Dropping 40 bytes removes the two-byte end marker and the 38 bytes before it.
    seeds.push_back({"baseline-cut", Truncate(cut, cut.size() - 40)});
    return seeds;
}

// ---- PNG

PngImage PngOf(int colorType, int bitDepth, uint32_t width = 7, uint32_t height = 5)
{
    PngImage image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.bitDepth = bitDepth;
    // The number of values a sample can take: 2 at 1 bit, 16 at 4 bits, 65536 at 16 bits. The
    // lambda copies it, because the image keeps the lambda after this function has returned.
    uint32_t levels = bitDepth == 16 ? 0x10000 : 1u << bitDepth;
    image.sample = [levels](uint32_t x, uint32_t y, int c) { return Hash(x, y, static_cast<uint32_t>(c)) % levels; };
    if (colorType == PNG_COLOR_TYPE_PALETTE)
    {
        // One entry for each index the depth can express, so the palette images have no index
        // without a colour. Byte wraps the products: entry 100 is {160, 211, 188}.
        for (uint32_t i = 0; i < (1u << bitDepth); ++i)
            image.palette.push_back(png_color{Byte(i * 40), Byte(255 - i * 3), Byte(i * 7)});
    }
    return image;
}

std::vector<Seed> PngSeeds()
{
    std::vector<Seed> seeds;
    // These are the depths PNG permits for each colour type, 15 files in all. The names carry
    // libpng's number for the type, as in type2-depth16 for RGB. The first two entries, grey at 1
    // and 2 bits, are the ones main also passes to dispatch.
    const std::pair<int, std::vector<int>> types[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    for (const auto& [type, depths] : types)
        for (int depth : depths)
            seeds.push_back(
                {"type" + std::to_string(type) + "-depth" + std::to_string(depth), WritePng(PngOf(type, depth))});

    // Nine is one more than the 8 by 8 tile of PNG interlacing, so the passes differ in size: the
    // first holds 2 by 2 pixels, the second a single column of two.
    PngImage interlaced = PngOf(PNG_COLOR_TYPE_RGB, 8, 9, 9);
    interlaced.interlaced = true;
    seeds.push_back({"interlaced", WritePng(interlaced)});
    PngImage paletteAlpha = PngOf(PNG_COLOR_TYPE_PALETTE, 4);
    // Three alpha values for 16 palette entries: in PNG, the entries after the last listed one are
    // opaque.
    paletteAlpha.paletteAlpha = {0, 128, 255};
    // For a palette image the first field counts, here palette index 2. The RGB background further
    // down uses the next three fields instead: red 10, green 220, blue 30.
    paletteAlpha.background = png_color_16{2, 0, 0, 0, 0};
    seeds.push_back({"palette-trns-bkgd", WritePng(paletteAlpha)});
    PngImage gamma = PngOf(PNG_COLOR_TYPE_RGB_ALPHA, 8);
    gamma.gamma = 0.45455;
    gamma.background = png_color_16{0, 10, 220, 30, 0};
    seeds.push_back({"gamma-bkgd", WritePng(gamma)});
    PngImage chunks = PngOf(PNG_COLOR_TYPE_RGB, 8, 12, 12);
    // The image is 12 rows of 37 bytes before compression, filter bytes included, 444 in total.
    // The small limit spreads the compressed stream over several chunks, so a reader has to carry
    // on from one to the next.
    chunks.idatBytes = 64;
    chunks.textBeforeImage = "before";
    chunks.textAfterImage = "after";
    seeds.push_back({"many-idat-text", WritePng(chunks)});
    Bytes noEnd = WritePng(PngOf(PNG_COLOR_TYPE_RGB, 8));
    // An IEND chunk has no data and is always 12 bytes: length, type and checksum. The cut removes
    // exactly that chunk and leaves the image data whole.
    seeds.push_back({"no-iend", Truncate(noEnd, noEnd.size() - 12)});
    return seeds;
}

// ---- TIFF

TiffPage TiffOf(uint16_t samples, uint16_t bits, uint16_t photometric, uint16_t compression)
{
    TiffPage page;
    page.width = 7;
    page.height = 5;
    page.samplesPerPixel = samples;
    page.bitsPerSample = bits;
    page.photometric = photometric;
    page.compression = compression;
    // Shifting a 32-bit one by 32 is undefined, so 32-bit samples use 0xFFFFFFFF as a marker
    // instead. The lambda recognises it and returns the hash unreduced; at 8 bits it returns the
    // hash modulo 256.
    uint32_t levels = bits >= 32 ? 0xFFFFFFFFu : (1u << bits);
    page.value = [levels](uint32_t x, uint32_t y, int s) {
        return levels == 0xFFFFFFFFu ? Hash(x, y, static_cast<uint32_t>(s))
                                     : Hash(x, y, static_cast<uint32_t>(s)) % levels;
    };
    if (photometric == PHOTOMETRIC_PALETTE)
    {
        // A TIFF colour map stores all reds, then all greens, then all blues, hence three times
        // the entries: 48 values at 4 bits. The cast wraps at 16 bits, so value 16 is 65584 -
        // 65536 = 48.
        size_t entries = size_t{1} << bits;
        for (size_t i = 0; i < 3 * entries; ++i)
            page.colorMap.push_back(static_cast<uint16_t>(i * 4099));
    }
    return page;
}

std::vector<Seed> TiffSeeds()
{
    std::vector<Seed> seeds;
    for (uint16_t compression :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS, COMPRESSION_JPEG})
    {
        TiffPage page = TiffOf(3, 8, PHOTOMETRIC_RGB, compression);
        // The page has five rows, so with eight rows per strip it is a single strip.
        if (compression == COMPRESSION_JPEG)
            page.rowsPerStrip = 8; // JPEG strips are whole MCU rows
        seeds.push_back({"rgb-compression" + std::to_string(compression), WriteTiff({page})});
    }
    for (uint16_t bits : {1, 4, 8})
        seeds.push_back(
            {"palette" + std::to_string(bits), WriteTiff({TiffOf(1, bits, PHOTOMETRIC_PALETTE, COMPRESSION_NONE)})});
    // The CCITT fax codings describe black and white runs, so both seeds use one sample of one
    // bit.
    seeds.push_back({"bilevel-g3", WriteTiff({TiffOf(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3)})});
    seeds.push_back({"bilevel-g4", WriteTiff({TiffOf(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4)})});
    seeds.push_back({"grey16-lzw", WriteTiff({TiffOf(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)})});
    seeds.push_back({"rgb16", WriteTiff({TiffOf(3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE)})});
    // RGB accounts for three samples. The fourth has to be declared as an extra sample to be read
    // as alpha, whereas the CMYK page below uses all four as inks and needs no such tag.
    TiffPage rgba = TiffOf(4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE);
    rgba.extraSample = EXTRASAMPLE_UNASSALPHA;
    seeds.push_back({"rgba", WriteTiff({rgba})});
    TiffPage cmyk = TiffOf(4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE);
    seeds.push_back({"cmyk", WriteTiff({cmyk})});
    // Three rows per strip splits the five rows into strips of 3 and 2. In the next seed the
    // second page also changes sample count, photometric and compression, so nothing read from
    // page one holds for page two.
    TiffPage tall = TiffOf(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    tall.rowsPerStrip = 3;
    seeds.push_back({"two-pages", WriteTiff({tall, TiffOf(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)})});
    seeds.push_back({"four-pages", WriteTiff({tall, tall, TiffOf(3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE), tall})});
    // Floating-point samples, which the RGBA interface does not convert.
    TiffPage floats = TiffOf(3, 32, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // Returns the bit pattern of a float. 0x3F000000 is 0.5 and the added part stays below
    // 0x7FFFFF, so the results lie from 0.5 up to just under 1.0 and are never infinite or NaN.
    floats.value = [](uint32_t x, uint32_t y, int s) {
        return 0x3F000000u + Hash(x, y, static_cast<uint32_t>(s)) % 0x7FFFFF;
    };
    seeds.push_back({"float32-lzw", WriteTiff({floats})});
    return seeds;
}

// ---- PCX

std::vector<Seed> PcxSeeds()
{
    std::vector<Seed> seeds;
    // The same 24-bit value is handed to the builder for each layout, however few bits a pixel has
    // there.
    auto pixel = [](uint32_t x, uint32_t y) { return Hash(x, y, 0) & 0xFFFFFF; };
    // Pairs of bits per pixel and planes. At ten pixels a plane's row needs 2, 3, 5 or 10 bytes
    // for 1, 2, 4 or 8 bits, so several layouts end in a partly used byte.
    const std::pair<uint8_t, uint8_t> layouts[] = {{1, 1}, {4, 1}, {1, 4}, {8, 1}, {8, 3}, {2, 1}, {1, 3}, {2, 2}};
    for (const auto& [bits, planes] : layouts)
        seeds.push_back({"layout" + std::to_string(bits) + "x" + std::to_string(planes),
                         PcxBuilder().Layout(bits, planes).Size(10, 3).Pixels(pixel).Build()});
    seeds.push_back(
        {"256-colours-end-palette", PcxBuilder().Layout(8, 1).Size(6, 4).Pixels(pixel).EndPalette(true).Build()});
    seeds.push_back({"overrun", PcxBuilder().Layout(8, 1).Size(5, 3).Overrun(7).Build()});
    seeds.push_back(
        {"version0-encoding0", PcxBuilder().Version(0).Encoding(0).Layout(1, 1).Size(16, 2).Pixels(pixel).Build()});
    seeds.push_back({"version3", PcxBuilder().Version(3).Layout(4, 1).Size(5, 2).Pixels(pixel).Build()});
    // Eight pixels of 8 bits need 8 bytes per row, but the header says 3.
    seeds.push_back(
        {"short-bytes-per-line", PcxBuilder().Layout(8, 1).Size(8, 2).BytesPerLine(3).Pixels(pixel).Build()});
    Bytes cut = PcxBuilder().Layout(8, 3).Size(4, 4).Pixels(pixel).Build();
    seeds.push_back({"truncated", Truncate(cut, cut.size() - 3)});
    return seeds;
}

// Creates missing parent folders too, and an existing folder is no error. It stops at the first
// failure and leaves the files already written in place. Names within a list must differ, because
// a repeated one would replace the earlier file.
bool WriteSeeds(const std::string& folder, const std::vector<Seed>& seeds, const char* extension)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
    {
        std::fprintf(stderr, "fuzz_seeds: cannot create %s\n", folder.c_str());
        return false;
    }
    for (const Seed& seed : seeds)
    {
        // An empty seed means that its writer or a cut produced nothing, so it is treated as a
        // failure and not written as a file of zero bytes.
        if (seed.bytes.empty())
        {
            std::fprintf(stderr, "fuzz_seeds: the writer made no %s seed '%s'\n", extension, seed.name.c_str());
            return false;
        }
        if (!WriteBytes(folder + "/" + seed.name + "." + extension, seed.bytes))
        {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", folder.c_str(), seed.name.c_str());
            return false;
        }
    }
    return true;
}
// ---- WebP, HEIF, AVIF, JPEG XL: small files of each kind the writers make, and cut ones

std::vector<Seed> WebpSeeds()
{
    std::vector<Seed> seeds = {
        {"lossy", WriteWebp(WebpKind::Lossy, 16, 12, TestPicture())},
        {"lossless", WriteWebp(WebpKind::Lossless, 16, 12, TestPicture())},
        {"lossy-alpha", WriteWebp(WebpKind::LossyAlpha, 16, 12, TestPicture())},
        {"lossless-alpha", WriteWebp(WebpKind::LosslessAlpha, 16, 12, TestPicture())},
        {"animated", WriteAnimatedWebp(16, 12, 2, true)},
    };
    // The shortened copy is complete before push_back may move the elements, so reading seeds[0]
    // in the same statement works.
    seeds.push_back({"lossy-cut", Truncate(seeds[0].bytes, seeds[0].bytes.size() - 20)});
    return seeds;
}

// One description is altered step by step, so each setting carries over until it is changed back.
// Depth returns to 8 before alpha is switched on, and alpha is off again before the thumbnail
// seed, which is 40 by 16. Reordering the steps would change what later seeds contain.
std::vector<Seed> HeifSeedsOf(HeifCodec codec)
{
    HeifImage image;
    image.codec = codec;
    image.width = 16;
    image.height = 16;
    std::vector<Seed> seeds = {{"8bit", WriteHeif(image, TestPicture())}};
    image.bitDepth = 10;
    seeds.push_back({"10bit", WriteHeif(image, TestPicture())});
    image.bitDepth = 8;
    image.alpha = true;
    seeds.push_back({"alpha", WriteHeif(image, TestPicture())});
    image.alpha = false;
    image.width = 40;
    image.thumbnail = true;
    seeds.push_back({"thumbnail", WriteHeif(image, TestPicture())});
    seeds.push_back({"cut", Truncate(seeds[0].bytes, seeds[0].bytes.size() - 20)});
    return seeds;
}

std::vector<Seed> HeifSeeds()
{
    return HeifSeedsOf(HeifCodec::Hevc);
}

// Repeats the seed names of the HEVC list; main keeps the two apart by folder and extension.
std::vector<Seed> AvifSeeds()
{
    return HeifSeedsOf(HeifCodec::Av1);
}

std::vector<Seed> JxlSeeds()
{
    std::vector<Seed> seeds = {
        {"lossy", WriteJxl(JxlKind::Lossy, 16, 12)},
        {"lossless", WriteJxl(JxlKind::Lossless, 16, 12)},
        {"lossless-container", WriteJxl(JxlKind::Lossless, 16, 12, true)},
        {"recompressed-jpeg", WriteJxl(JxlKind::RecompressedJpeg, 16, 12)},
        {"animated", WriteJxl(JxlKind::Animated, 16, 12)},
    };
    seeds.push_back({"lossy-cut", Truncate(seeds[0].bytes, seeds[0].bytes.size() / 2)});
    return seeds;
}
} // namespace

// Returns 2 for wrong usage, 1 when a writer, a file or the reader contract failed, and 0
// otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    struct Target
    {
        const char* pszName;
        const char* pszExtension;
        std::vector<Seed> seeds;
        // A pointer to the GoodSeeds instance for this format, which lets one loop serve decoders
        // of different types.
        size_t (*good)(const std::vector<Seed>&);
    };
    const Target targets[] = {
        {"Bmp", "bmp", BmpSeeds(), GoodSeeds<CBmpDecoder>},     {"Gif", "gif", GifSeeds(), GoodSeeds<CGifDecoder>},
        {"Jpeg", "jpg", JpegSeeds(), GoodSeeds<CJpegDecoder>},  {"Png", "png", PngSeeds(), GoodSeeds<CPngDecoder>},
        {"Tiff", "tif", TiffSeeds(), GoodSeeds<CTiffDecoder>},  {"Pcx", "pcx", PcxSeeds(), GoodSeeds<CPcxDecoder>},
        {"Webp", "webp", WebpSeeds(), GoodSeeds<CWebpDecoder>}, {"Heif", "heic", HeifSeeds(), GoodSeeds<CHeifDecoder>},
        {"Avif", "avif", AvifSeeds(), GoodSeeds<CAvifDecoder>}, {"Jxl", "jxl", JxlSeeds(), GoodSeeds<CJxlDecoder>},
    };
    // The writers report a fixture they could not write as a failure outside any test.
    if (KitFailed())
    {
        std::fprintf(stderr, "fuzz_seeds: a fixture writer failed\n");
        return 1;
    }
    // Collected during the loop and written after it, since it takes seeds from each target.
    std::vector<Seed> dispatch;
    size_t count = 0;
    for (const Target& target : targets)
    {
        if (!WriteSeeds(root + "/" + target.pszName, target.seeds, target.pszExtension))
            return 1;
        count += target.seeds.size();
        std::printf("fuzz_seeds: %-4s %2zu seeds, %2zu of them good files\n", target.pszName, target.seeds.size(),
                    target.good(target.seeds));
        // The first two seeds of each format through dispatch; the rest of the formats' space is
        // the other targets' to explore.
        for (size_t i = 0; i < target.seeds.size() && i < 2; ++i)
        {
            // The index byte comes first and the unchanged file follows. If an extension stood at
            // index 2 of the table, its input would be 02 and then the file's own bytes.
            Bytes bytes = {DispatchIndexOf(target.pszExtension)};
            bytes.insert(bytes.end(), target.seeds[i].bytes.begin(), target.seeds[i].bytes.end());
            // The target's name in front keeps equal seed names apart: WebP and JPEG XL both have
            // a "lossy".
            dispatch.push_back({std::string(target.pszName) + "-" + target.seeds[i].name, bytes});
        }
    }
    if (!WriteSeeds(root + "/Dispatch", dispatch, "in"))
        return 1;
    std::printf("fuzz_seeds: %zu seeds in %s\n", count + dispatch.size(), root.c_str());
    // Asked a second time because the decoding in the loop can report failures after the first
    // check. The seeds are on disk by then, but the exit status still shows the problem.
    return KitFailed() ? 1 : 0;
}
