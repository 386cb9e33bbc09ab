// TextFormat.cpp - FormatString over the core library's formatter, the local time text, and HtmlEscape.
#include "engine/text/TextFormat.h"

#include "system/string/String.h"
#include "system/time/Time.h"

// Turns values into text through one fixed-size stack buffer, and escapes text for HTML.
// FormatString only gathers its arguments for FormatStringV, and LocalDateAndTime builds its line
// with FormatString; HtmlEscape uses none of them.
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
    // The text is complete before va_end, as the argument list may not be read afterwards.
    std::string text = FormatStringV(format, arguments);
    va_end(arguments);
    return text;
}

std::string LocalDateAndTime()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Tarnvale::Time::Calendar local;
    if (!Tarnvale::Time::ToLocalCalendar(Tarnvale::Time::Now(), &local))
        return {};
    // Months count from 1, so month 1 picks kMonths[0], "Jan". The remainders wrap a value past
    // the end of a table, such as day 7 to "Sun".
    return FormatString("%s %s %02d %02d:%02d:%02d %d", kDays[local.dayOfWeek % 7], kMonths[(local.month - 1) % 12],
                        local.day, local.hour, local.minute, local.second, local.year);
}

std::string HtmlEscape(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Each input character is looked at once, so the '&' of an inserted entity is not escaped
    // again. Text that is already escaped does change: "&lt;" becomes "&amp;lt;".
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
