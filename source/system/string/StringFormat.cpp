// StringFormat.cpp - the system's printf: positional arguments on top of the runtime's snprintf.
//
// The format is checked whole before anything is written, so that a malformed format yields an empty
// text instead of half an output. Each conversion is then handed to snprintf alone, with its argument
// already fetched by kind, so that the runtime never sees a positional specifier or walks the
// argument list itself.
#include "system/string/String.h"

#include "system/Platform.h"

#include <cstdio>
#include <cstring>

namespace Tarnvale::String {
namespace {

constexpr int kMaxConversions = kMaxFormatArguments; // "%%" included
constexpr int kMaxConversionLength = 64;             // counted from the '%'
// A width or precision beyond this makes the format malformed: the runtime allocates for every
// digit asked for, and a format read from a text file could ask for gigabytes.
constexpr int kMaxField = 4096;

// How an argument is fetched from the list.
enum class Kind : std::uint8_t { None, Int32, Int64, Double, Pointer };

struct Conversion {
    std::uint32_t start;  // offset of the '%'
    std::uint32_t length; // up to and including the conversion letter
    std::uint8_t kind;    // one FormatKind bit; 0 for "%%"
    int position;         // 0-based argument position
};

struct Argument {
    Kind kind;
    union {
        std::uint32_t int32;
        std::uint64_t int64;
        double real;
        const void* pointer;
    };
};

// The FormatKind bit of a conversion letter; 0 for a letter that is not accepted.
std::uint8_t KindOfLetter(char letter, bool wide) {
    switch (letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
    case 'D': case 'O': case 'U':
        return wide ? kFormatInt64 : kFormatInt32;
    case 'c': case 'C':
        return wide ? 0 : kFormatInt32;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        return wide ? 0 : kFormatDouble;
    case 's':
        return wide ? 0 : kFormatText;
    case 'S':
        return wide ? 0 : kFormatWideText;
    case 'p': case 'P':
        return wide ? 0 : kFormatPointer;
    default:
        return 0;
    }
}

// How an argument read by the conversions of these FormatKind bits (at least one) is fetched; None
// when they need two different fetches.
Kind FetchKind(std::uint8_t kinds) {
    switch (kinds) {
    case kFormatInt32: return Kind::Int32;
    case kFormatInt64: return Kind::Int64;
    case kFormatDouble: return Kind::Double;
    default: return (kinds & ~(kFormatText | kFormatWideText | kFormatPointer)) == 0 ? Kind::Pointer : Kind::None;
    }
}

// Parses the conversion that starts at format[start] == '%'. Returns false when it is malformed.
// nextPosition is the position that a conversion without '$' takes.
bool ParseConversion(const char* format, std::uint32_t start, int* nextPosition, Conversion* out) {
    int number = 0;
    int position = -1;
    bool wide = false;
    for (std::uint32_t i = start + 1;; ++i) {
        if (i - start + 1 >= kMaxConversionLength)
            return false;
        char c = format[i];
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            if (number > kMaxField) // beyond every valid position, width and precision
                return false;
            continue;
        }
        switch (c) {
        case ' ': case '#': case '+': case '-': case '.':
            number = 0;
            continue;
        case '$':
            // A second '$' would reach the runtime as a positional specifier of its own.
            if (number < 1 || number > kMaxConversions || position >= 0)
                return false;
            position = number - 1;
            number = 0;
            continue;
        case 'l':
            if (format[i + 1] != 'l' || wide)
                return false;
            wide = true;
            number = 0;
            ++i;
            continue;
        case 'I':
            if (format[i + 1] != '6' || format[i + 2] != '4' || wide)
                return false;
            wide = true;
            number = 0;
            i += 2;
            continue;
        case '%':
            if (wide)
                return false;
            *out = {start, i - start + 1, 0, -1};
            return true;
        default: {
            std::uint8_t kind = KindOfLetter(c, wide);
            if (kind == 0)
                return false;
            if (position < 0)
                position = *nextPosition;
            if (position >= kMaxConversions) // after %64$: beyond every argument a format can name
                return false;
            *nextPosition = position + 1;
            *out = {start, i - start + 1, kind, position};
            return true;
        }
        }
    }
}

// Scans the whole format: every conversion in order into conversions (kMaxConversions entries) and
// what each argument position is read as. Returns false when the format is malformed.
bool ScanFormat(const char* format, Conversion* conversions, int* conversionCount, FormatArguments* arguments) {
    *arguments = {};
    int count = 0;
    int nextPosition = 0;
    const char* percent = format;
    while ((percent = std::strchr(percent, '%')) != nullptr) {
        if (count == kMaxConversions)
            return false;
        Conversion& conversion = conversions[count++];
        auto start = static_cast<std::uint32_t>(percent - format);
        if (!ParseConversion(format, start, &nextPosition, &conversion))
            return false;
        percent += conversion.length;
        if (conversion.kind == 0)
            continue;
        std::uint8_t& kinds = arguments->kinds[conversion.position];
        kinds |= conversion.kind;
        if (FetchKind(kinds) == Kind::None)
            return false;
        if (conversion.position >= arguments->count)
            arguments->count = conversion.position + 1;
    }
    for (int p = 0; p < arguments->count; ++p) {
        if (arguments->kinds[p] == 0)
            return false;
    }
    *conversionCount = count;
    return true;
}

// Builds the text that snprintf sees for one conversion: from the '$' on (turned into '%'), the
// 64-bit length written as "ll", and the letters that only some runtimes know mapped to their
// standard equivalents.
void BuildSpecifier(const char* format, const Conversion& conversion, char* specifier) {
    const char* text = format + conversion.start;
    std::uint32_t begin = 0;
    for (std::uint32_t i = 0; i < conversion.length; ++i) {
        if (text[i] == '$')
            begin = i;
    }
    std::uint32_t out = 0;
    specifier[out++] = '%';
    for (std::uint32_t i = begin + 1; i < conversion.length; ++i) {
        char c = text[i];
        if (c == 'I') {
            specifier[out++] = 'l';
            specifier[out++] = 'l';
            i += 2;
            continue;
        }
        if (i + 1 == conversion.length) {
            switch (c) {
            case 'D': c = 'd'; break;
            case 'O': c = 'o'; break;
            case 'U': c = 'u'; break;
            case 'P': c = 'p'; break;
            case 'S': c = Platform::kWidePrintfConversions ? 'S' : 's'; break;
            case 'C': c = Platform::kWidePrintfConversions ? 'C' : 'c'; break;
            default: break;
            }
        }
        specifier[out++] = c;
    }
    specifier[out] = '\0';
}

// Plain %s, %d, %u and their 64-bit forms, the conversions of nearly every message and log line,
// written without the runtime. Answers false for every other specifier.
bool FormatPlain(char* out, std::uint32_t room, const char* specifier, const Argument& argument,
                 std::uint32_t* kept) {
    if (std::strcmp(specifier, "%s") == 0) {
        const auto* text = static_cast<const char*>(argument.pointer);
        *kept = Copy(out, text == nullptr ? "(null)" : text, room + 1);
        return true;
    }
    const bool wide = argument.kind == Kind::Int64;
    const char* letter = specifier + (wide ? 3 : 1);
    if ((letter[0] != 'd' && letter[0] != 'i' && letter[0] != 'u') || letter[1] != '\0')
        return false;
    std::uint64_t value = wide ? argument.int64 : argument.int32;
    bool negative = false;
    if (letter[0] != 'u') {
        std::int64_t signedValue = wide ? static_cast<std::int64_t>(value) : static_cast<std::int32_t>(argument.int32);
        negative = signedValue < 0;
        value = negative ? 0 - static_cast<std::uint64_t>(signedValue) : static_cast<std::uint64_t>(signedValue);
    }
    char digits[24];
    char* end = digits + sizeof digits;
    char* start = end;
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative)
        *--start = '-';
    std::uint32_t length = static_cast<std::uint32_t>(end - start);
    *kept = length < room ? length : room;
    std::memcpy(out, start, *kept);
    out[*kept] = '\0';
    return true;
}

// One conversion into room + 1 bytes; answers the characters that it kept.
std::uint32_t FormatOne(char* out, std::uint32_t room, const char* specifier, const Argument& argument) {
    std::uint32_t kept;
    if (FormatPlain(out, room, specifier, argument, &kept))
        return kept;
    int length;
    switch (argument.kind) {
    case Kind::Int32:
        length = std::snprintf(out, room + 1, specifier, argument.int32);
        break;
    case Kind::Int64:
        length = std::snprintf(out, room + 1, specifier, static_cast<unsigned long long>(argument.int64));
        break;
    case Kind::Double:
        length = std::snprintf(out, room + 1, specifier, argument.real);
        break;
    default:
        length = std::snprintf(out, room + 1, specifier, argument.pointer);
        break;
    }
    if (length < 0) { // an encoding error: the conversion contributes nothing
        *out = '\0';
        return 0;
    }
    return static_cast<std::uint32_t>(length) < room ? static_cast<std::uint32_t>(length) : room;
}

} // namespace

std::uint32_t VFormat(char* buffer, std::uint32_t size, const char* format, va_list arguments) {
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    if (format == nullptr)
        return 0;

    // 1. Scan the format.
    Conversion conversions[kMaxConversions];
    int conversionCount = 0;
    FormatArguments reads;
    if (!ScanFormat(format, conversions, &conversionCount, &reads))
        return 0;
    const auto formatLength = static_cast<std::uint32_t>(std::strlen(format));

    // 2. Fetch the arguments in position order, each by its kind.
    Argument values[kMaxConversions];
    va_list list;
    va_copy(list, arguments);
    for (int p = 0; p < reads.count; ++p) {
        Argument& value = values[p];
        value.kind = FetchKind(reads.kinds[p]);
        switch (value.kind) {
        case Kind::Int32: value.int32 = va_arg(list, std::uint32_t); break;
        case Kind::Int64: value.int64 = va_arg(list, std::uint64_t); break;
        case Kind::Double: value.real = va_arg(list, double); break;
        default: value.pointer = va_arg(list, const void*); break;
        }
    }
    va_end(list);

    // 3. Write the output; stop when the room is used up.
    const std::uint32_t capacity = size - 1;
    std::uint32_t written = 0;
    std::uint32_t literal = 0;
    for (int c = 0; c <= conversionCount && written < capacity; ++c) {
        std::uint32_t end = c < conversionCount ? conversions[c].start : formatLength;
        std::uint32_t count = end - literal;
        if (count > capacity - written)
            count = capacity - written;
        std::memcpy(buffer + written, format + literal, count);
        written += count;
        if (c == conversionCount || written == capacity)
            break;
        const Conversion& conversion = conversions[c];
        literal = conversion.start + conversion.length;
        if (conversion.kind == 0) {
            buffer[written++] = '%';
            continue;
        }
        char specifier[kMaxConversionLength];
        BuildSpecifier(format, conversion, specifier);
        written += FormatOne(buffer + written, capacity - written, specifier, values[conversion.position]);
    }
    // 4. Always terminated.
    buffer[written] = '\0';
    return written;
}

bool ScanFormatArguments(const char* format, FormatArguments* arguments) {
    Conversion conversions[kMaxConversions];
    int conversionCount = 0;
    return ScanFormat(format != nullptr ? format : "", conversions, &conversionCount, arguments);
}

std::uint32_t Format(char* buffer, std::uint32_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::uint32_t written = VFormat(buffer, size, format, arguments);
    va_end(arguments);
    return written;
}

std::uint32_t FormatToBuffer(char (&buffer)[kFormatBufferSize], const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::uint32_t written = VFormat(buffer, kFormatBufferSize, format, arguments);
    va_end(arguments);
    return written;
}

void FormatToCallback(FormatCallback callback, const char* format, ...) {
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    VFormat(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (callback != nullptr)
        callback(buffer);
}

} // namespace Tarnvale::String
