// A batch record with the caller's variables around it, initialised as a caller must, for the
// tests that run KelvashProcessFiles.
#pragma once

#include "tests/TestSupport.h"
#include "common/PathList.h"

struct BatchRun
{
    KelvashBatchRecord record = {};
    HGLOBAL hInvalid = reinterpret_cast<HGLOBAL>(1); // must be overwritten
    int nResult = 1;
    int nDone = 0;
    int nCancel = 0;

    explicit BatchRun(HGLOBAL hList)
    {
        record.hFileList = hList;
        record.phInvalidList = &hInvalid;
        record.pbResult = &nResult;
        record.pbDone = &nDone;
        record.pbCancel = &nCancel;
    }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    ~BatchRun()
    {
        if (hInvalid != nullptr && hInvalid != reinterpret_cast<HGLOBAL>(1))
            CGlobalBlock::Release(hInvalid);
    }

    std::vector<std::string> Invalid() const
    {
        return hInvalid != nullptr ? ReadPathList(hInvalid) : std::vector<std::string>();
    }
};
