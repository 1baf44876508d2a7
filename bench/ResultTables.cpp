// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading a run's results, and the tables of the Windows build and of one process
// per file.
#include "bench/ResultTables.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double Find(const std::map<std::string, double>& values, const std::string& key)
{
    auto found = values.find(key);
    return found != values.end() ? found->second : 0;
}

bool IsLibraryFormat(const std::string& format)
{
    return format == "JPEG" || format == "PNG" || format == "TIFF";
}
} // namespace

bool CRunResults::Save(const std::string& path) const
{
    std::ofstream out(path);
    out << "build\t" << strBuild << "\n";
    for (const auto& [key, value] : seconds)
        out << "seconds\t" << key << "\t" << value << "\n";
    for (const auto& [key, value] : ferrow)
        out << "ferrow\t" << key << "\t" << value << "\n";
    for (const auto& [key, value] : process)
        out << "process\t" << key << "\t" << value << "\n";
    out << "fresh\t" << dFreshMsPerMB << "\t" << dReusedMsPerMB << "\n";
    return static_cast<bool>(out);
}

bool CRunResults::Load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::string kind;
        std::getline(fields, kind, '\t');
        if (kind == "build")
        {
            std::getline(fields, strBuild);
            continue;
        }
        if (kind == "fresh")
        {
            fields >> dFreshMsPerMB >> dReusedMsPerMB;
            continue;
        }
        std::string key;
        double value = 0;
        std::getline(fields, key, '\t');
        fields >> value;
        if (kind == "seconds")
            seconds[key] = value;
        else if (kind == "ferrow")
            ferrow[key] = value;
        else if (kind == "process")
            process[key] = value;
    }
    return true;
}

std::string WindowsTable(const std::vector<const CBenchCase*>& cases, const CRunResults& native,
                         const CRunResults& windows)
{
    std::ostringstream out;
    out << "| format | case | native read ms | Windows read ms | Windows ÷ native | native floor ms | Windows floor "
           "ms | floors, Windows ÷ native | target | met |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|---|---|\n";
    for (const CBenchCase* c : cases)
    {
        double nativeRead = Find(native.seconds, c->strName + "/read");
        double windowsRead = Find(windows.seconds, c->strName + "/read");
        double nativeFloor = Find(native.seconds, c->strName + "/floor");
        double windowsFloor = Find(windows.seconds, c->strName + "/floor");
        out << "| " << c->strFormat << " | " << c->strCase << " | ";
        if (nativeRead <= 0 || windowsRead <= 0 || nativeFloor <= 0 || windowsFloor <= 0)
        {
            out << "not measured | | | | | | | — |\n";
            continue;
        }
        double ratio = windowsRead / nativeRead;
        double floorRatio = windowsFloor / nativeFloor;
        out << Fixed(nativeRead * 1e3, 1) << " | " << Fixed(windowsRead * 1e3, 1) << " | " << Fixed(ratio, 2) << " | "
            << Fixed(nativeFloor * 1e3, 1) << " | " << Fixed(windowsFloor * 1e3, 1) << " | " << Fixed(floorRatio, 2)
            << " | ";
        if (IsLibraryFormat(c->strFormat))
            out << "≤ 1.15 | " << (ratio <= 1.15 ? "yes" : "**no**") << " |\n";
        else
            out << "as close as the floors allow | — |\n";
    }
    out << "\nWindows: " << windows.strBuild << ", run under Wine. Times are per file, the best of the repetitions; "
        << "the floors are the same bare loops built for each side. Writing fresh memory costs "
        << Fixed(windows.dFreshMsPerMB, 2) << " ms per MB there, reused memory " << Fixed(windows.dReusedMsPerMB, 2)
        << " ms per MB.\n";
    return out.str();
}

std::string ProcessTable(const std::vector<CProcessRow>& rows, const CRunResults* windows)
{
    bool withWindows = windows != nullptr && !windows->ferrow.empty();
    bool withTool = false;
    for (const CProcessRow& row : rows)
        withTool |= row.dToolSeconds > 0;
    std::ostringstream out;
    out << "| format | case | ferrow ms | floor's process ms | ratio | target | met |";
    if (withTool)
        out << " djpeg ms | ferrow ÷ djpeg |";
    if (withWindows)
        out << " Ferrow.exe ms | floor's .exe ms | ratio |";
    out << "\n|---|---|---:|---:|---:|---|---|" << (withTool ? "---:|---:|" : "")
        << (withWindows ? "---:|---:|---:|" : "") << "\n";
    for (const CProcessRow& row : rows)
    {
        out << "| " << row.pCase->strFormat << " | " << row.pCase->strCase << " | ";
        if (!row.strError.empty())
            out << row.strError << " | | | | — |";
        else
        {
            double ratio = row.dFerrowSeconds / row.dFloorSeconds;
            out << Fixed(row.dFerrowSeconds * 1e3, 1) << " | " << Fixed(row.dFloorSeconds * 1e3, 1) << " | "
                << Fixed(ratio, 2) << " | ";
            if (row.dTarget > 0)
                out << "≤ " << Fixed(row.dTarget, 2) << " | " << (ratio <= row.dTarget ? "yes" : "**no**") << " |";
            else
                out << "— | — |";
        }
        if (withTool)
        {
            if (row.dToolSeconds > 0 && row.strError.empty())
                out << " " << Fixed(row.dToolSeconds * 1e3, 1) << " | "
                    << Fixed(row.dFerrowSeconds / row.dToolSeconds, 2) << " |";
            else
                out << " | |";
        }
        if (withWindows)
        {
            double ferrow = Find(windows->ferrow, row.pCase->strName);
            double floor = Find(windows->process, row.pCase->strName);
            if (ferrow > 0 && floor > 0)
                out << " " << Fixed(ferrow * 1e3, 1) << " | " << Fixed(floor * 1e3, 1) << " | "
                    << Fixed(ferrow / floor, 2) << " |";
            else
                out << " not measured | | |";
        }
        out << "\n";
    }
    out << "\nEach program is started once per repetition on the same file (after one start that only warms the "
           "caches), alternating with the other, and waited for; the best wall time counts. The floor's process is "
           "the same library's bare loop in a program that links only that library"
        << (withTool ? "; djpeg (libjpeg-turbo's own tool) writes the decoded image to the null device" : "")
        << (withWindows ? "; under Wine both pay Wine's process start, so their ratio is near 1 by construction" : "")
        << ".\n";
    return out.str();
}
