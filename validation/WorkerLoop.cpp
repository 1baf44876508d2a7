// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's side of the batch: reads requests on standard input, judges each file with the
// decoders and writes the code on standard output, until the batch closes its end. A decoder that
// crashes or aborts ends the worker with kExitCrashed; the batch sees that and starts another.
// Linked into the worker program (WorkerMain.cpp) and into the tests' misbehaving worker, never
// into the library.
#include "validation/WorkerLoop.h"
#include "platform/SanitizerBuild.h"
#include "validation/WorkerProtocol.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#ifdef _WIN32
#include <psapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace
{
// Set when an allocation or a thread start was refused during the read under way; read by the
// crash handlers, so a plain flag that a signal handler may read.
volatile std::sig_atomic_t g_bShortOfResources = 0;

#if !defined(_WIN32) && !VORLUND_ADDRESS_SANITIZER
void NoteShortOfResources()
{
    g_bShortOfResources = 1;
}
#endif

bool NearMemoryLimit();

[[noreturn]] void EndAfterCrash()
{
    _exit(g_bShortOfResources != 0 || NearMemoryLimit() ? kExitOutOfMemory : kExitCrashed);
}

// An exception no one caught: memory that ran out is the budget's doing, anything else a crash.
[[noreturn]] void EndAfterUncaughtException()
{
    try
    {
        std::exception_ptr current = std::current_exception();
        if (current)
            std::rethrow_exception(current);
    }
    catch (const std::bad_alloc&)
    {
        _exit(kExitOutOfMemory);
    }
    catch (...)
    {
    }
    EndAfterCrash();
}

#ifdef _WIN32
LONG WINAPI EndAfterException(EXCEPTION_POINTERS*)
{
    // No error box, no debugger: the batch is waiting for this worker's answer.
    TerminateProcess(GetCurrentProcess(), g_bShortOfResources != 0 ? kExitOutOfMemory : kExitCrashed);
    return EXCEPTION_EXECUTE_HANDLER;
}

void AbortHandler(int)
{
    EndAfterCrash();
}

HANDLE g_hInput = nullptr;
HANDLE g_hOutput = nullptr;

void PrepareProcess()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndAfterException);
    std::signal(SIGABRT, AbortHandler);
    std::set_terminate(EndAfterUncaughtException);
    g_hInput = GetStdHandle(STD_INPUT_HANDLE);
    g_hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
}

bool ReadAll(void* p, size_t n)
{
    auto* bytes = static_cast<char*>(p);
    while (n > 0)
    {
        DWORD got = 0;
        if (!ReadFile(g_hInput, bytes, static_cast<DWORD>(n), &got, nullptr) || got == 0)
            return false;
        bytes += got;
        n -= got;
    }
    return true;
}

bool WriteAll(const void* p, size_t n)
{
    auto* bytes = static_cast<const char*>(p);
    while (n > 0)
    {
        DWORD put = 0;
        if (!WriteFile(g_hOutput, bytes, static_cast<DWORD>(n), &put, nullptr) || put == 0)
            return false;
        bytes += put;
        n -= put;
    }
    return true;
}

// The path of a request (UTF-16) in this program's code page; empty when it has no name there,
// which then opens nothing.
std::string PathInCodePage(const std::string& wideBytes)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(wideBytes.data());
    int wideLength = static_cast<int>(wideBytes.size() / sizeof(wchar_t));
    if (wideLength == 0)
        return std::string();
    BOOL lossy = FALSE;
    UINT codePage = GetACP();
    BOOL* pLossy = codePage == CP_UTF8 ? nullptr : &lossy; // UTF-8 takes no default character
    int length = WideCharToMultiByte(codePage, 0, wide, wideLength, nullptr, 0, nullptr, pLossy);
    if (length <= 0 || lossy)
        return std::string();
    std::string path(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide, wideLength, path.data(), length, nullptr, nullptr);
    return path;
}

// A crash past the limit is caught by the watch below before the crash handler runs.
bool NearMemoryLimit()
{
    return false;
}

// The committed memory the read may bring the process to; 0 while no read runs.
std::atomic<uint64_t> g_nLimitBytes{0};

uint64_t CommittedBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    return std::max<uint64_t>(counters.PrivateUsage, counters.PagefileUsage);
}

// The batch holds each worker to its budget through the worker's job object, which Windows
// enforces and Wine does not, and its own watch of the worker's memory, which sees a worker of
// Wine's; the worker watches itself too, every few milliseconds, and ends past the limit.
DWORD WINAPI WatchMemory(void*)
{
    for (;;)
    {
        Sleep(10);
        uint64_t limit = g_nLimitBytes.load(std::memory_order_relaxed);
        if (limit != 0 && CommittedBytes() > limit)
            TerminateProcess(GetCurrentProcess(), kExitOutOfMemory);
    }
}

// What the worker holds is measured when the budget changes and every few reads; between reads
// the limit stays, as the worker allocates nothing then.
void LimitMemory(uint64_t budget)
{
    constexpr unsigned kReadsPerMeasurement = 32;
    static bool s_bWatching = CreateThread(nullptr, 64 * 1024, WatchMemory, nullptr, 0, nullptr) != nullptr;
    static uint64_t s_nBudget = 0;
    static unsigned s_nReads = 0;
    (void)s_bWatching;
    if (budget == 0 || (budget == s_nBudget && ++s_nReads % kReadsPerMeasurement != 0))
        return;
    s_nBudget = budget;
    uint64_t held = CommittedBytes();
    g_nLimitBytes.store(held != 0 ? held + budget : 0, std::memory_order_relaxed);
}
#else
void CrashHandler(int)
{
    EndAfterCrash();
}

// The data limit of the read under way; RLIM_INFINITY while none runs. Read by the crash handler.
volatile rlim_t g_nDataLimit = RLIM_INFINITY;
// A crash this close to the limit is taken for the library's failure to get memory (where the
// allocator's refusals cannot be seen, as under AddressSanitizer).
constexpr uint64_t kNearLimitBytes = 64ull << 20;

void PrepareProcess()
{
    // Its own stack, so that a decoder that overflows the stack still ends as a crash.
    static char alternateStack[64 * 1024];
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_handler = CrashHandler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(EndAfterUncaughtException);
}

bool ReadAll(void* p, size_t n)
{
    auto* bytes = static_cast<char*>(p);
    while (n > 0)
    {
        ssize_t got = read(STDIN_FILENO, bytes, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(const void* p, size_t n)
{
    auto* bytes = static_cast<const char*>(p);
    while (n > 0)
    {
        ssize_t put = write(STDOUT_FILENO, bytes, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// The process's private writable memory now, in bytes (the data field of /proc/self/statm: the
// heap and anonymous maps, with the stack, which the kernel reads far faster than the status
// text); 0 when it cannot be read.
uint64_t DataBytes()
{
    int statm = open("/proc/self/statm", O_RDONLY);
    if (statm < 0)
        return 0;
    char text[128];
    ssize_t got = read(statm, text, sizeof text - 1);
    close(statm);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    unsigned long long fields[6] = {};
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                    &fields[5]) != 6)
        return 0;
    return fields[5] * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool NearMemoryLimit()
{
    rlim_t limit = g_nDataLimit;
    if (limit == RLIM_INFINITY)
        return false;
    // Only system calls and plain loops: this runs in a signal handler.
    int status = open("/proc/self/status", O_RDONLY);
    if (status < 0)
        return false;
    char text[4096];
    ssize_t got = read(status, text, sizeof text - 1);
    close(status);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* field = std::strstr(text, "VmData:");
    if (field == nullptr)
        return false;
    uint64_t kilobytes = 0;
    for (field += 7; *field == ' ' || *field == '\t'; ++field)
    {
    }
    for (; *field >= '0' && *field <= '9'; ++field)
        kilobytes = kilobytes * 10 + static_cast<uint64_t>(*field - '0');
    return kilobytes * 1024 + kNearLimitBytes >= limit;
}

// What the read may allocate: the kernel refuses private writable memory (the heap, anonymous
// maps, thread stacks) past what the worker holds plus the budget, so an allocation beyond it
// fails in the library that asked, which then reports it or crashes. What the worker holds is
// measured when the budget changes and every few reads (the kernel takes tens of microseconds
// to count it, as long as a small file's whole read), so the heap a worker keeps between reads
// counts against the budget only until the next measurement.
void LimitMemory(uint64_t budget)
{
    constexpr unsigned kReadsPerMeasurement = 32;
    static uint64_t s_nBudget = 0;
    static unsigned s_nReads = 0;
    if (budget == 0 || (budget == s_nBudget && ++s_nReads % kReadsPerMeasurement != 0))
        return; // between reads the limit stays: the worker reads nothing then
    s_nBudget = budget;
    rlimit limit = {};
    if (getrlimit(RLIMIT_DATA, &limit) != 0)
        return;
    uint64_t held = DataBytes();
    rlim_t wanted = held == 0 ? RLIM_INFINITY : static_cast<rlim_t>(held + budget);
    if (limit.rlim_max != RLIM_INFINITY && (wanted == RLIM_INFINITY || wanted > limit.rlim_max))
        wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_DATA, &limit);
    g_nDataLimit = wanted;
}
#endif
} // namespace

#if !defined(_WIN32) && !VORLUND_ADDRESS_SANITIZER
// The worker's view of the allocator and of thread starts: every library's call comes here first
// (an executable's definitions come before the C library's), is passed on unchanged, and a refusal
// is noted, so that a library that turns a refused allocation or thread into a decode error does
// not make a good file invalid. Memory is the C library's throughout; free is not wrapped.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

__attribute__((visibility("default"))) void* malloc(size_t size)
{
    void* p = __libc_malloc(size);
    if (p == nullptr && size != 0)
        NoteShortOfResources();
    return p;
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size)
{
    void* p = __libc_calloc(count, size);
    if (p == nullptr && count != 0 && size != 0)
        NoteShortOfResources();
    return p;
}

__attribute__((visibility("default"))) void* realloc(void* old, size_t size)
{
    void* p = __libc_realloc(old, size);
    if (p == nullptr && size != 0)
        NoteShortOfResources();
    return p;
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr && size != 0)
    {
        NoteShortOfResources();
        return ENOMEM;
    }
    *out = p;
    return 0;
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size)
{
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr && size != 0)
        NoteShortOfResources();
    return p;
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size)
{
    return aligned_alloc(alignment, size);
}

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (real == nullptr)
        return EAGAIN;
    int result = real(thread, attributes, start, argument);
    if (result != 0)
        NoteShortOfResources();
    return result;
}
}
#endif

#if VORLUND_ADDRESS_SANITIZER
// A read past its budget must see a null pointer, as it does in a plain build, not a report.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

// The page shared with the batch, mapped from what the batch passed; null when there is none.
WorkerState* MapSharedState(int argc, char** argv)
{
#ifdef _WIN32
    if (argc < 2)
        return nullptr;
    auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[1], nullptr, 10)));
    return static_cast<WorkerState*>(MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, kWorkerStateBytes));
#else
    // The parent-death signal is set before the program starts, and the batch may have ended just
    // before it did: then there is no batch to serve.
    if (argc < 2 || std::strtol(argv[1], nullptr, 10) != static_cast<long>(getppid()))
        return nullptr;
    void* page = mmap(nullptr, kWorkerStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kWorkerStateFd, 0);
    close(kWorkerStateFd);
    return page != MAP_FAILED ? static_cast<WorkerState*>(page) : nullptr;
#endif
}

int RunWorkerLoop(int argc, char** argv, int (*check)(const char* pszPath, bool strict))
{
    WorkerState* state = MapSharedState(argc, argv);
    if (state == nullptr)
        return 1;
    PrepareProcess();
    if (!WriteAll(&kWorkerHello, sizeof kWorkerHello))
        return 0;
    for (;;)
    {
        WorkerRequest request = {};
        if (!ReadAll(&request, sizeof request))
            return 0; // the batch closed its end: the program is ending
        if (request.nPathBytes > kMostPathBytes)
            return 1;
        std::string path(request.nPathBytes, '\0');
        if (!ReadAll(path.data(), path.size()))
            return 0;
#ifdef _WIN32
        path = PathInCodePage(path);
#endif
        __atomic_store_n(&state->nTaken, state->nTaken + 1, __ATOMIC_RELEASE);
        LimitMemory(request.nBudgetBytes);
        g_bShortOfResources = 0;
        int code = check(path.c_str(), (request.nFlags & kRequestStrict) != 0);
        WorkerReply reply = {code, g_bShortOfResources != 0 ? kReplyShortOfResources : 0u};
        if (!WriteAll(&reply, sizeof reply))
            return 0;
    }
}
