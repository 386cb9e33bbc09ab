// Fuzz target: the skin's image decoders (JPEG and BMP) over arbitrary bytes.
#include "app/skin/SkinImageDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SkinBitmap bitmap;
    DecodeSkinImage(data, size, bitmap);
    return 0;
}
