// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the choice of decoder by extension. The first byte picks the extension, the
// rest is the file; the code recorded as the last error must be one of the chosen decoder's,
// the verdict must agree with it, and no file stays open.
#include "fuzz/FuzzHarness.h"

#include <dirent.h>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{
struct Extension
{
    std::string text;
    bool (*isCode)(int); // null: the extension selects no decoder
};

// Dispatch's extensions, each in a mix of cases (dispatch ignores ASCII case), then names that
// choose no decoder. The first byte of an input is an index into this list.
std::vector<Extension> Extensions()
{
    std::vector<Extension> extensions;
    for (const DispatchEntry& entry : kDispatchTable)
    {
        std::string text = entry.pszExtension;
        size_t index = extensions.size();
        for (size_t i = 0; i < text.size(); ++i)
        {
            // Upper, lower, or only the first letter upper, in turn. Only letters have a case:
            // the digits of "RW2" and "3FR" stay as they are.
            bool upper = index % 3 == 1 || (index % 3 == 2 && i == 0);
            if (!upper && text[i] >= 'A' && text[i] <= 'Z')
                text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
        extensions.push_back({text, entry.isCode});
    }
    for (const char* other : {"jp2", "txt", ""})
        extensions.push_back({other, nullptr});
    return extensions;
}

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
    static const std::vector<Extension> extensions = Extensions();
    const Extension& extension = extensions[data[0] % extensions.size()];
    static const std::string base = "/dev/shm/kelvash-fuzz-" + std::to_string(getpid()) + ".";
    std::string path = base + extension.text;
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
            std::fprintf(stderr, "code %d for .%s\n", code, extension.text.c_str());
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
