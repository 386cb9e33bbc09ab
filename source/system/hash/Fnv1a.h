// 32-bit FNV-1a hashes for hash maps of names; the upper-case forms serve keys that compare without
// regard to case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

uint32_t HashFnv1a(size_t length, const void* data);
// A null text hashes as the empty text.
uint32_t HashStringFnv1a(const char* text);
// Each byte is folded with the C library's toupper before it is hashed.
uint32_t HashFnv1aUpper(size_t length, const void* data);
uint32_t HashStringFnv1aUpper(const char* text);

} // namespace Tarnvale
