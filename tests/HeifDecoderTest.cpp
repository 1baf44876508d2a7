// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF and AVIF decoders: the primary image of every kind of file libheif writes decodes,
// files cut short or with damaged boxes are invalid, another format under the name is refused,
// and the other images and thumbnails of a file count only with the strict check.
#include "kit/CodecImages.h"
#include "kit/LibraryImages.h"
#include "common/GlobalMemory.h"
#include "tests/TestSupport.h"
#include "validation/decoders/HeifDecoder.h"

#include <algorithm>
#include <optional>
#include <pthread.h>
#include <string>

namespace
{
HeifImage Image(HeifCodec codec)
{
    HeifImage image;
    image.codec = codec;
    return image;
}

HeifImage With(HeifImage image, int bitDepth, bool alpha, bool thumbnail, uint32_t extraImages = 0)
{
    image.bitDepth = bitDepth;
    image.alpha = alpha;
    image.thumbnail = thumbnail;
    image.extraImages = extraImages;
    return image;
}

Bytes Zeroed(Bytes bytes, size_t offset, size_t count)
{
    for (size_t i = offset; i < offset + count && i < bytes.size(); ++i)
        bytes[i] = 0;
    return bytes;
}

// The file with the start of the data that lies last in it scrambled (the image libheif wrote
// last; the primary image's comes first): the coded stream's first unit no longer parses.
Bytes LastItemScrambled(Bytes file)
{
    size_t last = 0;
    for (const HeifItemData& item : HeifItemLocations(file))
        last = std::max(last, item.offset);
    if (last <= HeifItemLocations(file).front().offset)
    {
        ADD_FAILURE() << "no item's data lies after the primary image's";
        return file;
    }
    for (size_t i = 0; i < 16; ++i)
        file.at(last + i) ^= 0xA5;
    return file;
}

Bytes Png()
{
    PngImage png;
    png.sample = [](uint32_t x, uint32_t y, int channel) {
        return (x * 40 + y * 20 + static_cast<uint32_t>(channel)) % 256;
    };
    return WritePng(png);
}

template <class TDecoder> int Code(const Bytes& bytes, bool strict, const char* name)
{
    return DecodeBytes<TDecoder>(bytes, name, strict).nError;
}

struct Format
{
    const char* name;
    HeifCodec codec;
    int (*code)(const Bytes&, bool, const char*);
    const char* fileName;
    int formatCode;
};
const Format kFormats[] = {
    {"HEIC", HeifCodec::Hevc, Code<CHeifDecoder>, "image.heic", READ_ERR_HEIF},
    {"AVIF", HeifCodec::Av1, Code<CAvifDecoder>, "image.avif", READ_ERR_AVIF},
};
} // namespace

TEST(HeifDecoder, DecodesThePrimaryImageOfEveryKindInBothModes)
{
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        HeifImage base = Image(f.codec);
        const struct
        {
            const char* name;
            HeifImage image;
        } cases[] = {
            {"8 bits", base},
            {"10 bits", With(base, 10, false, false)},
            {"with alpha", With(base, 8, true, false)},
            {"with a thumbnail", With(base, 8, false, true)},
            {"two images", With(base, 8, false, false, 1)},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            Bytes file = WriteHeif(c.image, TestPicture());
            if (f.codec == HeifCodec::Hevc)
            {
                // libheif writes a HEIC's primary image as a grid (tiled) image of one tile
                // ('grid' item, its tile referenced as 'dimg'), so the grid path is decoded too.
                const std::string grid = "grid";
                EXPECT_NE(std::search(file.begin(), file.end(), grid.begin(), grid.end()), file.end());
            }
            for (bool strict : {false, true})
            {
                SCOPED_TRACE(strict ? "strict" : "default");
                DecodeResult result = f.codec == HeifCodec::Hevc ? DecodeBytes<CHeifDecoder>(file, f.fileName, strict)
                                                                 : DecodeBytes<CAvifDecoder>(file, f.fileName, strict);
                ASSERT_EQ(result.nError, READ_OK);
                EXPECT_EQ(result.width, c.image.width);
                EXPECT_EQ(result.height, c.image.height);
                // The picture's top left block is light, the next one to the right dark: the
                // image was decoded, not left zeroed.
                EXPECT_GT(result.Pixel(2, 2)[0], 128);
                EXPECT_LT(result.Pixel(10, 2)[0], 128);
            }
        }
    }
}

TEST(HeifDecoder, DamagedFilesAreInvalid)
{
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        Bytes file = WriteHeif(Image(f.codec), TestPicture());
        IsoBox mdat = FindIsoBox(file, "mdat");
        const CodeCase cases[] = {
            {"cut in the boxes before the data", Truncate(file, mdat.offset / 2), f.formatCode},
            {"cut at the start of the image data", Truncate(file, mdat.offset + 12), f.formatCode},
            {"cut in the middle of the image data", Truncate(file, mdat.offset + mdat.size / 2), f.formatCode},
            {"one byte short", Truncate(file, file.size() - 1), f.formatCode},
            {"the boxes zeroed", Zeroed(file, 0, 64), f.formatCode},
            {"a PNG file", Png(), f.formatCode},
            {"empty", {}, f.formatCode},
        };
        for (const CodeCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(f.code(c.bytes, false, f.fileName), c.code);
            EXPECT_EQ(f.code(c.bytes, true, f.fileName), c.code);
        }
    }
}

TEST(HeifDecoder, AnAvifFileNamesTheAvifBrand)
{
    // A HEIC file is a good HEIF file, but no AVIF file.
    Bytes heic = WriteHeif(Image(HeifCodec::Hevc), TestPicture());
    EXPECT_EQ(Code<CAvifDecoder>(heic, false, "image.avif"), READ_ERR_AVIF);
    // An AVIF file is a HEIF file too.
    Bytes avif = WriteHeif(Image(HeifCodec::Av1), TestPicture());
    EXPECT_EQ(Code<CHeifDecoder>(avif, false, "image.heif"), READ_OK);
}

TEST(HeifDecoder, DamageOutsideThePrimaryImageCountsWithTheStrictCheck)
{
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        HeifImage base = Image(f.codec);
        const struct
        {
            const char* name;
            Bytes bytes;
        } cases[] = {
            {"the thumbnail's data scrambled", LastItemScrambled(WriteHeif(With(base, 8, false, true), TestPicture()))},
            {"the second image's data scrambled",
             LastItemScrambled(WriteHeif(With(base, 8, false, false, 1), TestPicture()))},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(f.code(c.bytes, false, f.fileName), READ_OK);
            EXPECT_EQ(f.code(c.bytes, true, f.fileName), READ_ERR_INCOMPLETE);
        }
    }
}

TEST(HeifDecoder, AnImageAbove2To28PixelsIsNotDecoded)
{
    // libheif allocates an image whole before decoding it; one that announces 20000 x 20000
    // pixels in its size properties ('ispe': version and flags, then width and height, 32 bits
    // each, big-endian) is refused before libheif is asked for gigabytes.
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        Bytes file = WriteHeif(Image(f.codec), TestPicture());
        const std::string ispe = "ispe";
        int patched = 0;
        for (auto at = std::search(file.begin(), file.end(), ispe.begin(), ispe.end()); at != file.end();
             at = std::search(at + 1, file.end(), ispe.begin(), ispe.end()))
        {
            size_t offset = static_cast<size_t>(at - file.begin());
            for (size_t field : {offset + 8, offset + 12})
            {
                file.at(field) = 0x00;
                file.at(field + 1) = 0x00;
                file.at(field + 2) = 0x4E; // 20000
                file.at(field + 3) = 0x20;
            }
            ++patched;
        }
        ASSERT_GT(patched, 0);
        EXPECT_EQ(f.code(file, false, f.fileName), READ_ERR_MEMORY);
    }
}

TEST(HeifDecoder, GoodFilesStayValidWhenNoThreadCanStart)
{
    // A read decodes on its own thread alone: libde265 and dav1d as libheif starts them would
    // start threads of their own (one per processor for dav1d), and a thread that cannot start
    // made a good AVIF invalid and a HEIC wait for ever. The check of the harness itself comes
    // first: in its child no thread starts.
    CTempFolder folder;
    std::string any = folder.Write("any", Bytes{1});
    std::optional<int> started = RunWithoutThreads(any, [](FILE*) {
        pthread_t thread;
        if (pthread_create(
                &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0)
            return 0;
        pthread_join(thread, nullptr);
        return 1;
    });
    ASSERT_EQ(started, std::optional<int>(0)) << "a thread started despite the limit";
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        // A large enough picture for the codecs to split their work, with a second image and a
        // thumbnail for the strict check.
        HeifImage image = With(Image(f.codec), 8, false, true, 1);
        image.width = 512;
        image.height = 384;
        std::string path = folder.Write(f.fileName, WriteHeif(image, TestPicture()));
        for (bool strict : {false, true})
        {
            SCOPED_TRACE(strict ? "strict" : "default");
            std::optional<int> code = RunWithoutThreads(path, [&](FILE* pFile) {
                return f.codec == HeifCodec::Hevc ? StreamCode<CHeifDecoder>(pFile, strict)
                                                  : StreamCode<CAvifDecoder>(pFile, strict);
            });
            EXPECT_EQ(code, std::optional<int>(READ_OK)) << "nullopt: the read crashed or waited for ever";
        }
    }
}

TEST(HeifDecoder, ADerivedImageNamingNoImageIsInvalid)
{
    // libheif writes a HEIC's primary image as a grid of one tile: item type 'grid' in its item
    // information entry, and a 'dimg' reference from it to the tile (item reference box version
    // 0: the entry's size and type, the 16-bit item it is from, a 16-bit count, the 16-bit items
    // it names). As an identity image ('iden') of the same reference it is still the same picture;
    // naming an item that does not exist, libheif 1.15 asserted (or followed a null pointer on
    // Windows) and ended the process. A grid naming no image libheif itself refuses.
    Bytes heic = WriteHeif(HeifImage{}, TestPicture());
    const std::string grid = "grid";
    const std::string dimg = "dimg";
    auto type = std::search(heic.begin(), heic.end(), grid.begin(), grid.end());
    auto reference = std::search(heic.begin(), heic.end(), dimg.begin(), dimg.end());
    ASSERT_NE(type, heic.end());
    ASSERT_NE(reference, heic.end());
    size_t typeAt = static_cast<size_t>(type - heic.begin());
    size_t namedAt = static_cast<size_t>(reference - heic.begin()) + 4 + 2 + 2; // the first item named
    ASSERT_EQ((heic.at(namedAt - 2) << 8) | heic.at(namedAt - 1), 1) << "one tile";
    auto asIdentity = [&](Bytes bytes) {
        std::copy_n("iden", 4, bytes.begin() + static_cast<ptrdiff_t>(typeAt));
        return bytes;
    };
    auto naming = [&](Bytes bytes, uint8_t item) {
        bytes.at(namedAt) = 0;
        bytes.at(namedAt + 1) = item;
        return bytes;
    };
    // libheif reads a reference entry's items right after its header, whatever its size field
    // says (found by fuzz_Heif with a size field of 0x6600000E).
    auto misSized = [&](Bytes bytes) {
        bytes.at(namedAt - 12) = 0x66;
        return bytes;
    };
    const CodeCase cases[] = {
        {"identity image of the tile", asIdentity(heic), READ_OK},
        {"identity image naming no item", naming(asIdentity(heic), 0x7F), READ_ERR_HEIF},
        {"identity image naming no item in an entry of a wrong size", misSized(naming(asIdentity(heic), 0x7F)),
         READ_ERR_HEIF},
        {"identity image naming itself", naming(asIdentity(heic), heic.at(namedAt - 3)), READ_ERR_HEIF},
        {"grid naming no item", naming(heic, 0x7F), READ_ERR_HEIF},
    };
    for (const CodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Code<CHeifDecoder>(c.bytes, false, "image.heic"), c.code);
        EXPECT_EQ(Code<CHeifDecoder>(c.bytes, true, "image.heic"), c.code);
    }
}

TEST(HeifDecoder, AGridCanvasAbove2To28PixelsIsNotDecoded)
{
    // libheif writes a HEIC's primary grid image's data into the item data box ('idat', its
    // body first): version, flags (0: 16-bit sizes), rows - 1, columns - 1, then the canvas's
    // width and height. libheif allocates the canvas as the grid declares it, whatever the size
    // property says: 20000 x 20000 here, beside a size property of 64 x 48.
    Bytes heic = WriteHeif(HeifImage{}, TestPicture());
    const std::string idat = "idat";
    auto box = std::search(heic.begin(), heic.end(), idat.begin(), idat.end());
    ASSERT_NE(box, heic.end());
    size_t grid = static_cast<size_t>(box - heic.begin()) + 4;
    ASSERT_EQ((heic.at(grid + 4) << 8) | heic.at(grid + 5), 64) << "the grid's width";
    for (size_t field : {grid + 4, grid + 6})
    {
        heic.at(field) = 0x4E; // 20000
        heic.at(field + 1) = 0x20;
    }
    EXPECT_EQ(Code<CHeifDecoder>(heic, false, "image.heic"), READ_ERR_MEMORY);
    // The same where the item location box (version 1) names an index size of 5 bytes: libheif
    // reads extents' indexes from version 2 on only, and the grid's data where it is (found by
    // fuzz_Heif). The box's full box fields, then its sizes: offset and length, base and index.
    const std::string iloc = "iloc";
    auto location = std::search(heic.begin(), heic.end(), iloc.begin(), iloc.end());
    ASSERT_NE(location, heic.end());
    size_t sizes = static_cast<size_t>(location - heic.begin()) + 4 + 4;
    ASSERT_EQ(heic.at(sizes + 1), 0x40) << "4-byte base offsets, no index";
    heic.at(sizes + 1) = 0x45;
    EXPECT_EQ(Code<CHeifDecoder>(heic, false, "image.heic"), READ_ERR_MEMORY);
}

TEST(HeifDecoder, AGridCanvasReadPastTheItemDataBoxIsHeldToTheSizeRule)
{
    // libheif reads an item's data in the item data box within the box's whole size from the
    // start of its body, 8 bytes past its end. Found by fuzz_Heif (2.4 GB for a canvas): the
    // primary grid's data moved to the last byte of the body takes its canvas size from the
    // header of the box after it, the item location box: a width of its size's last byte and
    // 'i', a height of 0x6C6F ("lo"), far above 2^28 pixels. The item location box is version 1,
    // as libheif writes it: 4-byte offsets, lengths and base offsets, no index; each entry an
    // item (16 bits), its construction method (16 bits, 1: in the item data box), a data
    // reference (16 bits), the base offset, a count of extents (16 bits), then each extent's
    // offset and length.
    Bytes heic = WriteHeif(HeifImage{}, TestPicture());
    const std::string idat = "idat";
    const std::string iloc = "iloc";
    auto data = std::search(heic.begin(), heic.end(), idat.begin(), idat.end());
    auto location = std::search(heic.begin(), heic.end(), iloc.begin(), iloc.end());
    ASSERT_NE(data, heic.end());
    ASSERT_NE(location, heic.end());
    size_t dataBox = static_cast<size_t>(data - heic.begin()) - 4;
    size_t bodyBytes = ((size_t{heic.at(dataBox + 2)} << 8) | heic.at(dataBox + 3)) - 8;
    ASSERT_EQ(static_cast<size_t>(location - heic.begin()) - 4, dataBox + 8 + bodyBytes) << "the location box next";
    size_t at = static_cast<size_t>(location - heic.begin()) + 4;
    ASSERT_EQ(heic.at(at), 1) << "version";
    ASSERT_EQ(heic.at(at + 4), 0x44) << "offset and length sizes";
    ASSERT_EQ(heic.at(at + 5), 0x40) << "base offset and index sizes";
    size_t count = (size_t{heic.at(at + 6)} << 8) | heic.at(at + 7);
    at += 8;
    bool moved = false;
    for (size_t i = 0; i < count && !moved; ++i)
    {
        bool inItemData = heic.at(at + 3) == 1;
        size_t extents = (size_t{heic.at(at + 10)} << 8) | heic.at(at + 11);
        size_t extent = at + 12;
        if (inItemData && extents == 1 && heic.at(extent + 3) == 0)
        {
            heic.at(extent + 3) = static_cast<uint8_t>(bodyBytes - 1); // the first grid's data, moved
            moved = true;
        }
        at = extent + extents * 8;
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(Code<CHeifDecoder>(heic, false, "image.heic"), READ_ERR_MEMORY);
}
