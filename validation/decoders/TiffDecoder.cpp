// Placeholder until the decoder lands.
#include "TiffDecoder.h"

HGLOBAL CTiffDecoder::Read(const char*, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    m_nError = READ_ERR_OPEN;
    return nullptr;
}

HGLOBAL CTiffDecoder::ReadStream(FILE*, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    m_nError = READ_ERR_OPEN;
    return nullptr;
}
