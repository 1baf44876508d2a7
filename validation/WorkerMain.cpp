// SPDX-License-Identifier: GPL-3.0-or-later
// The worker program (kelvash-worker, KelvashWorker.exe): a batch starts it beside the library
// and has it judge files with the same decoders, through the same table, so that a decoder that
// crashes, hangs or takes all memory on a file ends this process, not the caller's.
#include "validation/Dispatch.h"
#include "validation/WorkerLoop.h"

#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
    // Started with the batch's process id: a worker whose batch is already gone ends at once
    // (the parent-death signal is set before the program starts, and that process may have ended
    // just before it was).
    if (argc < 2 || std::strtol(argv[1], nullptr, 10) != static_cast<long>(getppid()))
        return 1;
#else
    (void)argc;
    (void)argv;
#endif
    return RunWorkerLoop([](const char* pszPath, bool strict) { return CheckFile(pszPath, strict); });
}
