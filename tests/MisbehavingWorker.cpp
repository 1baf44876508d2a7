// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' worker program: the shipped worker's loop with a check that misbehaves on purpose,
// chosen by a word in the file's name, so that the batch tests can meet a decoder that crashes,
// aborts, hangs or takes all memory. Built for the tests only; the shipped worker has no such
// words. Any other file is judged as the shipped worker judges it.
#include "validation/Dispatch.h"
#include "validation/WorkerLoop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{
bool Has(const char* path, const char* word)
{
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* name = std::max(slash != nullptr ? slash + 1 : path, backslash != nullptr ? backslash + 1 : path);
    return std::strstr(name, word) != nullptr;
}

void Pause(unsigned milliseconds)
{
#ifdef _WIN32
    Sleep(milliseconds);
#else
    usleep(milliseconds * 1000);
#endif
}

// As a decoder's stray pointer ends a process (a real one would be caught by the sanitizers
// first in their builds).
[[noreturn]] void Crash()
{
#ifdef _WIN32
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
    std::raise(SIGSEGV);
#endif
    std::abort();
}

// Allocates and touches memory until the system refuses, then fails as a careless library does.
[[noreturn]] void TakeAllMemory()
{
    std::vector<char*> taken;
    for (;;)
    {
        auto* block = static_cast<char*>(std::malloc(16 << 20));
        if (block == nullptr)
            Crash();
        std::memset(block, 1, 16 << 20);
        taken.push_back(block);
    }
}

int Misbehave(const char* path, bool strict)
{
    if (Has(path, "crash-once"))
    {
        // The first worker that meets the file crashes; the next one judges it.
        std::string marker = std::string(path) + ".crashed";
        if (FILE* seen = std::fopen(marker.c_str(), "rb"))
            std::fclose(seen);
        else
        {
            if (FILE* made = std::fopen(marker.c_str(), "wb"))
                std::fclose(made);
            Crash();
        }
    }
    else if (Has(path, "crash"))
        Crash();
    else if (Has(path, "abort"))
        std::abort();
    else if (Has(path, "hang"))
    {
        for (;;)
            Pause(1000);
    }
    else if (Has(path, "hog"))
        TakeAllMemory();
    else if (Has(path, "slow"))
        Pause(1500);
    return CheckFile(path, strict);
}
} // namespace

int main(int argc, char** argv)
{
    return RunWorkerLoop(argc, argv, Misbehave);
}
