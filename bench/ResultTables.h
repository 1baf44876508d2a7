// SPDX-License-Identifier: GPL-3.0-or-later
// The results of one run kept as lines of text (so that the Windows build's run under Wine can
// hand its figures to the native run), and the tables that set the builds side by side: the
// Windows editions in one process against the native library, and one process per file.
#pragma once

#include "bench/ProcessBench.h"

#include <map>
#include <string>
#include <vector>

struct CRunResults
{
    std::string strBuild;                  // what was measured: compiler, libraries
    std::map<std::string, double> seconds; // "<case>/read", "<case>/floor": best time per pass
    std::map<std::string, double> ferrow;  // "<case>": best Ferrow process
    std::map<std::string, double> process; // "<case>": best floor process
    double dFreshMsPerMB = 0;
    double dReusedMsPerMB = 0;

    bool Save(const std::string& path) const;
    bool Load(const std::string& path);
};

// One Windows edition's run under Wine: "32-bit" or "64-bit", and its results.
struct CEdition
{
    std::string strName;
    CRunResults results;
};

// The Windows editions in one process against the native build, a row per case of `cases` and
// columns per edition.
std::string WindowsTable(const std::vector<const CBenchCase*>& cases, const CRunResults& native,
                         const std::vector<CEdition>& editions);

// One process per file: ferrow against the floor's program, and for each edition that has them
// Ferrow.exe against the floor's Windows program.
std::string ProcessTable(const std::vector<CProcessRow>& rows, const std::vector<CEdition>& editions);
