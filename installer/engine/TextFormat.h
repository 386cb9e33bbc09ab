// TextFormat.h - text formatting that every unit of the engine may use: printf-style formatting into
// a string and the escape of text for HTML.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Formats printf-style with the arguments into at most 1023 characters.
std::string FormatString(const char* format, ...);
std::string FormatStringV(const char* format, va_list arguments);

// '"', '&', '<' and '>' become "&quot;", "&amp;", "&lt;" and "&gt;"; every other byte is copied.
std::string HtmlEscape(std::string_view text);
