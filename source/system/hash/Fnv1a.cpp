// 32-bit FNV-1a: for each byte, XOR it in, then multiply by the prime.
#include "system/hash/Fnv1a.h"

#include <cctype>

namespace Tarnvale {
namespace {

// Two loops do the hashing, one over a counted buffer and one up to a terminating zero, and the
// public functions pick a loop and a byte fold for it. A text and a counted buffer holding the
// same bytes get the same hash.
constexpr uint32_t OffsetBasis = 0x811c9dc5;
constexpr uint32_t Prime = 16777619;

unsigned char Same(unsigned char byte)
{
    return byte;
}

unsigned char Upper(unsigned char byte)
{
    // The argument stays in 0 to 255, the range toupper is defined for; which bytes above 127
    // change depends on the current C locale.
    return static_cast<unsigned char>(std::toupper(byte));
}

template <unsigned char (*Fold)(unsigned char)>
uint32_t HashBytes(size_t length, const void* data)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t hash = OffsetBasis;
    // A length of 0 leaves the offset basis and never reads data.
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ Fold(bytes[i])) * Prime;
    return hash;
}

template <unsigned char (*Fold)(unsigned char)>
uint32_t HashText(const char* text)
{
    uint32_t hash = OffsetBasis;
    if (text != nullptr) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
            hash = (hash ^ Fold(*p)) * Prime;
    }
    return hash;
}

} // namespace

uint32_t HashFnv1a(size_t length, const void* data)
{
    return HashBytes<Same>(length, data);
}

uint32_t HashStringFnv1a(const char* text)
{
    return HashText<Same>(text);
}

uint32_t HashFnv1aUpper(size_t length, const void* data)
{
    return HashBytes<Upper>(length, data);
}

uint32_t HashStringFnv1aUpper(const char* text)
{
    return HashText<Upper>(text);
}

} // namespace Tarnvale
