// SPDX-License-Identifier: GPL-3.0-or-later
// The native shared library's way of loading an image library on its first use instead of with
// the library (TiffOnDemand.cpp, WebpOnDemand.cpp, HeifOnDemand.cpp, JxlOnDemand.cpp,
// RawOnDemand.cpp): a forwarder of the library's own name and signature finds the real function
// and calls it.
#pragma once

#include <atomic>
#include <dlfcn.h>
#include <mutex>

// An image library loaded on demand. Once loaded it stays loaded to the end of the process, as a
// library linked at load time does. A load that fails (a moment of short address space or of too
// many open files) is not final: the next call that needs the library tries again, so that one
// bad moment does not make every later file of the format invalid. Constant-initialised, so that
// it can be used from any thread at any time.
class COnDemandLibrary
{
public:
    constexpr explicit COnDemandLibrary(const char* soname) : m_pszName(soname) {}
    COnDemandLibrary(const COnDemandLibrary&) = delete;
    COnDemandLibrary& operator=(const COnDemandLibrary&) = delete;

    // The library's handle, loading it if it is not loaded yet; null when it does not load now.
    void* Get()
    {
        void* handle = m_pHandle.load(std::memory_order_acquire);
        if (handle != nullptr)
            return handle;
        std::lock_guard<std::mutex> guard(m_mutex); // one load at a time; the others then see it
        handle = m_pHandle.load(std::memory_order_relaxed);
        if (handle == nullptr)
        {
            handle = dlopen(m_pszName, RTLD_NOW | RTLD_LOCAL);
            m_pHandle.store(handle, std::memory_order_release);
        }
        return handle;
    }

private:
    const char* m_pszName;
    std::atomic<void*> m_pHandle{nullptr};
    std::mutex m_mutex;
};

// One function of an on-demand library, found on the first call after the library loaded and
// kept from then on; null while the library does not load (or lacks the function).
template <class TFunction> class COnDemandFunction
{
public:
    constexpr COnDemandFunction(COnDemandLibrary& library, const char* name) : m_library(library), m_pszName(name) {}
    COnDemandFunction(const COnDemandFunction&) = delete;
    COnDemandFunction& operator=(const COnDemandFunction&) = delete;

    TFunction Get()
    {
        void* function = m_pFunction.load(std::memory_order_acquire);
        if (function == nullptr)
        {
            void* handle = m_library.Get();
            if (handle == nullptr)
                return nullptr;
            // dlsym on a handle searches the library and the libraries it brought along.
            function = dlsym(handle, m_pszName);
            m_pFunction.store(function, std::memory_order_release);
        }
        return reinterpret_cast<TFunction>(function);
    }

private:
    COnDemandLibrary& m_library;
    const char* m_pszName;
    std::atomic<void*> m_pFunction{nullptr};
};
