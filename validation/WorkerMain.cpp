// SPDX-License-Identifier: GPL-3.0-or-later
// The worker program (kelvash-worker, KelvashWorker.exe): a batch starts it beside the library
// and has it judge files with the same decoders, through the same table, so that a decoder that
// crashes, hangs or takes all memory on a file ends this process, not the caller's.
#include "validation/Dispatch.h"
#include "validation/WorkerLoop.h"

int main(int argc, char** argv)
{
    return RunWorkerLoop(argc, argv, [](const char* pszPath, bool strict) { return CheckFile(pszPath, strict); });
}
