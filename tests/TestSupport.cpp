// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary folders for the tests, and the kit's failures reported as test failures.
#include "tests/TestSupport.h"

#include "kit/Failure.h"
// The x86-64 build makes only the shell extension and has no image libraries.
#ifndef VORLUND_SHELL_EXTENSION_ONLY
#include "kit/LibraryImages.h"
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <io.h>
#else
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ftw.h>
#endif

namespace
{
// A fixture the kit could not make fails the test that asked for it.
const bool kKitFailuresFailTests = [] {
    // Runs while the program's static objects are initialised, ahead of main; the constant exists
    // just to have an initialiser that can run code.
    SetKitFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    return true;
}();

std::string TempRoot()
{
#ifdef _WIN32
    char buffer[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    std::string root(buffer, length);
    if (!root.empty() && root.back() == '\\')
        root.pop_back();
    return root;
#else
    const char* root = std::getenv("TMPDIR");
    return root != nullptr && *root != '\0' ? root : "/tmp";
#endif
}

#ifdef _WIN32
void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            std::string name = data.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
            {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}
#else
void RemoveTree(const std::string& path)
{
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
            // chmod follows a link: a test's link to /dev/null must not change the device.
            if (type != FTW_SL && type != FTW_SLN)
                chmod(p, 0700);
            return remove(p);
        },
        16, FTW_DEPTH | FTW_PHYS);
}
#endif

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
} // namespace

CTempFolder::CTempFolder()
{
    // Atomic, so fixtures made on several threads draw different numbers; the process id keeps
    // test processes running side by side apart.
    static std::atomic<unsigned> counter{0};
    for (;;)
    {
#ifdef _WIN32
        unsigned id = static_cast<unsigned>(GetCurrentProcessId());
#else
        unsigned id = static_cast<unsigned>(getpid());
#endif
        m_strPath = TempRoot() + kSeparator + "kelvash-test-" + std::to_string(id) + "-" + std::to_string(counter++);
        if (MakeFolder(m_strPath))
            break;
    }
}

CTempFolder::~CTempFolder()
{
    RemoveTree(m_strPath);
}

// Makes the folders in front of the last separator and leaves the last part to the caller:
// "a/b.gif" creates a and returns the path of b.gif inside it. Either slash is accepted on every
// platform.
std::string CTempFolder::File(const std::string& name) const
{
    std::string path = m_strPath;
    size_t start = 0;
    for (;;)
    {
        size_t slash = name.find_first_of("/\\", start);
        if (slash == std::string::npos)
            break;
        path += kSeparator + name.substr(start, slash - start);
        MakeFolder(path);
        start = slash + 1;
    }
    return path + kSeparator + name.substr(start);
}

std::string CTempFolder::Write(const std::string& name, const Bytes& bytes) const
{
    std::string path = File(name);
    EXPECT_TRUE(WriteBytes(path, bytes)) << path;
    return path;
}

#ifndef VORLUND_SHELL_EXTENSION_ONLY
void ExpectRepeatedReadsKeepTheHeap(int(KELVASH_API* readExport)(const char*), const std::vector<std::string>& paths)
{
    auto readAll = [&](int rounds) {
        for (int i = 0; i < rounds; ++i)
            for (const std::string& path : paths)
                readExport(path.c_str());
    };
    // Two rounds first, so memory that is allocated once and kept is not counted as growth.
    readAll(2);
    std::optional<long long> before = RuntimeHeapBytesInUse();
    readAll(100);
    std::optional<long long> after = RuntimeHeapBytesInUse();
    // GTEST_SKIP returns from this function alone; the calling test carries on after it.
    if (!before || !after)
        GTEST_SKIP() << "the C run-time heap cannot be measured in this build (glibc without sanitizers only)";
    // With one path, 100 reads leaking 164 bytes each make 16400 and fail the limit of 16384.
    EXPECT_LT(*after - *before, 16 * 1024) << paths.size() * 100 << " reads grew the heap";
}
#endif

bool ReturnsPromptly(std::function<void()> call, const std::function<void()>& unblock)
{
    // Shared with the thread, which may outlive this function if nothing unblocks it.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([call = std::move(call), returned] {
        call();
        returned->store(true);
    });
    auto waitUntil = [&](std::chrono::steady_clock::time_point deadline, const std::function<void()>& poll) {
        while (!returned->load() && std::chrono::steady_clock::now() < deadline)
        {
            if (poll)
                poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(poll ? 100 : 10));
        }
        return returned->load();
    };
    auto start = std::chrono::steady_clock::now();
    bool prompt = waitUntil(start + std::chrono::seconds(10), nullptr);
    if (prompt || waitUntil(start + std::chrono::seconds(30), unblock))
        worker.join();
    else
        worker.detach();
    return prompt;
}

#ifndef _WIN32
// Leaks of the libraries' own that LeakSanitizer reports in the sanitizer builds and that are not
// ours to mend: x265 keeps some of its encoder's tables (the HEIF fixtures are written through
// it), and libheif 1.15's AV1 plugin keeps dav1d's picture and the image it made on some of
// dav1d's error paths. Every handle the decoders get is released by their owners on every path.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\nleak:libdav1d.so\nleak:heif_image_create\n";
}
#endif

#ifndef _WIN32
std::optional<int> RunWithoutThreads(const std::string& path, const std::function<int(FILE*)>& read)
{
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return std::nullopt;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
    {
        std::fclose(pFile);
        return std::nullopt;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        alarm(60); // a read that waits for ever ends here
        constexpr uid_t kNobody = 65534;
        bool unprivileged =
            geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
        const rlimit none = {0, 0};
        if (unprivileged && setrlimit(RLIMIT_NPROC, &none) == 0)
        {
            int result = read(pFile);
            if (write(pipeEnds[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
                _exit(2);
        }
        _exit(0); // no exit handlers: they belong to the test process
    }
    std::fclose(pFile);
    close(pipeEnds[1]);
    int result = 0;
    ssize_t got = child > 0 ? ::read(pipeEnds[0], &result, sizeof result) : -1;
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof result))
        return std::nullopt;
    return result;
}
#endif
