// String.h - the core library's text layer: bounded copies, comparisons, paths, UTF conversions and
// the system's printf-style formatter.
//
// All text inside the system is NUL-terminated UTF-8; UTF-16 appears only at the edge to the operating
// system. Every function here is null-safe: a null text behaves as an empty one unless said otherwise.
// A separator is '/' or '\'. Capacities count bytes including the terminating NUL.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarnvale::String {

// --- Text functions -------------------------------------------------------------------------------

std::uint32_t Length(const char* text);

// Copies at most capacity - 1 bytes and always terminates; a null source writes an empty text;
// capacity 0 or a null destination writes nothing. Returns the bytes copied. The ranges may be equal.
std::uint32_t Copy(char* destination, const char* source, std::uint32_t capacity);

// Copies `text` with its NUL only when all of it fits in `capacity` bytes; otherwise false and the
// destination untouched (a path is never cut).
bool CopyIfFits(char* destination, std::size_t capacity, const char* text);

// Appends after the destination's NUL within capacity, always terminated; returns the new length.
// A destination without a NUL within the capacity is left alone and the capacity is returned.
std::uint32_t Append(char* destination, const char* source, std::uint32_t capacity);

// Byte-wise (unsigned) comparisons answering -1, 0 or 1; a null text sorts first, the same pointer is
// equal. The I forms fold ASCII letters to lower case first.
int Compare(const char* a, const char* b);
int CompareI(const char* a, const char* b);
int CompareNI(const char* a, std::uint32_t n, const char* b);

// True when both texts are non-null and equal (exactly / ignoring case), over the first n characters
// for the N forms.
bool Equals(const char* a, const char* b);
bool EqualsI(const char* a, const char* b);
bool EqualsN(const char* a, const char* b, std::uint32_t n);
bool EqualsNI(const char* a, const char* b, std::uint32_t n);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

// Case-insensitive less-than: the comparator of maps keyed by names.
struct LessI {
    bool operator()(const std::string& a, const std::string& b) const;
    bool operator()(const char* a, const char* b) const;
};

// Searches within the first n characters (never past the NUL). A character 0 finds nothing.
const char* FindChar(const char* text, char character, std::uint32_t n);
const char* FindLastChar(const char* text, char character, std::uint32_t n);
const char* FindLastSeparator(const char* text, std::uint32_t n);
const char* FindLastBackslash(const char* text);
// First case-insensitive occurrence of the pattern lying wholly within the first min(length, n)
// characters; an empty pattern is found at the start.
const char* FindI(const char* text, const char* pattern, std::uint32_t n);
// First tab or space within the first n characters.
const char* FindBlank(std::uint32_t n, const char* text);

inline char* FindChar(char* text, char character, std::uint32_t n) {
    return const_cast<char*>(FindChar(static_cast<const char*>(text), character, n));
}
inline char* FindLastChar(char* text, char character, std::uint32_t n) {
    return const_cast<char*>(FindLastChar(static_cast<const char*>(text), character, n));
}
inline char* FindLastSeparator(char* text, std::uint32_t n) {
    return const_cast<char*>(FindLastSeparator(static_cast<const char*>(text), n));
}

// In-place case conversion with the runtime library's toupper / tolower.
void ToUpper(char* text);
void ToLower(char* text);

// --- Path functions -------------------------------------------------------------------------------

// True when the text holds any of * / : > < | ? " (the backslash is allowed: it separates folders).
bool HasInvalidFileNameChars(const char* text);

// The path's first separator; '\' when it has none.
char GetSeparator(const char* path);

// Makes the path end in the separator (0: the path's own). Capacity < 2 does nothing; a last character
// that is the other separator is replaced; else the separator is appended at min(length, capacity - 2).
void EnsureTrailingSeparator(char separator, std::uint32_t capacity, char* path);

// The part after the last separator (the whole path when there is none); an empty text for null.
const char* FindFilename(const char* path);
// The part after the last '.' of the last path component, else the terminating NUL; "" for null.
const char* FindExtension(const char* path);
inline char* FindFilename(char* path) {
    return const_cast<char*>(FindFilename(static_cast<const char*>(path)));
}
inline char* FindExtension(char* path) {
    return const_cast<char*>(FindExtension(static_cast<const char*>(path)));
}

// The folder part including its separator, and the file name, each copied with Copy; a null buffer
// receives nothing.
void SplitPath(const char* path, char* folder, std::uint32_t folderCapacity, char* name,
               std::uint32_t nameCapacity);

// Bounded copies (as Copy) turning every '\' into '/' (or every '/' into '\'); may work in place.
void ToForwardSlashes(std::uint32_t capacity, const char* source, char* destination);
void ToBackslashes(std::uint32_t capacity, const char* source, char* destination);
// Bounded copy that turns every separator after the first into the first one; may work in place.
void UnifySeparators(std::uint32_t capacity, const char* source, char* destination);

// base + separator + tail without the tail's leading separators, all separators made the first one.
void JoinPath(char* destination, std::uint32_t capacity, const char* base, const char* tail);

// --- UTF-8 and UTF-16 -----------------------------------------------------------------------------

// Converts UTF-8 (inputLength bytes, or -1 for NUL-terminated) into UTF-16 units. Answers 0 when it
// stopped at a NUL (a 0 unit written), 1 when the output is full (the unit or pair that did not fit is
// not written), -1 when the input length was reached, -n when the last sequence needs n bytes but the
// input ends first (also at a NUL inside a sequence). unitsWritten counts the 0 unit; bytesRead does
// not count the NUL. Either out pointer may be null.
int Utf8ToUtf16(char16_t* output, std::uint32_t capacity, const char* input, std::int32_t inputLength,
                std::uint32_t* unitsWritten, std::uint32_t* bytesRead);

// Converts UTF-16 (inputLength units, or -1 for NUL-terminated) into UTF-8. Answers 0 after writing
// the NUL of a 0 unit, 1 when there is no room for that NUL, 1 to 4 (the byte length) when a character
// does not fit (nothing of it is written), -1 when the input length was reached or the input ends with
// a high surrogate. Unpaired surrogates are encoded in the 3-byte form of their own value.
int Utf16ToUtf8(char* output, std::uint32_t capacity, const char16_t* input, std::int32_t inputLength,
                std::uint32_t* bytesWritten, std::uint32_t* unitsRead);
int Utf16ToUtf8Z(const char16_t* input, char* output, std::uint32_t capacity);

// True when a character of the NUL-terminated UTF-8 text decodes to U+0000 (an overlong form such as
// C0 80): the wide form of the text would end there.
bool Utf8HoldsNul(const char* input);

std::uint32_t WideLength(const char16_t* text);

// Text in the system code page (UTF-8 on POSIX hosts) converted to UTF-8 through UTF-16, cut to whole
// characters within the 260-byte output and always terminated.
inline constexpr std::uint32_t kAnsiBufferSize = 260;
void AnsiToUtf8(const char* text, char (&output)[kAnsiBufferSize]);

// --- Copies on the tagged allocator -----------------------------------------------------------------

// A copy of the text (length + 1 bytes) named "String::Duplicate"; null gives null. Free it with
// Memory::Free.
char* Duplicate(const char* text, const char* file, int line);
char* Duplicate(const char* text);

// --- Formatting -----------------------------------------------------------------------------------

// The system's printf: the runtime's conversions plus positional arguments (%n$ with n counted from
// 1) and "ll" or "I64" for 64-bit integers. Accepted conversions: d i o u x X c C D O U (32-bit
// integers, 64-bit after "ll"/"I64"), e E f F g G (double), s S p P (text or pointer) and %%, with the
// flags ' ' # + - . and digits. Anything else (*, h, a lone l, n, ...), more than 64 conversions, a
// conversion of 64 characters or more, a position used with two kinds, or a position left unnamed
// below the highest used yields an empty text. Output that does not fit is cut; the buffer always
// ends with a NUL within size. Returns the characters written (at most size - 1).
std::uint32_t VFormat(char* buffer, std::uint32_t size, const char* format, va_list arguments);

// The kinds of conversion that read an argument, as bits. Text (s), wide text (S) and pointers (p P)
// are all fetched as one pointer-sized value, so VFormat lets one position be read as several of
// them; the bits still tell them apart, since reading one as another is not equally safe.
enum FormatKind : std::uint8_t {
    kFormatInt32 = 1,
    kFormatInt64 = 2,
    kFormatDouble = 4,
    kFormatText = 8,
    kFormatWideText = 16,
    kFormatPointer = 32,
};
inline constexpr int kMaxFormatArguments = 64;

// What a format reads: positions 0 to count - 1, each with the FormatKind bits of the conversions
// that read it; the entries from count on are 0.
struct FormatArguments {
    int count = 0;
    std::uint8_t kinds[kMaxFormatArguments] = {};
    bool operator==(const FormatArguments&) const = default;
};

// Scans the format by VFormat's rules into arguments. Answers false for a malformed format (VFormat
// formats it to the empty text and reads no argument); arguments is then unspecified.
bool ScanFormatArguments(const char* format, FormatArguments* arguments);
std::uint32_t Format(char* buffer, std::uint32_t size, const char* format, ...);

// Formats into a 1024-byte buffer (at most 1023 characters): the size of support and log texts.
inline constexpr std::uint32_t kFormatBufferSize = 1024;
std::uint32_t FormatToBuffer(char (&buffer)[kFormatBufferSize], const char* format, ...);

// Formats into a 4096-byte local buffer and hands it to the callback.
using FormatCallback = void (*)(const char* text);
void FormatToCallback(FormatCallback callback, const char* format, ...);

} // namespace Tarnvale::String
