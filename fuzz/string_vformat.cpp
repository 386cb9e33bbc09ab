// Fuzz target: String::VFormat over any format and any buffer size. Every argument slot holds a text
// pointer, which every conversion kind can read on x86-64 without harm, so that only the formatter's
// own bounds are tested: the output stays within its buffer and is always terminated.
#include "system/string/String.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint32_t Call(char* buffer, std::uint32_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::uint32_t written = Tarnvale::String::VFormat(buffer, size, format, arguments);
    va_end(arguments);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::uint32_t bufferSize = data[0];
    std::vector<char> format(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
    format.push_back('\0');
    std::vector<char> buffer(bufferSize + 1, 'G'); // one guard byte after the buffer
    const char* a = "arg";
#define TEN a, a, a, a, a, a, a, a, a, a
    std::uint32_t written = Call(buffer.data(), bufferSize, format.data(), TEN, TEN, TEN, TEN, TEN, TEN, a, a, a, a);
#undef TEN
    if (buffer[bufferSize] != 'G')
        std::abort();
    if (bufferSize > 0 && (written >= bufferSize || std::strlen(buffer.data()) != written))
        std::abort();
    return 0;
}
