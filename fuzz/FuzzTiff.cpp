// Fuzz target: the TIFF decoder, fed from a memory stream.
#include "FuzzHarness.h"
#include "decoders/TiffDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CTiffDecoder>(data, size, {READ_OK, READ_ERR_MEMORY, READ_ERR_TIFF, READ_ERR_OPEN});
    return 0;
}
