// SPDX-License-Identifier: GPL-3.0-or-later
// The batch call of the tests that run KelvashProcessFiles: the handle variable starts at a
// value the run must overwrite.
#pragma once

#include "common/BatchCall.h"
#include "tests/TestSupport.h"

struct BatchRun : CBatchCall
{
    explicit BatchRun(HGLOBAL hList) : CBatchCall(hList, reinterpret_cast<HGLOBAL>(1)) {}
};
