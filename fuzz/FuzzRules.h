// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets and the fuzz regression test share: the cap on a single allocation. The
// codes each decoder can report for a file that opens are its kCodes (IsDecoderCode): an open
// stream has a name and opened already, so no decoder reports READ_ERR_NO_NAME, and only TIFF
// reports READ_ERR_OPEN. Reading from a path that exists gives the same codes.
#pragma once

#include "validation/Dispatch.h"

#include <cstddef>

// Fuzz inputs may announce gigantic images: the platform layer fails larger requests of the
// decoders as if memory were short. The cap stays below the size from which the native platform
// keeps a freed block for reuse, so that every block is the sanitizer's own allocation of
// exactly the size asked for, freed when it is released: a reused spare block is up to twice
// that size and stays alive, which would hide overruns and uses after free. It still holds a
// row of 65535 pixels or an image of 349525, and no rule of the decoders changes between this
// size and the 32-bit limits, which the cap keeps out of reach either way.
constexpr size_t kFuzzAllocationLimit = (size_t{1} << 20) - 1;

// The memory budget of a read in the fuzz targets: that of a batch's worker with the least
// memory a batch gives one (KELVASH_SHARED_READ_BUDGET_FLOOR_MB). The libraries' allocations
// beyond it, one request or the C++ requests live at once, fail as they would in such a worker
// (fuzz/ReadBudget.cpp): the read reports READ_ERR_MEMORY, which a batch turns into "not
// checked". A file that needs more than its budget is not a fault of the decoder.
constexpr size_t kFuzzReadBudgetMiB = KELVASH_SHARED_READ_BUDGET_FLOOR_MB;
constexpr size_t kFuzzReadBudgetBytes = kFuzzReadBudgetMiB << 20;
