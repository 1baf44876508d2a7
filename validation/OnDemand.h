// SPDX-License-Identifier: GPL-3.0-or-later
// The native shared library's way of loading an image library on its first use instead of with
// the library (see WebpOnDemand.cpp, HeifOnDemand.cpp, JxlOnDemand.cpp): a forwarder of the
// library's own name and signature finds the real function once and calls it.
#pragma once

#include <cstdio>
#include <dlfcn.h>
#include <mutex>

// A library opened once for the whole process and kept to its end, as a library linked at load
// time is; null when it does not load.
inline void* OpenOnDemand(const char* soname)
{
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

// The function `name` of a library opened by OpenOnDemand; null when the library did not load or
// lacks it.
template <class TFunction> TFunction FindOnDemand(void* library, const char* name)
{
    return library != nullptr ? reinterpret_cast<TFunction>(dlsym(library, name)) : nullptr;
}

// While one lives, the C stream stderr points at a sink. The libraries write lines of their own
// there for damage they meet in a file (Debian's libjxl is built to; dav1d logs through libheif),
// and standard error belongs to the library's caller (ferrow's messages, a script's own output).
// Process-wide, as stderr is: the first one of overlapping reads on several threads points it at
// the sink and the last one to end points it back. What another thread writes to stderr in those
// moments goes to the sink too; the library itself writes there only for KELVASH_DEBUG.
class CQuietStderr
{
public:
    CQuietStderr()
    {
        State& state = Shared();
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.nActive++ > 0)
            return;
        if (state.pSink == nullptr)
            state.pSink = std::fopen("/dev/null", "w"); // kept to the end of the process
        state.pSaved = stderr;
        if (state.pSink != nullptr)
            stderr = state.pSink;
    }
    ~CQuietStderr()
    {
        State& state = Shared();
        std::lock_guard<std::mutex> guard(state.mutex);
        if (--state.nActive == 0)
            stderr = state.pSaved;
    }
    CQuietStderr(const CQuietStderr&) = delete;
    CQuietStderr& operator=(const CQuietStderr&) = delete;

private:
    struct State
    {
        std::mutex mutex;
        int nActive = 0;
        FILE* pSaved = nullptr;
        FILE* pSink = nullptr;
    };
    static State& Shared()
    {
        static State state;
        return state;
    }
};
