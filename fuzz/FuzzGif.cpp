// Fuzz target: the GIF decoder, fed from a memory stream.
#include "FuzzHarness.h"
#include "decoders/GifDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecoderStream<CGifDecoder>(data, size, {READ_OK, READ_ERR_MEMORY, READ_ERR_GIF_FORMAT, READ_ERR_READ});
    return 0;
}
