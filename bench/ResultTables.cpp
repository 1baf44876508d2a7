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

// A missing key reads as 0, which the tables treat as not measured, so callers need no separate
// test for presence.
double Find(const std::map<std::string, double>& values, const std::string& key)
{
    auto found = values.find(key);
    return found != values.end() ? found->second : 0;
}

// These formats are held to the 1.15 limit in WindowsTable; the others show their ratios without a
// verdict.
bool IsLibraryFormat(const std::string& format)
{
    return format == "JPEG" || format == "PNG" || format == "TIFF";
}
} // namespace

// Writes one record per line as kind, key and value parted by tabs, the layout Load splits again.
// Keys may hold spaces but no tab or line break. Numbers go out with the stream's default six
// significant digits, so 0.0123456789 comes back as 0.0123457.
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

// Adds to what the object already holds: nothing is cleared first, and a repeated key takes the
// later value. Lines of an unknown kind are skipped. The result is false only when the file cannot
// be opened, so an empty file loads as a run without figures.
bool CRunResults::Load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        // A file written in text mode on Windows ends its lines in CR LF, and getline elsewhere
        // leaves the CR, which would otherwise end up in strBuild.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::string kind;
        std::getline(fields, kind, '\t');
        if (kind == "build")
        {
            // Takes the rest of the line, since the build's description may contain spaces.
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
        // The key is read up to the tab rather than with >>, which would stop at a space within a
        // name. A value that does not parse leaves 0, hence "not measured" in the tables.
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

// Matches the runs by case name with the suffix "/read" or "/floor", and divides each edition's
// time by the native one. Both the native read and floor must be present, because they are the
// divisors; without them the whole row is given up, while an edition lacking its figures loses
// only its own cells.
std::string WindowsTable(const std::vector<const CBenchCase*>& cases, const CRunResults& native,
                         const std::vector<CEdition>& editions)
{
    std::ostringstream out;
    out << "| format | case | native read ms | native floor ms |";
    // The alignment row grows in the same loop as the heading, so both get three columns per
    // edition.
    std::string rule = "|---|---|---:|---:|";
    for (const CEdition& edition : editions)
    {
        out << " " << edition.strName << " read ms | " << edition.strName << " ÷ native | " << edition.strName
            << " floors ÷ native |";
        rule += "---:|---:|---:|";
    }
    out << " target | met |\n" << rule << "---|---|\n";
    for (const CBenchCase* c : cases)
    {
        double nativeRead = Find(native.seconds, c->strName + "/read");
        double nativeFloor = Find(native.seconds, c->strName + "/floor");
        out << "| " << c->strFormat << " | " << c->strCase << " | ";
        if (nativeRead <= 0 || nativeFloor <= 0)
        {
            out << "not measured | |";
            // Blank cells fill the three columns of each edition so that the target and verdict
            // stay under their headings.
            for (size_t i = 0; i < editions.size(); ++i)
                out << " | | |";
            out << " | — |\n";
            continue;
        }
        out << Fixed(nativeRead * 1e3, 1) << " | " << Fixed(nativeFloor * 1e3, 1) << " |";
        // Collects one verdict per edition, joined by commas, such as "32-bit yes, 64-bit **no**".
        std::string met;
        for (const CEdition& edition : editions)
        {
            double read = Find(edition.results.seconds, c->strName + "/read");
            double floor = Find(edition.results.seconds, c->strName + "/floor");
            if (read <= 0 || floor <= 0)
            {
                out << " not measured | | |";
                met += (met.empty() ? "" : ", ") + edition.strName + " —";
                continue;
            }
            // With a native read of 40 ms, an edition's 44 ms gives 1.10 and passes, while 50 ms
            // gives 1.25 and does not.
            double ratio = read / nativeRead;
            out << " " << Fixed(read * 1e3, 1) << " | " << Fixed(ratio, 2) << " | " << Fixed(floor / nativeFloor, 2)
                << " |";
            // The unrounded ratio is judged: 1.154 prints as 1.15 and still gets a no.
            met += (met.empty() ? "" : ", ") + edition.strName + (ratio <= 1.15 ? " yes" : " **no**");
        }
        if (IsLibraryFormat(c->strFormat))
            out << " ≤ 1.15 | " << met << " |\n";
        else
            out << " as close as the floors allow | — |\n";
    }
    out << "\nTimes are per file, the best of the repetitions; the floors are the same bare loops built for each "
           "side.";
    for (const CEdition& edition : editions)
        out << " " << edition.strName << ": " << edition.results.strBuild
            << ", run under Wine; writing fresh memory costs " << Fixed(edition.results.dFreshMsPerMB, 2)
            << " ms per MB there, reused memory " << Fixed(edition.results.dReusedMsPerMB, 2) << " ms per MB.";
    out << "\n";
    return out.str();
}

// Builds each line in three groups of columns: the native pair, the tool if any row has it, then
// the editions. Heading, alignment row and data rows must add the groups in this same order, and a
// group without figures for a row still writes its empty cells.
std::string ProcessTable(const std::vector<CProcessRow>& rows, const std::vector<CEdition>& editions)
{
    // Holds pointers into the caller's vector, and only for editions with Ferrow process times;
    // the others get no columns at all.
    std::vector<const CEdition*> shown;
    for (const CEdition& edition : editions)
    {
        if (!edition.results.ferrow.empty())
            shown.push_back(&edition);
    }
    bool withTool = false;
    // A single row with a tool time adds the two tool columns to the whole table.
    for (const CProcessRow& row : rows)
        withTool |= row.dToolSeconds > 0;
    std::ostringstream out;
    out << "| format | case | ferrow ms | floor's process ms | ratio | target | met |";
    if (withTool)
        out << " djpeg ms | ferrow ÷ djpeg |";
    for (const CEdition* edition : shown)
        out << " " << edition->strName << " Ferrow.exe ms | floor's .exe ms | ratio |";
    out << "\n|---|---|---:|---:|---:|---|---|" << (withTool ? "---:|---:|" : "");
    for (size_t i = 0; i < shown.size(); ++i)
        out << "---:|---:|---:|";
    out << "\n";
    for (const CProcessRow& row : rows)
    {
        out << "| " << row.pCase->strFormat << " | " << row.pCase->strCase << " | ";
        // The message stands in the first time cell, and the remaining cells keep the seven fixed
        // columns.
        if (!row.strError.empty())
            out << row.strError << " | | | | — |";
        else
        {
            double ratio = row.dFerrowSeconds / row.dFloorSeconds;
            out << Fixed(row.dFerrowSeconds * 1e3, 1) << " | " << Fixed(row.dFloorSeconds * 1e3, 1) << " | "
                << Fixed(ratio, 2) << " | ";
            // A target of 0 means none was set, so target and verdict are dashes; otherwise the
            // unrounded ratio may equal the target and still pass.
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
        for (const CEdition* edition : shown)
        {
            double ferrow = Find(edition->results.ferrow, row.pCase->strName);
            double floor = Find(edition->results.process, row.pCase->strName);
            // Both times are needed: the floor is the divisor, and a missing one reads as 0.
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
        << (!shown.empty() ? "; under Wine both pay Wine's process start, so their ratio is near 1 by construction"
                           : "")
        << ".\n";
    return out.str();
}
