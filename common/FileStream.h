// Owner of a C run-time file stream; closes it once.
#pragma once

#include <cstdio>

class CFileStream
{
public:
    CFileStream() = default;
    explicit CFileStream(FILE* pFile) : m_pFile(pFile) {}
    CFileStream(CFileStream&& other) noexcept : m_pFile(other.Detach()) {}
    CFileStream& operator=(CFileStream&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;
    ~CFileStream() { Reset(); }

    // Opens in binary read mode; false when the file does not open.
    bool OpenForReading(const char* path)
    {
        Reset(std::fopen(path, "rb"));
        return m_pFile != nullptr;
    }

    FILE* Get() const { return m_pFile; }
    FILE* Detach()
    {
        FILE* pFile = m_pFile;
        m_pFile = nullptr;
        return pFile;
    }
    void Reset(FILE* pFile = nullptr)
    {
        if (m_pFile != nullptr)
            std::fclose(m_pFile);
        m_pFile = pFile;
    }

private:
    FILE* m_pFile = nullptr;
};
