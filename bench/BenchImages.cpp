// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' inputs: a scratch folder in memory, and the six formats' files of photo pixels
// written with the settings of real files by the kit's writers.
#include "bench/BenchImages.h"

#include "kit/BmpBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include <tiffio.h>

namespace
{
// Chooses the folder in its constructor and deletes it in its destructor only when it made that
// folder itself, so the one static instance in BenchFolder() governs the folder's whole life.
struct CScratchFolder
{
    std::string strPath;
    // True only after the constructor has made the folder itself; a folder named by
    // VORLUND_BENCH_DIR stays on disk for whoever supplied it.
    bool bOwned = false;

    CScratchFolder()
    {
        // scripts/bench makes the folder itself and removes it even when a run is interrupted.
        if (const char* given = std::getenv("VORLUND_BENCH_DIR"); given != nullptr && *given != '\0')
        {
            strPath = given;
            std::filesystem::create_directories(strPath);
            return;
        }
#ifdef _WIN32
        strPath =
            std::filesystem::temp_directory_path().string() + "/vorlund-bench-" + std::to_string(GetCurrentProcessId());
        std::error_code error;
        // create_directory returns false for a folder that already exists as well as for an error,
        // so a leftover with the same process id ends the run instead of being reused and later
        // deleted.
        if (!std::filesystem::create_directory(strPath, error))
        {
            std::fprintf(stderr, "vorlund_bench: cannot create %s\n", strPath.c_str());
            std::exit(2);
        }
#else
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                           : std::getenv("TMPDIR") != nullptr        ? std::getenv("TMPDIR")
                                                                     : "/tmp";
        std::string pattern = base + "/vorlund-bench-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // copy of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
        {
            std::perror("vorlund_bench: mkdtemp");
            std::exit(2);
        }
        strPath = name.data();
#endif
        bOwned = true;
    }
    ~CScratchFolder()
    {
        std::error_code ignored;
        if (bOwned)
            std::filesystem::remove_all(strPath, ignored);
    }
};
} // namespace

const std::string& BenchFolder()
{
    static CScratchFolder folder;
    return folder.strPath;
}

std::string BenchPath(const std::string& relative)
{
    // Pass a relative path: joining an absolute one with / would discard the scratch folder and
    // keep only the argument.
    std::filesystem::path path = std::filesystem::path(BenchFolder()) / relative;
    std::filesystem::create_directories(path.parent_path());
    return path.string();
}

// Works in two steps: the mutex covers only finding or adding the map entry, then the entry's own
// once_flag guards the slow make(). Different inputs can therefore be written in parallel, while a
// second caller of the same name waits for the first. The name alone is the key, so a later call
// with another `make` gets the first image. The reference stays valid until the process's statics
// are destroyed.
const CBenchImage& CachedInput(const std::string& name, const std::function<CBenchImage(const std::string&)>& make)
{
    struct Entry
    {
        std::once_flag once;
        CBenchImage image;
    };
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Entry>> entries;
    Entry* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::unique_ptr<Entry>& slot = entries[name];
        if (!slot)
            slot = std::make_unique<Entry>();
        entry = slot.get();
    }
    // If make() throws, the flag stays unset and the next call for this name tries again.
    std::call_once(entry->once, [&] { entry->image = make(BenchPath("inputs/" + name)); });
    return entry->image;
}

Bytes EncodeJpeg(const Bytes& rgb, uint32_t width, uint32_t height, int quality)
{
    return WriteJpeg(JpegKind::Baseline, width, height, rgb, quality);
}

Bytes EncodePng(const Bytes& rgb, uint32_t width, uint32_t height, int bitDepth, bool interlaced)
{
    PngImage image;
    image.width = width;
    image.height = height;
    image.bitDepth = bitDepth;
    image.interlaced = interlaced;
    image.packed = bitDepth == 16 ? PhotoSamples16(rgb) : rgb;
    return WritePng(image);
}

Bytes EncodeBmp(const Bytes& rgb, uint32_t width, uint32_t height, int bits)
{
    BmpBuilder builder;
    builder.Bits(static_cast<uint16_t>(bits)).Size(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Declared outside the branches because the pixel callback captures it by reference and it
    // must still exist when Build() runs. It is empty for 24 bits, where the callback reads rgb
    // directly.
    Bytes indexes = bits == 8 ? QuantizeTo332(rgb) : Bytes();
    if (bits == 8)
        builder.ClrUsed(256).Table(Palette332()).Pixels([&](int32_t x, int32_t y) {
            return indexes[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
        });
    else
        builder.Pixels([&](int32_t x, int32_t y) {
            const uint8_t* pixel = rgb.data() + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 3;
            // Packs red into the highest of the three bytes: 0x12, 0x34, 0x56 becomes 0x123456.
            return static_cast<uint32_t>(pixel[0]) << 16 | static_cast<uint32_t>(pixel[1]) << 8 | pixel[2];
        });
    Bytes bmp = builder.Build();
    // Filled in, as editors write them: the file's size and the pixel rows'.
    PutLE32(bmp, 2, static_cast<uint32_t>(bmp.size()));
    // The size of the pixel data is the file size less the offset where the pixels start, read
    // from the low two bytes of that header field: 0x36 and 0x04 would give 54 + 1024 = 1078.
    PutLE32(bmp, 34, static_cast<uint32_t>(bmp.size()) - (bmp[kBmpOffOffBits] | bmp[kBmpOffOffBits + 1] << 8));
    return bmp;
}

Bytes EncodeGif(const Bytes& rgb, uint32_t width, uint32_t height)
{
    return GifBuilder()
        .GlobalTable(Palette332())
        .Image(static_cast<uint16_t>(width), static_cast<uint16_t>(height))
        .Indexes(QuantizeTo332(rgb))
        .MinCodeSize(8)
        .Build();
}

Bytes EncodePcx(const Bytes& rgb, uint32_t width, uint32_t height, int bits)
{
    PcxBuilder builder;
    builder.Layout(8, bits == 24 ? 3 : 1).Size(static_cast<uint16_t>(width), static_cast<uint16_t>(height)).PlaneRuns();
    Bytes indexes = bits == 8 ? QuantizeTo332(rgb) : Bytes();
    if (bits == 8)
        builder.Pixels([&](uint32_t x, uint32_t y) { return indexes[static_cast<size_t>(y) * width + x]; })
            .EndPalette(Palette332());
    else
        builder.Pixels([&](uint32_t x, uint32_t y) {
            const uint8_t* pixel = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
            // Red sits in the lowest byte here, the reverse of the BMP callback: 0x12, 0x34, 0x56
            // becomes 0x563412.
            return pixel[0] | static_cast<uint32_t>(pixel[1]) << 8 | static_cast<uint32_t>(pixel[2]) << 16;
        });
    Bytes pcx = builder.Build();
    // As a paint program saves a photo: 72 dpi, no 16-colour palette in the header, the rest zero.
    PutLE16(pcx, 12, 72);
    PutLE16(pcx, 14, 72);
    std::fill(pcx.begin() + kPcxOffColourMap, pcx.begin() + kPcxOffPlanes, 0);
    // The + 4 steps over the bytes per line and the palette type, two bytes each, so both survive;
    // the rest of the header is cleared.
    std::fill(pcx.begin() + kPcxOffBytesPerLine + 4, pcx.begin() + kPcxHeaderBytes, 0);
    return pcx;
}

Bytes EncodeTiff(const Bytes& rgb, uint32_t width, uint32_t height, TiffCompression compression)
{
    TiffPage page;
    page.width = width;
    page.height = height;
    page.rowsPerStrip = 16;
    page.orientation = ORIENTATION_TOPLEFT;
    page.packed = rgb;
    switch (compression)
    {
    case TiffCompression::None:
        page.compression = COMPRESSION_NONE;
        break;
    case TiffCompression::Lzw:
        page.compression = COMPRESSION_LZW;
        page.predictor = PREDICTOR_HORIZONTAL;
        break;
    case TiffCompression::Deflate:
        page.compression = COMPRESSION_ADOBE_DEFLATE;
        page.predictor = PREDICTOR_HORIZONTAL;
        break;
    }
    return WriteTiff({page});
}

CBenchImage DescribeFile(const std::string& path, uint32_t width, uint32_t height)
{
    CBenchImage image;
    image.strPath = path;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // A size that cannot be read becomes 0 rather than an exception; width and height are the
    // caller's word and are not checked against the file.
    image.nFileBytes = error ? 0 : static_cast<uint64_t>(size);
    image.nWidth = width;
    image.nHeight = height;
    return image;
}
