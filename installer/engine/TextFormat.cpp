// TextFormat.cpp - FormatString over the core library's formatter, and HtmlEscape.
#include "engine/TextFormat.h"

#include "system/string/String.h"

// Formats into a fixed stack buffer and returns a copy, so longer output is cut to the buffer's
// size. FormatString wraps its variable arguments for this function, which consumes the list: a
// caller must not read further arguments from it afterwards.
std::string FormatStringV(const char* format, va_list arguments)
{
    char buffer[Tarnvale::String::kFormatBufferSize];
    Tarnvale::String::VFormat(buffer, sizeof buffer, format, arguments);
    return buffer;
}

std::string FormatString(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatStringV(format, arguments);
    va_end(arguments);
    return text;
}

std::string HtmlEscape(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Each input byte is examined once and the output never rescanned, so the ampersand of an
    // inserted entity is not escaped again: "R&D" grows from 3 to 7 characters.
    for (char c : text) {
        switch (c) {
        case '"': result += "&quot;"; break;
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        default: result += c; break;
        }
    }
    return result;
}
