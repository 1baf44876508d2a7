// SPDX-License-Identifier: GPL-3.0-or-later
// The case list of the per-format benchmarks and the floor they share.
#include "bench/BenchRegistry.h"

#include <benchmark/benchmark.h>

// Holds the case list in a function-local static, built on first use, so static initialisers in
// other files can register cases whatever order they run in.
std::vector<CBenchCase>& RegisteredCases()
{
    static std::vector<CBenchCase> cases;
    return cases;
}

bool RegisterCase(CBenchCase benchCase)
{
    RegisteredCases().push_back(std::move(benchCase));
    return true;
}

void SetRateCounters(benchmark::State& state, const CBenchImage& image)
{
    auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.nFileBytes));
    // kIsRate divides by the elapsed time, so this passes the total over all iterations.
    state.counters["MP/s"] = benchmark::Counter(iterations * image.MegaPixels(), benchmark::Counter::kIsRate);
}
