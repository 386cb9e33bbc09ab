// StringUtilities.h - the installer's small text functions: paths, trimming, fields, case, hex,
// HTML escaping and the random numbers behind unique working-file names.
//
// Texts are UTF-8 byte strings; each function returns a new string and leaves its arguments alone.
#pragma once

#include "engine/text/TextFormat.h" // HtmlEscape

#include <cstdint>
#include <string>
#include <string_view>

// Every from replaced by to.
std::string ReplaceChar(std::string_view text, char from, char to);
// The same in place, over a writable NUL-terminated text (null does nothing).
void ReplaceChar(char* text, char from, char to);
// The Windows form of a path ('/' turned into '\'): every path the installer opens or shows.
std::string ToNativePath(std::string_view path);
// The part of the path up to and including its last separator, '/' turned into '\'; empty for a
// bare name.
std::string GetFolderOfPath(std::string_view path);
// Without every trailing occurrence of the character.
std::string StripTrailingChar(std::string_view text, char character);
// Without every trailing '\' or '/', mixed in any order.
std::string StripTrailingSlashes(std::string_view text);
// The text ending with the separator: unchanged when it already does, else with it appended.
std::string WithTrailingSeparator(std::string_view text, char separator);
std::string RemoveChar(std::string_view text, char character);
// The native form of the path cut to the length of its root (a drive's letter, colon and separator;
// a share's "\\server\share\"); "<unknown>" when the path has no root.
std::string GetPathRoot(std::string_view path);
// The index-th field (from 0) of the text split at the separator; empty when there are fewer fields.
std::string GetField(std::string_view text, char separator, int32_t index);

// -1, 0 or 1 by the bytes (unsigned) with ASCII letters folded to lower case; a shorter text that is a
// prefix of the other sorts first.
int CompareIgnoringCase(std::string_view a, std::string_view b);

// ASCII case conversion byte by byte; bytes 0x80 to 0xFF stay.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
// Two lower-case hex digits per byte, high nibble first.
std::string ToHex(std::string_view bytes);

// UTF-8 of UTF-16 text and back, each stopping at the first NUL.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// The process-wide generator of the core library (two steps of x' = x * 1103515245 + 12345: the high
// 16 bits of the first new state, then those of the second). Two threads drawing at once may get the
// same number, so users test that a name built from it is free.
uint32_t NextRandom();
