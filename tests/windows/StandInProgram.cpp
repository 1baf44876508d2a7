// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for Vorlund.exe in the shell extension's tests: records how it was started (the
// command line, each argument, and the list file it was given) in started.txt beside itself.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string OwnFolder()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

std::string ReadWhole(const char* path)
{
    std::string bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return "(none)";
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    // Written under another name and renamed, so that a reader never sees half a record.
    std::string record = OwnFolder() + "\\started.txt";
    std::string partial = record + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return 1;
    std::fprintf(file, "command line=%s\n", GetCommandLineA());
    for (int i = 0; i < argc; ++i)
        std::fprintf(file, "argument %d=%s\n", i, argv[i]);
    if (argc > 2)
        std::fprintf(file, "list file=%s", ReadWhole(argv[2]).c_str());
    std::fclose(file);
    return MoveFileExA(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
