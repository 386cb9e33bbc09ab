// StringUtilities.cpp - the installer's small text functions.
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <vector>

namespace {

// Byte-wise text helpers that keep no state of their own; the root length, the UTF conversions and
// the random numbers come from the core library. GetFolderOfPath and GetPathRoot convert through
// ToNativePath, while the trimming functions leave the slashes they keep as written. Matching
// single ASCII characters cannot split a UTF-8 character, because no byte of a multi-byte sequence
// is below 0x80.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

std::string ReplaceChar(std::string_view text, char from, char to)
{
    std::string result(text);
    for (char& c : result) {
        if (c == from)
            c = to;
    }
    return result;
}

void ReplaceChar(char* text, char from, char to)
{
    // Null is tested before the first read. When to is NUL the loop still runs on to the original
    // terminator, since c has moved past the written byte before the next test.
    for (char* c = text; c != nullptr && *c != '\0'; ++c) {
        if (*c == from)
            *c = to;
    }
}

std::string ToNativePath(std::string_view path)
{
    return ReplaceChar(path, '/', '\\');
}

std::string GetFolderOfPath(std::string_view path)
{
    const size_t last = path.find_last_of("/\\");
    // For "a/b/c.txt" last is 3, so four characters are kept and "a\b\" results. A path that ends
    // in a separator comes back whole.
    return last == std::string_view::npos ? std::string() : ToNativePath(path.substr(0, last + 1));
}

std::string StripTrailingChar(std::string_view text, char character)
{
    while (!text.empty() && text.back() == character)
        text.remove_suffix(1);
    return std::string(text);
}

std::string StripTrailingSlashes(std::string_view text)
{
    while (!text.empty() && IsSeparator(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string WithTrailingSeparator(std::string_view text, char separator)
{
    std::string result(text);
    // Only the exact separator counts: "a/" with '\' becomes "a/\". An empty text becomes the
    // separator alone.
    if (result.empty() || result.back() != separator)
        result += separator;
    return result;
}

std::string RemoveChar(std::string_view text, char character)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != character)
            result += c;
    }
    return result;
}

std::string GetPathRoot(std::string_view path)
{
    const std::string native = ToNativePath(path);
    // The conversion swaps one byte for one byte, so the length measured on native also cuts
    // native at the right place.
    const int64_t root = Tarnvale::File::GetRootLength(native.c_str());
    if (root <= 0)
        return "<unknown>";
    return native.substr(0, static_cast<size_t>(root));
}

std::string GetField(std::string_view text, char separator, int32_t index)
{
    size_t start = 0;
    // Each round skips one field. For "a,b,c" and index 1, start becomes 2 and the next comma is
    // at 3, giving "b". An index of zero or less skips nothing and gives the first field.
    for (; index > 0; --index) {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos)
            return {};
        // After a trailing separator start equals the text's size, which substr accepts and
        // answers with an empty field.
        start = found + 1;
    }
    const size_t end = text.find(separator, start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int CompareIgnoringCase(std::string_view a, std::string_view b)
{
    // The unsigned result sorts bytes from 0x80 up after ASCII even where char is signed. Folding
    // to lower case also decides that '_' (0x5F) sorts before every letter.
    const auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = fold(a[i]);
        const unsigned char y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string ToUpper(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::string ToLower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string ToHex(std::string_view bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string result;
    result.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast a byte such as 0xE9 could be negative and index outside kDigits; as
        // unsigned it gives 14 and 9, "e9".
        const auto byte = static_cast<unsigned char>(c);
        result += kDigits[byte >> 4];
        result += kDigits[byte & 0xF];
    }
    return result;
}

uint32_t NextRandom()
{
    return Tarnvale::System::Random();
}

std::string WideToUtf8(std::u16string_view text)
{
    // Six bytes per unit always suffice; the conversion stops at the first NUL.
    std::vector<char> buffer(text.size() * 6 + 1);
    // Starting at zero means that a conversion that leaves the count untouched yields an empty
    // string.
    uint32_t written = 0;
    Tarnvale::String::Utf16ToUtf8(buffer.data(), static_cast<uint32_t>(buffer.size()), text.data(),
                                  static_cast<int32_t>(text.size()), &written, nullptr);
    // A counted terminator is dropped, as std::string would otherwise keep it as a character of
    // the text.
    if (written > 0 && buffer[written - 1] == '\0')
        --written;
    return std::string(buffer.data(), written);
}

std::u16string Utf8ToWide(std::string_view text)
{
    // One unit per byte and one for the NUL always suffice; the conversion stops at the first NUL.
    std::vector<char16_t> buffer(text.size() + 1);
    uint32_t written = 0;
    Tarnvale::String::Utf8ToUtf16(buffer.data(), static_cast<uint32_t>(buffer.size()), text.data(),
                                  static_cast<int32_t>(text.size()), &written, nullptr);
    size_t length = written;
    if (length > 0 && buffer[length - 1] == u'\0')
        --length;
    return std::u16string(buffer.data(), length);
}
