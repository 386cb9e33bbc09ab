// Reads a game folder into a KitTree (archives by their members, through the project's archive
// library), compares it with an expected tree, and writes and reads trees as text (the lists the
// fixture-game tool keeps beside a game: "before.txt", "expected.txt").
//
// Text form, one line each, by path: "F <md5> <path>" for a plain file, "P <path>" for a file whose
// presence alone counts, "A <path>" for an archive followed by its members, "M <md5> <path> : <name>"
// for a file and "D <path> : <name>" for a delete marker.
#pragma once

#include "support/PatchedGameKit.h"

#include "engine/base/RUZArchive.h"

#include "system/hash/Md5.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TarnvaleTest {

inline std::string KitMd5(const std::string& bytes)
{
    uint8_t digest[Tarnvale::Md5DigestSize];
    Tarnvale::Md5Compute(bytes.size(), digest, bytes.data());
    std::string hex;
    for (uint8_t byte : digest) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

inline bool IsArchiveName(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".ruz") == 0;
}

// The members of the archive at the Windows path; false when it cannot be read whole.
inline bool ReadKitArchive(const std::string& windowsPath, KitTree::Entry& entry)
{
    Result result;
    RUZArchive archive;
    if (archive.Open(result, windowsPath, 1).IsError())
        return false;
    RUZEnumerator enumerator;
    const uint32_t flags = Tarnvale::kEnumerateRecursive | Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateDeleteMarkers;
    if (enumerator.Open(result, archive.GetHandle(), "", flags).IsError())
        return false;
    entry.archive = true;
    for (;;) {
        std::string name;
        bool deleted = false;
        if (enumerator.Next(result, name, deleted).IsError())
            return false;
        if (name.empty())
            break;
        if (deleted) {
            entry.members[name] = std::nullopt;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (ReadRUZFileFromArchive(result, name, archive.GetHandle(), bytes).IsError())
            return false;
        entry.members[name] = std::string(bytes.begin(), bytes.end());
    }
    return true;
}

// Every file below the host folder, which is the Windows folder windowsFolder ("\" at its end).
// Presence-only entries of `like` are read as presence only.
inline bool ReadKitTree(const std::string& hostFolder, const std::string& windowsFolder, const KitTree& like,
                        KitTree& tree, std::string& problem)
{
    namespace fs = std::filesystem;
    tree.entries.clear();
    std::error_code error;
    for (fs::recursive_directory_iterator it(hostFolder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::string relative = fs::relative(it->path(), hostFolder).string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        KitTree::Entry& entry = tree.entries[relative];
        const auto known = like.entries.find(relative);
        if (known != like.entries.end() && known->second.presenceOnly) {
            entry.presenceOnly = true;
            continue;
        }
        if (IsArchiveName(relative)) {
            if (!ReadKitArchive(windowsFolder + relative, entry)) {
                problem = "the archive " + relative + " cannot be read";
                return false;
            }
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        entry.bytes = bytes.str();
    }
    if (error)
        problem = hostFolder + ": " + error.message();
    return !error;
}

inline std::string KitTreeText(const KitTree& tree)
{
    std::string text;
    for (const auto& [path, entry] : tree.entries) {
        if (entry.presenceOnly) {
            text += "P " + path + "\n";
        } else if (!entry.archive) {
            text += "F " + KitMd5(entry.bytes) + " " + path + "\n";
        } else {
            text += "A " + path + "\n";
            for (const auto& [name, bytes] : entry.members)
                text += bytes ? "M " + KitMd5(*bytes) + " " + path + " : " + name + "\n" : "D " + path + " : " + name + "\n";
        }
    }
    return text;
}

// The first differences between the text forms of two trees, at most `limit` lines; empty when
// they are equal.
inline std::vector<std::string> KitTreeDifferences(const std::string& expected, const std::string& actual,
                                                   size_t limit = 10)
{
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    std::vector<std::string> want = lines(expected), have = lines(actual);
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    std::vector<std::string> differences;
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
    for (const std::string& line : missing)
        if (differences.size() < limit)
            differences.push_back("expected: " + line);
    for (const std::string& line : extra)
        if (differences.size() < limit)
            differences.push_back("found:    " + line);
    return differences;
}

} // namespace TarnvaleTest
