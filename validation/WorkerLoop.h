// SPDX-License-Identifier: GPL-3.0-or-later
// The loop of a worker process (WorkerLoop.cpp): the worker program runs it with the library's
// own check, the tests' misbehaving worker with a check of its own.
#pragma once

#include <windows.h>

// The worker program's whole work: checks that it was started by a batch (natively the batch's
// process id is the first argument, and a batch that has already ended gets no worker; on Windows
// the first argument is the handle of the shared page) and answers the batch's requests with
// check(path, strict) until the batch closes its end; the program's exit code.
int RunWorkerLoop(int argc, char** argv, int (*check)(const char* pszPath, bool strict));
