// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashProcessFiles: validates a path list block on the caller's worker thread and hands
// back a block of the invalid paths, keeping the code of every path for KelvashGetInvalidCodes.
#include "include/Kelvash.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "validation/BatchCodes.h"
#include "validation/Dispatch.h"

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

// A file is invalid when its decoder failed; one the system refused to open was not judged.
bool IsInvalid(int code)
{
    return code != READ_OK && code != READ_ERR_ACCESS;
}

void Run(KelvashBatchRecord& record)
{
    CGlobalLock input;
    if (!input.Lock(record.hFileList))
    {
        ForgetBatchCodes(&record);
        Finish(record, nullptr, 0);
        return;
    }
    const char* pList = input.As<const char>();
    size_t listBytes = GlobalSize(record.hFileList);

    // Each path's code goes to its own index; the invalid list is built from them in list
    // order once every path is tested.
    std::vector<PathSpan> paths; // pointing into the locked input block
    std::vector<int> codes;
    bool memoryShort = false;
    try
    {
        paths.reserve(CountPaths(pList, listBytes));
        ForEachPath(pList, listBytes, [&](const char* path, size_t length) {
            paths.push_back(PathSpan{path, length});
            return true;
        });
        codes.assign(paths.size(), READ_OK);
    }
    catch (...)
    {
        memoryShort = true;
    }
    StoreRelaxed(&record.nTotal, static_cast<int>(CountPaths(pList, listBytes)));

    bool stopped = false;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        ShowCurrentFile(record, paths[i].pszText, paths[i].nLength);
        codes[i] = CheckFile(paths[i].pszText);
        if (StopRequested(record.pbCancel))
        {
            stopped = true;
            break;
        }
        StoreRelaxed(&record.nCurrent, static_cast<int>(i + 1));
    }

    if (stopped || memoryShort)
    {
        ForgetBatchCodes(&record);
        // Every lock of the input goes before the outputs are written.
        input.UnlockAll();
        Finish(record, nullptr, stopped ? 1 : 0);
        return;
    }
    std::vector<PathSpan> invalid;
    try
    {
        for (size_t i = 0; i < paths.size(); ++i)
        {
            if (IsInvalid(codes[i]))
                invalid.push_back(paths[i]);
        }
    }
    catch (...)
    {
        memoryShort = true;
    }
    HGLOBAL hInvalid = nullptr;
    if (!memoryShort && !invalid.empty())
    {
        hInvalid = CreatePathList(invalid.data(), invalid.size());
        memoryShort = hInvalid == nullptr;
    }
    if (memoryShort)
        ForgetBatchCodes(&record);
    else
        KeepBatchCodes(&record, std::move(codes)); // before the done flag: read after it
    // The input lock is dropped before the handle and then the done flag are stored.
    input.Reset();
    Finish(record, hInvalid, memoryShort ? 0 : 1);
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
