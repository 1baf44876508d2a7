// SPDX-License-Identifier: GPL-3.0-or-later
// The child processes of this process: Toolhelp on Windows, /proc natively.
#include "kit/Processes.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

std::vector<ProcessId> ChildProcessIds()
{
    std::vector<ProcessId> children;
#ifdef _WIN32
    // The snapshot covers every process in the system, so the loop keeps those whose parent id is
    // this process's.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (entry.th32ParentProcessID == GetCurrentProcessId())
            children.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
#else
    // Each thread's children: a batch's workers are started by a thread of their own.
    DIR* tasks = opendir("/proc/self/task");
    // A directory that did not open ends the loop at once, leaving the list empty.
    while (dirent* task = tasks != nullptr ? readdir(tasks) : nullptr)
    {
        if (task->d_name[0] == '.')
            continue;
        // The file holds ids separated by spaces; a thread that has ended meanwhile gives a stream
        // that does not open, and nothing is added.
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (ProcessId pid = 0; list >> pid;)
            children.push_back(pid);
    }
    if (tasks != nullptr)
        closedir(tasks);
#endif
    return children;
}

long ProcessPeakKiB(ProcessId pid)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr)
        return 0;
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    // PeakWorkingSetSize is in bytes, hence the division to KiB.
    long peak = GetProcessMemoryInfo(process, &counters, sizeof counters)
                    ? static_cast<long>(counters.PeakWorkingSetSize / 1024)
                    : 0;
    CloseHandle(process);
    return peak;
#else
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
    {
        // VmHWM is the kernel's peak resident size in kB; atol skips the blanks after the colon
        // and stops at the unit, so "VmHWM:  5120 kB" gives 5120.
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
#endif
}
