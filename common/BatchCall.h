// SPDX-License-Identifier: GPL-3.0-or-later
// One call of KelvashProcessFiles as a caller must make it: the record and the variables it
// points to, filled as the library expects (counters 0, the handle variable null, result 1,
// done and stop 0), kept in place while the run lasts, and the block of invalid paths the run
// hands back, owned and released. Used by the tests and the benchmarks; the GUI's scan run is
// the next.
#pragma once

#include "common/GlobalMemory.h"
#include "common/PathList.h"
#include "include/Kelvash.h"

#include <string>
#include <vector>

struct CBatchCall
{
    KelvashBatchRecord record = {};
    HGLOBAL hInvalid = nullptr; // the run's output; released with the call unless detached
    int nResult = 1;
    int nDone = 0;
    int nCancel = 0;

    // hInvalidBefore: what the handle variable holds before the run. A caller sets null; a test
    // may set a value the run must overwrite, which is never released.
    explicit CBatchCall(HGLOBAL hList, HGLOBAL hInvalidBefore = nullptr)
        : hInvalid(hInvalidBefore), m_hInvalidBefore(hInvalidBefore)
    {
        record.hFileList = hList;
        record.phInvalidList = &hInvalid;
        record.pbResult = &nResult;
        record.pbDone = &nDone;
        record.pbCancel = &nCancel;
    }
    CBatchCall(const CBatchCall&) = delete;
    CBatchCall& operator=(const CBatchCall&) = delete;
    ~CBatchCall()
    {
        if (hInvalid != nullptr && hInvalid != m_hInvalidBefore)
            CGlobalBlock::Release(hInvalid);
    }

    // Runs the batch on this thread; the library's return value.
    unsigned Run() { return KelvashProcessFiles(&record); }

    // The invalid paths the run handed back (none when it handed back no block).
    std::vector<std::string> Invalid() const
    {
        return hInvalid != nullptr && hInvalid != m_hInvalidBefore ? ReadPathList(hInvalid)
                                                                   : std::vector<std::string>();
    }

private:
    HGLOBAL m_hInvalidBefore;
};
