// SPDX-License-Identifier: GPL-3.0-or-later
// The loop of a worker process (WorkerLoop.cpp): the worker program runs it with the library's
// own check, the tests' misbehaving worker with a check of its own.
#pragma once

#include <windows.h>

// Answers the batch's requests with check(path, strict) until the batch closes its end; the
// program's exit code.
int RunWorkerLoop(int (*check)(const char* pszPath, bool strict));
