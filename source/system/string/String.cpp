// String.cpp - null-safe text and path functions of the core library.
#include "system/string/String.h"

#include "system/memory/StackedAllocator.h"

#include <cctype>
#include <cstring>

namespace Tarnvale::String {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The cast matters because tolower is undefined for negative arguments, and bytes above 0x7F are
// negative where char is signed.
int FoldCase(char c) { return std::tolower(static_cast<unsigned char>(c)); }

int Sign(int value) { return (value > 0) - (value < 0); }

// Number of characters before the NUL, looking at no more than n.
std::uint32_t BoundedLength(const char* text, std::uint32_t n) {
    std::uint32_t length = 0;
    // The bound is tested before the character is read, so a text without a NUL is never read past
    // n.
    while (length < n && text[length] != '\0')
        ++length;
    return length;
}

// Case-insensitive comparison of at most n characters of two non-null texts.
int CompareFolded(const char* a, const char* b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        int difference = FoldCase(a[i]) - FoldCase(b[i]);
        // One test covers both ends: if only one text ends, the difference is nonzero; if it is
        // zero at a's NUL, both ended. "ab" against "abc" gives 0 - 'c' at i = 2, hence -1.
        if (difference != 0 || a[i] == '\0')
            return Sign(difference);
    }
    return 0;
}

// Null texts sort first; answers true with the order in *result when either is null or both are the
// same pointer.
bool CompareNulls(const char* a, const char* b, int* result) {
    // Must come first: two nulls are the same pointer and have to compare equal, not reach the a
    // == nullptr case.
    if (a == b)
        *result = 0;
    else if (a == nullptr)
        *result = -1;
    else if (b == nullptr)
        *result = 1;
    else
        return false;
    return true;
}

// Bounded copy (as Copy) that passes every character through the mapping; in place is allowed.
template <typename Mapping>
void MapCopy(std::uint32_t capacity, const char* source, char* destination, Mapping map) {
    if (destination == nullptr || capacity == 0)
        return;
    std::uint32_t i = 0;
    if (source != nullptr) {
        // i + 1 keeps one byte for the NUL: capacity 4 maps at most 3 characters. Each character
        // is read before its own position is written, which is what lets source and destination be
        // the same buffer.
        for (; i + 1 < capacity && source[i] != '\0'; ++i)
            destination[i] = map(source[i]);
    }
    destination[i] = '\0';
}

constexpr int kLineDuplicate = 128;

} // namespace

std::uint32_t Length(const char* text) {
    return text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text));
}

std::uint32_t Copy(char* destination, const char* source, std::uint32_t capacity) {
    if (destination == nullptr || capacity == 0)
        return 0;
    // capacity is at least 1 here, so the subtraction cannot wrap. The source is scanned no
    // further than what can be copied.
    std::uint32_t length = source == nullptr ? 0 : BoundedLength(source, capacity - 1);
    // memmove rather than memcpy because the ranges may overlap; the "" stands in because a null
    // pointer is not allowed even for zero bytes.
    std::memmove(destination, source == nullptr ? "" : source, length);
    destination[length] = '\0';
    return length;
}

bool CopyIfFits(char* destination, std::size_t capacity, const char* text) {
    if (text == nullptr)
        text = "";
    std::size_t length = std::strlen(text);
    // Equality fails as well, since the NUL needs a byte: a text of 3 needs capacity 4. Capacity 0
    // therefore always answers false.
    if (destination == nullptr || length >= capacity)
        return false;
    std::memcpy(destination, text, length + 1);
    return true;
}

std::uint32_t Append(char* destination, const char* source, std::uint32_t capacity) {
    if (destination == nullptr)
        return 0;
    std::uint32_t length = BoundedLength(destination, capacity);
    if (length == capacity)
        return capacity;
    // At least one byte remains, so Copy always terminates. With "abc" in capacity 8, Copy gets 5
    // bytes and adds at most 4 characters, for a length of at most 7.
    return length + Copy(destination + length, source, capacity - length);
}

int Compare(const char* a, const char* b) {
    int result;
    if (CompareNulls(a, b, &result))
        return result;
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return Sign(std::strcmp(a, b));
}

int CompareI(const char* a, const char* b) {
    int result;
    if (CompareNulls(a, b, &result))
        return result;
    return CompareFolded(a, b, UINT32_MAX);
}

int CompareNI(const char* a, std::uint32_t n, const char* b) {
    int result;
    // Nulls are settled before n is looked at, so a null and a non-null text differ even when n is
    // 0.
    if (CompareNulls(a, b, &result))
        return result;
    return CompareFolded(a, b, n);
}

bool Equals(const char* a, const char* b) {
    // Unlike Compare, two null texts are not equal here.
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

bool EqualsI(const char* a, const char* b) {
    return a != nullptr && b != nullptr && CompareFolded(a, b, UINT32_MAX) == 0;
}

bool EqualsN(const char* a, const char* b, std::uint32_t n) {
    return a != nullptr && b != nullptr && std::strncmp(a, b, n) == 0;
}

bool EqualsNI(const char* a, const char* b, std::uint32_t n) {
    return a != nullptr && b != nullptr && CompareFolded(a, b, n) == 0;
}

bool LessI::operator()(const std::string& a, const std::string& b) const {
    return CompareI(a.c_str(), b.c_str()) < 0;
}

bool LessI::operator()(const char* a, const char* b) const { return CompareI(a, b) < 0; }

const char* FindChar(const char* text, char character, std::uint32_t n) {
    if (text == nullptr || character == '\0')
        return nullptr;
    for (std::uint32_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] == character)
            return text + i;
    }
    return nullptr;
}

const char* FindLastChar(const char* text, char character, std::uint32_t n) {
    if (text == nullptr || character == '\0')
        return nullptr;
    const char* found = nullptr;
    // Scans forward and keeps the latest hit, because the end of the text is not known beforehand.
    for (std::uint32_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] == character)
            found = text + i;
    }
    return found;
}

const char* FindLastSeparator(const char* text, std::uint32_t n) {
    if (text == nullptr)
        return nullptr;
    const char* found = nullptr;
    for (std::uint32_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (IsSeparator(text[i]))
            found = text + i;
    }
    return found;
}

const char* FindLastBackslash(const char* text) { return FindLastChar(text, '\\', UINT32_MAX); }

const char* FindI(const char* text, const char* pattern, std::uint32_t n) {
    if (text == nullptr)
        return nullptr;
    std::uint32_t length = BoundedLength(text, n);
    std::uint32_t patternLength = Length(pattern);
    // Written as a sum because length - patternLength would wrap for a pattern longer than the
    // text. Length 5 and pattern 3 try i = 0 to 2. A null pattern has length 0, so CompareFolded
    // reads none of it and the start matches.
    for (std::uint32_t i = 0; i + patternLength <= length; ++i) {
        if (CompareFolded(text + i, pattern, patternLength) == 0)
            return text + i;
    }
    return nullptr;
}

const char* FindBlank(std::uint32_t n, const char* text) {
    if (text == nullptr)
        return nullptr;
    for (std::uint32_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] == ' ' || text[i] == '\t')
            return text + i;
    }
    return nullptr;
}

void ToUpper(char* text) {
    for (; text != nullptr && *text != '\0'; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void ToLower(char* text) {
    for (; text != nullptr && *text != '\0'; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

bool HasInvalidFileNameChars(const char* text) {
    return text != nullptr && std::strpbrk(text, "*/:><|?\"") != nullptr;
}

char GetSeparator(const char* path) {
    for (; path != nullptr && *path != '\0'; ++path) {
        if (IsSeparator(*path))
            return *path;
    }
    return '\\';
}

void EnsureTrailingSeparator(char separator, std::uint32_t capacity, char* path) {
    if (path == nullptr || capacity < 2)
        return;
    // Resolved before the last character is replaced, so the path's own first separator decides.
    if (separator == '\0')
        separator = GetSeparator(path);
    std::uint32_t length = Length(path);
    if (length > 0 && IsSeparator(path[length - 1])) {
        path[length - 1] = separator;
        return;
    }
    // The separator and NUL need two bytes. In capacity 8, length 3 puts the separator at 3, while
    // length 7 puts it at 6, over the last character, with the NUL at 7.
    std::uint32_t at = length < capacity - 2 ? length : capacity - 2;
    path[at] = separator;
    path[at + 1] = '\0';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* FindFilename(const char* path) {
    if (path == nullptr)
        return "";
    const char* separator = FindLastSeparator(path, UINT32_MAX);
    return separator == nullptr ? path : separator + 1;
}

const char* FindExtension(const char* path) {
    const char* name = FindFilename(path);
    // Searching only the file name keeps a dot in a folder from counting: "a.b/c" has no
    // extension, and ".cfg" has "cfg".
    const char* dot = FindLastChar(name, '.', UINT32_MAX);
    return dot == nullptr ? name + std::strlen(name) : dot + 1;
}

void SplitPath(const char* path, char* folder, std::uint32_t folderCapacity, char* name,
               std::uint32_t nameCapacity) {
    const char* filename = FindFilename(path);
    // For a null path, filename points to a literal unrelated to path, so it is subtracted from
    // itself to give length 0.
    std::uint32_t folderLength = static_cast<std::uint32_t>(filename - (path == nullptr ? filename : path));
    // Copy's capacity includes the NUL, hence the + 1: "a/b.txt" has folder length 2, so 3 bytes
    // yield "a/". A smaller buffer cuts the folder.
    std::uint32_t folderBytes = folderLength + 1 < folderCapacity ? folderLength + 1 : folderCapacity;
    Copy(folder, path, folderBytes);
    Copy(name, filename, nameCapacity);
}

void ToForwardSlashes(std::uint32_t capacity, const char* source, char* destination) {
    MapCopy(capacity, source, destination, [](char c) { return c == '\\' ? '/' : c; });
}

void ToBackslashes(std::uint32_t capacity, const char* source, char* destination) {
    MapCopy(capacity, source, destination, [](char c) { return c == '/' ? '\\' : c; });
}

void UnifySeparators(std::uint32_t capacity, const char* source, char* destination) {
    // Captured by reference so that the choice lasts from one character to the next: "a\b/c"
    // becomes "a\b\c".
    char first = '\0';
    MapCopy(capacity, source, destination, [&first](char c) {
        if (!IsSeparator(c))
            return c;
        if (first == '\0')
            first = c;
        return first;
    });
}

void JoinPath(char* destination, std::uint32_t capacity, const char* base, const char* tail) {
    if (destination == nullptr || capacity == 0)
        return;
    Copy(destination, base, capacity);
    // An empty base gets no separator, so the tail stays relative.
    if (destination[0] != '\0')
        EnsureTrailingSeparator('\0', capacity, destination);
    // The base already ends in a separator, so the tail's own would double it. Base "a" and tail
    // "/b/c" give "a\" first, then "a\b/c", and finally "a\b\c".
    while (tail != nullptr && IsSeparator(*tail))
        ++tail;
    Append(destination, tail, capacity);
    // Runs last, over the joined text, because the tail may bring separators of the other kind.
    UnifySeparators(capacity, destination, destination);
}

char* Duplicate(const char* text, const char* file, int line) {
    if (text == nullptr)
        return nullptr;
    std::uint32_t size = Length(text) + 1;
    auto* copy = static_cast<char*>(Memory::Allocate(size, 0, file, line, "String::Duplicate"));
    std::memcpy(copy, text, size);
    return copy;
}

// Allocations made through this overload carry this file and one fixed line instead of the
// caller's location.
char* Duplicate(const char* text) { return Duplicate(text, __FILE__, kLineDuplicate); }

} // namespace Tarnvale::String
