// SPDX-License-Identifier: GPL-3.0-or-later
// One process per file: a Ferrow process against the same library's floor in a process of its
// own (vorlund_floor_*), both started the way a script starts them, on one file per format.
#pragma once

#include "bench/BenchRegistry.h"

#include <string>
#include <vector>

struct CProcessRow
{
    const CBenchCase* pCase = nullptr;
    double dFerrowSeconds = 0; // best of the repetitions; 0 when it did not run or failed
    double dFloorSeconds = 0;
    double dToolSeconds = 0; // the library's own command-line tool (djpeg) where there is one; 0: none
    double dTarget = 0;      // Ferrow time / floor time not to exceed; 0: none
    std::string strError;
};

// The cases measured per process, in table order, among those prepared.
std::vector<const CBenchCase*> ProcessCases(const std::vector<const CBenchCase*>& prepared);

// Starts each program `repetitions` times per case (after one start to warm the caches),
// alternating Ferrow and the floor so that both see the same machine.
std::vector<CProcessRow> MeasureProcesses(const std::vector<const CBenchCase*>& cases, int repetitions);
