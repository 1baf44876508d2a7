// Fuzz target: the PCX decoder, fed from a memory stream.
#include "FuzzHarness.h"
#include "decoders/PcxDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CPcxDecoder>(data, size, {READ_OK, READ_ERR_MEMORY, READ_ERR_PCX});
    return 0;
}
