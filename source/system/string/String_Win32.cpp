// String_Win32.cpp - text in the system's ANSI code page, converted to UTF-8.
#include "system/string/String.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Tarnvale::String {

// Through UTF-16, as the system converts; the result is cut to the buffer at a character's end.
void AnsiToUtf8(const char* text, char (&output)[kAnsiBufferSize]) {
    output[0] = '\0';
    if (text == nullptr)
        return;
    wchar_t wide[kAnsiBufferSize];
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kAnsiBufferSize);
    if (length <= 0) {
        // Longer than the buffer: convert what fits.
        length = MultiByteToWideChar(CP_ACP, 0, text, kAnsiBufferSize - 1, wide, kAnsiBufferSize - 1);
        if (length <= 0)
            return;
        wide[length] = L'\0';
    }
    std::uint32_t written = 0;
    Utf16ToUtf8(output, kAnsiBufferSize - 1, reinterpret_cast<const char16_t*>(wide), -1, &written, nullptr);
    output[written] = '\0';
}

} // namespace Tarnvale::String
