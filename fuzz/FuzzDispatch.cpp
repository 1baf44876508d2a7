// Fuzz target: the choice of decoder by extension. The first byte picks the extension, the
// rest is the file; the verdict must agree with the code recorded as the last error, and no
// file stays open.
#include "FuzzHarness.h"

#include <dirent.h>
#include <string>
#include <unistd.h>

namespace
{
const char* const kExtensions[] = {"jpg", "BMP", "png", "Pcx", "gif", "tif", "TIFF", "jpeg", "txt", ""};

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
    const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    static const std::string base = "/dev/shm/kelvash-fuzz-" + std::to_string(getpid()) + ".";
    std::string path = base + extension;
    FILE* file = std::fopen(path.c_str(), "wb");
    FuzzCheck(file != nullptr, "the input file is written");
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    int fds = OpenDescriptors();
    long global = CPlatformProbe::LiveGlobalBlocks();
    long heap = CPlatformProbe::LiveHeapBlocks();
    KelvashReadGIF(""); // a known last error: READ_ERR_NO_NAME
    int valid = KelvashIsValidFile(path.c_str());
    int code = KelvashGetLastError();
    std::remove(path.c_str());

    bool dispatched = *extension != '\0' && std::string(extension) != "jpeg" && std::string(extension) != "txt";
    if (dispatched)
        FuzzCheck(valid == (code == READ_OK ? 1 : 0), "the verdict follows the recorded code");
    else
        FuzzCheck(valid == 1 && code == READ_ERR_NO_NAME, "other extensions are valid and leave the code");
    FuzzCheck(OpenDescriptors() == fds, "no file left open");
    FuzzCheck(CPlatformProbe::LiveGlobalBlocks() == global, "no global block left behind");
    FuzzCheck(CPlatformProbe::LiveHeapBlocks() == heap, "no work memory left behind");
    return 0;
}
