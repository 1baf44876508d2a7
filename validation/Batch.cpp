// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashProcessFiles: validates a path list block on the caller's worker thread and hands
// back a block of the invalid paths.
#include "include/Kelvash.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"

#include <cstring>
#include <vector>

namespace
{
// The caller's interface thread reads these while the run writes them; single aligned 32-bit
// stores and loads, with release order for the done flag, the run's last write.
void StoreRelaxed(int* p, int value)
{
    __atomic_store_n(p, value, __ATOMIC_RELAXED);
}

void StoreDone(int* pbDone)
{
    __atomic_store_n(pbDone, 1, __ATOMIC_RELEASE);
}

bool StopRequested(const int* pbCancel)
{
    return __atomic_load_n(pbCancel, __ATOMIC_RELAXED) != 0;
}

// The record's three outputs, always in this order: handle, result flag, done flag.
void Finish(KelvashBatchRecord& record, HGLOBAL hInvalid, int result)
{
    *record.phInvalidList = hInvalid;
    *record.pbResult = result;
    StoreDone(record.pbDone);
}

// Copies a path into szCurrentFile; a path longer than the field is cut to fit.
void ShowCurrentFile(KelvashBatchRecord& record, const char* path, size_t length)
{
    size_t shown = length < sizeof record.szCurrentFile ? length : sizeof record.szCurrentFile - 1;
    std::memcpy(record.szCurrentFile, path, shown);
    record.szCurrentFile[shown] = '\0';
}

void Run(KelvashBatchRecord& record)
{
    CGlobalLock input;
    if (!input.Lock(record.hFileList))
    {
        Finish(record, nullptr, 0);
        return;
    }
    const char* pList = input.As<const char>();
    size_t listBytes = GlobalSize(record.hFileList);
    StoreRelaxed(&record.nTotal, static_cast<int>(CountPaths(pList, listBytes)));

    std::vector<PathSpan> invalid; // pointing into the locked input block
    bool stopped = false;
    int tested = 0;
    bool memoryShort = false;
    ForEachPath(pList, listBytes, [&](const char* path, size_t length) {
        ShowCurrentFile(record, path, length);
        if (!KelvashIsValidFile(path))
        {
            try
            {
                invalid.push_back(PathSpan{path, length});
            }
            catch (...)
            {
                memoryShort = true;
            }
        }
        if (StopRequested(record.pbCancel))
        {
            stopped = true;
            return false;
        }
        StoreRelaxed(&record.nCurrent, ++tested);
        return true;
    });

    if (stopped)
    {
        // Every lock of the input goes before the outputs are written.
        input.UnlockAll();
        Finish(record, nullptr, 1);
        return;
    }
    if (invalid.empty() && !memoryShort)
    {
        input.Reset();
        Finish(record, nullptr, 1);
        return;
    }
    HGLOBAL hInvalid = memoryShort ? nullptr : CreatePathList(invalid.data(), invalid.size());
    // The input lock is dropped before the handle and then the done flag are stored.
    input.Reset();
    Finish(record, hInvalid, hInvalid != nullptr ? 1 : 0);
}
} // namespace

unsigned int KELVASH_API KelvashProcessFiles(void* pRecord)
{
    if (pRecord == nullptr)
        return 0;
    KelvashBatchRecord& record = *static_cast<KelvashBatchRecord*>(pRecord);
    StoreRelaxed(record.pbDone, 0);
    Run(record);
    return 0;
}
