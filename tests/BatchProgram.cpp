// SPDX-License-Identifier: GPL-3.0-or-later
// A program that runs one batch over the files it is given, on three threads, prints the process
// ids of its worker processes, and then ends as told: `batch_program exit FILE...` returns,
// `batch_program kill FILE...` is killed at once (SIGKILL; TerminateProcess on Windows). The batch tests check that no
// worker outlives it either way.
#include "common/BatchCall.h"
#include "include/Kelvash.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::vector<std::string> paths(argv + 2, argv + argc);
    HGLOBAL list = CreatePathList(paths);
    CBatchCall call(list);
    KelvashSetThreadCount(3);
    call.Run();
#ifdef _WIN32
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot != INVALID_HANDLE_VALUE && Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry))
    {
        if (entry.th32ParentProcessID == GetCurrentProcessId())
            std::printf("%lu\n", entry.th32ProcessID);
    }
    if (snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(snapshot);
#else
    // The workers are children of this process (of its launching thread).
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* task = tasks != nullptr ? readdir(tasks) : nullptr)
    {
        if (task->d_name[0] == '.')
            continue;
        std::string file = std::string("/proc/self/task/") + task->d_name + "/children";
        if (FILE* children = std::fopen(file.c_str(), "r"))
        {
            long pid = 0;
            while (std::fscanf(children, "%ld", &pid) == 1)
                std::printf("%ld\n", pid);
            std::fclose(children);
        }
    }
    if (tasks != nullptr)
        closedir(tasks);
#endif
    std::fflush(stdout);
    if (std::strcmp(argv[1], "kill") == 0)
    {
#ifdef _WIN32
        TerminateProcess(GetCurrentProcess(), 9);
#else
        raise(SIGKILL);
#endif
    }
    return 0;
}
