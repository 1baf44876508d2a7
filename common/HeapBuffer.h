// SPDX-License-Identifier: GPL-3.0-or-later
// Owner of work memory from the process heap, sized from values that may come from a file.
#pragma once

#include <windows.h>

#include "common/UniqueHandle.h"

#include <cstdint>
#include <utility>

struct HeapBlockTraits
{
    using Type = uint8_t*;
    static Type Empty() { return nullptr; }
    static void Release(uint8_t* pData) { HeapFree(GetProcessHeap(), 0, pData); }
};

class CHeapBuffer
{
public:
    CHeapBuffer() = default;
    CHeapBuffer(CHeapBuffer&& other) noexcept
        : m_block(std::move(other.m_block)), m_nBytes(std::exchange(other.m_nBytes, 0))
    {
    }
    CHeapBuffer& operator=(CHeapBuffer&& other) noexcept
    {
        m_block = std::move(other.m_block);
        m_nBytes = std::exchange(other.m_nBytes, 0);
        return *this;
    }

    // False when the size does not fit in 32 bits or the heap refuses it.
    bool Allocate(uint64_t bytes)
    {
        Reset();
        if (bytes > UINT32_MAX)
            return false;
        m_block.Reset(static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes))));
        m_nBytes = m_block.IsSet() ? static_cast<size_t>(bytes) : 0;
        return m_block.IsSet();
    }

    uint8_t* Get() const { return m_block.Get(); }
    size_t Size() const { return m_nBytes; }

    void Reset()
    {
        m_block.Reset();
        m_nBytes = 0;
    }

    // Hands the memory over (the caller frees it with HeapFree); the owner is empty afterwards.
    uint8_t* Detach()
    {
        m_nBytes = 0;
        return m_block.Detach();
    }

private:
    CUniqueHandle<HeapBlockTraits> m_block;
    size_t m_nBytes = 0;
};
