// SPDX-License-Identifier: GPL-3.0-or-later
// One process per file: starts ferrow (Ferrow.exe) and the floor's program, which lie beside
// vorlund_bench, once per repetition on the same file, and keeps the fastest wall time of each.
#include "bench/ProcessBench.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#ifdef _WIN32
// Also tells the platforms apart at run time: MeasureProcesses picks the spelling Ferrow or ferrow
// by whether this string is empty.
#define VORLUND_EXE ".exe"
#else
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program; it is passed on so that the children inherit the
// environment.
extern char** environ;
#define VORLUND_EXE ""
constexpr const char* kDjpeg = "/usr/bin/djpeg";
#endif

namespace
{
struct CProcessCase
{
    const char* pszCase;  // benchmark name stem of the case
    const char* pszFloor; // vorlund_floor_<this>
    double dTarget;
    bool bDjpeg; // also against libjpeg's djpeg writing to the null device, where it is installed
};

// One file per format: the 12-megapixel photos (GIF: 4 megapixels).
const CProcessCase kProcessCases[] = {
    {"Jpeg/photo12MP", "jpeg", 1.10, true},  {"Png/photo12MP", "png", 1.05, false},
    {"Tiff/photo12MPlzw", "tiff", 0, false}, {"Tiff/photo12MPdeflate", "tiff", 0, false},
    {"Bmp/photo12MP24bit", "raw", 0, false}, {"Gif/photo4MP", "raw", 0, false},
    {"Pcx/photo12MP24bit", "raw", 0, false},
};

// Matches the whole case name, so Jpeg/photo24MP finds nothing and yields null, which means the
// case is not measured per process.
const CProcessCase* ProcessCaseOf(const CBenchCase* c)
{
    for (const CProcessCase& p : kProcessCases)
    {
        if (c->strName == p.pszCase)
            return &p;
    }
    return nullptr;
}

// Returns the folder with its trailing slash, ready for a file name to be appended:
// /opt/b/vorlund_bench gives /opt/b/. When the path can't be read the result is empty, and the
// program names become relative to the current directory.
std::string ProgramFolder()
{
    char path[MAX_PATH + 1] = {};
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
#else
    ssize_t length = readlink("/proc/self/exe", path, MAX_PATH);
#endif
    // readlink adds no terminator and returns -1 on failure, so the string is built from the
    // checked length.
    std::string folder(path, length > 0 ? static_cast<size_t>(length) : 0);
    size_t slash = folder.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Runs the program with the arguments and waits for it: its wall time in seconds, or a negative
// value when it could not be started or did not exit with 0.
double TimeProcess(const std::vector<std::string>& argv)
{
    // The clock covers starting the process, its whole run and the wait for its end.
    auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
    std::string commandLine;
    // Each argument is quoted so that a path with spaces stays one argument.
    for (const std::string& arg : argv)
        commandLine += (commandLine.empty() ? "\"" : " \"") + arg + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[0].c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    // Preset to a failure, so the run does not count as successful if the exit code can't be
    // fetched.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    bool ok = exitCode == 0;
#else
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; the cast only satisfies
    // posix_spawn's parameter type.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    // A successful spawn does not prove that the program ran: a failed exec may show up only as
    // exit status 127. A child killed by a signal fails here too.
    bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
    auto end = std::chrono::steady_clock::now();
    return ok ? std::chrono::duration<double>(end - start).count() : -1;
}
} // namespace

// Keeps the order of the prepared cases and borrows their pointers. MeasureProcesses relies on
// this filter, since it uses the table entry without a null check.
std::vector<const CBenchCase*> ProcessCases(const std::vector<const CBenchCase*>& prepared)
{
    std::vector<const CBenchCase*> cases;
    for (const CBenchCase* c : prepared)
    {
        if (ProcessCaseOf(c) != nullptr)
            cases.push_back(c);
    }
    return cases;
}

// Expects cases that came through ProcessCases and at least one repetition. It returns one row per
// case in the same order, including failed ones, which carry an error text.
std::vector<CProcessRow> MeasureProcesses(const std::vector<const CBenchCase*>& cases, int repetitions)
{
    std::string folder = ProgramFolder();
    std::string ferrow = folder + (VORLUND_EXE[0] != '\0' ? "Ferrow" : "ferrow") + VORLUND_EXE;
    std::vector<CProcessRow> rows;
    for (const CBenchCase* c : cases)
    {
        const CProcessCase* p = ProcessCaseOf(c);
        // Fetched before any timing, so preparing the file is not counted.
        const CBenchImage& image = c->input();
        std::vector<std::string> ferrowArgs = {ferrow, image.strPath};
        std::vector<std::string> floorArgs = {folder + "vorlund_floor_" + p->pszFloor + VORLUND_EXE, image.strPath,
                                              std::to_string(image.nWidth), std::to_string(image.nHeight)};
        std::vector<std::string> toolArgs;
#ifndef _WIN32
        // The comparison tool is optional: without an executable djpeg the arguments stay empty
        // and no tool is run.
        if (p->bDjpeg && access(kDjpeg, X_OK) == 0)
            toolArgs = {kDjpeg, "-outfile", "/dev/null", image.strPath};
#endif
        CProcessRow row;
        row.pCase = c;
        row.dTarget = p->dTarget;
        double ferrowBest = 1e9;
        double floorBest = 1e9;
        double toolBest = 1e9;
        // The first pair only warms the caches; then the order alternates.
        for (int rep = -1; rep < repetitions && row.strError.empty(); ++rep)
        {
            // In C++ -1 % 2 is -1, so the warm-up pair starts with the floor, repetition 0 with
            // ferrow and repetition 1 with the floor again. Neither program always gains from
            // running second.
            bool ferrowFirst = rep % 2 == 0;
            double first = TimeProcess(ferrowFirst ? ferrowArgs : floorArgs);
            double second = TimeProcess(ferrowFirst ? floorArgs : ferrowArgs);
            double ferrowTime = ferrowFirst ? first : second;
            double floorTime = ferrowFirst ? second : first;
            // A failure in the warm-up counts as well: the error text ends the loop for this case,
            // and the next case still runs.
            if (ferrowTime < 0)
                row.strError = "ferrow failed";
            else if (floorTime < 0)
                row.strError = "the floor's program failed";
            else if (rep >= 0)
            {
                ferrowBest = std::min(ferrowBest, ferrowTime);
                floorBest = std::min(floorBest, floorTime);
            }
            // The tool runs after the pair, and its failure sets no error; that time is just left
            // out.
            double toolTime = toolArgs.empty() ? -1 : TimeProcess(toolArgs);
            if (rep >= 0 && toolTime > 0)
                toolBest = std::min(toolBest, toolTime);
        }
        if (row.strError.empty())
        {
            row.dFerrowSeconds = ferrowBest;
            row.dFloorSeconds = floorBest;
            // An untouched start value of 1e9 means that no tool run was timed, which is reported
            // as 0.
            row.dToolSeconds = toolBest < 1e9 ? toolBest : 0;
        }
        rows.push_back(row);
    }
    return rows;
}
