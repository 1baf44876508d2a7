// SPDX-License-Identifier: GPL-3.0-or-later
// Native global memory and process heap with Win32's lock counts, plus the probe's counters
// and fault injection.
#include "platform/PlatformProbe.h"
#include "platform/SanitizerBuild.h"
#include "platform/windows.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/mman.h>

struct HGLOBAL__
{
    uint32_t magic;
    UINT flags;
    unsigned lockCount;
    SIZE_T size;
    SIZE_T capacity;     // of data, which may be a reused larger block
    unsigned char* data; // null for a zero-size movable block, which cannot be locked
};

namespace
{
constexpr uint32_t kLiveMagic = 0x474C4F42;  // "GLOB"
constexpr uint32_t kFreedMagic = 0x66726565; // "free"

// Process-wide because the counters describe the whole process, as a debugger would see it.
struct CMemoryState
{
    std::atomic<long> liveGlobal{0};
    std::atomic<long> liveHeap{0};
    std::atomic<long> failCountdown{0};
    std::atomic<bool> fired{false};
    std::atomic<size_t> sizeLimit{0};
    std::atomic<void (*)(void*)> hook{nullptr};
    std::atomic<void*> hookContext{nullptr};
} g_memory;

// In the static TLS block even inside the library, which is loaded at run time: a dynamically
// allocated slot is what LeakSanitizer, scanning at exit, reads wrongly and crashes on.
thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = 0;

// Image blocks and rasters come and go once per image. The last large block freed is kept for
// the next request of about its size, so a run over many photos does not fault in (and clear)
// fresh pages for every image; what is kept is at most twice the request and at most 512 MiB.
// Not under AddressSanitizer: a kept block would hide overruns and use after free.
constexpr bool kKeepSpareBlocks = !kAddressSanitizer;

// Large blocks are mapped on their own, aligned to and sized in huge pages, and the kernel is
// asked to back them with transparent huge pages where it offers them. A fresh 36 MB image then
// costs 18 page faults instead of 9,216, which is most of what a process that checks one photo
// spends beyond decoding it. Mapped memory comes zero-filled, so it is never cleared again.
// Sanitizer builds keep every block in the allocator, which guards its edges.
class CLargeMappings
{
public:
    static constexpr size_t kHugePage = size_t{2} << 20;

    // Zero-filled memory of at least `bytes` (its capacity is stored), or null when the request
    // is not large, the system offers no huge pages, or the mapping fails: the caller then uses
    // the ordinary allocator.
    void* Map(size_t bytes, size_t* pCapacity)
    {
        if (!kKeepSpareBlocks || bytes < kHugePage || bytes > SIZE_MAX - 2 * kHugePage || !HugePagesOffered())
            return nullptr;
        size_t capacity = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        // Over-map by one huge page and trim both ends to the aligned range.
        size_t spanBytes = capacity + kHugePage;
        void* span = mmap(nullptr, spanBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (span == MAP_FAILED)
            return nullptr;
        uintptr_t start = reinterpret_cast<uintptr_t>(span);
        uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
        if (aligned > start)
            munmap(span, aligned - start);
        if (start + spanBytes > aligned + capacity)
            munmap(reinterpret_cast<void*>(aligned + capacity), start + spanBytes - (aligned + capacity));
        void* data = reinterpret_cast<void*>(aligned);
        madvise(data, capacity, MADV_HUGEPAGE); // advice only: without it the pages are small
        if (!Remember(data, capacity))
        {
            munmap(data, capacity);
            return nullptr;
        }
        *pCapacity = capacity;
        return data;
    }

    // Unmaps `data` when it is one of the mappings; false for memory of the ordinary allocator.
    bool Unmap(void* data)
    {
        size_t capacity = Forget(data);
        if (capacity == 0)
            return false;
        munmap(data, capacity);
        return true;
    }

    // The capacity of a mapping, 0 for memory of the ordinary allocator.
    size_t CapacityOf(void* data)
    {
        if (!IsAligned(data))
            return 0;
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const Entry& entry : m_entries)
        {
            if (entry.data == data)
                return entry.capacity;
        }
        return 0;
    }

private:
    struct Entry
    {
        void* data = nullptr;
        size_t capacity = 0;
    };

    static bool IsAligned(void* data) { return (reinterpret_cast<uintptr_t>(data) & (kHugePage - 1)) == 0; }

    // Transparent huge pages are offered unless the kernel has none or has them turned off.
    static bool HugePagesOffered()
    {
        static const bool offered = [] {
            FILE* setting = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
            if (setting == nullptr)
                return false;
            char text[128] = {};
            bool read = std::fgets(text, sizeof text, setting) != nullptr;
            std::fclose(setting);
            return read && std::strstr(text, "[never]") == nullptr;
        }();
        return offered;
    }

    bool Remember(void* data, size_t capacity)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (Entry& entry : m_entries)
        {
            if (entry.data == nullptr)
            {
                entry = Entry{data, capacity};
                return true;
            }
        }
        return false; // more large blocks live at once than a validation ever holds
    }

    size_t Forget(void* data)
    {
        if (data == nullptr || !IsAligned(data))
            return 0;
        std::lock_guard<std::mutex> guard(m_mutex);
        for (Entry& entry : m_entries)
        {
            if (entry.data == data)
            {
                size_t capacity = entry.capacity;
                entry = Entry{};
                return capacity;
            }
        }
        return 0;
    }

    std::mutex m_mutex;
    std::array<Entry, 64> m_entries;
};

CLargeMappings g_largeMappings;

// Frees memory from either source.
void FreeMemory(void* data)
{
    if (!g_largeMappings.Unmap(data))
        std::free(data);
}

class CSpareBlock
{
public:
    static constexpr size_t kSmallest = size_t{1} << 20;
    static constexpr size_t kLargest = size_t{512} << 20;

    // A kept block of at least `bytes` and at most twice that, or null; its capacity is stored.
    void* Take(size_t bytes, size_t* pCapacity)
    {
        if (!kKeepSpareBlocks || bytes < kSmallest)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pData == nullptr || m_nCapacity < bytes || m_nCapacity / 2 > bytes)
            return nullptr;
        void* data = m_pData;
        *pCapacity = m_nCapacity;
        m_pData = nullptr;
        m_nCapacity = 0;
        return data;
    }

    // Keeps a freed block in place of the one kept before, or frees it when it is not large.
    void Give(void* data, size_t capacity)
    {
        if (!kKeepSpareBlocks || capacity < kSmallest || capacity > kLargest)
        {
            FreeMemory(data);
            return;
        }
        void* previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            previous = m_pData;
            m_pData = data;
            m_nCapacity = capacity;
        }
        FreeMemory(previous);
    }

private:
    std::mutex m_mutex;
    void* m_pData = nullptr;
    size_t m_nCapacity = 0;
};

CSpareBlock g_spareGlobal;
CSpareBlock g_spareHeap;

// True when this operation is the one the probe asked to fail. Every operation passes here
// first, so the probe's hook runs here too.
bool InjectFailure()
{
    if (void (*hook)(void*) = g_memory.hook.load(std::memory_order_acquire))
        hook(g_memory.hookContext.load(std::memory_order_relaxed));
    long remaining = g_memory.failCountdown.load(std::memory_order_relaxed);
    while (remaining > 0)
    {
        if (g_memory.failCountdown.compare_exchange_weak(remaining, remaining - 1))
        {
            if (remaining != 1)
                return false;
            g_memory.fired = true;
            return true;
        }
    }
    return false;
}

// The largest single block a 32-bit Windows process can hope for. Natively larger requests
// fail too, so a few bytes announcing a gigantic image get the verdict they get on Windows
// instead of gigabytes of pixels written.
constexpr SIZE_T kLargestBlock = 0x7FFFFFFF;

bool OverLimit(SIZE_T bytes)
{
    size_t limit = g_memory.sizeLimit.load(std::memory_order_relaxed);
    return bytes > kLargestBlock || (limit != 0 && bytes > limit);
}

HGLOBAL__* Checked(HGLOBAL hMem)
{
    if (hMem == nullptr || hMem->magic != kLiveMagic)
    {
        t_lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return hMem;
}
} // namespace

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    if (InjectFailure() || OverLimit(dwBytes))
    {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    auto* block = new (std::nothrow) HGLOBAL__{kLiveMagic, uFlags, 0, dwBytes, 0, nullptr};
    if (block == nullptr)
    {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // A zero-size movable block exists but has no memory, so it cannot be locked.
    if (dwBytes != 0 || (uFlags & GMEM_MOVEABLE) == 0)
    {
        size_t bytes = dwBytes != 0 ? dwBytes : 1;
        block->capacity = bytes;
        block->data = static_cast<unsigned char*>(g_spareGlobal.Take(bytes, &block->capacity));
        if (block->data != nullptr && (uFlags & GMEM_ZEROINIT) != 0)
            std::memset(block->data, 0, bytes);
        if (block->data == nullptr)
            block->data = static_cast<unsigned char*>(g_largeMappings.Map(bytes, &block->capacity));
        if (block->data == nullptr)
            block->data =
                static_cast<unsigned char*>((uFlags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes));
        if (block->data == nullptr)
        {
            delete block;
            t_lastError = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
    }
    g_memory.liveGlobal.fetch_add(1, std::memory_order_relaxed);
    return block;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    HGLOBAL__* block = Checked(hMem);
    if (block == nullptr)
        return nullptr;
    if (block->data == nullptr || InjectFailure())
    {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ++block->lockCount;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    HGLOBAL__* block = Checked(hMem);
    if (block == nullptr)
        return FALSE;
    if (block->lockCount == 0)
    {
        t_lastError = ERROR_NOT_LOCKED;
        return FALSE;
    }
    --block->lockCount;
    if (block->lockCount != 0)
        return TRUE;
    t_lastError = ERROR_SUCCESS;
    return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    HGLOBAL__* block = Checked(hMem);
    if (block == nullptr)
        return hMem;
    block->magic = kFreedMagic;
    if (block->data != nullptr)
        g_spareGlobal.Give(block->data, block->capacity);
    delete block;
    g_memory.liveGlobal.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    HGLOBAL__* block = Checked(hMem);
    return block != nullptr && block->data != nullptr ? block->size : 0;
}

UINT GlobalFlags(HGLOBAL hMem)
{
    HGLOBAL__* block = Checked(hMem);
    if (block == nullptr)
        return GMEM_INVALID_HANDLE;
    return block->lockCount & GMEM_LOCKCOUNT;
}

HANDLE GetProcessHeap()
{
    static int heap;
    return &heap;
}

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T dwBytes)
{
    if (InjectFailure() || OverLimit(dwBytes))
        return nullptr;
    size_t bytes = dwBytes != 0 ? dwBytes : 1;
    size_t capacity = 0;
    void* p = g_spareHeap.Take(bytes, &capacity);
    if (p == nullptr)
        p = g_largeMappings.Map(bytes, &capacity);
    if (p == nullptr)
        p = std::malloc(bytes);
    if (p != nullptr)
        g_memory.liveHeap.fetch_add(1, std::memory_order_relaxed);
    return p;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID lpMem)
{
    if (lpMem == nullptr)
        return TRUE;
    size_t capacity = g_largeMappings.CapacityOf(lpMem);
    g_spareHeap.Give(lpMem, capacity != 0 ? capacity : malloc_usable_size(lpMem));
    g_memory.liveHeap.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}

long CPlatformProbe::LiveGlobalBlocks()
{
    return g_memory.liveGlobal.load();
}

long CPlatformProbe::LiveHeapBlocks()
{
    return g_memory.liveHeap.load();
}

void CPlatformProbe::FailMemoryOperation(long nth)
{
    g_memory.fired = false;
    g_memory.failCountdown = nth;
}

bool CPlatformProbe::InjectedFailureFired()
{
    return g_memory.fired.load();
}

void CPlatformProbe::SetMemoryHook(void (*hook)(void*), void* context)
{
    g_memory.hookContext.store(context, std::memory_order_relaxed);
    g_memory.hook.store(hook, std::memory_order_release);
}

void CPlatformProbe::LimitAllocationSize(size_t bytes)
{
    g_memory.sizeLimit = bytes;
}
