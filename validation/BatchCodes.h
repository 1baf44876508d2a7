// SPDX-License-Identifier: GPL-3.0-or-later
// The per-file codes of the batches run last, kept by record for KelvashGetInvalidCodes. The
// batch run stores them before its done flag; any thread may read them afterwards.
#pragma once

#include "include/Kelvash.h"

#include <vector>

// Keeps the codes of a run that tested its whole list, in place of the record's earlier ones;
// false when memory is short (the record then has none).
bool KeepBatchCodes(const KelvashBatchRecord* pRecord, std::vector<int>&& codes);
// Drops the record's codes: its run was stopped or could not read its list.
void ForgetBatchCodes(const KelvashBatchRecord* pRecord);
