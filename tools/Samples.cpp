// SPDX-License-Identifier: GPL-3.0-or-later
// kelvash_samples: writes a folder of good and damaged images of every format for the demo (the
// newer formats, WebP, HEIF, AVIF and JPEG XL, only natively: their writers are the native
// libraries' encoders),
// and reports the library's verdict and error code for files, through the shipped library as
// any caller would load it.
//
//   kelvash_samples write FOLDER      writes the sample images
//   kelvash_samples report FILE...    prints "verdict code name" per file
#include "kit/BmpBuilder.h"
#ifndef _WIN32
#include "kit/CodecImages.h"
#endif
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/Failure.h"
#include "kit/Files.h"
#include "kit/PcxBuilder.h"
#include "include/Kelvash.h"

#include <cstdio>
#include <cstring>

namespace
{
// Serves two commands from one program. The write command builds the whole list of samples in
// memory, checks that no kit writer failed, and then stores each one under its name; most damaged
// samples are altered copies of a good one made just before. The report command does not use that
// list: it loads the validation library at run time, looks up two functions, and asks for a
// verdict and an error code file by file.
struct Sample
{
    const char* name;
    Bytes bytes;
};

// The factors suit the 64 by 48 pictures below: the largest values are 63 * 4 = 252, 47 * 4 = 188
// and 110 * 2 = 220, so no channel wraps. A wider picture would wrap from column 64 on.
Rgb Gradient(uint32_t x, uint32_t y)
{
    return {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>((x + y) * 2)};
}

#ifndef _WIN32
// The frame data of the second lossless frame of an animated WebP, scrambled: only the strict
// check, which decodes every frame, finds it.
Bytes SecondFrameScrambled(Bytes webp)
{
    // Counts lossless frame chunks from zero. The && evaluates the increment for VP8L chunks
    // alone, so the body runs for the second of them and other chunks do not disturb the count.
    size_t seen = 0;
    for (const RiffChunk& chunk : WebpChunks(webp))
    {
        if (chunk.fourcc == "VP8L" && seen++ == 1)
        {
            // Skips the five header bytes of the lossless stream, so the frame still announces
            // itself correctly and the damage lies in its coded data. XOR with a non-zero value
            // changes each byte it touches, and the length of the file stays the same.
            for (size_t i = chunk.DataOffset() + 5; i < chunk.DataOffset() + 505 && i < webp.size(); ++i)
                webp[i] ^= 0x5A;
        }
    }
    return webp;
}

// The same HEIF description serves both formats: the codec is switched to AV1 and the thumbnail
// turned off before the AVIF file is written. The HEVC bytes are kept, as they are stored once
// more under an .avif name.
void AddNewerFormats(std::vector<Sample>& samples)
{
    Bytes webp = WriteWebp(WebpKind::Lossy, 64, 48, TestPicture());
    samples.push_back({"good.webp", webp});
    samples.push_back({"cut-short.webp", Truncate(webp, webp.size() / 2)});
    Bytes animated = WriteAnimatedWebp(64, 48, 3, true);
    samples.push_back({"animated.webp", animated});
    samples.push_back({"damaged-later-frame.webp", SecondFrameScrambled(animated)}); // strict check only

    HeifImage heif;
    heif.thumbnail = true;
    Bytes heic = WriteHeif(heif, TestPicture());
    samples.push_back({"good.heic", heic});
    samples.push_back({"cut-short.heic", Truncate(heic, heic.size() * 3 / 4)});
    heif.codec = HeifCodec::Av1;
    heif.thumbnail = false;
    Bytes avif = WriteHeif(heif, TestPicture());
    samples.push_back({"good.avif", avif});
    samples.push_back({"cut-short.avif", Truncate(avif, avif.size() - 10)});
    samples.push_back({"a-heic-named.avif", heic});

    Bytes jxl = WriteJxl(JxlKind::Lossy, 64, 48);
    samples.push_back({"good.jxl", jxl});
    samples.push_back({"recompressed-jpeg.jxl", WriteJxl(JxlKind::RecompressedJpeg, 64, 48)});
    samples.push_back({"cut-short.jxl", Truncate(jxl, jxl.size() / 2)});
}
#endif

std::vector<Sample> MakeSamples()
{
    std::vector<Sample> samples;
    Bytes jpeg = WriteJpeg(JpegKind::Baseline, 64, 48, Gradient);
    // 0xDA is the marker that starts the scan, where the headers end. With the scan at 600 in a
    // file of 1600 bytes, the first cut falls at 1100, inside the image data; the second falls at
    // 600 and leaves headers alone.
    size_t scan = JpegSegmentOffset(jpeg, 0xDA);
    samples.push_back({"good.jpg", jpeg});
    samples.push_back({"cut-in-image-data.jpg", Truncate(jpeg, (scan + jpeg.size()) / 2)});
    samples.push_back({"cut-before-image.jpg", Truncate(jpeg, scan)});

    PngImage image;
    image.width = 64;
    image.height = 48;
    image.sample = [](uint32_t x, uint32_t y, int channel) { return Gradient(x, y)[static_cast<size_t>(channel)]; };
    Bytes png = WritePng(image);
    samples.push_back({"good.png", png});
    // Cuts where the closing chunk begins, so the image data before it stays complete.
    samples.push_back({"missing-end.png", Truncate(png, FindPngChunk(png, "IEND").offset)});
    Bytes crc = png;
    // Flipping all bits is certain to change the byte. The stored checksum no longer matches,
    // while the chunk's data is untouched.
    crc[FindPngChunk(png, "IDAT", true).CrcOffset()] ^= 0xFF;
    samples.push_back({"bad-crc.png", crc});

    TiffPage page;
    page.width = 64;
    page.height = 48;
    page.value = [](uint32_t x, uint32_t y, int sample) { return Gradient(x, y)[static_cast<size_t>(sample)]; };
    Bytes tiff = WriteTiff({page});
    samples.push_back({"good.tif", tiff});
    // Eight bytes hold the byte order, the magic number and the offset of the first directory,
    // which then points past the end of the file.
    samples.push_back({"header-only.tif", Truncate(tiff, 8)});
    // Four pages, cut in the third: only the strict check reads past the first page.
    Bytes pages = WriteTiff({page, page, page, page});
    // Seven tenths of four equal pages is 2.8 pages, hence the third.
    samples.push_back({"pages-cut.tif", Truncate(pages, pages.size() * 7 / 10)});

    BmpBuilder bmp = BmpBuilder().Bits(24).Size(64, 48).Pixels([](int32_t x, int32_t y) {
        Rgb c = Gradient(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        // Packs red into bits 16 to 23, green into 8 to 15 and blue into the lowest eight.
        return static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
    });
    Bytes bmpBytes = bmp.Build();
    samples.push_back({"good.bmp", bmpBytes});
    // A row is 64 * 3 = 192 bytes and needs no padding, so the cut takes a little over half of the
    // last stored row.
    samples.push_back({"cut-short.bmp", Truncate(bmpBytes, bmpBytes.size() - 100)});
    // Run-length encoded, as many programs write 8-bit bitmaps: valid, and with one run that
    // overruns its row (its count byte overwritten).
    BmpBuilder rleBuilder = BmpBuilder()
                                .Bits(8)
                                .Size(64, 48)
                                .Pixels([](int32_t x, int32_t y) { return static_cast<uint32_t>(x / 8 + y / 4) % 256; })
                                .Rle();
    Bytes rle = rleBuilder.Build();
    samples.push_back({"compressed.bmp", rle});
    Bytes damagedRle = rle;
    // The pattern has eight runs of 8 pixels per row, two bytes each, plus a two-byte end of line:
    // 18 bytes. Row three starts at 36, and 40 is the count byte of its third run. After 16
    // pixels, a run of 200 goes far past column 64. Changing the pattern or the width moves this
    // position.
    damagedRle.at(rleBuilder.OffBits() + 2 * 20) = 200; // a run of the third row
    samples.push_back({"compressed-damaged.bmp", damagedRle});
    samples.push_back({"top-down.bmp", BmpBuilder()
                                           .Bits(32)
                                           .Size(64, -48)
                                           .Header(124)
                                           .BitFields(0x00FF0000, 0x0000FF00, 0x000000FF)
                                           .Pixels([](int32_t x, int32_t y) {
                                               Rgb c = Gradient(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                                               return 0xFF000000u |
                                                      static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
                                           })
                                           .Build()});

    std::vector<uint8_t> indexes;
    // Rows from the top, left to right within a row. The sum reaches 15 + 11 = 26, and the modulus
    // brings it back into the 16-entry palette.
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            indexes.push_back(static_cast<uint8_t>((x / 4 + y / 4) % 16));
    Bytes gif = GifBuilder().GlobalTable(GifPalette(16)).Image(64, 48).MinCodeSize(4).Indexes(indexes).Build();
    samples.push_back({"good.gif", gif});
    samples.push_back({"damaged-image-data.gif", Truncate(gif, gif.size() / 2)}); // still valid
    // Six frames, cut in the fifth: only the strict check reads past the first frame.
    const Bytes control = {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0}; // graphic control: a delay of 10 ms
    Bytes frames;
    // Five more frames follow the one the builder writes itself, which makes six. Each adds its
    // number to the indexes, with 15 + 1 going back to 0, so the frames differ.
    for (uint32_t i = 1; i < 6; ++i)
    {
        std::vector<uint8_t> shifted = indexes;
        for (uint8_t& index : shifted)
            index = static_cast<uint8_t>((index + i) % 16);
        Bytes frame =
            GifBuilder().GlobalTable(GifPalette(16)).Image(64, 48).MinCodeSize(4).Indexes(shifted).ImageBytes();
        frames.insert(frames.end(), control.begin(), control.end());
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    frames.push_back(0x3B);
    Bytes animation =
        GifBuilder().GlobalTable(GifPalette(16)).Image(64, 48).MinCodeSize(4).Indexes(indexes).After(frames).Build();
    // Eight tenths of six similar frames is 4.8, which puts the cut in the fifth.
    samples.push_back({"animation-cut.gif", Truncate(animation, animation.size() * 8 / 10)});
    Bytes version = gif;
    // Index 4 is the second digit of the version, so the signature reads GIF88a.
    version[4] = '8';
    samples.push_back({"unknown-version.gif", version});

    Bytes pcx = PcxBuilder()
                    .Layout(8, 1)
                    .Size(64, 48)
                    .Pixels([](uint32_t x, uint32_t y) { return (x + y) % 256; })
                    .EndPalette(true)
                    .Build();
    samples.push_back({"good.pcx", pcx});
    // Keeps the 128-byte header and 200 bytes of what follows it.
    samples.push_back({"cut-short.pcx", Truncate(pcx, 128 + 200)});
    Bytes maker = pcx;
    // A PCX file begins with 0x0A, so this one differs from the good sample in its first byte
    // alone.
    maker[0] = 0x0B;
    samples.push_back({"not-a-pcx.pcx", maker});

#ifndef _WIN32
    AddNewerFormats(samples);
#endif

    samples.push_back({"notes.txt", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}});
    // The bytes are the good PNG; only the name claims another format.
    samples.push_back({"a-png-named.jpg", png});
    return samples;
}

// Returns string literals, so the caller has nothing to free. A code without a case gives "?", and
// Report still prints its number. A new error code needs a case here to show its name.
const char* CodeName(int code)
{
    switch (code)
    {
    case READ_OK:
        return "READ_OK";
    case READ_ERR_MEMORY:
        return "READ_ERR_MEMORY";
    case READ_ERR_OPEN:
        return "READ_ERR_OPEN";
    case READ_ERR_READ:
        return "READ_ERR_READ";
    case READ_ERR_NO_NAME:
        return "READ_ERR_NO_NAME";
    case READ_ERR_BMP_FORMAT:
        return "READ_ERR_BMP_FORMAT";
    case READ_ERR_BMP_COMPRESSED:
        return "READ_ERR_BMP_COMPRESSED";
    case READ_ERR_GIF_FORMAT:
        return "READ_ERR_GIF_FORMAT";
    case READ_ERR_JPEG:
        return "READ_ERR_JPEG";
    case READ_ERR_PNG:
        return "READ_ERR_PNG";
    case READ_ERR_PNG_INIT:
        return "READ_ERR_PNG_INIT";
    case READ_ERR_PNG_LAYOUT:
        return "READ_ERR_PNG_LAYOUT";
    case READ_ERR_TIFF:
        return "READ_ERR_TIFF";
    case READ_ERR_PCX:
        return "READ_ERR_PCX";
    case READ_ERR_INCOMPLETE:
        return "READ_ERR_INCOMPLETE";
    case READ_ERR_WEBP:
        return "READ_ERR_WEBP";
    case READ_ERR_HEIF:
        return "READ_ERR_HEIF";
    case READ_ERR_AVIF:
        return "READ_ERR_AVIF";
    case READ_ERR_JXL:
        return "READ_ERR_JXL";
    default:
        return "?";
    }
}

int Write(const std::string& folder)
{
    std::vector<Sample> samples = MakeSamples();
    // Checked before the loop, so a failed writer leaves the folder without any samples from this
    // run.
    if (KitFailed())
        return 1;
    for (const Sample& sample : samples)
    {
        if (!WriteBytes(folder + kPathSeparatorText + sample.name, sample.bytes))
        {
            std::fprintf(stderr, "cannot write %s in %s\n", sample.name, folder.c_str());
            return 1;
        }
    }
    return 0;
}

int Report(int count, char** paths)
{
#ifdef _WIN32
    HMODULE library = LoadLibraryA("Kelvash.dll");
#else
    HMODULE library = LoadLibraryA("libkelvash.so");
#endif
    if (library == nullptr)
    {
        std::fprintf(stderr, "cannot load the validation library\n");
        return 1;
    }
    // The pointer types are taken from the declarations in the header, so a changed signature
    // there carries over to the calls below. The lookup itself goes by name and checks no types.
    auto isValid = reinterpret_cast<decltype(&KelvashIsValidFile)>(
        reinterpret_cast<void*>(GetProcAddress(library, "KelvashIsValidFile")));
    auto lastError = reinterpret_cast<decltype(&KelvashGetLastError)>(
        reinterpret_cast<void*>(GetProcAddress(library, "KelvashGetLastError")));
    if (isValid == nullptr || lastError == nullptr)
        return 1;
    for (int i = 0; i < count; ++i)
    {
        // The error code is fetched right after the verdict it belongs to, before the next file is
        // examined.
        int valid = isValid(paths[i]);
        int code = lastError();
        std::printf("%s\t%d %s\t%s\n", valid ? "valid  " : "INVALID", code, CodeName(code), paths[i]);
    }
    FreeLibrary(library);
    // Invalid files do not change the exit status, which tells whether the library and its
    // functions could be found. The verdicts are in the printed lines.
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // write takes exactly one folder, while report needs at least one file and gets the arguments
    // after the command word. Anything else prints the usage and returns 2.
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0)
        return Report(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: kelvash_samples write FOLDER | report FILE...\n");
    return 2;
}
