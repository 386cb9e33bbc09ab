// Guid.cpp - the text forms of a GUID: 8-4-4-4-12 hex digits; the last eight bytes are read in text
// order, the first three fields as numbers.
#include "engine/services/Guid.h"

#include "engine/base/MessageFormatting.h"

#include "system/string/String.h"

namespace {

// The hex number of the digits text[from, from + count); false at a character that is no digit.
bool ReadHex(std::string_view text, size_t from, size_t count, uint32_t& number)
{
    number = 0;
    for (size_t i = from; i < from + count; ++i) {
        const int digit = Tarnvale::String::HexDigitValue(text[i]);
        if (digit < 0)
            return false;
        number = number << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

} // namespace

bool UuidFromString(std::string_view text, Guid& guid)
{
    guid = Guid();
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    Guid read;
    uint32_t number = 0;
    if (!ReadHex(text, 0, 8, read.data1))
        return false;
    if (!ReadHex(text, 9, 4, number))
        return false;
    read.data2 = static_cast<uint16_t>(number);
    if (!ReadHex(text, 14, 4, number))
        return false;
    read.data3 = static_cast<uint16_t>(number);
    // Two bytes before the last dash, six after it.
    static const size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteAt[i], 2, number))
            return false;
        read.data4[i] = static_cast<uint8_t>(number);
    }
    guid = read;
    return true;
}

std::string StringFromGuid(const Guid& guid)
{
    const uint8_t* b = guid.data4;
    return FormatString("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2, guid.data3,
                        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}
