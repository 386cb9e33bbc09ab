// TextFormat.h - text formatting that every unit of the engine may use: printf-style formatting into
// a string, the local date and time as text and the escape of text for HTML.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Formats printf-style with the arguments into at most 1023 characters.
std::string FormatString(const char* format, ...);
std::string FormatStringV(const char* format, va_list arguments);

// The local date and time in the runtime's asctime form without its line end, for example
// "Mon Jan 05 09:30:00 2009"; empty when the system cannot give the local time.
std::string LocalDateAndTime();

// '"', '&', '<' and '>' become "&quot;", "&amp;", "&lt;" and "&gt;"; every other byte is copied.
std::string HtmlEscape(std::string_view text);
