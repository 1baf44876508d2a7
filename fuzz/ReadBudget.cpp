// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every fuzz target: the memory budget of a worker process for the C++ libraries'
// requests. A batch reads each file in a worker with a memory budget; a read that needs more
// is refused its memory there (bad_alloc, READ_ERR_MEMORY) and is judged "not checked" by the
// batch. The targets stand for a worker with the smallest budget a batch gives
// (KELVASH_SHARED_READ_BUDGET_FLOOR_MB): C++ allocations live beyond it fail as they would
// there, by throwing bad_alloc.
//
// The sanitizer's own operator new cannot do that: a throwing new that does not get its
// memory ends the process, whatever allocator_may_return_null says. So these replace it with
// the sanitizer's malloc, which keeps its checks of overruns, uses after free and leaks (only
// the check that new pairs with delete and malloc with free is lost).
#include "fuzz/FuzzRules.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
std::atomic<size_t> g_liveBytes{0};

void* Allocate(size_t size, size_t alignment) noexcept
{
    size = size != 0 ? size : 1;
    if (size > kFuzzReadBudgetBytes || g_liveBytes.load(std::memory_order_relaxed) > kFuzzReadBudgetBytes - size)
        return nullptr;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
        p = std::malloc(size);
    else if (posix_memalign(&p, alignment, size) != 0)
        p = nullptr;
    if (p != nullptr)
        g_liveBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void* AllocateOrThrow(size_t size, size_t alignment)
{
    void* p = Allocate(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void Release(void* p) noexcept
{
    if (p == nullptr)
        return;
    g_liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

constexpr size_t kPlain = alignof(std::max_align_t);
} // namespace

void* operator new(size_t size)
{
    return AllocateOrThrow(size, kPlain);
}
void* operator new[](size_t size)
{
    return AllocateOrThrow(size, kPlain);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, kPlain);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, kPlain);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(alignment));
}

void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    Release(p);
}
