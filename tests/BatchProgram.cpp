// SPDX-License-Identifier: GPL-3.0-or-later
// A program that runs one batch over the files it is given, on three threads, prints the process
// ids of its worker processes, and then ends as told: `batch_program exit FILE...` returns,
// `batch_program kill FILE...` is killed at once (SIGKILL; TerminateProcess on Windows). The batch tests check that no
// worker outlives it either way.
#include "common/BatchCall.h"
#include "include/Kelvash.h"
#include "kit/Processes.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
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
    for (ProcessId pid : ChildProcessIds())
        std::printf("%lu\n", pid);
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
