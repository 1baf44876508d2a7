// Fuzz target: the PNG decoder, fed from a memory stream.
#include "FuzzHarness.h"
#include "decoders/PngDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CPngDecoder>(data, size, {READ_OK, READ_ERR_MEMORY, READ_ERR_PNG, READ_ERR_PNG_INIT, READ_ERR_PNG_LAYOUT});
    return 0;
}
