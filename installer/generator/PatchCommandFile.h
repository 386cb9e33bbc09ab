// PatchCommandFile.h - the patch command file "patch.cmd": what kind of patch the archive holds and what
// the installed game must look like before it may be patched.
//
// Each line is a keyword (compared exactly) and its argument; lines without a keyword are ignored.
// Reading fills a PatchCommands record and the process-wide values, runs the version tests that the
// file asks for and, after the last line, checks the game's major version and locale.
#pragma once

#include "generator/GeneratorState.h"

#include "engine/version/VersionNumber.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

// Reads the command file ("patch.cmd" from the open archives, or the file named by the option
// "externalpatchcmd") for the game at the install path. Reading stops at the first ERROR.
Result ReadPatchCommands(std::string_view installPath, PatchCommands& commands);

using VersionReader = bool (*)(const char* path, VersionNumber& version);
// The installed and expected versions as four unsigned parts, major first.
using VersionParts = std::array<uint32_t, 4>;
using VersionComparator = Result (*)(std::string_view path, const VersionParts& installed,
                                     const VersionParts& expected);

// Whether the game at the install path is at the patch's TargetVersion by the version tests of the
// command file that read a file an install put in place (`placed`: full paths, as a commit journal's
// moves name them): reached when each such file in the folder the patch patches (the test install's
// copy for a test install), its version masked as the test masks it, is the target version so
// masked; not reached when one is not, or its version cannot be read. A test of a file the install
// did not put in place (one the patch does not change) tells nothing and is passed over. Unknown
// without a valid TargetVersion or without a test of a placed file, or when the command file or a
// test cannot be read.
enum class TargetVersionCheck { reached, notReached, unknown };
TargetVersionCheck CheckTargetVersion(std::string_view installPath, const std::vector<std::string>& placed);

// A version test: "path expected mask" (the path in double quotes when it holds blanks), the path
// relative to the install path or written after "$(InstallPath)\"; a path that leaves the game folder
// is refused naming the command file's line. The expected parts are decimal; the mask parts may also
// be written in hexadecimal ("0xFFFF") or octal.
Result CompareVersion(std::string_view argument, std::string_view installPath, VersionReader reader,
                      VersionComparator comparator, uint32_t line);
Result CheckVersionLessThan(std::string_view path, const VersionParts& installed, const VersionParts& expected);
Result CheckVersionEqualTo(std::string_view path, const VersionParts& installed, const VersionParts& expected);
Result CheckVersionNotEqualTo(std::string_view path, const VersionParts& installed, const VersionParts& expected);

// SetLauncher's program: the text in double quotes, or the first word; without "$(InstallPath)\".
std::string ParseLauncherPath(std::string_view argument);
// The first word of the argument, which must have four characters.
Result ParseLanguageCode(std::string_view argument, LocaleCode& code);
