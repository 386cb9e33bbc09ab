// Hex forms of MD5 digests.
#include "system/streaming/Md5Digest.h"

namespace Tarnvale {

namespace {

uint8_t Nibble(char c)
{
    // Both letter cases are accepted, so digits from a server or another tool parse alike.
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    return 0;
}

} // namespace

void Md5Digest::FromHex(const char* text, size_t length)
{
    if (text == nullptr || length != 2 * Md5DigestSize)
        return;
    // The high nibble comes first: "A3" gives 10 << 4 | 3, which is 163.
    for (size_t i = 0; i < Md5DigestSize; ++i)
        bytes[i] = uint8_t(Nibble(text[2 * i]) << 4 | Nibble(text[2 * i + 1]));
}

// The caller's buffer must hold 33 bytes; the bound in the parameter is not enforced. Repair puts
// these digits into URLs, so their case matters.
void Md5Digest::ToHex(char output[2 * Md5DigestSize + 1]) const
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < Md5DigestSize; ++i) {
        output[2 * i] = kDigits[bytes[i] >> 4];
        output[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    output[2 * Md5DigestSize] = '\0';
}

} // namespace Tarnvale
