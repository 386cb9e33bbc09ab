// MessageFormatting.h - the two functions that build every message of the installer: Localize, and
// FormatString (TextFormat.h), the same formatting without the substitution.
#pragma once

#include "engine/text/TextFormat.h"

#include <cstdint>
#include <string>
#include <string_view>

// Every "{Key}" of the format is replaced from InstallerLocalization (a key the table lacks becomes
// "<Key>"), then the text is formatted printf-style with the arguments into at most 1023 characters.
// A localized text is outside input: it is used only when the substituted format reads the same
// arguments with the same kinds as the key's own text would; otherwise the key counts as missing and
// the refusal is written, once per key, to the core log "Logs/Installer.log".
std::string Localize(const char* format, ...);
// The localized text of one key, formatted without arguments (so "%%" gives "%"); a key the table
// lacks, or whose text would read an argument, gives the key between angle brackets as plain text.
// The key is data: it is looked up whole and never formatted.
std::string LocalizeKey(std::string_view key);

// The format "{key}" when the localization holds the key, else the built-in English text that stands
// for it (with the same conversions): for the texts a localization may not have yet.
std::string KeyOrDefault(std::string_view key, std::string_view english);
// Whether the localization holds the older key of a message but not the newer key that took its place:
// such a message keeps the older key's sentence, so that a maker's translation made for it still shows.
bool HasOnlyOlderKey(std::string_view newer, std::string_view older);

// A size for messages: "--" for 0 with dashForZero; from 1 GiB up the localized "{%.1fGB}" of the
// count in GiB, below it "{%.1fMB}" in MiB.
std::string FormatSize(uint64_t bytes, bool dashForZero);
// The localized display form of a name: the localized text of the key "Pretty_" + name, else that
// key between angle brackets. The name is data, never a format: a '%' in it stays as it is.
std::string PrettyName(const char* name);

// The sentence for a file that another program holds open without sharing it, naming the file by its
// native path.
std::string FileInUse(std::string_view native);

namespace Tarnvale {
struct KFileArchiveHandle;
}
// The name of an archive for messages: "<any>" for none, "<unknown>" when the library cannot tell.
std::string GetArchiveName(Tarnvale::KFileArchiveHandle* archive);

// Whether two formats read the same arguments (by position) with the same kinds, as the system's
// formatter reads them; two malformed formats (which both format to the empty text) match.
bool FormatsReadSameArguments(std::string_view a, std::string_view b);
// The format with every key replaced by its localized text where that text passes the check above.
std::string LocalizeFormat(std::string_view format);
