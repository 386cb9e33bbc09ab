// ShellLink.h - shell link (".lnk") files: what a shortcut holds, its binary form and the file.
//
// The form is the published shell link format: a 76-byte header with the link class identifier, a
// link info block that names a local target by its volume and base path (a target without a drive
// root is kept as the link's relative path instead), then the link's texts in UTF-16 and the
// terminal block. No item identifier list is written; the shell finds the target by its path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The texts of one shortcut, UTF-8; an empty one is left out of the file.
struct ShellLink {
    std::string target; // Windows form, '/' counting as '\'; or a URL, kept as written
    std::string description;
    std::string arguments;
    std::string workingFolder;
};

// The target as the link holds it: a URL (a scheme of two or more characters, then ':') as written,
// any other target in native form.
std::string LinkTargetForm(std::string_view target);

// The bytes of the link file; false when a text holds more than the format's 65,535 UTF-16 units or
// the target is empty.
bool EncodeShellLink(const ShellLink& link, std::vector<uint8_t>& bytes);
// Creates (or truncates) the file at the path through the file interface and writes the link into it;
// the folder must exist. False when the link cannot be encoded or the file not written.
bool WriteShellLinkFile(std::string_view linkPath, const ShellLink& link);
