// The lexical rules of Windows paths: roots, absolute forms, "." and "..". No file-system access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Tarnvale::WindowsPath {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// 0 for drive A (either case) to 25 for Z, -1 for a character that is no drive letter.
inline int DriveIndex(char c) { return IsDriveLetter(c) ? (c | 0x20) - 'a' : -1; }

// The path behind a leading "\\?\" (either separator), or the path itself.
const char* StripLongPrefix(const char* path);

// Two separators followed by at least one character, or a letter, ":" and a separator followed by at
// least one character. A null path is not absolute.
bool IsAbsolute(const char* path);

// 2 for "X:", 3 for "X:\"; for "\\server\share\..." the length up to and including the separator that
// ends the share name (the path's length plus one when it is missing); 0 for anything else.
int64_t RootLength(const char* path);

// The full form of `path` against `workingDirectory` (itself a full form): a leading "\\?\" dropped,
// rooted ("\x") and drive-relative ("C:x") forms completed, "." and empty components dropped, ".."
// never climbing above the root, "\" separators, the drive letter upper-case. Full forms are "C:\"
// or "C:\a\b", and "\\server\share" or "\\server\share\a". A trailing separator of the input is kept
// when `keepTrailing` is set. False for an empty path, when the result does not fit `capacity`, or when
// the path has no root to complete it with (a server without share, no full working directory), and
// for a path with a character that decodes to NUL.
bool MakeFull(const char* path, const char* workingDirectory, char* out, size_t capacity,
              bool keepTrailing = false);

// What a relative name names when it is put under a folder.
enum class RelativeName {
    inside,   // one place inside that folder, under one spelling
    outside,  // empty, a leading separator, a ':' (a drive or a stream name) or a ".." component
    renamed,  // a component that Windows would shorten: it drops trailing dots and blanks, so "a."
              // names "a" (a single "." component stays)
    holdsNul, // a NUL character, at which the system would end the name
};
RelativeName ClassifyRelativeName(std::string_view name);
// Whether a relative name, put under a folder, names one place inside that folder under one spelling.
inline bool StaysInside(std::string_view name) { return ClassifyRelativeName(name) == RelativeName::inside; }

// Length of the root of a full form: 3 for "C:\", the length of "\\server\share" for a share.
size_t FullRootLength(const char* full);

} // namespace Tarnvale::WindowsPath
