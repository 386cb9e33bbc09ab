// MessageFormatting.cpp - Localize and FormatString, and the check that keeps a localized text from
// making the formatter read an argument of the wrong type.
#include "engine/MessageFormatting.h"

#include "engine/SymbolTable.h"

#include "system/string/String.h"

#include "packages/ruzak/KFile.h"
#include "system/log/Log.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace {

constexpr int kMaxConversions = 64;
constexpr const char* kLogFile = "Logs/Installer.log";
constexpr uint32_t kMaxConversionLength = 64; // counted from the '%'

// The kinds by which the formatter fetches and prints an argument. Narrow text, wide text and plain
// pointers are told apart: reading one as another is as unsafe as reading an integer as text.
enum class Kind : uint8_t { None, Int32, Int64, Double, Text, WideText, Pointer };

// What a format reads: the kind of each argument by position, or malformed (the formatter then
// writes the empty text and reads nothing).
struct Signature {
    bool malformed = false;
    int count = 0;
    std::array<Kind, kMaxConversions> kinds{};
    bool operator==(const Signature& other) const
    {
        return malformed == other.malformed && (malformed || (count == other.count && kinds == other.kinds));
    }
};

Kind KindOfLetter(char letter, bool wide)
{
    switch (letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'D': case 'O': case 'U':
        return wide ? Kind::Int64 : Kind::Int32;
    case 'c': case 'C': return wide ? Kind::None : Kind::Int32;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': return wide ? Kind::None : Kind::Double;
    case 's': return wide ? Kind::None : Kind::Text;
    case 'S': return wide ? Kind::None : Kind::WideText;
    case 'p': case 'P': return wide ? Kind::None : Kind::Pointer;
    default: return Kind::None;
    }
}

// Reads the format by the formatter's rules: flags and digits, "%n$" positions from 1, "ll" or "I64"
// for 64-bit integers, at most 64 conversions of fewer than 64 characters, no position with two
// kinds and none left unnamed below the highest used.
Signature ScanFormat(std::string_view format)
{
    // The formatter sees the text up to its first NUL only.
    format = format.substr(0, format.find('\0'));
    Signature signature;
    int conversions = 0;
    int next = 0;
    auto at = [&](size_t i) { return i < format.size() ? format[i] : '\0'; };
    for (size_t start = 0; start < format.size(); ++start) {
        if (format[start] != '%')
            continue;
        if (++conversions > kMaxConversions)
            return {true};
        int number = 0;
        int position = -1;
        bool wide = false;
        size_t i = start + 1;
        for (;; ++i) {
            if (i - start + 1 >= kMaxConversionLength)
                return {true};
            const char c = at(i);
            if (c >= '0' && c <= '9') {
                number = number * 10 + (c - '0');
                if (number > kMaxConversions)
                    number = kMaxConversions + 1;
                continue;
            }
            if (c == ' ' || c == '#' || c == '+' || c == '-' || c == '.') {
                number = 0;
                continue;
            }
            if (c == '$') {
                if (number < 1 || number > kMaxConversions || position >= 0)
                    return {true};
                position = number - 1;
                number = 0;
                continue;
            }
            if (c == 'l' && at(i + 1) == 'l' && !wide) {
                wide = true;
                number = 0;
                ++i;
                continue;
            }
            if (c == 'I' && at(i + 1) == '6' && at(i + 2) == '4' && !wide) {
                wide = true;
                number = 0;
                i += 2;
                continue;
            }
            break;
        }
        const char letter = at(i);
        if (letter == '%' && !wide) {
            start = i;
            continue;
        }
        const Kind kind = KindOfLetter(letter, wide);
        if (kind == Kind::None)
            return {true};
        if (position < 0)
            position = next;
        next = position + 1;
        if (position >= kMaxConversions)
            return {true};
        Kind& slot = signature.kinds[static_cast<size_t>(position)];
        if (slot != Kind::None && slot != kind)
            return {true};
        slot = kind;
        if (position + 1 > signature.count)
            signature.count = position + 1;
        start = i;
    }
    for (int p = 0; p < signature.count; ++p) {
        if (signature.kinds[static_cast<size_t>(p)] == Kind::None)
            return {true};
    }
    return signature;
}

// Says once per key, in the installer's core log, that its localized text was refused.
void LogRefusal(std::string_view key)
{
    static std::mutex lock;
    static std::unordered_set<std::string> logged;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged.emplace(key).second)
            return;
    }
    Tarnvale::Log::Printf(Tarnvale::Log::kConfigDefault, kLogFile,
                          "Localized text of {%s} refused: its conversions differ from the key's. (Localize)\n",
                          std::string(key).c_str());
}

std::string FormatInto1024(const char* format, va_list arguments)
{
    char buffer[Tarnvale::String::kFormatBufferSize];
    Tarnvale::String::VFormat(buffer, sizeof buffer, format, arguments);
    return buffer;
}

} // namespace

bool FormatsReadSameArguments(std::string_view a, std::string_view b)
{
    return ScanFormat(a) == ScanFormat(b);
}

std::string LocalizeFormat(std::string_view format)
{
    const InstallerLocalization& table = InstallerLocalization::Get();
    // The key's own text reads what the caller passes; the format as written reads the same.
    return SymbolTable::ExpandReferences(format, [&](std::string_view name, std::string_view done,
                                                     std::string_view rest) {
        const std::string unmapped = table.UnmappedSymbolSubstitution(name);
        const std::string* localized = table.FindSymbol(name);
        if (localized == nullptr)
            return unmapped;
        // The keys after this one are judged in their turn; unexpanded they read what they will.
        const std::string before = std::string(done) + unmapped + std::string(rest);
        const std::string after = std::string(done) + *localized + std::string(rest);
        if (FormatsReadSameArguments(before, after))
            return *localized;
        LogRefusal(name);
        return unmapped;
    });
}

std::string Localize(const char* format, ...)
{
    const std::string localized = LocalizeFormat(format != nullptr ? format : "");
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatInto1024(localized.c_str(), arguments);
    va_end(arguments);
    return text;
}

std::string FormatString(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatInto1024(format, arguments);
    va_end(arguments);
    return text;
}

std::string GetArchiveName(Tarnvale::KFileArchiveHandle* archive)
{
    if (archive == nullptr)
        return "<any>";
    char name[260];
    if (!Tarnvale::KFileGetArchiveName(archive, name, sizeof name))
        return "<unknown>";
    return name;
}
