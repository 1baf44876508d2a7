// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the JPEG XL decoder, fed from a memory stream.
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CJxlDecoder>(data, size);
    return 0;
}
