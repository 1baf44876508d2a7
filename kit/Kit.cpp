// SPDX-License-Identifier: GPL-3.0-or-later
// The kit's failure reporting and file helpers.
#include "kit/Failure.h"
#include "kit/Files.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>

#include <direct.h>
#include <io.h>
#else
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
void PrintFailure(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
}

// Process-wide: a failure may be reported from any writer, far from whoever asks.
struct CKitFailures
{
    // Starts as PrintFailure and the setter swaps null for it, so KitFailure can call what it
    // loads without a check.
    std::atomic<KitFailureHandler> handler{PrintFailure};
    std::atomic<bool> bFailed{false};
} g_failures;
} // namespace

void SetKitFailureHandler(KitFailureHandler handler)
{
    g_failures.handler = handler != nullptr ? handler : PrintFailure;
}

void KitFailure(const std::string& message)
{
    // Set before the handler runs, so a handler that asks KitFailed, or does not return, already
    // finds it true. Nothing here clears it.
    g_failures.bFailed = true;
    g_failures.handler.load()(message);
}

bool KitFailed()
{
    return g_failures.bFailed;
}

bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    // If the open fails the stream stays in a failed state: the write does nothing and the result
    // is false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes ReadFileBytes(const std::string& path)
{
    // A file that cannot be opened gives empty bytes, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path)
{
#ifdef _WIN32
    return _access(path.c_str(), 0) == 0;
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

bool MakeFolder(const std::string& path)
{
#ifdef _WIN32
    return _mkdir(path.c_str()) == 0;
#else
    // Also false when the folder already exists; missing parent folders are not created.
    return mkdir(path.c_str(), 0700) == 0;
#endif
}

CScratchFile::CScratchFile()
{
#ifdef _WIN32
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    // GetTempPathA returns the size it needs when the buffer is too small, hence the upper bound
    // in the check.
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length > 0 && length < sizeof folder && GetTempFileNameA(folder, "kit", 0, path) != 0)
        m_strPath = path;
#else
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/kelvash-kit-XXXXXX";
    // mkstemp creates the file and overwrites the X's in place, so it needs the string's own
    // writable buffer.
    int fd = mkstemp(pattern.data());
    if (fd >= 0)
    {
        close(fd);
        m_strPath = pattern;
    }
#endif
}

CScratchFile::~CScratchFile()
{
    // An empty path means no file was created, so there is nothing to remove.
    if (!m_strPath.empty())
        std::remove(m_strPath.c_str());
}
