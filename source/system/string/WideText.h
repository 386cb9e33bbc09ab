// The wide text of the Windows twins: UTF-8 paths and names to the system's UTF-16 and back. Only the
// _Win32 files use it (wchar_t is 16 bits there).
#pragma once

#include "system/string/InlineBuffer.h"
#include "system/string/String.h"

#include <cstddef>

namespace Tarnvale::WideText {

// The UTF-16 form of UTF-8 text, for as long as the buffer lives.
class Wide : public String::WideBuffer {
public:
    explicit Wide(const char* text) : WideBuffer(text != nullptr ? text : "") {}
    const wchar_t* Get() const { return reinterpret_cast<const wchar_t*>(WideBuffer::Get()); }
};

// UTF-16 to UTF-8 into `capacity` bytes; false (the output cut) when it does not fit.
inline bool ToUtf8(const wchar_t* wide, char* out, size_t capacity)
{
    if (capacity == 0)
        return false;
    return String::Utf16ToUtf8Z(reinterpret_cast<const char16_t*>(wide), out,
                                static_cast<std::uint32_t>(capacity)) == 0;
}

} // namespace Tarnvale::WideText
