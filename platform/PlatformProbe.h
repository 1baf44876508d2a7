// SPDX-License-Identifier: GPL-3.0-or-later
// Test hooks of the native platform layer: counts of live memory blocks, fault injection and
// a hook on memory operations.
// Tests, fuzzers and benchmarks use it; the library's own code never does.
#pragma once

#include <cstddef>

struct CPlatformProbe
{
    // Blocks obtained with GlobalAlloc or HeapAlloc and not freed yet.
    static long LiveGlobalBlocks();
    static long LiveHeapBlocks();

    // Makes the nth memory operation from now on fail (GlobalAlloc, GlobalLock and HeapAlloc
    // count alike, from 1); 0 turns injection off. InjectedFailureFired() says whether it has fired.
    static void FailMemoryOperation(long nth);
    static bool InjectedFailureFired();

    // Calls hook(context) at the start of every memory operation, on the thread that makes it,
    // so a test can hold a run at a known point; a null hook turns it off.
    static void SetMemoryHook(void (*hook)(void*), void* context);

    // Requests above this size fail as if memory were short; 0 leaves only the platform's own
    // limit (2^31 - 1 bytes, as for a 32-bit process). Fuzz builds set it lower.
    static void LimitAllocationSize(size_t bytes);
};
