// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the decoder by extension, the single-format read exports and the last-error value.
#include "common/ImageExtensions.h"
#include "kit/BmpBuilder.h"
#ifndef _WIN32
#include "kit/CodecImages.h"
#endif
#include "kit/DngBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "kit/PcxBuilder.h"
#include "tests/TestSupport.h"
#include "validation/Dispatch.h"

#include <atomic>
#include <cctype>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// One read of a decoder on a path that may be null, under the reader contract.
template <class TDecoder> DecodeResult ReadPath(const char* path)
{
    DecodeResult result;
    result.width = result.height = 7; // the read must set both
    CReadContract contract;
    TDecoder decoder;
    HGLOBAL hImage = decoder.Read(path, &result.width, &result.height);
    result.nError = decoder.m_nError;
    if (const char* broken = contract.Finish(result.nError, hImage, result.width, result.height))
        ADD_FAILURE() << "reader contract broken: " << broken;
    return result;
}

// Sets the last-error value to a known code: a BMP read of a missing file reports READ_ERR_OPEN.
void SetLastErrorToOpen(const CTempFolder& folder)
{
    ASSERT_EQ(KelvashReadBMP(folder.File("no-such-file.bmp").c_str()), READ_ERR_OPEN);
}
} // namespace

TEST(Dispatch, ExtensionSelectsTheDecoderIgnoringCase)
{
    // An empty file tells the decoders apart by the code each gives it.
    struct Case
    {
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"a.jpg", READ_ERR_JPEG},
        {"a.JPG", READ_ERR_JPEG},
        {"a.Jpg", READ_ERR_JPEG},
        {"a.bmp", READ_ERR_READ},
        {"a.BMP", READ_ERR_READ},
        {"a.png", READ_ERR_PNG},
        {"a.pcx", READ_ERR_PCX},
        {"a.gif", READ_ERR_GIF_FORMAT},
        {"a.tif", READ_ERR_OPEN},
        {"a.TIFF", READ_ERR_OPEN},
        {"x.jpg.bmp", READ_ERR_READ},
        {"a.webp", READ_ERR_WEBP},
        {"a.WebP", READ_ERR_WEBP},
        {"a.heic", READ_ERR_HEIF},
        {"a.HEIF", READ_ERR_HEIF},
        {"a.hif", READ_ERR_HEIF},
        {"a.avif", READ_ERR_AVIF},
        {"a.jxl", READ_ERR_JXL},
        {"x.avif.heic", READ_ERR_HEIF},
        {"a.jpeg", READ_ERR_JPEG},
        {"a.JPE", READ_ERR_JPEG},
        {"a.Jfif", READ_ERR_JPEG},
        {"a.jif", READ_ERR_JPEG},
        {"a.tiff", READ_ERR_OPEN},
        // Every name of a camera RAW format, in mixed case.
        {"a.dng", READ_ERR_RAW},
        {"a.CR2", READ_ERR_RAW},
        {"a.Cr3", READ_ERR_RAW},
        {"a.crw", READ_ERR_RAW},
        {"a.NEF", READ_ERR_RAW},
        {"a.nrw", READ_ERR_RAW},
        {"a.ARW", READ_ERR_RAW},
        {"a.srf", READ_ERR_RAW},
        {"a.sR2", READ_ERR_RAW},
        {"a.ORF", READ_ERR_RAW},
        {"a.rw2", READ_ERR_RAW},
        {"a.RAF", READ_ERR_RAW},
        {"a.pef", READ_ERR_RAW},
        {"a.SRW", READ_ERR_RAW},
        {"a.3fr", READ_ERR_RAW},
        {"a.IIQ", READ_ERR_RAW},
        {"a.erf", READ_ERR_RAW},
        {"a.KDC", READ_ERR_RAW},
        {"a.dcr", READ_ERR_RAW},
        {"a.MRW", READ_ERR_RAW},
        {"a.mos", READ_ERR_RAW},
        {"a.RWL", READ_ERR_RAW},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Write(c.name, {});
        EXPECT_EQ(KelvashIsValidFile(path.c_str()), 0);
        EXPECT_EQ(KelvashGetLastError(), c.code);
    }
}

TEST(Dispatch, OtherExtensionsAreValidWithoutOpeningTheFile)
{
    CTempFolder folder;
    // Missing files: had any of them been opened, the verdict would be invalid.
    const std::string paths[] = {
        folder.File("photo.jp2"),
        folder.File("notes.txt"),
        folder.File("README"),
        folder.File("a.jpegs"),
        folder.File("a.jfi"),
        folder.File("pics.old") + kPathSeparatorText + "photo",
        "",
    };
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        SetLastErrorToOpen(folder);
        KelvashReadGIF(""); // READ_ERR_NO_NAME, a code no case below could give
        EXPECT_EQ(KelvashIsValidFile(path.c_str()), 1);
        EXPECT_EQ(KelvashGetLastError(), READ_ERR_NO_NAME) << "left as it was";
    }
}

TEST(Dispatch, ReadExportsReportAndRecordTheCode)
{
    CTempFolder folder;
    std::string missing = folder.File("gone.bmp");
    EXPECT_EQ(KelvashReadBMP(missing.c_str()), READ_ERR_OPEN);
    EXPECT_EQ(KelvashGetLastError(), READ_ERR_OPEN);
    EXPECT_EQ(KelvashIsValidFile(missing.c_str()), 0);

    std::string good = folder.Write("good.bmp", BmpBuilder().Size(3, 2).Build());
    EXPECT_EQ(KelvashReadBMP(good.c_str()), READ_OK);
    EXPECT_EQ(KelvashGetLastError(), READ_OK);
    EXPECT_EQ(KelvashIsValidFile(good.c_str()), 1);

    // A BMP named .png is judged by the PNG decoder.
    std::string misnamed = folder.Write("really-a-bmp.png", BmpBuilder().Size(3, 2).Build());
    EXPECT_EQ(KelvashIsValidFile(misnamed.c_str()), 0);
    EXPECT_EQ(KelvashGetLastError(), READ_ERR_PNG);
}

#ifndef _WIN32
TEST(Dispatch, ReadsFreeTheirImage)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Size(30, 20).Build());
    long before = CPlatformProbe::LiveGlobalBlocks();
    EXPECT_EQ(KelvashIsValidFile(good.c_str()), 1);
    EXPECT_EQ(KelvashReadBMP(good.c_str()), READ_OK);
    EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), before);
}

TEST(Dispatch, ImageTooLargeForMemoryIsInvalid)
{
    CTempFolder folder;
    Bytes file = BmpBuilder().Size(2, 2).Build();
    PutLE32(file, kBmpOffWidth, 1000);
    PutLE32(file, kBmpOffHeight, 1000);
    std::string path = folder.Write("big.bmp", file);
    CPlatformProbe::LimitAllocationSize(1000000);
    EXPECT_EQ(KelvashIsValidFile(path.c_str()), 0);
    CPlatformProbe::LimitAllocationSize(0);
    EXPECT_EQ(KelvashGetLastError(), READ_ERR_MEMORY);
}
#endif

TEST(Dispatch, GoodFileOfEachFormatIsValid)
{
    auto pixel = [](uint32_t x, uint32_t y) {
        return Rgb{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 7), 80};
    };
    PngImage png;
    png.sample = [&](uint32_t x, uint32_t y, int channel) { return pixel(x, y)[static_cast<size_t>(channel)]; };
    TiffPage tiff;
    tiff.value = [&](uint32_t x, uint32_t y, int sample) { return pixel(x, y)[static_cast<size_t>(sample)]; };
#ifndef _WIN32
    HeifImage heic;
    HeifImage avif;
    avif.codec = HeifCodec::Av1;
#endif
    struct Case
    {
        const char* name;
        Bytes bytes;
        int (*read)(const char*);
    };
    const Case cases[] = {
        {"good.jpg", WriteJpeg(JpegKind::Baseline, 8, 8, pixel), KelvashReadJPG},
        {"good.jfif", WriteJpeg(JpegKind::Baseline, 8, 8, pixel), KelvashReadJPG},
        {"good.png", WritePng(png), KelvashReadPNG},
        {"good.tiff", WriteTiff({tiff}), KelvashReadTIFF},
        {"good.bmp", BmpBuilder().Size(5, 3).Build(), KelvashReadBMP},
        {"good.gif", GifBuilder().GlobalTable(GifPalette(4)).Image(3, 2).Indexes({0, 1, 2, 3, 2, 1}).Build(),
         KelvashReadGIF},
        {"good.pcx", PcxBuilder().Layout(8, 1).Size(4, 2).Pixels([](uint32_t x, uint32_t) { return x; }).Build(),
         KelvashReadPCX},
#ifndef _WIN32
        // The newer formats' writers are native only; the Windows build sees these files in
        // the verdict comparison.
        {"good.webp", WriteWebp(WebpKind::Lossless, 5, 3, TestPicture()), KelvashReadWEBP},
        {"good.heic", WriteHeif(heic, TestPicture()), KelvashReadHEIF},
        {"good.avif", WriteHeif(avif, TestPicture()), KelvashReadAVIF},
        {"good.jxl", WriteJxl(JxlKind::Lossless, 5, 3), KelvashReadJXL},
#endif
        {"good.dng", DngBuilder().Size(32, 24).Build(), KelvashReadRAW},
    };
    CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Write(c.name, c.bytes);
        EXPECT_EQ(c.read(path.c_str()), READ_OK);
        EXPECT_EQ(KelvashIsValidFile(path.c_str()), 1);
        EXPECT_EQ(KelvashGetLastError(), READ_OK);
    }
}

TEST(Dispatch, PathsThatNameNoReadableFile)
{
    // Callers never pass a null path; each decoder takes it as no name or as a file that does
    // not open rather than dereference it, and its export gives the same code.
    CTempFolder folder;
    const std::string missing = folder.File("missing");
    struct Case
    {
        const char* name;
        DecodeResult (*read)(const char*);
        int(KELVASH_API* readExport)(const char*);
        int nullCode;
        int emptyCode;
    };
    const Case cases[] = {
        {"BMP", ReadPath<CBmpDecoder>, KelvashReadBMP, READ_ERR_OPEN, READ_ERR_OPEN},
        {"GIF", ReadPath<CGifDecoder>, KelvashReadGIF, READ_ERR_NO_NAME, READ_ERR_NO_NAME},
        {"PCX", ReadPath<CPcxDecoder>, KelvashReadPCX, READ_ERR_NO_NAME, READ_ERR_OPEN},
        {"JPEG", ReadPath<CJpegDecoder>, KelvashReadJPG, READ_ERR_OPEN, READ_ERR_OPEN},
        {"PNG", ReadPath<CPngDecoder>, KelvashReadPNG, READ_ERR_OPEN, READ_ERR_OPEN},
        {"TIFF", ReadPath<CTiffDecoder>, KelvashReadTIFF, READ_ERR_OPEN, READ_ERR_OPEN},
        {"WebP", ReadPath<CWebpDecoder>, KelvashReadWEBP, READ_ERR_OPEN, READ_ERR_OPEN},
        {"HEIF", ReadPath<CHeifDecoder>, KelvashReadHEIF, READ_ERR_OPEN, READ_ERR_OPEN},
        {"AVIF", ReadPath<CAvifDecoder>, KelvashReadAVIF, READ_ERR_OPEN, READ_ERR_OPEN},
        {"JPEG XL", ReadPath<CJxlDecoder>, KelvashReadJXL, READ_ERR_OPEN, READ_ERR_OPEN},
        {"RAW", ReadPath<CRawDecoder>, KelvashReadRAW, READ_ERR_OPEN, READ_ERR_OPEN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const struct
        {
            const char* what;
            const char* path;
            int code;
        } paths[] = {
            {"null", nullptr, c.nullCode}, {"empty", "", c.emptyCode}, {"missing", missing.c_str(), READ_ERR_OPEN}};
        for (const auto& p : paths)
        {
            SCOPED_TRACE(p.what);
            DecodeResult result = c.read(p.path);
            EXPECT_EQ(result.nError, p.code);
            EXPECT_EQ(result.width, 0u);
            EXPECT_EQ(result.height, 0u);
            EXPECT_EQ(c.readExport(p.path), p.code);
        }
    }

    // No path has no extension: valid, and the last error stays as it was.
    SetLastErrorToOpen(folder);
    KelvashReadGIF(""); // READ_ERR_NO_NAME, a code the call below must leave
    EXPECT_EQ(KelvashIsValidFile(nullptr), 1);
    EXPECT_EQ(KelvashGetLastError(), READ_ERR_NO_NAME);
}

namespace
{
// The read exports under an extension each, for the cases that run through all decoders.
struct ReadExport
{
    const char* pszExtension;
    int (*read)(const char*);
};
const ReadExport kReadExports[] = {
    {"jpg", KelvashReadJPG},   {"bmp", KelvashReadBMP}, {"png", KelvashReadPNG},   {"gif", KelvashReadGIF},
    {"tif", KelvashReadTIFF},  {"pcx", KelvashReadPCX}, {"webp", KelvashReadWEBP}, {"heic", KelvashReadHEIF},
    {"avif", KelvashReadAVIF}, {"jxl", KelvashReadJXL}, {"dng", KelvashReadRAW},
};
} // namespace

#ifndef _WIN32
// A FIFO opened for reading waits for a writer, and reading it waits for data: it is refused
// before either can happen, like everything else that is no regular file.
TEST(Dispatch, NonRegularFilesAreRefusedWithoutWaiting)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Size(3, 2).Build());
    for (const ReadExport& e : kReadExports)
    {
        std::string fifo = folder.File(std::string("fifo.") + e.pszExtension);
        std::string folderNamed = folder.File(std::string("folder.") + e.pszExtension);
        std::string device = folder.File(std::string("null.") + e.pszExtension);
        std::string link = folder.File(std::string("link-to-fifo.") + e.pszExtension);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_TRUE(MakeFolder(folderNamed));
        ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
        ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
        for (const std::string& path : {fifo, link, folderNamed, device})
        {
            SCOPED_TRACE(path);
            int code = -1;
            int valid = -1;
            int lastError = -1;
            bool prompt = ReturnsPromptly(
                [&] {
                    code = e.read(path.c_str());
                    valid = KelvashIsValidFile(path.c_str());
                    lastError = KelvashGetLastError();
                },
                [&] {
                    // Succeeds while a reader has the FIFO open; closing it ends that reader's wait.
                    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (writer >= 0)
                        close(writer);
                });
            EXPECT_TRUE(prompt) << "the read waited on the FIFO";
            EXPECT_EQ(code, READ_ERR_OPEN);
            EXPECT_EQ(valid, 0);
            EXPECT_EQ(lastError, READ_ERR_OPEN);
        }
    }
    // A link to a regular file is that file.
    std::string link = folder.File("link.bmp");
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    EXPECT_EQ(KelvashReadBMP(link.c_str()), READ_OK);
}

// Natively a trailing dot or blank is part of the name: "cut.bmp." is another file, without an
// extension, and is not opened.
TEST(Dispatch, TrailingDotsAndBlanksStayInTheName)
{
    CTempFolder folder;
    Bytes cutShort = Truncate(BmpBuilder().Size(4, 3).Build(), 60);
    for (const char* name : {"cut-short.bmp.", "cut-short.bmp ", "cut-short.bmp. ."})
    {
        SCOPED_TRACE(name);
        std::string path = folder.Write(name, cutShort);
        EXPECT_EQ(KelvashIsValidFile(path.c_str()), 1);
    }
}
#else
// A pipe's client end opens at once while its server waits, and reading it would wait for
// data that never comes: the decoders refuse it as no regular file.
TEST(Dispatch, NamedPipesAreRefusedWithoutWaiting)
{
    for (const ReadExport& e : kReadExports)
    {
        SCOPED_TRACE(e.pszExtension);
        std::string name = "\\\\.\\pipe\\kelvash-" + std::to_string(GetCurrentProcessId()) + "." + e.pszExtension;
        for (bool viaDispatch : {false, true})
        {
            HANDLE server =
                CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
            ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
            int result = -1;
            int lastError = -1; // the value belongs to the thread that read
            bool prompt = ReturnsPromptly(
                [&] {
                    result = viaDispatch ? KelvashIsValidFile(name.c_str()) : e.read(name.c_str());
                    lastError = KelvashGetLastError();
                },
                [&] { DisconnectNamedPipe(server); }); // a client's waiting read fails then
            CloseHandle(server);
            EXPECT_TRUE(prompt) << "the read waited on the pipe";
            EXPECT_EQ(result, viaDispatch ? 0 : READ_ERR_OPEN);
            EXPECT_EQ(lastError, READ_ERR_OPEN);
        }
    }
}

// Windows drops the dots and blanks that end a path: "cut-short.bmp. ." opens cut-short.bmp,
// which is judged as the BMP it is.
TEST(Dispatch, TrailingDotsAndBlanksAreDroppedAsWindowsDoes)
{
    CTempFolder folder;
    std::string damaged = folder.Write("cut-short.bmp", Truncate(BmpBuilder().Size(4, 3).Build(), 60));
    std::string good =
        folder.Write("good.gif", GifBuilder().GlobalTable(GifPalette(2)).Image(1, 1).Indexes({1}).Build());
    for (const char* suffix : {".", " ", ". .", "..", "  "})
    {
        SCOPED_TRACE(std::string("\"") + suffix + "\"");
        EXPECT_EQ(KelvashIsValidFile((damaged + suffix).c_str()), 0);
        EXPECT_EQ(KelvashGetLastError(), READ_ERR_READ);
        EXPECT_EQ(KelvashIsValidFile((good + suffix).c_str()), 1);
        EXPECT_EQ(KelvashGetLastError(), READ_OK);
    }
}
#endif

TEST(Dispatch, EveryNameTheProgramsGatherIsJudgedAndNoOther)
{
    // An empty file is invalid for every decoder, so a name that chose none would show as valid.
    CTempFolder folder;
    for (const ImageExtensionList& type : kImageExtensions)
    {
        for (const char* extension : type)
        {
            if (extension == nullptr)
                break;
            SCOPED_TRACE(extension);
            std::string path = folder.Write(std::string("empty.") + extension, {});
            EXPECT_EQ(KelvashIsValidFile(path.c_str()), 0) << "a file the program gathers is not judged";
        }
    }
    // And the library judges no name that the program, its filters and the Explorer command pass over.
    auto upper = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    for (const DispatchEntry& entry : kDispatchTable)
    {
        SCOPED_TRACE(entry.pszExtension);
        bool gathered = false;
        for (const ImageExtensionList& type : kImageExtensions)
        {
            for (const char* extension : type)
                gathered = gathered || (extension != nullptr && upper(extension) == entry.pszExtension);
        }
        EXPECT_TRUE(gathered) << "no image type has this name";
    }
}

// The last-error value answers for the caller's own last read, whatever other threads read at
// the same time: each thread reads files of its own code over and over.
TEST(Dispatch, LastErrorIsThatOfTheCallingThreadsOwnRead)
{
    CTempFolder folder;
    struct Case
    {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {folder.Write("good.bmp", BmpBuilder().Size(4, 3).Build()), READ_OK},
        {folder.Write("cut.bmp", Truncate(BmpBuilder().Size(4, 3).Build(), 60)), READ_ERR_READ},
        {folder.File("missing.gif"), READ_ERR_OPEN},
        {folder.Write("bad.gif", Bytes(5, 'G')), READ_ERR_GIF_FORMAT},
        {folder.Write("empty.pcx", Bytes()), READ_ERR_PCX},
    };
    for (const Case& c : cases)
        ASSERT_EQ(KelvashIsValidFile(c.path.c_str()) ? READ_OK : KelvashGetLastError(), c.code) << c.path;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Case& c : cases)
    {
        threads.emplace_back([&c, &wrong] {
            for (int i = 0; i < 300; ++i)
            {
                int valid = KelvashIsValidFile(c.path.c_str());
                if (valid != (c.code == READ_OK ? 1 : 0) || (c.code != READ_OK && KelvashGetLastError() != c.code))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
