// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a folder of sample images, good ones of every format the library judges and damaged
// copies of each, on which scripts/test-windows compares the verdicts of the Windows build with
// those of the native build, and on which the Python package's tests compare its verdicts with
// the console validator's. TIFF samples cover every compression the linked libtiff decodes,
// written by libtiff or, where it only reads one, by hand, each with its strips cut and
// corrupted; bitmaps of every compression and layout, an animated GIF, multi-page and
// floating-point TIFFs come from the kit's writers. The same bytes come out on every run.
//
//   verdict_corpus FOLDER
#include "kit/BmpBuilder.h"
#include "kit/Bytes.h"
#include "kit/DngBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace
{

std::string g_folder;
int g_fileCount = 0;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "verdict_corpus: %s\n", what.c_str());
    std::exit(2);
}

std::string PathOf(const std::string& name)
{
#ifdef _WIN32
    return g_folder + "\\" + name;
#else
    return g_folder + "/" + name;
#endif
}

void WriteFile(const std::string& name, const Bytes& bytes)
{
    FILE* file = std::fopen(PathOf(name).c_str(), "wb");
    if (file == nullptr)
        Fail("cannot write " + name);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written)
        Fail("cannot write " + name);
    ++g_fileCount;
}

Bytes ReadFile(const std::string& name)
{
    Bytes bytes;
    FILE* file = std::fopen(PathOf(name).c_str(), "rb");
    if (file == nullptr)
        Fail("cannot read " + name);
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// A picture with smooth areas, edges and noise, so that every format's coder has work to do;
// channel c of pixel (x, y).
uint8_t Sample(int x, int y, int c)
{
    // Unsigned products: they wrap where the signed ones would overflow, to the same bits.
    uint32_t noise = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                     (static_cast<uint32_t>(c) * 83492791u);
    noise = (noise ^ (noise >> 13)) * 0x5BD1E995u;
    int value = (x * 5 + y * 3 + c * 80) % 256;
    if (((x / 8) + (y / 8)) % 2 == 0)
        value = 255 - value;
    return static_cast<uint8_t>(value ^ ((noise >> 24) & 0x1F));
}

// A colour index below `colours` for pixel (x, y).
uint8_t Index(int x, int y, int colours)
{
    return static_cast<uint8_t>((Sample(x, y, 0) + Sample(x, y, 1)) % colours);
}

// --- BMP ----------------------------------------------------------------------------------
// bits: 1, 4, 8 (with a full colour table), 24 or 32; a negative height stores rows top-down;
// compression is written into the header as it is (1 = RLE8, data left uncompressed).
Bytes MakeBmp(int width, int height, uint16_t bits, uint32_t compression = 0)
{
    uint32_t tableEntries = bits <= 8 ? 1u << bits : 0;
    int rows = height < 0 ? -height : height;
    uint32_t rowBytes = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
    Bytes bytes = {'B', 'M'};
    AppendLE32(bytes, 54 + tableEntries * 4 + rowBytes * static_cast<uint32_t>(rows)); // bfSize
    AppendLE32(bytes, 0);                                                              // reserved
    AppendLE32(bytes, 54 + tableEntries * 4);                                          // bfOffBits
    AppendLE32(bytes, 40);                                                             // biSize
    AppendLE32(bytes, static_cast<uint32_t>(width));                                   // biWidth
    AppendLE32(bytes, static_cast<uint32_t>(height));                                  // biHeight
    AppendLE16(bytes, 1);                                                              // biPlanes
    AppendLE16(bytes, bits);                                                           // biBitCount
    AppendLE32(bytes, compression);                                                    // biCompression
    AppendLE32(bytes, rowBytes * static_cast<uint32_t>(rows));                         // biSizeImage
    AppendLE32(bytes, 2835);                                                           // X pixels per metre
    AppendLE32(bytes, 2835);                                                           // Y pixels per metre
    AppendLE32(bytes, 0);                                                              // biClrUsed
    AppendLE32(bytes, 0);                                                              // biClrImportant
    for (uint32_t i = 0; i < tableEntries; ++i)
    {
        uint8_t level = static_cast<uint8_t>(i * 255 / (tableEntries - 1));
        bytes.insert(bytes.end(), {level, static_cast<uint8_t>(255 - level), static_cast<uint8_t>(level / 2), 0});
    }
    for (int row = 0; row < rows; ++row)
    {
        Bytes line(rowBytes, 0);
        for (int x = 0; x < width; ++x)
        {
            if (bits >= 24)
            {
                for (int c = 0; c < bits / 8; ++c)
                    line[static_cast<size_t>(x * (bits / 8) + c)] = Sample(x, row, c);
            }
            else
            {
                int bit = x * bits;
                line[static_cast<size_t>(bit / 8)] |=
                    static_cast<uint8_t>(Index(x, row, 1 << bits) << (8 - bits - bit % 8));
            }
        }
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    return bytes;
}

// --- GIF ----------------------------------------------------------------------------------
// LZW data of the indices with only literal codes and a clear code whenever the table would
// come near a change of code width, so the code width stays codeSize + 1 throughout.
Bytes LzwLiterals(const std::vector<uint8_t>& indices, int codeSize)
{
    const uint32_t clear = 1u << codeSize;
    const uint32_t end = clear + 1;
    const int width = codeSize + 1;
    const size_t perClear = (size_t{1} << codeSize) - 3; // codeSize >= 2, so at least 1
    Bytes data;
    uint32_t reservoir = 0;
    int used = 0;
    auto emit = [&](uint32_t code) {
        reservoir |= code << used;
        used += width;
        while (used >= 8)
        {
            data.push_back(static_cast<uint8_t>(reservoir));
            reservoir >>= 8;
            used -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i)
    {
        if (i % perClear == 0)
            emit(clear);
        emit(indices[i]);
    }
    emit(end);
    if (used > 0)
        data.push_back(static_cast<uint8_t>(reservoir));
    return data;
}

void AppendSubBlocks(Bytes& bytes, const Bytes& data)
{
    for (size_t offset = 0; offset < data.size(); offset += 255)
    {
        size_t length = data.size() - offset < 255 ? data.size() - offset : 255;
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), data.begin() + static_cast<long>(offset),
                     data.begin() + static_cast<long>(offset + length));
    }
    bytes.push_back(0); // block terminator
}

void AppendColourTable(Bytes& bytes, int entries)
{
    for (int i = 0; i < entries; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(i * 255 / (entries - 1)), static_cast<uint8_t>(i * 7),
                                   static_cast<uint8_t>(255 - i * 255 / (entries - 1))});
}

// tableBits: the colour table has 2^tableBits entries. The image is interlaced when asked
// (rows stored in the four passes); it sits at (left, top) on a screen of its own size + 2.
Bytes MakeGif(const char* version, int width, int height, int tableBits, bool localTable, bool interlaced)
{
    Bytes bytes(version, version + 6);
    AppendLE16(bytes, static_cast<uint32_t>(width + 2)); // logical screen width
    AppendLE16(bytes, static_cast<uint32_t>(height + 2));
    // Global table flag, colour resolution 7, table size.
    bytes.push_back(static_cast<uint8_t>((localTable ? 0x00 : 0x80) | 0x70 | (tableBits - 1)));
    bytes.push_back(0); // background colour index
    bytes.push_back(0); // pixel aspect ratio
    if (!localTable)
        AppendColourTable(bytes, 1 << tableBits);
    if (version[4] == '9')
    {
        // Graphic control extension: no transparency, no delay.
        bytes.insert(bytes.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
        // Comment extension.
        bytes.insert(bytes.end(), {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0});
    }
    bytes.push_back(0x2C); // image descriptor
    AppendLE16(bytes, 1);  // left
    AppendLE16(bytes, 1);  // top
    AppendLE16(bytes, static_cast<uint32_t>(width));
    AppendLE16(bytes, static_cast<uint32_t>(height));
    bytes.push_back(static_cast<uint8_t>((localTable ? 0x80 | (tableBits - 1) : 0) | (interlaced ? 0x40 : 0)));
    if (localTable)
        AppendColourTable(bytes, 1 << tableBits);
    std::vector<int> rowOrder;
    if (interlaced)
    {
        const int starts[] = {0, 4, 2, 1};
        const int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < height; y += steps[pass])
                rowOrder.push_back(y);
    }
    else
    {
        for (int y = 0; y < height; ++y)
            rowOrder.push_back(y);
    }
    std::vector<uint8_t> indices;
    for (int y : rowOrder)
        for (int x = 0; x < width; ++x)
            indices.push_back(Index(x, y, 1 << tableBits));
    int codeSize = tableBits < 2 ? 2 : tableBits;
    bytes.push_back(static_cast<uint8_t>(codeSize));
    AppendSubBlocks(bytes, LzwLiterals(indices, codeSize));
    bytes.push_back(0x3B); // trailer
    return bytes;
}

// --- PCX ----------------------------------------------------------------------------------
// Run-length codes of one plane's scan line: a count byte 0xC0 | n before repeated bytes and
// before any byte that itself looks like a count.
void AppendPcxLine(Bytes& bytes, const Bytes& line)
{
    for (size_t i = 0; i < line.size();)
    {
        size_t run = 1;
        while (i + run < line.size() && line[i + run] == line[i] && run < 63)
            ++run;
        if (run > 1 || line[i] >= 0xC0)
            bytes.push_back(static_cast<uint8_t>(0xC0 | run));
        bytes.push_back(line[i]);
        i += run;
    }
}

// bitsPerPixel per plane and planes: 8 x 1 (256-colour palette at the end), 8 x 3 (true
// colour), 1 x 1 (two colours), 1 x 4 (sixteen colours from the header palette).
Bytes MakePcx(int width, int height, uint8_t bitsPerPixel, uint8_t planes)
{
    uint32_t bytesPerLine = (static_cast<uint32_t>(width) * bitsPerPixel + 7) / 8;
    bytesPerLine += bytesPerLine % 2;                     // always even
    Bytes bytes = {0x0A, 5, 1, bitsPerPixel};             // maker, version 5, run-length coded, bits per pixel
    AppendLE16(bytes, 0);                                 // x min
    AppendLE16(bytes, 0);                                 // y min
    AppendLE16(bytes, static_cast<uint32_t>(width - 1));  // x max
    AppendLE16(bytes, static_cast<uint32_t>(height - 1)); // y max
    AppendLE16(bytes, 72);                                // horizontal dpi
    AppendLE16(bytes, 72);                                // vertical dpi
    for (int i = 0; i < 16; ++i)                          // 16-colour palette
        bytes.insert(bytes.end(),
                     {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 17), static_cast<uint8_t>(i * 8)});
    bytes.push_back(0);              // reserved
    bytes.push_back(planes);         // colour planes
    AppendLE16(bytes, bytesPerLine); // bytes per plane line
    AppendLE16(bytes, 1);            // palette info: colour
    AppendLE16(bytes, 0);            // horizontal screen size
    AppendLE16(bytes, 0);            // vertical screen size
    bytes.resize(128, 0);            // filler up to the data
    for (int y = 0; y < height; ++y)
    {
        for (int plane = 0; plane < planes; ++plane)
        {
            Bytes line(bytesPerLine, 0);
            for (int x = 0; x < width; ++x)
            {
                if (bitsPerPixel == 8)
                    line[static_cast<size_t>(x)] = planes == 1 ? Index(x, y, 256) : Sample(x, y, plane);
                else if ((Index(x, y, 1 << planes) >> plane) & 1)
                    line[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            AppendPcxLine(bytes, line);
        }
    }
    if (bitsPerPixel == 8 && planes == 1)
    {
        bytes.push_back(0x0C); // 256-colour palette follows
        for (int i = 0; i < 256; ++i)
            bytes.insert(bytes.end(),
                         {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i)});
    }
    return bytes;
}

// --- JPEG ---------------------------------------------------------------------------------
struct JpegOptions
{
    int components = 3;
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    int quality = 85;
};

Bytes EncodeJpeg(int width, int height, const JpegOptions& options)
{
    jpeg_compress_struct compress;
    jpeg_error_mgr errors;
    compress.err = jpeg_std_error(&errors); // a failure ends the program
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = options.components;
    compress.in_color_space = options.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, options.quality, TRUE);
    compress.arith_code = options.arithmetic ? TRUE : FALSE;
    compress.restart_in_rows = options.restartRows;
    if (options.progressive)
        jpeg_simple_progression(&compress);
    jpeg_start_compress(&compress, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width * options.components));
    while (compress.next_scanline < compress.image_height)
    {
        int y = static_cast<int>(compress.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < options.components; ++c)
                row[static_cast<size_t>(x * options.components + c)] = Sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&compress, rows, 1);
    }
    jpeg_finish_compress(&compress);
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&compress);
    std::free(buffer);
    return bytes;
}

void WriteJpeg(const std::string& name, int width, int height, const JpegOptions& options)
{
    WriteFile(name, EncodeJpeg(width, height, options));
}

// --- PNG ----------------------------------------------------------------------------------
void PngError(png_structp, png_const_charp message)
{
    Fail(std::string("libpng: ") + message);
}

// colourType and bitDepth as PNG names them; palette images get a table of 2^bitDepth entries.
void WritePng(const std::string& name, int width, int height, int colourType, int bitDepth, bool interlaced,
              bool transparency)
{
    FILE* file = std::fopen(PathOf(name).c_str(), "wb");
    if (file == nullptr)
        Fail("cannot write " + name);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr)
        Fail("libpng: no write structure");
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    int colours = 1 << bitDepth;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
    {
        std::vector<png_color> palette(static_cast<size_t>(colours));
        for (int i = 0; i < colours; ++i)
            palette[static_cast<size_t>(i)] = {static_cast<png_byte>(i * 255 / (colours - 1)),
                                               static_cast<png_byte>(i * 31), static_cast<png_byte>(255 - i)};
        png_set_PLTE(png, info, palette.data(), colours);
        if (transparency)
        {
            png_byte alpha[2] = {0, 128};
            png_set_tRNS(png, info, alpha, 2, nullptr);
        }
    }
    else if (transparency)
    {
        png_color_16 key = {};
        key.red = key.green = key.blue = key.gray = 3;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_text comment = {};
    comment.compression = PNG_TEXT_COMPRESSION_NONE;
    comment.key = const_cast<char*>("Comment");
    comment.text = const_cast<char*>("verdict corpus");
    png_set_text(png, info, &comment, 1);
    png_write_info(png, info);

    int channels = colourType == PNG_COLOR_TYPE_RGB          ? 3
                   : colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                   : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
    size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(channels * bitDepth) + 7) / 8;
    std::vector<std::vector<png_byte>> rows(static_cast<size_t>(height), std::vector<png_byte>(rowBytes, 0));
    for (int y = 0; y < height; ++y)
    {
        std::vector<png_byte>& row = rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x)
        {
            for (int c = 0; c < channels; ++c)
            {
                if (bitDepth == 16)
                {
                    row[static_cast<size_t>((x * channels + c) * 2)] = Sample(x, y, c);
                    row[static_cast<size_t>((x * channels + c) * 2 + 1)] = Sample(y, x, c);
                }
                else if (bitDepth == 8)
                    row[static_cast<size_t>(x * channels + c)] =
                        colourType == PNG_COLOR_TYPE_PALETTE ? Index(x, y, colours) : Sample(x, y, c);
                else
                {
                    int bit = x * bitDepth;
                    row[static_cast<size_t>(bit / 8)] |=
                        static_cast<png_byte>(Index(x, y, colours) << (8 - bitDepth - bit % 8));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (std::vector<png_byte>& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0)
        Fail("cannot write " + name);
    ++g_fileCount;
}

// --- damage -------------------------------------------------------------------------------
// Writes damaged copies of a good file: cut at several lengths, and with bytes changed in
// the header and in the data.
void WriteDamaged(const std::string& name)
{
    Bytes good = ReadFile(name);
    size_t dot = name.rfind('.');
    std::string stem = name.substr(0, dot);
    std::string extension = name.substr(dot);
    size_t size = good.size();
    struct Cut
    {
        const char* label;
        size_t length;
    };
    const Cut cuts[] = {{"cut8", 8},
                        {"cut-quarter", size / 4},
                        {"cut-half", size / 2},
                        {"cut-three-quarters", size * 3 / 4},
                        {"cut-last", size - 1}};
    for (const Cut& cut : cuts)
    {
        if (cut.length < size)
            WriteFile(stem + "-" + cut.label + extension,
                      Bytes(good.begin(), good.begin() + static_cast<long>(cut.length)));
    }
    const Cut flips[] = {{"flip-header", size > 12 ? size_t{12} : size_t{0}},
                         {"flip-third", size / 3},
                         {"flip-half", size / 2},
                         {"flip-near-end", size > 24 ? size - 24 : size_t{0}}};
    for (const Cut& flip : flips)
    {
        Bytes damaged = good;
        damaged[flip.length] ^= 0x55;
        WriteFile(stem + "-" + flip.label + extension, damaged);
    }
    Bytes zeroed = good;
    for (size_t i = size / 2; i < size / 2 + 32 && i < size; ++i)
        zeroed[i] = 0;
    WriteFile(stem + "-zero-middle" + extension, zeroed);
}

// Writes a good file through `make`, then its damaged copies.
void WithDamage(const std::string& name, const std::function<void(const std::string&)>& make)
{
    make(name);
    WriteDamaged(name);
}

// --- TIFF ---------------------------------------------------------------------------------
// The compressions the samples are written with, to check at the end that each one that the
// library decodes has one.
std::set<uint16_t> g_tiffCompressions;

// Pre-coded rows for the compressions libtiff decodes but cannot write: row y of the image, its
// samples packed as in the file (rowBytes bytes, width pixels), coded.
using RowCoder = Bytes (*)(const uint8_t* row, size_t rowBytes, int width, int y);

struct TiffOptions
{
    uint16_t compression = COMPRESSION_NONE;
    uint16_t samples = 3;     // 3 RGB, 4 RGB with alpha, 1 grey or palette
    uint16_t bits = 8;        // 1, 2, 4, 8 or 16; 32 for the floating-point XYZ of SGI LogLuv
    uint16_t photometric = 0; // 0: RGB, palette or black-is-zero, as samples and palette say
    bool palette = false;
    bool tiled = false;
    uint32_t rowsPerStrip = 8;              // 0: the whole image in one strip
    std::function<void(TIFF*)> codecFields; // the compression's own settings
    RowCoder coder = nullptr;               // strips written pre-coded, row by row
};

// One sample value of pixel (x, y), written into its row as `bits` wide.
void PutSample(uint8_t* row, size_t sample, uint16_t bits, int x, int y, int c, bool palette)
{
    if (bits == 32)
    {
        float value = 0.05f + Sample(x, y, c) / 255.0f;
        std::memcpy(row + sample * 4, &value, 4);
    }
    else if (bits == 16)
    {
        row[sample * 2] = Sample(x, y, c);
        row[sample * 2 + 1] = Sample(y, x, c);
    }
    else if (bits == 8)
        row[sample] = palette ? Index(x, y, 256) : Sample(x, y, c);
    else
    {
        size_t bit = sample * bits;
        row[bit / 8] |= static_cast<uint8_t>(Index(x, y, 1 << bits) << (8 - bits - bit % 8));
    }
}

// NeXT 2-bit rows: in turn a literal row (code 0), a literal span (code 0x40, offset and
// length big-endian) over a white row, and runs of one grey (grey << 6 | count).
Bytes NeXTRow(const uint8_t* row, size_t rowBytes, int width, int y)
{
    Bytes coded;
    switch (y % 3)
    {
    case 0:
        coded.push_back(0x00);
        coded.insert(coded.end(), row, row + rowBytes);
        break;
    case 1: {
        size_t offset = rowBytes > 2 ? 1 : 0, length = rowBytes - 2 * offset;
        coded.insert(coded.end(), {0x40, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        coded.insert(coded.end(), row + offset, row + offset + length);
        break;
    }
    default:
        for (int x = 0; x < width;)
        {
            int grey = (row[x / 4] >> (6 - 2 * (x % 4))) & 3, count = 1;
            while (x + count < width && count < 63 &&
                   ((row[(x + count) / 4] >> (6 - 2 * ((x + count) % 4))) & 3) == grey)
                ++count;
            coded.push_back(static_cast<uint8_t>(grey << 6 | count));
            x += count;
        }
    }
    return coded;
}

// ThunderScan 4-bit rows: a repeat of the last pixel as a run (0x00 | count), a step of one as
// a 2-bit delta with the other two skipped (0x40 | delta << 4 | 0x0A), any other value raw
// (0xC0 | value).
Bytes ThunderRow(const uint8_t* row, size_t, int width, int)
{
    Bytes coded;
    int last = -1;
    for (int x = 0; x < width;)
    {
        int value = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
        if (value == last)
        {
            int count = 1;
            while (x + count < width && count < 63 &&
                   ((row[(x + count) / 2] >> ((x + count) % 2 == 0 ? 4 : 0)) & 0xF) == last)
                ++count;
            coded.push_back(static_cast<uint8_t>(count));
            x += count;
            continue;
        }
        if (last >= 0 && (value == last + 1 || value == last - 1))
            coded.push_back(static_cast<uint8_t>(0x40 | (value == last + 1 ? 1 : 3) << 4 | 0x0A));
        else
            coded.push_back(static_cast<uint8_t>(0xC0 | value));
        last = value;
        ++x;
    }
    return coded;
}

// Old-style JPEG, which libtiff reads but does not write, written by hand: a grey baseline
// JPEG stream split into its header (SOI to the end of SOS), which the JPEGInterchangeFormat
// tags name, and its scan data, the one strip. The directory comes first:
// [header][directory][JPEG header][scan data].
void WriteOldJpegTiff(const std::string& name, int width, int height)
{
    JpegOptions grey;
    grey.components = 1;
    Bytes jpeg = EncodeJpeg(width, height, grey);
    size_t scan = 2; // after SOI: segments of a marker and a 16-bit big-endian length
    for (;;)
    {
        if (scan + 4 > jpeg.size() || jpeg[scan] != 0xFF)
            Fail("no SOS segment in the JPEG stream");
        uint8_t marker = jpeg[scan + 1];
        scan += 2 + (size_t{jpeg[scan + 2]} << 8 | jpeg[scan + 3]);
        if (marker == 0xDA)
            break;
    }
    struct Entry
    {
        uint16_t tag;
        uint16_t type; // 3 SHORT, 4 LONG; one value each
        size_t value;
    };
    const size_t kEntries = 12, jpegStart = 8 + 2 + kEntries * 12 + 4;
    const Entry entries[kEntries] = {{TIFFTAG_IMAGEWIDTH, 4, static_cast<size_t>(width)},
                                     {TIFFTAG_IMAGELENGTH, 4, static_cast<size_t>(height)},
                                     {TIFFTAG_BITSPERSAMPLE, 3, 8},
                                     {TIFFTAG_COMPRESSION, 3, COMPRESSION_OJPEG},
                                     {TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_MINISBLACK},
                                     {TIFFTAG_STRIPOFFSETS, 4, jpegStart + scan},
                                     {TIFFTAG_SAMPLESPERPIXEL, 3, 1},
                                     {TIFFTAG_ROWSPERSTRIP, 4, static_cast<size_t>(height)},
                                     {TIFFTAG_STRIPBYTECOUNTS, 4, jpeg.size() - scan},
                                     {TIFFTAG_JPEGPROC, 3, JPEGPROC_BASELINE},
                                     {TIFFTAG_JPEGIFOFFSET, 4, jpegStart},
                                     {TIFFTAG_JPEGIFBYTECOUNT, 4, scan}};
    Bytes bytes = {'I', 'I', 42, 0};   // little-endian classic TIFF
    AppendLE32(bytes, 8);              // the directory's offset
    AppendLE16(bytes, kEntries);       // entry count
    for (const Entry& entry : entries) // in tag order
    {
        AppendLE16(bytes, entry.tag);
        AppendLE16(bytes, entry.type);
        AppendLE32(bytes, 1); // count
        if (entry.type == 3)
        {
            AppendLE16(bytes, static_cast<uint32_t>(entry.value));
            AppendLE16(bytes, 0);
        }
        else
            AppendLE32(bytes, static_cast<uint32_t>(entry.value));
    }
    AppendLE32(bytes, 0); // no next directory
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    WriteFile(name, bytes);
    g_tiffCompressions.insert(COMPRESSION_OJPEG);
}

void WriteTiff(const std::string& name, int width, int height, const TiffOptions& options)
{
    TIFF* tiff = TIFFOpen(PathOf(name).c_str(), "w");
    if (tiff == nullptr)
        Fail("cannot write " + name);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, options.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, options.bits);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.compression) != 1)
        Fail("libtiff does not write compression " + std::to_string(options.compression) + " for " + name);
    if (options.bits == 32)
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    uint16_t photometric = options.samples >= 3 ? PHOTOMETRIC_RGB
                           : options.palette    ? PHOTOMETRIC_PALETTE
                                                : PHOTOMETRIC_MINISBLACK;
    if (options.photometric != 0)
        photometric = options.photometric;
    if (options.compression == COMPRESSION_JPEG && options.samples == 3)
    {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 80);
        photometric = PHOTOMETRIC_YCBCR;
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    if (options.samples == 4)
    {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    switch (options.compression)
    {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, options.bits == 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
        break;
    default:
        break;
    }
    if (options.codecFields)
        options.codecFields(tiff);
    std::vector<uint16_t> red, green, blue;
    if (options.palette)
    {
        size_t entries = size_t{1} << options.bits;
        for (size_t i = 0; i < entries; ++i)
        {
            red.push_back(static_cast<uint16_t>(i * 65535 / (entries - 1)));
            green.push_back(static_cast<uint16_t>(65535 - i * 257));
            blue.push_back(static_cast<uint16_t>(i * 1000));
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }

    size_t rowBytes = (static_cast<size_t>(width) * options.samples * options.bits + 7) / 8;
    auto fillRow = [&](int y, uint8_t* row) {
        std::memset(row, 0, rowBytes);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < options.samples; ++c)
                PutSample(row, static_cast<size_t>(x * options.samples + c), options.bits, x, y, c, options.palette);
    };
    if (options.tiled)
    {
        const uint32_t tile = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        size_t pixelBytes = options.samples * options.bits / 8u;
        std::vector<uint8_t> row(rowBytes);
        std::vector<uint8_t> buffer(tile * tile * pixelBytes);
        for (uint32_t ty = 0; ty < static_cast<uint32_t>(height); ty += tile)
        {
            for (uint32_t tx = 0; tx < static_cast<uint32_t>(width); tx += tile)
            {
                std::fill(buffer.begin(), buffer.end(), 0);
                for (uint32_t y = ty; y < ty + tile && y < static_cast<uint32_t>(height); ++y)
                {
                    fillRow(static_cast<int>(y), row.data());
                    for (uint32_t x = tx; x < tx + tile && x < static_cast<uint32_t>(width); ++x)
                        std::memcpy(&buffer[((y - ty) * tile + (x - tx)) * pixelBytes], &row[x * pixelBytes],
                                    pixelBytes);
                }
                if (TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0) < 0)
                    Fail("cannot write a tile of " + name);
            }
        }
    }
    else
    {
        uint32_t rowsPerStrip = options.rowsPerStrip != 0 ? options.rowsPerStrip : static_cast<uint32_t>(height);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // Whole strips: some coders (JBIG) encode only a strip at a time.
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t top = 0, strip = 0; top < static_cast<uint32_t>(height); top += rowsPerStrip, ++strip)
        {
            Bytes data;
            for (uint32_t y = top; y < top + rowsPerStrip && y < static_cast<uint32_t>(height); ++y)
            {
                fillRow(static_cast<int>(y), row.data());
                if (options.coder != nullptr)
                {
                    Bytes coded = options.coder(row.data(), rowBytes, width, static_cast<int>(y));
                    data.insert(data.end(), coded.begin(), coded.end());
                }
                else
                    data.insert(data.end(), row.begin(), row.end());
            }
            tmsize_t written =
                options.coder != nullptr
                    ? TIFFWriteRawStrip(tiff, strip, data.data(), static_cast<tmsize_t>(data.size()))
                    : TIFFWriteEncodedStrip(tiff, strip, data.data(), static_cast<tmsize_t>(data.size()));
            if (written < 0)
                Fail("cannot write a strip of " + name);
        }
    }
    if (TIFFWriteDirectory(tiff) != 1)
        Fail("cannot write the directory of " + name);
    TIFFClose(tiff);
    g_tiffCompressions.insert(options.compression);
    ++g_fileCount;
}

// Where a strip (or tile) lies in a file and how long it is.
struct Strile
{
    size_t offset;
    size_t size;
};

std::vector<Strile> StrilesOf(const std::string& name)
{
    TIFF* tiff = TIFFOpen(PathOf(name).c_str(), "r");
    if (tiff == nullptr)
        Fail("cannot read " + name);
    uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::vector<Strile> striles;
    for (uint32_t i = 0; i < count; ++i)
        striles.push_back(
            {static_cast<size_t>(TIFFGetStrileOffset(tiff, i)), static_cast<size_t>(TIFFGetStrileByteCount(tiff, i))});
    TIFFClose(tiff);
    if (striles.empty())
        Fail(name + " has no strips");
    return striles;
}

uint32_t LoadLE(const Bytes& bytes, size_t offset, size_t width)
{
    if (offset + width > bytes.size())
        Fail("a TIFF field lies outside its file");
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = value << 8 | bytes[offset + i];
    return value;
}

void StoreLE(Bytes& bytes, size_t offset, size_t width, uint32_t value)
{
    for (size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The same file with its directory moved in front of the image data, as some writers lay it
// out, so that a file cut short ends inside the strips rather than losing its directory.
// libtiff writes [header][image data][directory][values too long for the directory]; this
// makes [header][directory][long values][image data]. `striles` gets the new offsets.
Bytes MoveDirectoryFirst(const Bytes& good, std::vector<Strile>& striles)
{
    const size_t kHeaderBytes = 8, kEntryBytes = 12;
    if (good.size() < kHeaderBytes || good[0] != 'I' || good[1] != 'I' || LoadLE(good, 2, 2) != 42)
        Fail("not a little-endian classic TIFF file");
    size_t directory = LoadLE(good, 4, 4);
    size_t entries = LoadLE(good, directory, 2);
    size_t directoryBytes = 2 + entries * kEntryBytes + 4;
    if (LoadLE(good, directory + directoryBytes - 4, 4) != 0)
        Fail("more than one directory");
    size_t firstData = good.size();
    for (const Strile& strile : striles)
        firstData = std::min(firstData, strile.offset);
    if (directory + directoryBytes <= firstData)
        return good;                // the directory is first already
    size_t valuesEnd = good.size(); // the long values run from the directory's end to here
    for (const Strile& strile : striles)
        if (strile.offset < kHeaderBytes || strile.offset + strile.size > directory)
            Fail("image data after the directory");
    // New places: long values right after the directory, image data after them.
    const size_t valuesShift = kHeaderBytes - directory; // added to a long value's offset
    const size_t dataShift = valuesEnd - directory;      // added to an image data offset
    Bytes moved(good.begin(), good.begin() + kHeaderBytes);
    StoreLE(moved, 4, 4, static_cast<uint32_t>(kHeaderBytes));
    moved.insert(moved.end(), good.begin() + static_cast<long>(directory), good.end());
    moved.insert(moved.end(), good.begin() + kHeaderBytes, good.begin() + static_cast<long>(directory));

    static const size_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    for (size_t i = 0; i < entries; ++i)
    {
        size_t entry = kHeaderBytes + 2 + i * kEntryBytes;
        uint32_t tag = LoadLE(moved, entry, 2), type = LoadLE(moved, entry + 2, 2), count = LoadLE(moved, entry + 4, 4);
        // Tags whose values are offsets of other things than strips are not written here.
        if (type == 0 || type >= std::size(kTypeBytes) || tag == TIFFTAG_SUBIFD || tag == TIFFTAG_JPEGIFOFFSET)
            Fail("a directory entry that cannot be moved: tag " + std::to_string(tag));
        size_t valueBytes = kTypeBytes[type] * count;
        size_t values = entry + 8;
        if (valueBytes > 4)
        {
            size_t offset = LoadLE(moved, values, 4);
            if (offset < directory + directoryBytes || offset + valueBytes > valuesEnd)
                Fail("a long value outside the values after the directory");
            values = offset + valuesShift;
            StoreLE(moved, entry + 8, 4, static_cast<uint32_t>(values));
        }
        if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS)
        {
            size_t width = kTypeBytes[type];
            for (size_t n = 0; n < count; ++n)
                StoreLE(moved, values + n * width, width,
                        static_cast<uint32_t>(LoadLE(moved, values + n * width, width) + dataShift));
        }
    }
    for (Strile& strile : striles)
        strile.offset += dataShift;
    return moved;
}

// A copy of a little-endian TIFF file whose first directory gives `tag`, a SHORT, another value.
Bytes WithTiffShort(const Bytes& good, uint16_t tag, uint16_t value)
{
    Bytes bytes = good;
    size_t directory = LoadLE(bytes, 4, 4);
    size_t entries = LoadLE(bytes, directory, 2);
    for (size_t i = 0; i < entries; ++i)
    {
        size_t entry = directory + 2 + i * 12;
        if (LoadLE(bytes, entry, 2) == tag && LoadLE(bytes, entry + 2, 2) == TIFF_SHORT)
        {
            StoreLE(bytes, entry + 8, 2, value);
            return bytes;
        }
    }
    Fail("no SHORT entry of tag " + std::to_string(tag));
}

// Writes damaged copies of a good TIFF file that hit its strips: the file ending inside the
// strip data, and strips with changed bytes. The directory-first copy itself is valid.
void WriteStripDamage(const std::string& name)
{
    Bytes good = ReadFile(name);
    size_t dot = name.rfind('.');
    std::string stem = name.substr(0, dot);
    std::string extension = name.substr(dot);
    std::vector<Strile> striles = StrilesOf(name);
    const Strile middle = striles[striles.size() / 2];
    const Strile first = striles.front();

    std::vector<Strile> movedStriles = striles;
    Bytes moved = MoveDirectoryFirst(good, movedStriles);
    if (moved != good)
        WriteFile(stem + "-ifd-first" + extension, moved);
    const Strile movedMiddle = movedStriles[movedStriles.size() / 2];
    const Strile movedLast = movedStriles.back();
    WriteFile(stem + "-cut-in-strips" + extension,
              Bytes(moved.begin(), moved.begin() + static_cast<long>(movedMiddle.offset + movedMiddle.size / 2)));
    WriteFile(stem + "-cut-last-strip" + extension,
              Bytes(moved.begin(), moved.begin() + static_cast<long>(movedLast.offset + movedLast.size * 3 / 4)));

    // The middle half of the middle strip scrambled; the start of the first strip, where a
    // coder keeps its stream header, inverted.
    Bytes corrupt = good;
    size_t from = middle.size >= 4 ? middle.size / 4 : 0, to = middle.size >= 4 ? middle.size * 3 / 4 : middle.size;
    for (size_t i = from; i < to; ++i)
        corrupt[middle.offset + i] ^= static_cast<uint8_t>(0x5A + i * 37);
    WriteFile(stem + "-corrupt-strip" + extension, corrupt);
    corrupt = good;
    for (size_t i = 0; i < first.size && i < 16; ++i)
        corrupt[first.offset + i] ^= 0xFF;
    WriteFile(stem + "-corrupt-first-strip" + extension, corrupt);
}

// Writes a good TIFF file, its strip damage and, when asked, the damage every format gets.
void WithTiffDamage(const std::string& name, int width, int height, const TiffOptions& options,
                    bool generalDamage = false)
{
    WriteTiff(name, width, height, options);
    WriteStripDamage(name);
    if (generalDamage)
        WriteDamaged(name);
}

// Fails unless every compression that the library decodes has a sample.
void CheckTiffCoverage()
{
    TIFFCodec* codecs = TIFFGetConfiguredCODECs();
    std::string missing;
    for (const TIFFCodec* codec = codecs; codec != nullptr && codec->name != nullptr; ++codec)
        if (TIFFIsCODECConfigured(codec->scheme) && g_tiffCompressions.count(codec->scheme) == 0)
            missing += " " + std::to_string(codec->scheme) + " (" + codec->name + ")";
    _TIFFfree(codecs);
    if (!missing.empty())
        Fail("no TIFF sample of the compressions" + missing);
}

// A page of 31 x 23 RGB for the kit's TIFF writer, its samples packed: 8-bit integers, or 32- or
// 64-bit floating-point numbers in [0, 1].
TiffPage KitTiffPage(uint16_t bits, uint16_t compression)
{
    TiffPage page;
    page.width = 31;
    page.height = 23;
    page.rowsPerStrip = 4;
    page.compression = compression;
    page.bitsPerSample = bits;
    if (bits != 8)
        page.sampleFormat = SAMPLEFORMAT_IEEEFP;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 31; ++x)
            for (int c = 0; c < 3; ++c)
            {
                uint8_t stored[8] = {};
                double value = Sample(x, y, c) / 255.0;
                float single = static_cast<float>(value);
                if (bits == 64)
                    std::memcpy(stored, &value, sizeof value);
                else if (bits == 32)
                    std::memcpy(stored, &single, sizeof single);
                else
                    stored[0] = Sample(x, y, c);
                page.packed.insert(page.packed.end(), stored, stored + bits / 8);
            }
    return page;
}

void WriteAll()
{
    // BMP
    WithDamage("bmp-24.bmp", [](const std::string& n) { WriteFile(n, MakeBmp(37, 23, 24)); });
    WithDamage("bmp-32-top-down.BMP", [](const std::string& n) { WriteFile(n, MakeBmp(19, -17, 32)); });
    WithDamage("bmp-8.bmp", [](const std::string& n) { WriteFile(n, MakeBmp(33, 21, 8)); });
    WithDamage("bmp-4.bmp", [](const std::string& n) { WriteFile(n, MakeBmp(15, 9, 4)); });
    WithDamage("bmp-1.bmp", [](const std::string& n) { WriteFile(n, MakeBmp(45, 7, 1)); });
    WriteFile("bmp-rle8.bmp", MakeBmp(8, 8, 8, 1));
    WriteFile("bmp-1x1.bmp", MakeBmp(1, 1, 24));
    // Compressed, bit-field, top-down and OS/2 bitmaps, from the kit's writer.
    auto index = [](uint16_t bits) {
        return [bits](int32_t x, int32_t y) { return static_cast<uint32_t>(Index(x / 3, y, 1 << bits)); };
    };
    auto argb = [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(Sample(x, y, 0)) << 24 | static_cast<uint32_t>(Sample(x, y, 1)) << 16 |
               static_cast<uint32_t>(Sample(x, y, 2)) << 8 | Sample(x, y, 3);
    };
    const std::pair<const char*, BmpBuilder> bitmaps[] = {
        {"bmp-rle8-encoded.bmp", BmpBuilder().Bits(8).Size(35, 19).Pixels(index(8)).Rle()},
        {"bmp-rle4.bmp", BmpBuilder().Bits(4).Size(27, 13).Pixels(index(4)).Rle()},
        {"bmp-16-565.bmp", BmpBuilder().Bits(16).Size(23, 11).BitFields(0xF800, 0x07E0, 0x001F).Pixels(argb)},
        {"bmp-32-v5-alpha.bmp",
         BmpBuilder().Bits(32).Size(21, 15).Header(124).BitFields(0x00FF0000, 0x0000FF00, 0x000000FF).Pixels(argb)},
        {"bmp-8-top-down.bmp", BmpBuilder().Bits(8).Size(29, -11).Pixels(index(8))},
        {"bmp-os2-8.bmp", BmpBuilder().Bits(8).Size(17, 9).Header(12).Pixels(index(8))},
    };
    for (const auto& [name, builder] : bitmaps)
        WithDamage(name, [&builder](const std::string& n) { WriteFile(n, builder.Build()); });

    // GIF
    WithDamage("gif-89a-256.gif",
               [](const std::string& n) { WriteFile(n, MakeGif("GIF89a", 41, 29, 8, false, false)); });
    WithDamage("gif-87a-16-interlaced.GIF",
               [](const std::string& n) { WriteFile(n, MakeGif("GIF87a", 23, 19, 4, false, true)); });
    WithDamage("gif-89a-local-4.gif",
               [](const std::string& n) { WriteFile(n, MakeGif("GIF89a", 17, 11, 2, true, false)); });
    WriteFile("gif-1x1.gif", MakeGif("GIF89a", 1, 1, 1, false, false));
    // An animation of four frames, each after a graphic control extension.
    WithDamage("gif-animation.gif", [](const std::string& n) {
        auto frame = [](int i) {
            std::vector<uint8_t> indexes;
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 23; ++x)
                    indexes.push_back(static_cast<uint8_t>(Index(x + i, y, 16)));
            return GifBuilder().GlobalTable(GifPalette(16)).Image(23, 17).MinCodeSize(4).Indexes(indexes);
        };
        const Bytes control = {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0}; // a delay of 10 ms
        Bytes after;
        for (int i = 1; i < 4; ++i)
        {
            Bytes image = frame(i).ImageBytes();
            after.insert(after.end(), control.begin(), control.end());
            after.insert(after.end(), image.begin(), image.end());
        }
        after.push_back(0x3B);
        WriteFile(n, frame(0).Block(control).After(after).Build());
    });

    // PCX
    WithDamage("pcx-8.pcx", [](const std::string& n) { WriteFile(n, MakePcx(39, 25, 8, 1)); });
    WithDamage("pcx-24.PCX", [](const std::string& n) { WriteFile(n, MakePcx(27, 15, 8, 3)); });
    WithDamage("pcx-1.pcx", [](const std::string& n) { WriteFile(n, MakePcx(50, 9, 1, 1)); });
    WithDamage("pcx-4-planes.pcx", [](const std::string& n) { WriteFile(n, MakePcx(21, 13, 1, 4)); });

    // Camera RAW: DNGs of both kinds, the lossless one with a stretch of zeros over its tiles
    WithDamage("raw-plain.dng", [](const std::string& n) {
        WriteFile(n, DngBuilder().Size(72, 40).Compression(DngCompression::None).Build());
    });
    WithDamage("raw-lossless.DNG", [](const std::string& n) {
        WriteFile(n, DngBuilder().Size(80, 48).Compression(DngCompression::LosslessJpeg).Build());
    });
    {
        DngLayout layout;
        Bytes zeroed = DngBuilder().Size(80, 48).Compression(DngCompression::LosslessJpeg).Build(&layout);
        std::fill_n(zeroed.begin() + static_cast<long>(layout.nDataOffset + layout.nDataBytes / 3),
                    layout.nDataBytes / 5, 0);
        WriteFile("raw-lossless-zeros.dng", zeroed);
    }
    WriteFile("raw-empty.cr2", Bytes());

    // JPEG
    WithDamage("jpeg-baseline.jpg", [](const std::string& n) { WriteJpeg(n, 61, 47, {}); });
    WithDamage("jpeg-grey.JPG", [](const std::string& n) {
        JpegOptions o;
        o.components = 1;
        WriteJpeg(n, 33, 40, o);
    });
    WithDamage("jpeg-progressive.jpg", [](const std::string& n) {
        JpegOptions o;
        o.progressive = true;
        WriteJpeg(n, 48, 35, o);
    });
    WithDamage("jpeg-arithmetic.jpg", [](const std::string& n) {
        JpegOptions o;
        o.arithmetic = true;
        WriteJpeg(n, 40, 40, o);
    });
    WithDamage("jpeg-restarts.Jpg", [](const std::string& n) {
        JpegOptions o;
        o.restartRows = 1;
        o.quality = 40;
        WriteJpeg(n, 64, 64, o);
    });
    WriteJpeg("jpeg-1x1.jpg", 1, 1, {});

    // PNG
    WithDamage("png-rgb.png", [](const std::string& n) { WritePng(n, 43, 31, PNG_COLOR_TYPE_RGB, 8, false, false); });
    WithDamage("png-rgba-interlaced.png",
               [](const std::string& n) { WritePng(n, 29, 27, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false); });
    WithDamage("png-palette-4.PNG",
               [](const std::string& n) { WritePng(n, 35, 17, PNG_COLOR_TYPE_PALETTE, 4, false, true); });
    WithDamage("png-grey-16.png",
               [](const std::string& n) { WritePng(n, 21, 19, PNG_COLOR_TYPE_GRAY, 16, false, true); });
    WithDamage("png-grey-1.png",
               [](const std::string& n) { WritePng(n, 50, 10, PNG_COLOR_TYPE_GRAY, 1, true, false); });
    WithDamage("png-grey-alpha.png",
               [](const std::string& n) { WritePng(n, 13, 13, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false); });
    WritePng("png-1x1.png", 1, 1, PNG_COLOR_TYPE_RGB, 8, false, false);

    // TIFF from the kit's writer: four pages, and floating-point samples, which the RGBA
    // interface does not convert.
    WithDamage("tiff-four-pages.tif", [&](const std::string& n) {
        TiffPage page = KitTiffPage(8, COMPRESSION_LZW);
        WriteFile(n, ::WriteTiff({page, page, page, page}));
    });
    WithDamage("tiff-float32.tif", [&](const std::string& n) {
        TiffPage page = KitTiffPage(32, COMPRESSION_LZW);
        page.predictor = PREDICTOR_FLOATINGPOINT;
        WriteFile(n, ::WriteTiff({page}));
    });
    WithDamage("tiff-float64.tif",
               [&](const std::string& n) { WriteFile(n, ::WriteTiff({KitTiffPage(64, COMPRESSION_NONE)})); });

    // TIFF: a sample of every compression libtiff decodes (CheckTiffCoverage), each with
    // damaged strips; the first ones also with the damage every format gets.
    WithTiffDamage("tiff-rgb.tif", 37, 29, {}, true);
    {
        TiffOptions o;
        o.compression = COMPRESSION_LZW;
        WithTiffDamage("tiff-lzw.TIF", 41, 33, o, true);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_ADOBE_DEFLATE;
        WithTiffDamage("tiff-deflate.tiff", 45, 30, o, true);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_JPEG;
        o.rowsPerStrip = 16;
        WithTiffDamage("tiff-jpeg.tif", 48, 40, o, true);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_PACKBITS;
        o.samples = 1;
        o.palette = true;
        WithTiffDamage("tiff-packbits-palette.TIFF", 33, 22, o, true);
    }
    TiffOptions bilevel;
    bilevel.samples = 1;
    bilevel.bits = 1;
    bilevel.photometric = PHOTOMETRIC_MINISWHITE;
    bilevel.rowsPerStrip = 16;
    {
        TiffOptions o = bilevel;
        o.compression = COMPRESSION_CCITTFAX4;
        o.rowsPerStrip = 64;
        WithTiffDamage("tiff-g4.tif", 64, 40, o, true);
    }
    {
        TiffOptions o;
        o.samples = 1;
        o.bits = 16;
        o.tiled = true;
        WithTiffDamage("tiff-tiled-grey-16.tif", 40, 35, o, true);
    }
    {
        TiffOptions o = bilevel;
        o.compression = COMPRESSION_CCITTRLE;
        WithTiffDamage("tiff-ccitt-rle.tif", 70, 40, o);
        // libtiff's decoder warns of bad code words in the rows its own RLE/W coder writes; the
        // file still reads, and both builds must say the same of it.
        o.compression = COMPRESSION_CCITTRLEW;
        WithTiffDamage("tiff-ccitt-rlew.tif", 70, 40, o);
        o.compression = COMPRESSION_CCITTFAX3;
        WithTiffDamage("tiff-g3-1d.tif", 70, 40, o);
        o.codecFields = [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
        };
        WithTiffDamage("tiff-g3-2d.tif", 70, 40, o);
    }
    {
        // JBIG codes a whole image as one strip.
        TiffOptions o = bilevel;
        o.compression = COMPRESSION_JBIG;
        o.rowsPerStrip = 0;
        WithTiffDamage("tiff-jbig.tif", 75, 50, o);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_DEFLATE; // the old number of Deflate
        o.samples = 1;
        WithTiffDamage("tiff-deflate-old-number.tif", 39, 27, o);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_PIXARLOG;
        WithTiffDamage("tiff-pixarlog.tif", 36, 28, o);
    }
    {
        // SGI LogLuv: floating-point XYZ in, 32 and 24 bits per pixel out; LogL for grey.
        TiffOptions o;
        o.bits = 32;
        o.photometric = PHOTOMETRIC_LOGLUV;
        o.codecFields = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT); };
        o.compression = COMPRESSION_SGILOG;
        WithTiffDamage("tiff-sgilog.tif", 33, 26, o);
        o.compression = COMPRESSION_SGILOG24;
        WithTiffDamage("tiff-sgilog24.tif", 33, 26, o);
        o.compression = COMPRESSION_SGILOG;
        o.samples = 1;
        o.photometric = PHOTOMETRIC_LOGL;
        WithTiffDamage("tiff-sgilog-grey.tif", 30, 21, o);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_LZMA;
        o.codecFields = [](TIFF* t) { TIFFSetField(t, TIFFTAG_LZMAPRESET, 6); };
        WithTiffDamage("tiff-lzma.tif", 43, 31, o);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_ZSTD;
        o.codecFields = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, 9); };
        WithTiffDamage("tiff-zstd.tif", 47, 29, o);
        o.samples = 1;
        o.bits = 16;
        o.tiled = true;
        WithTiffDamage("tiff-zstd-tiled-grey-16.tif", 40, 35, o);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_WEBP;
        o.codecFields = [](TIFF* t) { TIFFSetField(t, TIFFTAG_WEBP_LEVEL, 75); };
        WithTiffDamage("tiff-webp.tif", 48, 32, o);
        o.samples = 4;
        o.codecFields = [](TIFF* t) { TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1); };
        WithTiffDamage("tiff-webp-lossless-alpha.tif", 35, 24, o);
    }
    {
        TiffOptions o;
        o.compression = COMPRESSION_LERC;
        WithTiffDamage("tiff-lerc.tif", 41, 30, o);
        o.samples = 1;
        o.bits = 16;
        o.codecFields = [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_LERC_ADD_COMPRESSION, LERC_ADD_COMPRESSION_ZSTD);
            TIFFSetField(t, TIFFTAG_LERC_MAXZERROR, 0.0);
        };
        WithTiffDamage("tiff-lerc-zstd-grey-16.tif", 38, 27, o);
    }
    {
        // libtiff reads these two but does not write them: the rows come pre-coded.
        TiffOptions o;
        o.samples = 1;
        o.compression = COMPRESSION_NEXT;
        o.bits = 2;
        o.coder = NeXTRow;
        WithTiffDamage("tiff-next.tif", 45, 30, o);
        o.compression = COMPRESSION_THUNDERSCAN;
        o.bits = 4;
        o.coder = ThunderRow;
        WithTiffDamage("tiff-thunderscan.tif", 45, 30, o);
    }
    // Compressions neither libtiff decodes: JPEG 2000, and a number no one has taken.
    WriteFile("tiff-jpeg2000-unknown.tif", WithTiffShort(ReadFile("tiff-rgb.tif"), TIFFTAG_COMPRESSION, 34712));
    WriteFile("tiff-compression-unknown.tif", WithTiffShort(ReadFile("tiff-rgb.tif"), TIFFTAG_COMPRESSION, 65000));
    WriteOldJpegTiff("tiff-old-jpeg.tif", 40, 32);
    WriteStripDamage("tiff-old-jpeg.tif");
    WriteDamaged("tiff-old-jpeg.tif"); // its directory is first: these cuts end in the data too
    CheckTiffCoverage();

    // A file of one format under another's extension, and names no decoder handles.
    WriteFile("png-named.jpg", ReadFile("png-rgb.png"));
    WriteFile("jpeg-named.tif", ReadFile("jpeg-baseline.jpg"));
    WriteFile("bmp-named.gif", ReadFile("bmp-24.bmp"));
    WriteFile("gif-named.pcx", ReadFile("gif-89a-256.gif"));
    WriteFile("empty.png", {});
    WriteFile("notes.txt", {'h', 'i', '\r', '\n'});
    WriteFile("photo.jp2", {'n', 'o', 't'});

    // The long names of JPEG and TIFF choose their decoders.
    WriteFile("jpeg-baseline.jfif", ReadFile("jpeg-baseline.jpg"));
    WriteFile("tiff-rgb.TIFF", ReadFile("tiff-rgb.tif"));
    WriteFile("photo.jpeg", {'n', 'o', 't'});
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs("usage: verdict_corpus FOLDER\n", stderr);
        return 2;
    }
    g_folder = argv[1];
    TIFFSetWarningHandler(nullptr);
    WriteAll();
    std::printf("verdict_corpus: %d files in %s\n", g_fileCount, g_folder.c_str());
    return 0;
}
