// Placeholder until the decoder lands.
#include "JpegDecoder.h"

HGLOBAL CJpegDecoder::Read(const char*, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    m_nError = READ_ERR_OPEN;
    return nullptr;
}

HGLOBAL CJpegDecoder::ReadStream(FILE*, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    m_nError = READ_ERR_OPEN;
    return nullptr;
}
