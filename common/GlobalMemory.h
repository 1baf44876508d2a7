// Owners of global memory: a block (CGlobalBlock) and one lock of a block (CGlobalLock).
// Used by the validation library and by whoever builds or reads path list blocks.
#pragma once

#include <windows.h>

// Owns an HGLOBAL: on release, unlocks it until the platform reports it unlocked, then frees it.
class CGlobalBlock
{
public:
    CGlobalBlock() = default;
    explicit CGlobalBlock(HGLOBAL hMem) : m_hMem(hMem) {}
    CGlobalBlock(CGlobalBlock&& other) noexcept : m_hMem(other.Detach()) {}
    CGlobalBlock& operator=(CGlobalBlock&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    CGlobalBlock(const CGlobalBlock&) = delete;
    CGlobalBlock& operator=(const CGlobalBlock&) = delete;
    ~CGlobalBlock() { Reset(); }

    HGLOBAL Get() const { return m_hMem; }
    HGLOBAL Detach()
    {
        HGLOBAL hMem = m_hMem;
        m_hMem = nullptr;
        return hMem;
    }
    void Reset(HGLOBAL hMem = nullptr)
    {
        if (m_hMem != nullptr)
            Release(m_hMem);
        m_hMem = hMem;
    }

    // Unlocks until unlocked, then frees; the one way blocks are released.
    static void Release(HGLOBAL hMem)
    {
        while (GlobalUnlock(hMem))
        {
        }
        GlobalFree(hMem);
    }

private:
    HGLOBAL m_hMem = nullptr;
};

// Holds one lock of a block; the block itself belongs to someone else.
class CGlobalLock
{
public:
    CGlobalLock() = default;
    explicit CGlobalLock(HGLOBAL hMem) { Lock(hMem); }
    CGlobalLock(CGlobalLock&& other) noexcept : m_hMem(other.m_hMem), m_pData(other.m_pData)
    {
        other.m_hMem = nullptr;
        other.m_pData = nullptr;
    }
    CGlobalLock& operator=(CGlobalLock&&) = delete;
    CGlobalLock(const CGlobalLock&) = delete;
    CGlobalLock& operator=(const CGlobalLock&) = delete;
    ~CGlobalLock() { Reset(); }

    // Locks hMem (after dropping any lock held); false when the platform refuses.
    bool Lock(HGLOBAL hMem)
    {
        Reset();
        m_pData = hMem != nullptr ? GlobalLock(hMem) : nullptr;
        m_hMem = m_pData != nullptr ? hMem : nullptr;
        return m_pData != nullptr;
    }

    void* Get() const { return m_pData; }
    template <class T> T* As() const { return static_cast<T*>(m_pData); }

    // Drops this lock.
    void Reset()
    {
        if (m_hMem != nullptr)
            GlobalUnlock(m_hMem);
        m_hMem = nullptr;
        m_pData = nullptr;
    }

    // Drops every lock of the block, this one and any a caller left behind.
    void UnlockAll()
    {
        if (m_hMem != nullptr)
        {
            while (GlobalUnlock(m_hMem))
            {
            }
        }
        m_hMem = nullptr;
        m_pData = nullptr;
    }

    // Forgets the lock without unlocking: the block is handed over locked.
    void* Detach()
    {
        void* pData = m_pData;
        m_hMem = nullptr;
        m_pData = nullptr;
        return pData;
    }

private:
    HGLOBAL m_hMem = nullptr;
    void* m_pData = nullptr;
};
