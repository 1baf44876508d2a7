// SPDX-License-Identifier: GPL-3.0-or-later
// The peak memory of one read, each in a process of its own (see ReadPeak.h).
#include "bench/ReadPeak.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef _WIN32
#include <filesystem>
#include <fstream>
#include <system_error>
#endif

namespace
{
std::string Mib(double bytes)
{
    // The format adds one decimal after dividing, so 1572864 bytes print as "1.5 MiB".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

#ifndef _WIN32
// Wraps the text in single quotes for the shell that popen starts. A quote inside closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. Case names may hold
// spaces, and an unquoted one would split into several arguments and fail the child's argument
// count.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
#endif
} // namespace

#ifdef _WIN32
std::vector<CReadPeakRow> MeasureReadPeaks(const std::vector<const CBenchCase*>&)
{
    // With no rows, ReadPeakTable still prints its heading and note.
    return {};
}

int RunReadPeakChild(int, char**)
{
    return 2;
}
#else
// The exit code tells the parent whether the printed line counts: 2 for a wrong argument count, 3
// for an unknown case name, 4 when the kernel's figures are missing. The six arguments include the
// program and the switch itself.
int RunReadPeakChild(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    const CBenchCase* pCase = nullptr;
    for (const CBenchCase& c : RegisteredCases())
    {
        if (c.strName == argv[2])
            pCase = &c;
    }
    if (pCase == nullptr)
        return 3;
    // The image is rebuilt from the arguments instead of calling the case's input(), so that
    // preparing the file cannot add to this process's memory.
    CBenchImage image;
    image.strPath = argv[3];
    image.nWidth = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    image.nHeight = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    // The first read of the process: a second one would reuse the blocks the first left to the
    // platform layer's spare (see GlobalMemory.cpp). Code and tables the libraries bring in on
    // first use count too, a few hundred KiB.
    {
        // The inner braces close the stream, which flushes the write to the kernel before the
        // baseline below is taken.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; // the peak starts again from what the process holds now
    }
    long before = StatusKiB("VmRSS");
    int code = pCase->read(image);
    long peak = StatusKiB("VmHWM");
    std::printf("code=%d peak_kib=%ld\n", code, peak - before);
    return before >= 0 && peak >= 0 ? 0 : 4;
}

std::vector<CReadPeakRow> MeasureReadPeaks(const std::vector<const CBenchCase*>& cases)
{
    std::vector<CReadPeakRow> rows;
    std::error_code error;
    // The error_code overload gives an empty path instead of throwing; the child then fails to
    // start and each row carries the error.
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    for (const CBenchCase* c : cases)
    {
        CReadPeakRow row;
        row.pCase = c;
        const CBenchImage& image = c->input();
        // Widening the first factor keeps the product in 64 bits: 40000 x 40000 x 3 is 4.8
        // billion, more than 32 bits hold.
        row.nBlockBytes = uint64_t{image.nWidth} * image.nHeight * 3;
        std::string command = Quoted(self) + " --read-peak-child " + Quoted(c->strName) + " " + Quoted(image.strPath) +
                              " " + std::to_string(image.nWidth) + " " + std::to_string(image.nHeight);
        FILE* child = popen(command.c_str(), "r");
        char line[128] = {};
        bool read = child != nullptr && std::fgets(line, sizeof line, child) != nullptr;
        // pclose waits for the child and must run even when no line came, or the finished process
        // would linger.
        int status = child != nullptr ? pclose(child) : -1;
        int code = -1;
        if (!read || status != 0 || std::sscanf(line, "code=%d peak_kib=%ld", &code, &row.nPeakKiB) != 2)
            row.strError = "the measuring process failed";
        rows.push_back(row);
    }
    return rows;
}
#endif

std::string ReadPeakTable(const std::vector<CReadPeakRow>& rows)
{
    std::ostringstream out;
    out << "| read | file | image block | peak of one read | peak / block |\n|---|---:|---:|---:|---:|\n";
    for (const CReadPeakRow& row : rows)
    {
        out << "| " << row.pCase->strFormat << ", " << row.pCase->strCase << " | "
            << Mib(static_cast<double>(row.pCase->input().nFileBytes)) << " | "
            << Mib(static_cast<double>(row.nBlockBytes)) << " | ";
        if (!row.strError.empty())
        {
            // The error takes the peak's cell and leaves the ratio's empty, which keeps five
            // columns.
            out << row.strError << " | |\n";
            continue;
        }
        char ratio[16];
        // KiB become bytes first: a peak of 105469 KiB over a block of 72000000 bytes gives 1.50.
        std::snprintf(ratio, sizeof ratio, "%.2f", row.nPeakKiB * 1024.0 / static_cast<double>(row.nBlockBytes));
        out << Mib(row.nPeakKiB * 1024.0) << " | " << ratio << " |\n";
    }
    out << "\nPeak of one read: the highest resident memory of a process during one read through the library's "
           "export, above what the process held before it (VmHWM after the read less VmRSS before it; the first "
           "read of a process of its own, so a few hundred KiB of the libraries' code and tables count too); it "
           "includes the image block, which the export frees before it returns, and for TIFF the file itself, which "
           "libtiff maps into memory to read it.\n";
    return out.str();
}

#ifndef _WIN32
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line))
    {
        // The colon test rejects fields that merely begin with the same letters. strtol skips the
        // blanks and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return -1;
}
#endif
