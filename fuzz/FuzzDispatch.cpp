// Fuzz target: the choice of decoder by extension. The first byte picks the extension, the
// rest is the file; the code recorded as the last error must be one of the chosen decoder's,
// the verdict must agree with it, and no file stays open.
#include "fuzz/FuzzHarness.h"

#include <dirent.h>
#include <string>
#include <unistd.h>

namespace
{
struct Extension
{
    const char* pszText;
    bool (*isCode)(int); // null: the extension selects no decoder
};

const Extension kExtensions[] = {
    {"jpg", IsDecoderCode<CJpegDecoder>}, {"BMP", IsDecoderCode<CBmpDecoder>}, {"png", IsDecoderCode<CPngDecoder>},
    {"Pcx", IsDecoderCode<CPcxDecoder>},  {"gif", IsDecoderCode<CGifDecoder>}, {"tif", IsDecoderCode<CTiffDecoder>},
    {"TIFF", IsDecoderCode<CTiffDecoder>}, {"jpeg", nullptr},                  {"txt", nullptr},
    {"", nullptr},
};

int OpenDescriptors()
{
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd"))
    {
        while (readdir(fds) != nullptr)
            ++count;
        closedir(fds);
    }
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSetUp();
    if (size == 0)
        return 0;
    const Extension& extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    static const std::string base = "/dev/shm/kelvash-fuzz-" + std::to_string(getpid()) + ".";
    std::string path = base + extension.pszText;
    FILE* file = std::fopen(path.c_str(), "wb");
    FuzzCheck(file != nullptr, "the input file is written");
    FuzzCheck(std::fwrite(data + 1, 1, size - 1, file) == size - 1, "the input file is written whole");
    FuzzCheck(std::fclose(file) == 0, "the input file is closed");

    int fds = OpenDescriptors();
    long global = CPlatformProbe::LiveGlobalBlocks();
    long heap = CPlatformProbe::LiveHeapBlocks();
    KelvashReadGIF(""); // a known last error: READ_ERR_NO_NAME
    int valid = KelvashIsValidFile(path.c_str());
    int code = KelvashGetLastError();
    std::remove(path.c_str());

    if (extension.isCode != nullptr)
    {
        if (!extension.isCode(code))
            std::fprintf(stderr, "code %d for .%s\n", code, extension.pszText);
        FuzzCheck(extension.isCode(code), "the code is one the chosen decoder reports");
        FuzzCheck(valid == (code == READ_OK ? 1 : 0), "the verdict follows the recorded code");
    }
    else
        FuzzCheck(valid == 1 && code == READ_ERR_NO_NAME, "other extensions are valid and leave the code");
    FuzzCheck(OpenDescriptors() == fds, "no file left open");
    FuzzCheck(CPlatformProbe::LiveGlobalBlocks() == global, "no global block left behind");
    FuzzCheck(CPlatformProbe::LiveHeapBlocks() == heap, "no work memory left behind");
    return 0;
}
