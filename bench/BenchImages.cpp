// The benchmarks' inputs: a scratch folder in memory, photo-like pixels, and encoders for the six
// formats (libjpeg, libpng and libtiff for theirs; hand-written BMP, GIF with LZW, and PCX RLE).
#include "bench/BenchImages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace
{
struct CScratchFolder
{
    std::string strPath;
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
        strPath = std::filesystem::temp_directory_path().string() + "/vorlund-bench-" +
                  std::to_string(GetCurrentProcessId());
        std::error_code error;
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

// xorshift32: fast, and the same noise for the same seed.
struct CNoise
{
    uint32_t nState;
    uint32_t Next()
    {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        return nState;
    }
};

// ---- libpng writing: errors end in the encoder's jump buffer.

[[noreturn]] void OnPngWriteError(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "vorlund_bench: libpng: %s\n", message);
    png_longjmp(png, 1);
}

void OnPngWriteWarning(png_structp, png_const_charp)
{
}

void AppendPngData(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushPngData(png_structp)
{
}

// A longjmp lands here: no local in this function has a destructor.
bool WritePngRows(png_structp png, png_infop info, uint32_t width, uint32_t height, int bitDepth, bool interlaced,
                  png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// ---- libjpeg writing.

struct CJpegWriteError
{
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

[[noreturn]] void OnJpegWriteError(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    std::fprintf(stderr, "vorlund_bench: libjpeg: %s\n", text);
    std::longjmp(reinterpret_cast<CJpegWriteError*>(cinfo->err)->jump, 1);
}

// A longjmp lands here: no local in this function has a destructor.
bool CompressJpeg(jpeg_compress_struct* cinfo, CJpegWriteError* error, const uint8_t* rgb, uint32_t width,
                  uint32_t height, int quality, unsigned char** pOut, unsigned long* pSize)
{
    cinfo->err = jpeg_std_error(&error->mgr);
    error->mgr.error_exit = OnJpegWriteError;
    if (setjmp(error->jump))
    {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, pOut, pSize);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo); // baseline, YCbCr 4:2:0, as cameras write
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < height)
    {
        JSAMPROW row = const_cast<uint8_t*>(rgb + static_cast<size_t>(cinfo->next_scanline) * width * 3);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// ---- GIF's variable-length LZW, least significant bit first, in sub-blocks of 255 bytes.

class CLzwEncoder
{
public:
    CLzwEncoder(Bytes& out, int minCodeSize) : m_out(out), m_nMinCodeSize(minCodeSize)
    {
        m_nClear = 1u << minCodeSize;
        m_nDecoderWidth = minCodeSize + 1;
        m_child.assign(size_t{4096} << 8, Child{0, 0});
    }

    void Encode(const Bytes& indexes)
    {
        Emit(m_nClear);
        ResetTable();
        if (indexes.empty())
        {
            Emit(m_nClear + 1);
            Flush();
            return;
        }
        uint32_t prefix = indexes[0];
        for (size_t i = 1; i < indexes.size(); ++i)
        {
            uint8_t c = indexes[i];
            Child& child = m_child[(static_cast<size_t>(prefix) << 8) | c];
            if (child.nGeneration == m_nGeneration)
            {
                prefix = child.nCode;
                continue;
            }
            Emit(prefix);
            if (m_nNext < 4096)
            {
                child = Child{static_cast<uint16_t>(m_nNext), m_nGeneration};
                ++m_nNext;
            }
            else
            {
                // The table is full: start again, as the decoder will on the clear code.
                Emit(m_nClear);
                ResetTable();
            }
            prefix = c;
        }
        Emit(prefix);
        Emit(m_nClear + 1);
        Flush();
    }

private:
    struct Child
    {
        uint16_t nCode;
        uint16_t nGeneration;
    };

    void ResetTable()
    {
        // Entries of earlier generations are stale; when the stamp wraps they are wiped.
        if (++m_nGeneration == 0)
        {
            std::fill(m_child.begin(), m_child.end(), Child{0, 0});
            m_nGeneration = 1;
        }
        m_nNext = m_nClear + 2;
    }

    // Writes a code at the width the decoder reads it with, then follows the decoder's table:
    // it adds an entry for every code but the first after a clear and widens when its next free
    // code reaches the width's limit.
    void Emit(uint32_t code)
    {
        m_nBits |= static_cast<uint64_t>(code) << m_nBitCount;
        m_nBitCount += m_nDecoderWidth;
        while (m_nBitCount >= 8)
        {
            PutByte(static_cast<uint8_t>(m_nBits));
            m_nBits >>= 8;
            m_nBitCount -= 8;
        }
        if (code == m_nClear)
        {
            m_nDecoderNext = m_nClear + 2;
            m_nDecoderWidth = m_nMinCodeSize + 1;
            m_bDecoderFresh = true;
        }
        else if (code != m_nClear + 1)
        {
            if (m_bDecoderFresh)
                m_bDecoderFresh = false;
            else if (m_nDecoderNext < 4096)
            {
                ++m_nDecoderNext;
                if (m_nDecoderNext == (1u << m_nDecoderWidth) && m_nDecoderWidth < 12)
                    ++m_nDecoderWidth;
            }
        }
    }

    void PutByte(uint8_t byte)
    {
        m_block[m_nBlockBytes++] = byte;
        if (m_nBlockBytes == 255)
            FlushBlock();
    }

    void FlushBlock()
    {
        if (m_nBlockBytes == 0)
            return;
        m_out.push_back(static_cast<uint8_t>(m_nBlockBytes));
        m_out.insert(m_out.end(), m_block.begin(), m_block.begin() + m_nBlockBytes);
        m_nBlockBytes = 0;
    }

    void Flush()
    {
        if (m_nBitCount > 0)
            PutByte(static_cast<uint8_t>(m_nBits));
        m_nBits = 0;
        m_nBitCount = 0;
        FlushBlock();
        m_out.push_back(0); // terminator sub-block
    }

    Bytes& m_out;
    int m_nMinCodeSize;
    uint32_t m_nClear;
    std::vector<Child> m_child; // (prefix << 8 | byte) -> code, valid in the current generation
    uint16_t m_nGeneration = 0;
    uint32_t m_nNext = 0;
    uint32_t m_nDecoderNext = 0;
    int m_nDecoderWidth = 0;
    bool m_bDecoderFresh = true;
    uint64_t m_nBits = 0;
    int m_nBitCount = 0;
    std::array<uint8_t, 255> m_block{};
    size_t m_nBlockBytes = 0;
};

// One PCX plane line, run-length encoded: runs of up to 63, and a literal byte with both top
// bits set written as a run of 1.
void AppendPcxRuns(Bytes& out, const uint8_t* line, size_t count)
{
    size_t i = 0;
    while (i < count)
    {
        uint8_t value = line[i];
        size_t run = 1;
        while (i + run < count && run < 63 && line[i + run] == value)
            ++run;
        if (run > 1 || (value & 0xC0) == 0xC0)
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(value);
        i += run;
    }
}
} // namespace

const std::string& BenchFolder()
{
    static CScratchFolder folder;
    return folder.strPath;
}

std::string BenchPath(const std::string& relative)
{
    std::filesystem::path path = std::filesystem::path(BenchFolder()) / relative;
    std::filesystem::create_directories(path.parent_path());
    return path.string();
}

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
    std::call_once(entry->once, [&] { entry->image = make(BenchPath("inputs/" + name)); });
    return entry->image;
}

Bytes PhotoRgb(uint32_t width, uint32_t height, int noise, uint32_t seed)
{
    // Separable shading (one table per axis and channel), blocks of different brightness whose
    // borders are the hard edges of a scene, fine detail (value noise on a 4-pixel and a
    // 16-pixel grid, interpolated) and per-pixel sensor noise.
    const double kPi = 3.14159265358979;
    std::vector<int> column(static_cast<size_t>(width) * 3);
    std::vector<int> row(static_cast<size_t>(height) * 3);
    for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            column[x * 3 + c] = static_cast<int>(60 * std::sin(2 * kPi * x / (width * (0.7 + 0.2 * c)) + c));
    for (uint32_t y = 0; y < height; ++y)
        for (int c = 0; c < 3; ++c)
            row[y * 3 + c] = static_cast<int>(45 * std::cos(2 * kPi * y / (height * (0.9 + 0.3 * c)) + 2 * c));

    CNoise random{seed * 2654435761u + 1};
    struct Grid
    {
        uint32_t nCell;
        int nAmplitude;
        uint32_t nColumns;
        std::vector<int> values;
    };
    Grid grids[3] = {{2, 12, 0, {}}, {4, 14, 0, {}}, {16, 26, 0, {}}};
    for (Grid& grid : grids)
    {
        grid.nColumns = width / grid.nCell + 2;
        grid.values.resize(static_cast<size_t>(grid.nColumns) * (height / grid.nCell + 2));
        for (int& value : grid.values)
            value = static_cast<int>(random.Next() % static_cast<uint32_t>(2 * grid.nAmplitude + 1)) - grid.nAmplitude;
    }
    auto detail = [&](const Grid& grid, uint32_t x, uint32_t y) {
        uint32_t gx = x / grid.nCell;
        uint32_t gy = y / grid.nCell;
        int fx = static_cast<int>(x % grid.nCell);
        int fy = static_cast<int>(y % grid.nCell);
        int n = static_cast<int>(grid.nCell);
        const int* top = grid.values.data() + static_cast<size_t>(gy) * grid.nColumns + gx;
        const int* bottom = top + grid.nColumns;
        int upper = top[0] * (n - fx) + top[1] * fx;
        int lower = bottom[0] * (n - fx) + bottom[1] * fx;
        return (upper * (n - fy) + lower * fy) / (n * n);
    };

    const int kBlockOffset[3] = {0, 28, -22};
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    uint32_t span = static_cast<uint32_t>(2 * noise + 1);
    for (uint32_t y = 0; y < height; ++y)
    {
        uint8_t* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint32_t blockRow = y * 5 / height;
        for (uint32_t x = 0; x < width; ++x)
        {
            int texture = detail(grids[0], x, y) + detail(grids[1], x, y) + detail(grids[2], x, y);
            int block = kBlockOffset[(x * 7 / width + blockRow) % 3];
            for (int c = 0; c < 3; ++c)
            {
                int grain = noise > 0 ? static_cast<int>(random.Next() % span) - noise : 0;
                int value = 128 + column[x * 3 + c] + row[y * 3 + c] + texture + block + grain;
                out[x * 3 + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return rgb;
}

Bytes QuantizeTo332(const Bytes& rgb)
{
    Bytes indexes(rgb.size() / 3);
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = static_cast<uint8_t>((rgb[3 * i] & 0xE0) | ((rgb[3 * i + 1] >> 3) & 0x1C) | (rgb[3 * i + 2] >> 6));
    return indexes;
}

Bytes Palette332()
{
    Bytes palette(256 * 3);
    for (unsigned i = 0; i < 256; ++i)
    {
        palette[3 * i] = static_cast<uint8_t>((i >> 5) * 255 / 7);
        palette[3 * i + 1] = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
        palette[3 * i + 2] = static_cast<uint8_t>((i & 3) * 255 / 3);
    }
    return palette;
}

Bytes EncodeJpeg(const Bytes& rgb, uint32_t width, uint32_t height, int quality)
{
    jpeg_compress_struct cinfo;
    CJpegWriteError error;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    bool ok = CompressJpeg(&cinfo, &error, rgb.data(), width, height, quality, &data, &size);
    Bytes out;
    if (ok)
        out.assign(data, data + size);
    std::free(data);
    return out;
}

Bytes EncodePng(const Bytes& rgb, uint32_t width, uint32_t height, int bitDepth, bool interlaced)
{
    // 16-bit samples carry the 8-bit value in their high byte and sensor noise in the low one.
    size_t rowBytes = static_cast<size_t>(width) * 3 * (bitDepth == 16 ? 2 : 1);
    Bytes samples;
    if (bitDepth == 16)
    {
        samples.resize(rgb.size() * 2);
        CNoise random{0x1234567u};
        for (size_t i = 0; i < rgb.size(); ++i)
        {
            samples[2 * i] = rgb[i];
            samples[2 * i + 1] = static_cast<uint8_t>(random.Next());
        }
    }
    const Bytes& source = bitDepth == 16 ? samples : rgb;
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(source.data() + y * rowBytes);

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngWriteError, OnPngWriteWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok)
    {
        png_set_write_fn(png, &out, AppendPngData, FlushPngData);
        ok = WritePngRows(png, info, width, height, bitDepth, interlaced, rows.data());
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok)
        out.clear();
    return out;
}

Bytes EncodeBmp(const Bytes& rgb, uint32_t width, uint32_t height, int bits)
{
    const uint32_t entries = bits == 8 ? 256 : 0;
    const uint32_t offBits = 14 + 40 + entries * 4;
    const uint32_t rowBytes = ((width * static_cast<uint32_t>(bits) / 8) + 3) & ~3u;
    Bytes out(offBits + static_cast<size_t>(rowBytes) * height, 0);
    out[0] = 'B';
    out[1] = 'M';
    PutLE32(out, 2, static_cast<uint32_t>(out.size())); // bfSize
    PutLE32(out, 10, offBits);                          // bfOffBits
    PutLE32(out, 14, 40);                               // biSize
    PutLE32(out, 18, width);                            // biWidth
    PutLE32(out, 22, height);                           // biHeight, positive: bottom row first
    PutLE16(out, 26, 1);                                // biPlanes
    PutLE16(out, 28, static_cast<uint32_t>(bits));      // biBitCount
    PutLE32(out, 30, 0);                                // biCompression: none
    PutLE32(out, 34, rowBytes * height);                // biSizeImage
    PutLE32(out, 38, 2835);                             // 72 dpi, both ways
    PutLE32(out, 42, 2835);
    PutLE32(out, 46, entries); // biClrUsed
    if (bits == 8)
    {
        Bytes palette = Palette332();
        for (uint32_t i = 0; i < 256; ++i)
        {
            out[54 + 4 * i] = palette[3 * i + 2]; // blue, green, red, reserved
            out[54 + 4 * i + 1] = palette[3 * i + 1];
            out[54 + 4 * i + 2] = palette[3 * i];
        }
    }
    Bytes indexes = bits == 8 ? QuantizeTo332(rgb) : Bytes();
    for (uint32_t y = 0; y < height; ++y)
    {
        uint8_t* dst = out.data() + offBits + static_cast<size_t>(height - 1 - y) * rowBytes;
        const uint8_t* src = rgb.data() + static_cast<size_t>(y) * width * 3;
        if (bits == 8)
            std::memcpy(dst, indexes.data() + static_cast<size_t>(y) * width, width);
        else
            for (uint32_t x = 0; x < width; ++x)
            {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
    }
    return out;
}

Bytes EncodeGif(const Bytes& indexes, const Bytes& palette, uint32_t width, uint32_t height)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    AppendLE16(out, width); // logical screen descriptor: the image's size,
    AppendLE16(out, height);
    out.push_back(0xF7); // a global table of 256 entries, colour resolution 8 bits
    out.push_back(0);    // background index
    out.push_back(0);    // aspect ratio
    out.insert(out.end(), palette.begin(), palette.end());
    out.push_back(',');
    AppendLE16(out, 0); // left
    AppendLE16(out, 0); // top
    AppendLE16(out, width);
    AppendLE16(out, height);
    out.push_back(0); // no local table, not interlaced
    out.push_back(8); // LZW minimum code size
    CLzwEncoder(out, 8).Encode(indexes);
    out.push_back(';');
    return out;
}

Bytes EncodePcx(const Bytes& rgb, uint32_t width, uint32_t height, int bits)
{
    const uint32_t planes = bits == 24 ? 3 : 1;
    const uint32_t bytesPerLine = (width + 1) & ~1u; // even, as the format asks
    Bytes out(128, 0);
    out[0] = 10;                  // manufacturer
    out[1] = 5;                   // version 5
    out[2] = 1;                   // run-length encoding
    out[3] = 8;                   // bits per pixel per plane
    PutLE16(out, 4, 0);           // xmin
    PutLE16(out, 6, 0);           // ymin
    PutLE16(out, 8, width - 1);   // xmax
    PutLE16(out, 10, height - 1); // ymax
    PutLE16(out, 12, 72);         // resolution
    PutLE16(out, 14, 72);
    out[65] = static_cast<uint8_t>(planes);
    PutLE16(out, 66, bytesPerLine);
    PutLE16(out, 68, 1); // palette information: colour
    Bytes indexes = bits == 8 ? QuantizeTo332(rgb) : Bytes();
    Bytes line(bytesPerLine, 0);
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t plane = 0; plane < planes; ++plane)
        {
            for (uint32_t x = 0; x < width; ++x)
                line[x] = bits == 8 ? indexes[static_cast<size_t>(y) * width + x]
                                    : rgb[(static_cast<size_t>(y) * width + x) * 3 + plane];
            AppendPcxRuns(out, line.data(), bytesPerLine);
        }
    }
    if (bits == 8)
    {
        out.push_back(12); // the 256-colour palette's marker
        Bytes palette = Palette332();
        out.insert(out.end(), palette.begin(), palette.end());
    }
    return out;
}

bool WriteTiff(const std::string& path, const Bytes& rgb, uint32_t width, uint32_t height, TiffCompression compression)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    switch (compression)
    {
    case TiffCompression::None:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        break;
    case TiffCompression::Lzw:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    case TiffCompression::Deflate:
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    }
    bool ok = true;
    Bytes line(static_cast<size_t>(width) * 3);
    for (uint32_t y = 0; y < height && ok; ++y)
    {
        // TIFFWriteScanline may change the row it is given (the predictor works in place).
        std::memcpy(line.data(), rgb.data() + static_cast<size_t>(y) * line.size(), line.size());
        ok = TIFFWriteScanline(tiff, line.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

CBenchImage DescribeFile(const std::string& path, uint32_t width, uint32_t height)
{
    CBenchImage image;
    image.strPath = path;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    image.nFileBytes = error ? 0 : static_cast<uint64_t>(size);
    image.nWidth = width;
    image.nHeight = height;
    return image;
}
