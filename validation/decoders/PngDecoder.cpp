// Placeholder until the decoder lands.
#include "PngDecoder.h"

HGLOBAL CPngDecoder::Read(const char*, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    m_nError = READ_ERR_OPEN;
    return nullptr;
}

HGLOBAL CPngDecoder::ReadStream(FILE*, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    m_nError = READ_ERR_OPEN;
    return nullptr;
}
