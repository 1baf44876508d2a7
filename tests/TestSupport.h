// Shared test helpers: per-test temporary folders, byte-level file edits, and running a
// decoder on bytes while checking that it leaves no block or work memory behind.
#pragma once

#include "Kelvash.h"
#include "common/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "PlatformProbe.h"
#endif

using Bytes = std::vector<uint8_t>;

// Whether this build runs under AddressSanitizer, whose shadow memory changes what resident
// memory measurements mean.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

#ifdef _WIN32
const char kPathSeparatorText[] = "\\";
#else
const char kPathSeparatorText[] = "/";
#endif

// A fresh folder under the system's temporary folder, removed with everything in it.
class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Path of a name inside the folder (folders in the name are created).
    std::string File(const std::string& name) const;
    // Writes the bytes under the name and returns the full path.
    std::string Write(const std::string& name, const Bytes& bytes) const;

private:
    std::string m_strPath;
};

bool WriteBytes(const std::string& path, const Bytes& bytes);

// Runs call on a thread of its own and says whether it returned within a few seconds. If it has
// not, unblock (which gives the call what it waits for) is run every tenth of a second until
// the call returns, so that no test waits for ever.
bool ReturnsPromptly(std::function<void()> call, const std::function<void()>& unblock);
Bytes ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
bool MakeFolder(const std::string& path);

// Byte edits for turning a good file into a broken one.
inline Bytes Truncate(Bytes bytes, size_t size)
{
    bytes.resize(size < bytes.size() ? size : bytes.size());
    return bytes;
}

inline void PutLE16(Bytes& bytes, size_t offset, uint32_t value)
{
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendLE16(Bytes& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLE32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// What one decoder read gave: the code, the size and the pixels when a block came back.
struct DecodeResult
{
    int nError = READ_OK;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels; // width x height x 3, rows top-down, only when the read succeeded
    bool bBlockReturned = false;
    unsigned nLockCount = 0; // lock count of the returned block: 0 by the reader contract

    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &pixels.at((static_cast<size_t>(y) * width + x) * 3); }
};

// Runs decoder.Read on a file; checks the reader contract on the way: a block comes back
// exactly when the code is READ_OK, unlocked, of width x height x 3 bytes, and nothing of the
// read stays allocated once the block is freed.
template <class TDecoder> DecodeResult DecodeFile(const std::string& path)
{
    DecodeResult result;
#ifndef _WIN32
    long globalBefore = CPlatformProbe::LiveGlobalBlocks();
    long heapBefore = CPlatformProbe::LiveHeapBlocks();
#endif
    TDecoder decoder;
    HGLOBAL hImage = decoder.Read(path.c_str(), &result.width, &result.height);
    result.nError = decoder.m_nError;
    result.bBlockReturned = hImage != nullptr;
    EXPECT_EQ(hImage != nullptr, decoder.m_nError == READ_OK) << "a block comes back exactly on READ_OK";
    if (hImage != nullptr)
    {
        result.nLockCount = GlobalFlags(hImage) & GMEM_LOCKCOUNT;
        EXPECT_EQ(result.nLockCount, 0u) << "the block is returned unlocked";
        // In 32-bit arithmetic, as the library's callers compute it (a BMP with both
        // dimensions negative reports them as stored and still has a consistent size).
        uint32_t expected = result.width * result.height * 3u;
        EXPECT_GE(GlobalSize(hImage), expected);
        CGlobalLock lock;
        if (lock.Lock(hImage))
            result.pixels.assign(lock.As<uint8_t>(), lock.As<uint8_t>() + expected);
        lock.Reset();
        CGlobalBlock::Release(hImage);
    }
#ifndef _WIN32
    EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), globalBefore) << "no global block left behind";
    EXPECT_EQ(CPlatformProbe::LiveHeapBlocks(), heapBefore) << "no work memory left behind";
#endif
    return result;
}

// Writes bytes into a temporary file with the given name and decodes it.
template <class TDecoder> DecodeResult DecodeBytes(const Bytes& bytes, const std::string& name = "image")
{
    CTempFolder folder;
    return DecodeFile<TDecoder>(folder.Write(name, bytes));
}
