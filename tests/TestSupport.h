// SPDX-License-Identifier: GPL-3.0-or-later
// Shared test helpers over the kit: per-test temporary folders, and running a decoder on a file
// or on bytes under the reader contract, a breach failing the test.
#pragma once

#include "common/GlobalMemory.h"
#include "kit/Bytes.h"
#include "kit/Files.h"
#include "kit/ReadContract.h"
#include "platform/SanitizerBuild.h"
#include "include/Kelvash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/PlatformProbe.h"

#include <optional>
#endif

// A row of a decoder's table of files and the READ_ code its read must return.
struct CodeCase
{
    const char* name;
    Bytes bytes;
    int code;
};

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

// Runs call on a thread of its own and says whether it returned within a few seconds. If it has
// not, unblock (which gives the call what it waits for) is run every tenth of a second until
// the call returns, so that no test waits for ever.
bool ReturnsPromptly(std::function<void()> call, const std::function<void()>& unblock);

// The lock count of a block of global memory.
inline unsigned LockCount(HGLOBAL hMem)
{
    return GlobalFlags(hMem) & GMEM_LOCKCOUNT;
}

// Runs decoder.Read on a file under the reader contract (kit/ReadContract.h), with the decoder's
// strict check when asked; a breach fails the test with the rule it broke.
template <class TDecoder> DecodeResult DecodeFileInMode(const std::string& path, bool strict)
{
    DecodeResult result;
    if (const char* broken = DecodePathUnderContract<TDecoder>(path, result, strict))
        ADD_FAILURE() << "reader contract broken: " << broken << " (code " << result.nError << ")";
    return result;
}

template <class TDecoder> DecodeResult DecodeFile(const std::string& path)
{
    return DecodeFileInMode<TDecoder>(path, false);
}

// The code of the decoder's read of an open stream, with the strict check when asked; the image
// is released.
template <class TDecoder> int StreamCode(FILE* pFile, bool strict)
{
    TDecoder decoder;
    decoder.m_bStrict = strict;
    uint32_t width = 0;
    uint32_t height = 0;
    CGlobalBlock image(decoder.ReadStream(pFile, &width, &height));
    return decoder.m_nError;
}

#ifndef _WIN32
// Runs decoder.Read on a file with its nth memory operation failing (0: none), under the reader
// contract checked once the failure is disarmed; *pFired tells whether it fell inside the read.
template <class TDecoder> DecodeResult DecodeFileFailing(const std::string& path, long nth, bool* pFired)
{
    DecodeResult result;
    CReadContract contract;
    TDecoder decoder;
    CPlatformProbe::FailMemoryOperation(nth);
    HGLOBAL hImage = decoder.Read(path.c_str(), &result.width, &result.height);
    *pFired = CPlatformProbe::InjectedFailureFired();
    CPlatformProbe::FailMemoryOperation(0);
    result.nError = decoder.m_nError;
    if (const char* broken =
            contract.Finish(result.nError, hImage, result.width, result.height, nullptr, &result.pixels))
        ADD_FAILURE() << "reader contract broken: " << broken << " (code " << result.nError << ")";
    return result;
}

// Each of the listed memory operations of a read of the file, failing, gives READ_ERR_MEMORY.
template <class TDecoder>
void ExpectMemoryFailuresGiveTheMemoryCode(const std::string& path, std::initializer_list<long> operations)
{
    for (long nth : operations)
    {
        SCOPED_TRACE("failing memory operation " + std::to_string(nth));
        bool fired = false;
        EXPECT_EQ(DecodeFileFailing<TDecoder>(path, nth, &fired).nError, READ_ERR_MEMORY);
        EXPECT_TRUE(fired);
    }
}
#endif

#ifndef _WIN32
// Runs read on the file, opened here, in a forked child process that can start no thread: as
// root the child first becomes the unprivileged user 65534 (the kernel holds root to no per-user
// limit), then sets its per-user limit of processes and threads to 0, so that every thread it
// tries to start fails as it does when a user's threads have run out. read's result comes back
// through a pipe; nullopt when the child died, or gave no answer within a minute (a read that
// waits for ever), or could not set the limit.
std::optional<int> RunWithoutThreads(const std::string& path, const std::function<int(FILE*)>& read);
#endif

// Reads every path a hundred times through a read export, after two rounds to warm up, and
// checks that the C run-time heap grew by less than 16 KiB; skips the test, saying why, where
// the heap cannot be measured. Call it last: a skip ends the test.
void ExpectRepeatedReadsKeepTheHeap(int(KELVASH_API* readExport)(const char*), const std::vector<std::string>& paths);

// Checks the size of a decoded image and every pixel against expected(x, y), each channel within
// tolerance.
inline void ExpectPixels(const DecodeResult& result, uint32_t width, uint32_t height,
                         const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& expected, int tolerance = 0)
{
    ASSERT_EQ(result.width, width);
    ASSERT_EQ(result.height, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = result.Pixel(x, y);
            std::array<uint8_t, 3> want = expected(x, y);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], want[c], tolerance) << "channel " << c << " of (" << x << "," << y << ")";
        }
}

// Writes bytes into a temporary file with the given name and decodes it.
template <class TDecoder>
DecodeResult DecodeBytes(const Bytes& bytes, const std::string& name = "image", bool strict = false)
{
    CTempFolder folder;
    return DecodeFileInMode<TDecoder>(folder.Write(name, bytes), strict);
}

// bytes with count bytes from offset turned into other values.
inline Bytes Scrambled(Bytes bytes, size_t offset, size_t count)
{
    for (size_t i = offset; i < offset + count && i < bytes.size(); ++i)
        bytes[i] ^= 0x5A;
    return bytes;
}

// A complete file of one kind, and how closely its pixels must match the picture it was made
// from: per channel, or -1 where only the size is checked (lossy kinds).
struct CompleteFileCase
{
    const char* name;
    Bytes bytes;
    int tolerance;
};

// Each complete file decodes, with and without the strict check, to width x height pixels that
// match expected within the case's tolerance.
template <class TDecoder>
void ExpectCompleteFilesDecodeInBothModes(const std::vector<CompleteFileCase>& cases, const std::string& name,
                                          uint32_t width, uint32_t height,
                                          const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& expected)
{
    for (const CompleteFileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool strict : {false, true})
        {
            SCOPED_TRACE(strict ? "strict" : "default");
            DecodeResult result = DecodeBytes<TDecoder>(c.bytes, name, strict);
            ASSERT_EQ(result.nError, READ_OK);
            if (c.tolerance < 0)
            {
                EXPECT_EQ(result.width, width);
                EXPECT_EQ(result.height, height);
            }
            else
            {
                ExpectPixels(result, width, height, expected, c.tolerance);
            }
        }
    }
}
