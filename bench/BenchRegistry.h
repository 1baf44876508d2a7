// SPDX-License-Identifier: GPL-3.0-or-later
// How the per-format benchmark files declare their cases (the library's read beside its floor),
// and how the runner turns each case into a pair of Google Benchmark entries and a table row.
#pragma once

#include "bench/BenchImages.h"
#include "bench/Floors.h"

#include <functional>
#include <string>
#include <vector>

struct CBenchCase
{
    std::string strFormat; // "JPEG"
    std::string strCase;   // "photo 12 MP"
    std::string strName;   // benchmark name stem, "Jpeg/photo12MP"; the entries add /read and /floor
    std::function<const CBenchImage&()> input;
    std::function<int(const CBenchImage&)> read;   // one read through the library: its code
    std::function<bool(const CBenchImage&)> floor; // one pass of the floor; false when it fails
    double dTarget = 0;   // read throughput / floor throughput to reach; 0: as close as the format allows
    std::string strBound; // what bounds the ratio: shown when the target is best effort or missed
};

// Called at start-up by each format's file (static registration); read by the runner.
bool RegisterCase(CBenchCase benchCase);
std::vector<CBenchCase>& RegisteredCases();

// The rate counters of a read or floor entry: bytes of file and megapixels per second.
namespace benchmark
{
class State;
}
void SetRateCounters(benchmark::State& state, const CBenchImage& image);
