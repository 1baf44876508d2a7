// Owner of work memory from the process heap, sized from values that may come from a file.
#pragma once

#include <windows.h>

#include <cstdint>

class CHeapBuffer
{
public:
    CHeapBuffer() = default;
    CHeapBuffer(const CHeapBuffer&) = delete;
    CHeapBuffer& operator=(const CHeapBuffer&) = delete;
    ~CHeapBuffer() { Reset(); }

    // False when the size does not fit in 32 bits or the heap refuses it.
    bool Allocate(uint64_t bytes)
    {
        Reset();
        if (bytes > UINT32_MAX)
            return false;
        m_pData = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes)));
        m_nBytes = m_pData != nullptr ? static_cast<size_t>(bytes) : 0;
        return m_pData != nullptr;
    }

    uint8_t* Get() const { return m_pData; }
    size_t Size() const { return m_nBytes; }

    void Reset()
    {
        if (m_pData != nullptr)
            HeapFree(GetProcessHeap(), 0, m_pData);
        m_pData = nullptr;
        m_nBytes = 0;
    }

private:
    uint8_t* m_pData = nullptr;
    size_t m_nBytes = 0;
};
