// Fuzz target: the JPEG decoder, fed from a memory stream.
#include "FuzzHarness.h"
#include "decoders/JpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CJpegDecoder>(data, size, {READ_OK, READ_ERR_MEMORY, READ_ERR_JPEG});
    return 0;
}
