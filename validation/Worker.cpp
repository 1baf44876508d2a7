// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's end of its worker processes: starting the worker program beside the library,
// sending it a file, waiting for its code while watching the stop request, the deadline and (on
// Windows) the memory budget, and telling a crash from a read that ran out of memory.
// Natively a worker gets the parent-death signal, so it ends with the program; on Windows each
// worker is in a job object that kills it when the program's handle to the job goes.
#include "validation/Worker.h"
#include "common/UniqueHandle.h"
#include "include/Kelvash.h"
#include "validation/WorkerProtocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <psapi.h>
#else
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <climits>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

// A stop request lets the read under way end for this long before its worker is killed: a file
// that is nearly done still gets its verdict, and a stuck one does not hold the stop.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
// How often a wait looks at the stop request and, on Windows, at the worker's memory.
constexpr int kWatchMs = 50;
// How long a new worker may take to say it is ready (a program start under Wine is slow).
constexpr int kStartMs = 30000;
// The most idle workers kept between runs.
constexpr size_t kMostKept = KELVASH_MAX_THREADS;

struct CSettings
{
    std::mutex mutex;
    std::string strProgram; // empty: beside the library
    uint64_t nBaseMs = 120000;
    uint64_t nMsPerMiB = 4000;
};
// Process-wide: the tests set them between runs, the runs read them.
CSettings& Settings()
{
    static CSettings settings;
    return settings;
}

bool StopRequested(const int* pbCancel)
{
    return pbCancel != nullptr && __atomic_load_n(pbCancel, __ATOMIC_RELAXED) != 0;
}

uint64_t PhysicalMemoryBytes()
{
#ifdef _WIN32
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
#endif
}

// The watch of one read: its deadline and the stop request with its grace.
class CReadWatch
{
public:
    CReadWatch(uint64_t deadlineMs, const int* pbCancel)
        : m_deadline(Clock::now() + std::chrono::milliseconds(deadlineMs)), m_pbCancel(pbCancel)
    {
    }

    // Whether the read must end now, and how.
    bool MustEnd(WorkerEnd& end)
    {
        Clock::time_point now = Clock::now();
        if (!m_bStopSeen && StopRequested(m_pbCancel))
        {
            m_bStopSeen = true;
            m_stopSeen = now;
        }
        if (m_bStopSeen && now - m_stopSeen >= kStopGrace)
        {
            end = WorkerEnd::Stopped;
            return true;
        }
        if (now >= m_deadline)
        {
            end = WorkerEnd::OverTime;
            return true;
        }
        return false;
    }

private:
    Clock::time_point m_deadline;
    const int* m_pbCancel;
    bool m_bStopSeen = false;
    Clock::time_point m_stopSeen;
};

// A worker that died before it took the latest request was gone: nothing of that file was read.
WorkerEnd TakenOrLost(const WorkerState* state, uint32_t sent, WorkerEnd end)
{
    bool died = end == WorkerEnd::Crashed || end == WorkerEnd::OverBudget;
    return died && __atomic_load_n(&state->nTaken, __ATOMIC_ACQUIRE) != sent ? WorkerEnd::Lost : end;
}

WorkerEnd EndOfExitCode(unsigned long exitCode)
{
    return exitCode == static_cast<unsigned long>(kExitOutOfMemory) ? WorkerEnd::OverBudget : WorkerEnd::Crashed;
}
} // namespace

#ifdef _WIN32
namespace
{
constexpr wchar_t kWorkerName[] = L"KelvashWorker.exe";

struct HandleTraits
{
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Release(HANDLE h) { CloseHandle(h); }
};
using CHandle = CUniqueHandle<HandleTraits>;

std::wstring WorkerProgram()
{
    std::string configured;
    {
        std::lock_guard<std::mutex> guard(Settings().mutex);
        configured = Settings().strProgram;
    }
    if (!configured.empty())
    {
        int length = MultiByteToWideChar(CP_ACP, 0, configured.c_str(), -1, nullptr, 0);
        std::wstring wide(static_cast<size_t>(std::max(length, 1)), L'\0');
        MultiByteToWideChar(CP_ACP, 0, configured.c_str(), -1, wide.data(), length);
        wide.resize(wide.size() - 1);
        return wide;
    }
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ReadDeadlineMs), &module))
        return std::wstring();
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return std::wstring();
    path.resize(length);
    size_t slash = path.find_last_of(L"\\/");
    return path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + kWorkerName;
}
} // namespace

// A worker: its process, its job and the pipe to it (the batch's end, overlapped).
class CWorkerProcess
{
public:
    static std::unique_ptr<CWorkerProcess> Start();
    ~CWorkerProcess()
    {
        Kill();
        if (m_pState != nullptr)
            UnmapViewOfFile(m_pState);
    }

    CWorkerResult Check(const char* path, size_t length, bool strict, uint64_t budget, uint64_t deadlineMs,
                        const int* pbCancel);
    void FollowPriority();

private:
    bool Exchange(const void* out, size_t outBytes, void* in, size_t inBytes, CReadWatch* watch, WorkerEnd& end);
    bool Wait(HANDLE hEvent, CReadWatch* watch, DWORD startMs, WorkerEnd& end);
    bool OverLimit() const;
    void SetLimit(uint64_t budget);
    bool JobReportedMemoryLimit();
    WorkerEnd EndOfDeath();
    void Kill()
    {
        if (m_hProcess)
        {
            TerminateProcess(m_hProcess.Get(), kExitCrashed);
            WaitForSingleObject(m_hProcess.Get(), 5000);
        }
    }

    CHandle m_hProcess;
    CHandle m_hJob;
    CHandle m_hPort;
    CHandle m_hPipe;
    CHandle m_hEvent;
    CHandle m_hState;
    WorkerState* m_pState = nullptr; // the shared page, mapped while the worker lives
    uint32_t m_nSent = 0;            // requests sent
    uint64_t m_nLimit = 0;           // the committed memory the process may hold; 0: none set
    uint64_t m_nBudget = 0;
    unsigned m_nReads = 0;
    DWORD m_dwPriorityClass = NORMAL_PRIORITY_CLASS;
    bool m_bKilledOverLimit = false;
};

std::unique_ptr<CWorkerProcess> CWorkerProcess::Start()
{
    std::wstring program = WorkerProgram();
    if (program.empty() || GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    auto worker = std::unique_ptr<CWorkerProcess>(new (std::nothrow) CWorkerProcess);
    if (!worker)
        return nullptr;
    static std::atomic<unsigned> s_nPipes{0};
    wchar_t name[96];
    _snwprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\kelvash-worker-%lu-%u", GetCurrentProcessId(),
               s_nPipes.fetch_add(1));
    name[sizeof name / sizeof name[0] - 1] = L'\0';
    worker->m_hPipe.Reset(CreateNamedPipeW(
        name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr));
    if (worker->m_hPipe.Get() == INVALID_HANDLE_VALUE)
    {
        worker->m_hPipe.Detach();
        return nullptr;
    }
    worker->m_hEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!worker->m_hEvent)
        return nullptr;

    // The worker's ends are inheritable; spawns take turns, so that no other worker inherits them.
    static std::mutex s_spawnLock;
    std::lock_guard<std::mutex> guard(s_spawnLock);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    CHandle client(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (client.Get() == INVALID_HANDLE_VALUE)
    {
        client.Detach();
        return nullptr;
    }
    CHandle sink(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr));
    if (sink.Get() == INVALID_HANDLE_VALUE)
    {
        sink.Detach();
        return nullptr;
    }

    worker->m_hJob.Reset(CreateJobObjectW(nullptr, nullptr));
    if (worker->m_hJob)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        SetInformationJobObject(worker->m_hJob.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
        worker->m_hPort.Reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        if (worker->m_hPort)
        {
            JOBOBJECT_ASSOCIATE_COMPLETION_PORT port = {worker->m_hJob.Get(), worker->m_hPort.Get()};
            SetInformationJobObject(worker->m_hJob.Get(), JobObjectAssociateCompletionPortInformation, &port,
                                    sizeof port);
        }
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = client.Get();
    startup.hStdOutput = client.Get();
    startup.hStdError = sink.Get();
    worker->m_hState.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(kWorkerStateBytes), nullptr));
    if (!worker->m_hState)
        return nullptr;
    worker->m_pState =
        static_cast<WorkerState*>(MapViewOfFile(worker->m_hState.Get(), FILE_MAP_WRITE, 0, 0, kWorkerStateBytes));
    if (worker->m_pState == nullptr)
        return nullptr;
    std::wstring commandLine =
        L"\"" + program + L"\" " +
        std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(worker->m_hState.Get())));
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started))
        return nullptr;
    worker->m_hProcess.Reset(started.hProcess);
    CHandle thread(started.hThread);
    // Outside a job (a system that refuses one) a worker still ends when its pipe closes.
    if (worker->m_hJob && !AssignProcessToJobObject(worker->m_hJob.Get(), started.hProcess))
        worker->m_hJob.Reset();
    ResumeThread(thread.Get());
    client.Reset();
    sink.Reset();

    uint32_t hello = 0;
    WorkerEnd end = WorkerEnd::Replied;
    if (!worker->Exchange(nullptr, 0, &hello, sizeof hello, nullptr, end) || hello != kWorkerHello)
        return nullptr;
    return worker;
}

bool CWorkerProcess::OverLimit() const
{
    if (m_nLimit == 0)
        return false;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(m_hProcess.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return false;
    // Wine gives another process's private bytes as 0 and its commit as the page-file figure.
    return std::max<uint64_t>(counters.PrivateUsage, counters.PagefileUsage) > m_nLimit;
}

// The job limits what the process may commit, which real Windows enforces: an allocation past it
// fails. Where the system does not enforce it (Wine), the wait kills a worker found past it.
void CWorkerProcess::SetLimit(uint64_t budget)
{
    // Measured when the budget changes and every few reads, as the worker measures itself.
    constexpr unsigned kReadsPerMeasurement = 32;
    if (budget != 0 && budget == m_nBudget && ++m_nReads % kReadsPerMeasurement != 0)
        return;
    m_nBudget = budget;
    m_nLimit = 0;
    if (budget == 0)
        return;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(m_hProcess.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return;
    uint64_t limit = std::max<uint64_t>(counters.PrivateUsage, counters.PagefileUsage) + budget;
    if (sizeof(SIZE_T) < 8 && limit > 0xFFFFFFFFull)
        limit = 0xFFFFFFFFull;
    m_nLimit = limit;
    if (!m_hJob)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(limit);
    SetInformationJobObject(m_hJob.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The worker reads at the priority of the batch thread that hands it the file: a scan the user
// asked to run at low priority runs its decoders so too.
void CWorkerProcess::FollowPriority()
{
    DWORD wanted = GetPriorityClass(GetCurrentProcess());
    if (wanted == NORMAL_PRIORITY_CLASS && GetThreadPriority(GetCurrentThread()) < THREAD_PRIORITY_NORMAL)
        wanted = BELOW_NORMAL_PRIORITY_CLASS;
    if (wanted == 0 || wanted == m_dwPriorityClass)
        return;
    if (SetPriorityClass(m_hProcess.Get(), wanted))
        m_dwPriorityClass = wanted;
}

// Waits for an overlapped operation on the pipe; false with `end` when the worker died or the
// watch (if any) ended the read. Without a watch, the wait lasts at most startMs.
bool CWorkerProcess::Wait(HANDLE hEvent, CReadWatch* watch, DWORD startMs, WorkerEnd& end)
{
    HANDLE handles[] = {hEvent, m_hProcess.Get()};
    DWORD waited = 0;
    for (;;)
    {
        DWORD result = WaitForMultipleObjects(2, handles, FALSE, kWatchMs);
        if (result == WAIT_OBJECT_0)
            return true;
        if (result == WAIT_OBJECT_0 + 1)
        {
            // Its last reply may still be in the pipe: the operation ends either way now.
            if (WaitForSingleObject(hEvent, 1000) == WAIT_OBJECT_0)
                return true;
            end = EndOfDeath();
            return false;
        }
        if (OverLimit())
        {
            m_bKilledOverLimit = true;
            Kill();
            end = WorkerEnd::OverBudget;
            return false;
        }
        waited += kWatchMs;
        if (watch != nullptr ? watch->MustEnd(end) : waited >= startMs)
        {
            if (watch == nullptr)
                end = WorkerEnd::Lost;
            Kill();
            return false;
        }
    }
}

bool CWorkerProcess::Exchange(const void* out, size_t outBytes, void* in, size_t inBytes, CReadWatch* watch,
                              WorkerEnd& end)
{
    if (outBytes > 0)
    {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = m_hEvent.Get(); // the call resets it
        DWORD put = 0;
        if (!WriteFile(m_hPipe.Get(), out, static_cast<DWORD>(outBytes), &put, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
        {
            end = WorkerEnd::Lost;
            return false;
        }
        if (!GetOverlappedResult(m_hPipe.Get(), &overlapped, &put, TRUE) || put != outBytes)
        {
            end = WorkerEnd::Lost;
            return false;
        }
    }
    auto* bytes = static_cast<char*>(in);
    while (inBytes > 0)
    {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = m_hEvent.Get(); // the call resets it
        DWORD got = 0;
        if (!ReadFile(m_hPipe.Get(), bytes, static_cast<DWORD>(inBytes), &got, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
        {
            end = EndOfDeath();
            return false;
        }
        if (!Wait(m_hEvent.Get(), watch, kStartMs, end))
        {
            CancelIoEx(m_hPipe.Get(), &overlapped);
            GetOverlappedResult(m_hPipe.Get(), &overlapped, &got, TRUE);
            return false;
        }
        if (!GetOverlappedResult(m_hPipe.Get(), &overlapped, &got, FALSE) || got == 0)
        {
            end = EndOfDeath();
            return false;
        }
        bytes += got;
        inBytes -= got;
    }
    return true;
}

// Whether the job has reported, since it was last asked, that its process went past its memory
// limit (an allocation the limit refused).
bool CWorkerProcess::JobReportedMemoryLimit()
{
    bool reported = false;
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    while (m_hPort && GetQueuedCompletionStatus(m_hPort.Get(), &message, &key, &detail, 0))
    {
        if (message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT || message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT)
            reported = true;
    }
    return reported;
}

// Why a worker that stopped answering ended: out of memory (its own exit code, the system's, the
// job's report of its limit, or our watch), or a crash.
WorkerEnd CWorkerProcess::EndOfDeath()
{
    WaitForSingleObject(m_hProcess.Get(), 5000);
    if (m_bKilledOverLimit || JobReportedMemoryLimit())
        return WorkerEnd::OverBudget;
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(m_hProcess.Get(), &exitCode))
        return WorkerEnd::Crashed;
    if (exitCode == static_cast<DWORD>(0xC0000017L) /* STATUS_NO_MEMORY */)
        return WorkerEnd::OverBudget;
    return EndOfExitCode(exitCode);
}

CWorkerResult CWorkerProcess::Check(const char* path, size_t length, bool strict, uint64_t budget, uint64_t deadlineMs,
                                    const int* pbCancel)
{
    // (A worker that is gone fails the write, or dies without having taken the request.)
    // The path travels as UTF-16, so that the worker opens the file this program's code page
    // names whatever its own code page is.
    int wideLength = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, path, static_cast<int>(length), nullptr, 0);
    if (length != 0 && wideLength <= 0)
        return {WorkerEnd::Replied, READ_ERR_OPEN, false};
    size_t pathBytes = static_cast<size_t>(wideLength) * sizeof(wchar_t);
    std::string request(sizeof(WorkerRequest) + pathBytes, '\0');
    if (wideLength > 0)
        MultiByteToWideChar(CP_ACP, 0, path, static_cast<int>(length),
                            reinterpret_cast<wchar_t*>(request.data() + sizeof(WorkerRequest)), wideLength);
    WorkerRequest header = {static_cast<uint32_t>(pathBytes), strict ? kRequestStrict : 0u, budget};
    std::memcpy(request.data(), &header, sizeof header);
    SetLimit(budget);
    m_bKilledOverLimit = false;
    CReadWatch watch(deadlineMs, pbCancel);
    ++m_nSent;
    WorkerReply reply = {};
    WorkerEnd end = WorkerEnd::Replied;
    if (!Exchange(request.data(), request.size(), &reply, sizeof reply, &watch, end))
        return {TakenOrLost(m_pState, m_nSent, end), 0, false};
    // A library that was refused memory by the job's limit may report the file as damaged; the
    // job says so.
    bool refused = (reply.nFlags & kReplyShortOfResources) != 0 || JobReportedMemoryLimit();
    return {WorkerEnd::Replied, reply.nCode, refused};
}
#else
namespace
{
constexpr char kWorkerName[] = "kelvash-worker";

std::string WorkerProgram()
{
    {
        std::lock_guard<std::mutex> guard(Settings().mutex);
        if (!Settings().strProgram.empty())
            return Settings().strProgram;
    }
    // Beside the shared library that holds this code, or beside the program it is linked into.
    std::string module;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&ReadDeadlineMs), &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, ".so") != nullptr)
    {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved) != nullptr)
            module = resolved;
    }
    if (module.empty())
    {
        char self[PATH_MAX];
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return std::string();
        module.assign(self, static_cast<size_t>(length));
    }
    size_t slash = module.rfind('/');
    return module.substr(0, slash == std::string::npos ? 0 : slash + 1) + kWorkerName;
}

// A started process, the batch's end of its socket and the page they share.
struct CStarted
{
    pid_t pid = -1;
    int fd = -1;
    WorkerState* pState = nullptr;
};

CStarted Spawn(const std::string& program)
{
    CStarted started;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return started;
    int state = memfd_create("kelvash-worker-state", MFD_CLOEXEC);
    void* page = state >= 0 && ftruncate(state, kWorkerStateBytes) == 0
                     ? mmap(nullptr, kWorkerStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, state, 0)
                     : MAP_FAILED;
    if (page == MAP_FAILED)
    {
        if (state >= 0)
            close(state);
        close(ends[0]);
        close(ends[1]);
        return started;
    }
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string parent = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    pid_t pid = fork();
    if (pid == 0)
    {
        // Only system calls between fork and exec. The descriptors are first copied above the
        // ones they go to (closed at exec), since any of them may itself be 0 to 3: another thread
        // may have closed a low descriptor meanwhile, and a dup2 onto itself would keep it
        // closing at exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int channel = fcntl(ends[1], F_DUPFD_CLOEXEC, kWorkerStateFd + 1);
        int page = fcntl(state, F_DUPFD_CLOEXEC, kWorkerStateFd + 1);
        int nowhere = sink >= 0 ? fcntl(sink, F_DUPFD_CLOEXEC, kWorkerStateFd + 1) : -1;
        if (channel < 0 || page < 0)
            _exit(127);
        dup2(channel, STDIN_FILENO);
        dup2(channel, STDOUT_FILENO);
        if (nowhere >= 0)
            dup2(nowhere, STDERR_FILENO);
        dup2(page, kWorkerStateFd);
        execv(program.c_str(), argv);
        _exit(127);
    }
    close(ends[1]);
    close(state);
    if (sink >= 0)
        close(sink);
    if (pid < 0)
    {
        close(ends[0]);
        munmap(page, kWorkerStateBytes);
        return started;
    }
    started.pid = pid;
    started.fd = ends[0];
    started.pState = static_cast<WorkerState*>(page);
    return started;
}

// The parent-death signal comes when the thread that started the process ends, and batch
// threads end with their run; so every worker is started by one thread that lives as long as the
// program.
class CLauncher
{
public:
    CStarted Launch(const std::string& program)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_bThread)
        {
            try
            {
                std::thread(&CLauncher::Serve, this).detach();
                m_bThread = true;
            }
            catch (...)
            {
                return CStarted();
            }
        }
        CJob job{program, CStarted(), false};
        m_queue.push_back(&job);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return job.bDone; });
        return job.started;
    }

private:
    struct CJob
    {
        std::string program;
        CStarted started;
        bool bDone = false;
    };

    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_changed.wait(lock, [&] { return !m_queue.empty(); });
            CJob* job = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            CStarted started = Spawn(job->program);
            lock.lock();
            job->started = started;
            job->bDone = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<CJob*> m_queue;
    bool m_bThread = false;
};

// Made on first use and never destroyed: its thread lives to the end. A child made by fork()
// gets a new one, since the thread is not in the child.
CLauncher*& LauncherPointer()
{
    static CLauncher* launcher = new CLauncher;
    return launcher;
}

CLauncher& Launcher()
{
    return *LauncherPointer();
}
} // namespace

class CWorkerProcess
{
public:
    static std::unique_ptr<CWorkerProcess> Start();
    ~CWorkerProcess()
    {
        if (m_fd >= 0)
            close(m_fd);
        Kill();
        if (m_pState != nullptr)
            munmap(m_pState, kWorkerStateBytes);
    }

    CWorkerResult Check(const char* path, size_t length, bool strict, uint64_t budget, uint64_t deadlineMs,
                        const int* pbCancel);

    // Forgets the process without ending it: in a child of fork(), where it belongs to the parent.
    void Abandon()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_pid = -1;
        if (m_pState != nullptr)
            munmap(m_pState, kWorkerStateBytes);
        m_pState = nullptr;
    }

private:
    bool Receive(void* in, size_t inBytes, CReadWatch* watch, WorkerEnd& end);
    WorkerEnd EndOfDeath();
    void Kill()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    WorkerState* m_pState = nullptr; // the shared page
    uint32_t m_nSent = 0;            // requests sent
};

std::unique_ptr<CWorkerProcess> CWorkerProcess::Start()
{
    std::string program = WorkerProgram();
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return nullptr;
    auto worker = std::unique_ptr<CWorkerProcess>(new (std::nothrow) CWorkerProcess);
    if (!worker)
        return nullptr;
    CStarted started = Launcher().Launch(program);
    if (started.pid < 0)
        return nullptr;
    worker->m_pid = started.pid;
    worker->m_fd = started.fd;
    worker->m_pState = started.pState;
    uint32_t hello = 0;
    WorkerEnd end = WorkerEnd::Replied;
    if (!worker->Receive(&hello, sizeof hello, nullptr, end) || hello != kWorkerHello)
        return nullptr;
    return worker;
}

// Reads inBytes from the worker; false with `end` when it died or the watch ended the read.
// Without a watch, the wait lasts at most kStartMs.
bool CWorkerProcess::Receive(void* in, size_t inBytes, CReadWatch* watch, WorkerEnd& end)
{
    auto* bytes = static_cast<char*>(in);
    Clock::time_point started = Clock::now();
    while (inBytes > 0)
    {
        pollfd ready = {m_fd, POLLIN, 0};
        int polled = poll(&ready, 1, kWatchMs);
        if (polled > 0)
        {
            ssize_t got = recv(m_fd, bytes, inBytes, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                end = EndOfDeath();
                return false;
            }
            bytes += got;
            inBytes -= static_cast<size_t>(got);
            continue;
        }
        if (polled < 0 && errno != EINTR)
        {
            end = EndOfDeath();
            return false;
        }
        bool over =
            watch != nullptr ? watch->MustEnd(end) : Clock::now() - started >= std::chrono::milliseconds(kStartMs);
        if (over)
        {
            if (watch == nullptr)
                end = WorkerEnd::Lost;
            Kill();
            return false;
        }
    }
    return true;
}

// Why a worker whose socket closed ended: its own exit code for memory, SIGKILL (which only the
// system's out-of-memory killer sends it; a kill of ours is known before), or a crash.
WorkerEnd CWorkerProcess::EndOfDeath()
{
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
    if (reaped < 0)
        return WorkerEnd::Crashed;
    if (WIFEXITED(status))
        return EndOfExitCode(static_cast<unsigned long>(WEXITSTATUS(status)));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return WorkerEnd::OverBudget;
    return WorkerEnd::Crashed;
}

CWorkerResult CWorkerProcess::Check(const char* path, size_t length, bool strict, uint64_t budget, uint64_t deadlineMs,
                                    const int* pbCancel)
{
    if (m_pid <= 0 || waitpid(m_pid, nullptr, WNOHANG) != 0)
    {
        m_pid = -1;
        return {WorkerEnd::Lost, 0, false};
    }
    std::string request(sizeof(WorkerRequest) + length, '\0');
    WorkerRequest header = {static_cast<uint32_t>(length), strict ? kRequestStrict : 0u, budget};
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(request.data() + sizeof header, path, length);
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return {WorkerEnd::Lost, 0, false};
    ++m_nSent;
    CReadWatch watch(deadlineMs, pbCancel);
    WorkerReply reply = {};
    WorkerEnd end = WorkerEnd::Replied;
    if (!Receive(&reply, sizeof reply, &watch, end))
        return {TakenOrLost(m_pState, m_nSent, end), 0, false};
    return {WorkerEnd::Replied, reply.nCode, (reply.nFlags & kReplyShortOfResources) != 0};
}
#endif

CWorker::CWorker(std::unique_ptr<CWorkerProcess> process) : m_process(std::move(process))
{
}
CWorker::CWorker(CWorker&&) noexcept = default;
CWorker& CWorker::operator=(CWorker&&) noexcept = default;
CWorker::~CWorker() = default;

#ifndef _WIN32
void CWorker::Abandon()
{
    m_process->Abandon();
}
#endif

void CWorker::FollowCallerPriority()
{
#ifdef _WIN32
    m_process->FollowPriority();
#endif
}

CWorkerResult CWorker::Check(const char* pszPath, size_t length, bool strict, uint64_t budgetBytes, uint64_t deadlineMs,
                             const int* pbCancel)
{
    if (length > kMostPathBytes)
        return {WorkerEnd::Replied, READ_ERR_OPEN, false};
    return m_process->Check(pszPath, length, strict, budgetBytes, deadlineMs, pbCancel);
}

namespace
{
struct CIdleWorkers
{
    std::mutex mutex;
    std::vector<std::unique_ptr<CWorker>> workers;
};
// Process-wide: workers outlive the run that started them. Never destroyed, so that no worker is
// waited for while the program's statics go; the system ends the idle ones with the program.
CIdleWorkers*& IdlePointer()
{
    static CIdleWorkers* idle = new CIdleWorkers;
    return idle;
}

CIdleWorkers& Idle()
{
    return *IdlePointer();
}

#ifndef _WIN32
// A child made by fork() shares the sockets of its parent's workers, which are not its children:
// it forgets them (closing only its copies of the sockets) and starts workers of its own. The
// old structures are left as they are, since a thread of the parent may have held their locks.
void ForgetWorkersInChild()
{
    for (std::unique_ptr<CWorker>& worker : IdlePointer()->workers)
        worker->Abandon();
    IdlePointer() = new CIdleWorkers;
    LauncherPointer() = new CLauncher;
}
#endif

// Once, before the first worker: what a child of fork() does with its parent's workers.
void PrepareForFork()
{
#ifndef _WIN32
    static const bool s_bPrepared = pthread_atfork(nullptr, nullptr, ForgetWorkersInChild) == 0;
    (void)s_bPrepared;
#endif
}
} // namespace

std::unique_ptr<CWorker> TakeWorker(bool fresh)
{
    PrepareForFork();
    if (!fresh)
    {
        CIdleWorkers& idle = Idle();
        std::lock_guard<std::mutex> guard(idle.mutex);
        if (!idle.workers.empty())
        {
            std::unique_ptr<CWorker> worker = std::move(idle.workers.back());
            idle.workers.pop_back();
            return worker;
        }
    }
    std::unique_ptr<CWorkerProcess> process = CWorkerProcess::Start();
    if (!process)
        return nullptr;
    return std::unique_ptr<CWorker>(new (std::nothrow) CWorker(std::move(process)));
}

void KeepWorker(std::unique_ptr<CWorker> worker)
{
    if (!worker)
        return;
    CIdleWorkers& idle = Idle();
    std::lock_guard<std::mutex> guard(idle.mutex);
    try
    {
        if (idle.workers.size() < kMostKept)
            idle.workers.push_back(std::move(worker));
    }
    catch (...)
    {
    }
}

bool HasWorkerProgram()
{
#ifdef _WIN32
    std::wstring program = WorkerProgram();
    return !program.empty() && GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    std::string program = WorkerProgram();
    return !program.empty() && access(program.c_str(), X_OK) == 0;
#endif
}

uint64_t FileBytesOf(const char* pszPath)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(pszPath, GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat status;
    return stat(pszPath, &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
#endif
}

uint64_t ReadDeadlineMs(uint64_t fileBytes)
{
    std::lock_guard<std::mutex> guard(Settings().mutex);
    uint64_t mib = (fileBytes + (1u << 20) - 1) >> 20;
    return Settings().nBaseMs + mib * Settings().nMsPerMiB;
}

uint64_t ReadBudgetBytes(int settingMb, size_t workers)
{
    uint64_t budget = static_cast<uint64_t>(settingMb > 0 ? settingMb : KELVASH_DEFAULT_READ_BUDGET_MB) << 20;
    if (workers <= 1)
        return budget;
    // Three quarters of the machine: the rest is the system's, the caller's and other programs'.
    uint64_t shared = PhysicalMemoryBytes() / 4 * 3 / workers;
    uint64_t floor = std::min<uint64_t>(budget, static_cast<uint64_t>(KELVASH_SHARED_READ_BUDGET_FLOOR_MB) << 20);
    if (shared == 0)
        return budget;
    return std::max(floor, std::min(budget, shared));
}

void SetWorkerProgram(const std::string& path)
{
    std::string previous;
    {
        std::lock_guard<std::mutex> guard(Settings().mutex);
        previous = Settings().strProgram;
        Settings().strProgram = path;
    }
    if (previous == path)
        return;
    // Idle workers of the other program go.
    std::vector<std::unique_ptr<CWorker>> old;
    CIdleWorkers& idle = Idle();
    std::lock_guard<std::mutex> guard(idle.mutex);
    old.swap(idle.workers);
}

void SetReadDeadlineRule(uint64_t baseMs, uint64_t msPerMiB)
{
    std::lock_guard<std::mutex> guard(Settings().mutex);
    Settings().nBaseMs = baseMs;
    Settings().nMsPerMiB = msPerMiB;
}
