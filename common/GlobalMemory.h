// SPDX-License-Identifier: GPL-3.0-or-later
// Owners of global memory: a block (CGlobalBlock) and one lock of a block (CGlobalLock).
// Used by the validation library and by whoever builds or reads path list blocks.
#pragma once

#include <windows.h>

#include "common/UniqueHandle.h"

#include <utility>

// A block is released by unlocking it until the platform reports it unlocked, then freeing it.
struct GlobalBlockTraits
{
    using Type = HGLOBAL;
    static Type Empty() { return nullptr; }
    static void Release(HGLOBAL hMem)
    {
        while (GlobalUnlock(hMem))
        {
        }
        GlobalFree(hMem);
    }
};

// Owns an HGLOBAL.
class CGlobalBlock : public CUniqueHandle<GlobalBlockTraits>
{
public:
    using CUniqueHandle::CUniqueHandle;

    // Unlocks until unlocked, then frees; the one way blocks are released.
    static void Release(HGLOBAL hMem) { GlobalBlockTraits::Release(hMem); }
};

// One lock is dropped with one unlock.
struct GlobalLockTraits
{
    using Type = HGLOBAL;
    static Type Empty() { return nullptr; }
    static void Release(HGLOBAL hMem) { GlobalUnlock(hMem); }
};

// Holds one lock of a block and the address it gave; the block itself belongs to someone else.
class CGlobalLock
{
public:
    CGlobalLock() = default;
    explicit CGlobalLock(HGLOBAL hMem) { Lock(hMem); }
    CGlobalLock(CGlobalLock&& other) noexcept
        : m_locked(std::move(other.m_locked)), m_pData(std::exchange(other.m_pData, nullptr))
    {
    }
    CGlobalLock& operator=(CGlobalLock&&) = delete;

    // Locks hMem (after dropping any lock held); false when the platform refuses.
    bool Lock(HGLOBAL hMem)
    {
        Reset();
        void* pData = hMem != nullptr ? GlobalLock(hMem) : nullptr;
        if (pData != nullptr)
        {
            m_locked.Reset(hMem);
            m_pData = pData;
        }
        return pData != nullptr;
    }

    void* Get() const { return m_pData; }
    template <class T> T* As() const { return static_cast<T*>(m_pData); }

    // Drops this lock.
    void Reset()
    {
        m_locked.Reset();
        m_pData = nullptr;
    }

    // Drops every lock of the block, this one and any a caller left behind.
    void UnlockAll()
    {
        HGLOBAL hMem = m_locked.Detach();
        m_pData = nullptr;
        if (hMem != nullptr)
        {
            while (GlobalUnlock(hMem))
            {
            }
        }
    }

    // Forgets the lock without unlocking: the block is handed over locked.
    void* Detach()
    {
        m_locked.Detach();
        return std::exchange(m_pData, nullptr);
    }

private:
    CUniqueHandle<GlobalLockTraits> m_locked;
    void* m_pData = nullptr;
};
