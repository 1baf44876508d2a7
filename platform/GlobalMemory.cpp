// Native global memory and process heap with Win32's lock counts, plus the probe's counters
// and fault injection.
#include "PlatformProbe.h"
#include "windows.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>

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

thread_local DWORD t_lastError = 0;

// Image blocks and rasters come and go once per image. The last large block freed is kept for
// the next request of about its size, so a run over many photos does not fault in (and clear)
// fresh pages for every image; what is kept is at most twice the request and at most 512 MiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSpareBlocks = false; // a kept block would hide overruns and use after free
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepSpareBlocks = false;
#else
constexpr bool kKeepSpareBlocks = true;
#endif
#else
constexpr bool kKeepSpareBlocks = true;
#endif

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
            std::free(data);
            return;
        }
        void* previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            previous = m_pData;
            m_pData = data;
            m_nCapacity = capacity;
        }
        std::free(previous);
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
        else if (block->data == nullptr)
            block->data = static_cast<unsigned char*>((uFlags & GMEM_ZEROINIT) ? std::calloc(1, bytes)
                                                                               : std::malloc(bytes));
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
        p = std::malloc(bytes);
    if (p != nullptr)
        g_memory.liveHeap.fetch_add(1, std::memory_order_relaxed);
    return p;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID lpMem)
{
    if (lpMem == nullptr)
        return TRUE;
    g_spareHeap.Give(lpMem, malloc_usable_size(lpMem));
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
