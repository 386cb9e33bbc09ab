// Fuzz target: the UTF-8 and UTF-16 conversions over any bytes, counted and NUL-terminated, with
// small outputs: nothing is read past the input or written past the output, and the counts agree.
#include "system/string/String.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Tarnvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    std::uint32_t capacity = data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    auto length = static_cast<std::int32_t>(size - 1);

    std::vector<char16_t> units(capacity + 1, 0xABCD); // one guard unit
    std::uint32_t written = 0, read = 0;
    String::Utf8ToUtf16(units.data(), capacity, text, length, &written, &read);
    if (written > capacity || read > static_cast<std::uint32_t>(length) || units[capacity] != 0xABCD)
        std::abort();

    std::vector<char> terminated(text, text + length);
    terminated.push_back('\0');
    String::Utf8ToUtf16(units.data(), capacity, terminated.data(), -1, &written, &read);
    if (written > capacity || read > std::strlen(terminated.data()) || units[capacity] != 0xABCD)
        std::abort();

    std::vector<char16_t> wide((size - 1) / 2);
    if (!wide.empty())
        std::memcpy(wide.data(), text, wide.size() * 2);
    std::vector<char> bytes(capacity + 1, 'G');
    String::Utf16ToUtf8(bytes.data(), capacity, wide.data(), static_cast<std::int32_t>(wide.size()), &written, &read);
    if (written > capacity || read > wide.size() || bytes[capacity] != 'G')
        std::abort();
    wide.push_back(0);
    if (String::Utf16ToUtf8Z(wide.data(), bytes.data(), capacity) == 0 && std::strlen(bytes.data()) >= capacity)
        std::abort();
    return 0;
}
