// SPDX-License-Identifier: GPL-3.0-or-later
// The child processes of this process (a batch's workers), for the tests, the benchmarks and
// their helper programs: their ids and their peak memory.
#pragma once

#include <vector>

using ProcessId = unsigned long;

// The processes this one started that are still there (any thread's children natively).
std::vector<ProcessId> ChildProcessIds();

// The peak resident memory of a process, in KiB (0 when it cannot be read).
long ProcessPeakKiB(ProcessId pid);
