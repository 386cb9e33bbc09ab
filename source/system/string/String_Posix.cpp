// String_Posix.cpp - the system code page on POSIX hosts, which is UTF-8.
#include "system/string/InlineBuffer.h"
#include "system/string/String.h"

namespace Tarnvale::String {

// The text goes through UTF-16 as on Windows, so that the same text is cut the same way.
void AnsiToUtf8(const char* text, char (&output)[kAnsiBufferSize]) {
    WideBuffer wide(text);
    std::uint32_t written = 0;
    Utf16ToUtf8(output, kAnsiBufferSize - 1, wide.Get(), -1, &written, nullptr);
    output[written] = '\0';
}

} // namespace Tarnvale::String
