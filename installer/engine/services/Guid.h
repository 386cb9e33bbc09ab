// Guid.h - the 16-byte identifiers of the Games Explorer, and their text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// Reads the 36-character form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex digits of either case, no
// braces, nothing before or after). False, and guid zeroed, for any other text, the empty one included.
bool UuidFromString(std::string_view text, Guid& guid);
// The braced upper-case form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string StringFromGuid(const Guid& guid);
