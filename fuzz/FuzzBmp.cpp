// Fuzz target: the BMP decoder, fed from a memory stream.
#include "FuzzHarness.h"
#include "decoders/BmpDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CBmpDecoder>(data, size, {READ_OK, READ_ERR_MEMORY, READ_ERR_BMP_FORMAT, READ_ERR_BMP_COMPRESSED, READ_ERR_READ});
    return 0;
}
