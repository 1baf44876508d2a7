// The case list of the per-format benchmarks and the floor they share.
#include "bench/BenchRegistry.h"

#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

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

bool ReadFileAndTouchBlock(const CBenchImage& image)
{
    static std::vector<uint8_t> file;
    file.resize(static_cast<size_t>(image.nFileBytes));
    FILE* stream = std::fopen(image.strPath.c_str(), "rb");
    if (stream == nullptr)
        return false;
    bool whole = std::fread(file.data(), 1, file.size(), stream) == file.size();
    std::fclose(stream);
    benchmark::DoNotOptimize(file.data());

    size_t bytes = static_cast<size_t>(image.nWidth) * image.nHeight * 3;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    void* pixels = block != nullptr ? GlobalLock(block) : nullptr;
    if (pixels != nullptr)
    {
        std::memset(pixels, 0x5A, bytes);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        GlobalUnlock(block);
    }
    if (block != nullptr)
        GlobalFree(block);
    return whole && pixels != nullptr;
}

void SetRateCounters(benchmark::State& state, const CBenchImage& image)
{
    auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.nFileBytes));
    state.counters["MP/s"] = benchmark::Counter(iterations * image.MegaPixels(), benchmark::Counter::kIsRate);
}
