// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashGetInvalidCodes and the table of codes behind it.
#include "validation/BatchCodes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#ifndef _WIN32
#include <sched.h>
#endif

namespace
{
// The runs of the most recent records; the oldest goes when a new record comes.
constexpr size_t kKeptRecords = 16;

struct CKeptCodes
{
    const KelvashBatchRecord* pRecord;
    std::vector<int> codes;
};

// Process-wide: a batch runs on one thread and its caller asks on another. Short sections
// only (a swap, a copy), so a spin that yields is enough and needs nothing of the platform.
struct CCodeTable
{
    std::atomic<bool> bBusy{false};
    std::vector<CKeptCodes> kept; // oldest first
} g_table;

void GiveWayToOthers()
{
#ifdef _WIN32
    Sleep(0);
#else
    sched_yield();
#endif
}

class CTableLock
{
public:
    CTableLock()
    {
        while (g_table.bBusy.exchange(true, std::memory_order_acquire))
            GiveWayToOthers();
    }
    ~CTableLock() { g_table.bBusy.store(false, std::memory_order_release); }
    CTableLock(const CTableLock&) = delete;
    CTableLock& operator=(const CTableLock&) = delete;
};

std::vector<CKeptCodes>::iterator Find(const KelvashBatchRecord* pRecord)
{
    return std::find_if(g_table.kept.begin(), g_table.kept.end(),
                        [pRecord](const CKeptCodes& entry) { return entry.pRecord == pRecord; });
}
} // namespace

bool KeepBatchCodes(const KelvashBatchRecord* pRecord, std::vector<int>&& codes)
{
    try
    {
        CKeptCodes entry{pRecord, std::move(codes)};
        CTableLock lock;
        auto found = Find(pRecord);
        if (found != g_table.kept.end())
            g_table.kept.erase(found);
        else if (g_table.kept.size() >= kKeptRecords)
            g_table.kept.erase(g_table.kept.begin());
        g_table.kept.push_back(std::move(entry));
        return true;
    }
    catch (...)
    {
        ForgetBatchCodes(pRecord);
        return false;
    }
}

void ForgetBatchCodes(const KelvashBatchRecord* pRecord)
{
    CTableLock lock;
    auto found = Find(pRecord);
    if (found != g_table.kept.end())
        g_table.kept.erase(found);
}

int KELVASH_API KelvashGetInvalidCodes(const KelvashBatchRecord* pRecord, int* pCodes, int nCodes)
{
    if (pRecord == nullptr)
        return -1;
    CTableLock lock;
    auto found = Find(pRecord);
    if (found == g_table.kept.end())
        return -1;
    const std::vector<int>& codes = found->codes;
    if (pCodes != nullptr && nCodes > 0)
        std::copy_n(codes.begin(), std::min(codes.size(), static_cast<size_t>(nCodes)), pCodes);
    return static_cast<int>(codes.size());
}
