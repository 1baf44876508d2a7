// SPDX-License-Identifier: GPL-3.0-or-later
// The peak memory of one read: each case's file read once in a process of its own. Native only
// (the kernel's accounting of the process); elsewhere no rows.
#pragma once

#include "bench/BenchRegistry.h"

#include <string>
#include <vector>

struct CReadPeakRow
{
    const CBenchCase* pCase = nullptr;
    uint64_t nBlockBytes = 0; // the image block the read hands back: width x height x 3
    long nPeakKiB = 0;        // the process's peak during the read, above what it held before it
    std::string strError;     // why it was not measured
};

// Spawns one measuring process per case.
std::vector<CReadPeakRow> MeasureReadPeaks(const std::vector<const CBenchCase*>& cases);

// The measuring process: `--read-peak-child <case name> <path> <width> <height>`.
int RunReadPeakChild(int argc, char** argv);

// The rows as a markdown table with its note.
std::string ReadPeakTable(const std::vector<CReadPeakRow>& rows);

#ifndef _WIN32
// A "VmHWM"-like field of the kernel's accounting of this process, in KiB; -1 when it is missing.
long StatusKiB(const char* field);
#endif
