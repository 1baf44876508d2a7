// SPDX-License-Identifier: GPL-3.0-or-later
// A small program for the tests of the shipped native library (OnDemandTest.cpp): it loads
// libkelvash.so as a program does and checks files through KelvashIsValidFile in a process that
// has loaded no image library of its own, which the test programs have (they link them).
//
//   library_probe LIBRARY load-again FILE...
//     Checks each file while no library can be loaded for want of file descriptors, then again
//     without the limit on four threads at once; prints a line per check ("FILE: phase valid
//     code") and exits 0 when every file was invalid in the first phase and valid in the second.
//   library_probe LIBRARY capped MIB FILE...
//     Checks the first file as it is (which loads its format's library), then limits the address
//     space to what the process has plus MIB MiB and checks the others; prints each one's code.
#include <windows.h>

#include "include/Kelvash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using IsValidFileFunction = decltype(&KelvashIsValidFile);
using GetLastErrorFunction = decltype(&KelvashGetLastError);

struct CLibrary
{
    IsValidFileFunction isValidFile = nullptr;
    GetLastErrorFunction getLastError = nullptr;
};

// The lowest descriptor not in use: the one the next open gets.
int LowestFreeDescriptor()
{
    int probe = dup(0);
    if (probe >= 0)
        close(probe);
    return probe;
}

bool LimitDescriptors(rlim_t count)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    limit.rlim_cur = count;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int LoadAgain(const CLibrary& library, const std::vector<std::string>& files)
{
    rlimit saved{};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return 2;
    bool expected = true;
    // First no descriptor at all (a library that loads before the file opens fails then), then
    // one, which the file takes (a library that loads after it fails then).
    rlim_t lowest = static_cast<rlim_t>(LowestFreeDescriptor());
    for (const std::string& file : files)
        for (rlim_t spare : {rlim_t{0}, rlim_t{1}})
        {
            if (!LimitDescriptors(lowest + spare))
                return 2;
            int valid = library.isValidFile(file.c_str());
            int code = library.getLastError();
            if (!LimitDescriptors(saved.rlim_cur))
                return 2;
            std::printf("%s: limited %d %d\n", file.c_str(), valid, code);
            expected = expected && valid == 0;
        }
    std::vector<int> verdicts(files.size() * 4, -1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < files.size(); ++i)
                verdicts[t * files.size() + i] = library.isValidFile(files[i].c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < verdicts.size(); ++i)
    {
        std::printf("%s: again %d\n", files[i % files.size()].c_str(), verdicts[i]);
        expected = expected && verdicts[i] == 1;
    }
    return expected ? 0 : 1;
}

// The address space the process has mapped, in bytes.
long long MappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::atoll(line.c_str() + 7) * 1024;
    return -1;
}

int Capped(const CLibrary& library, long long headroomMiB, const std::vector<std::string>& files)
{
    if (files.empty())
        return 2;
    std::printf("%s: %d\n", files[0].c_str(), library.isValidFile(files[0].c_str()) != 0 ? 0 : library.getLastError());
    long long mapped = MappedBytes();
    if (mapped < 0)
        return 2;
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(mapped + headroomMiB * 1024 * 1024);
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    for (size_t i = 1; i < files.size(); ++i)
    {
        int valid = library.isValidFile(files[i].c_str());
        std::printf("%s: %d\n", files[i].c_str(), valid != 0 ? 0 : library.getLastError());
    }
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return 2;
    CLibrary library;
    library.isValidFile = reinterpret_cast<IsValidFileFunction>(dlsym(handle, "KelvashIsValidFile"));
    library.getLastError = reinterpret_cast<GetLastErrorFunction>(dlsym(handle, "KelvashGetLastError"));
    if (library.isValidFile == nullptr || library.getLastError == nullptr)
        return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::strcmp(argv[2], "load-again") == 0)
        return LoadAgain(library, std::vector<std::string>(argv + 3, argv + argc));
    if (std::strcmp(argv[2], "capped") == 0 && argc >= 4)
        return Capped(library, std::atoll(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    return 2;
}
