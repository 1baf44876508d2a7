// SPDX-License-Identifier: GPL-3.0-or-later
// The batch benchmarks: KelvashProcessFiles over 10,000 small files against the sum of the same
// files' single reads, and the run's peak memory over 100 and 10,000 invalid files per format
// (each measured in a process of its own).
#pragma once

#include <string>
#include <vector>

constexpr int kBatchFiles = 10000;
extern const char* const kBatchSingleName; // benchmark entry: the single reads, one after another
extern const char* const kBatchRunName;    // benchmark entry: one KelvashProcessFiles run

void RegisterBatchBenchmarks(int repetitions);

struct CMemoryRow
{
    std::string strFormat;
    int nCode = 0;              // the single read's code for the invalid file
    long nPeakKiB[2] = {0, 0};  // peak resident memory of the run over 100 and over 10,000 files
    long nListKiB[2] = {0, 0};  // of which the path lists (input, output, the run's own list)
    long nHeapLeft[2] = {0, 0}; // heap bytes still in use after the run, beyond what it started with
    bool bMeasured = false;
};
constexpr int kMemoryCounts[2] = {100, 10000};

// Spawns the measuring processes; one row per format.
std::vector<CMemoryRow> MeasurePeakMemory();

// The measuring process: `--peak-memory-child <folder> <extension> <count>`.
int RunPeakMemoryChild(int argc, char** argv);
