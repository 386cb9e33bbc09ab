// Reads a game folder into a KitTree (archives by their members, through the project's archive
// library; every file digested in pieces), compares it with an expected tree, and writes and reads
// trees as text (the lists the fixture-game tool keeps beside a game: "before.txt", "expected.txt").
//
// Text form, one line each, by path: "F <md5> <path>" for a plain file, "P <path>" for a file whose
// presence alone counts, "A <path>" for an archive followed by its members, "M <md5> <path> : <name>"
// for a file and "D <path> : <name>" for a delete marker.
#pragma once

#include "support/PatchedGameKit.h"

#include "engine/base/RUZArchive.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TarnvaleTest {

inline bool IsArchiveName(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".ruz") == 0;
}

// The MD5 of the archived file, read in pieces.
inline bool ReadKitMemberMd5(ArchiveHandle archive, const std::string& name, std::string& md5)
{
    Result result;
    RUZFile file;
    uint32_t size = 0;
    if (file.OpenFromArchive(result, name, archive).IsError() || file.GetFileSize(result, size).IsError())
        return false;
    KitMd5Sum sum;
    std::string piece;
    for (uint32_t at = 0; at < size; at += uint32_t(piece.size())) {
        piece.resize(std::min<uint32_t>(size - at, kKitPieceSize));
        if (file.Read(result, at, uint32_t(piece.size()), piece.data()).IsError())
            return false;
        sum.Add(piece);
    }
    md5 = sum.Hex();
    return !file.Close(result).IsError();
}

// The MD5 of the host file, read in pieces.
inline bool ReadKitFileMd5(const std::filesystem::path& path, std::string& md5)
{
    std::ifstream in(path, std::ios::binary);
    KitMd5Sum sum;
    std::string piece(kKitPieceSize, '\0');
    while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        sum.Add(std::string_view(piece.data(), size_t(in.gcount())));
    }
    md5 = sum.Hex();
    return in.eof();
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
        std::string md5;
        if (!ReadKitMemberMd5(archive.GetHandle(), name, md5))
            return false;
        entry.members[name] = md5;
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
        if (!ReadKitFileMd5(it->path(), entry.md5)) {
            problem = relative + " cannot be read";
            return false;
        }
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
            text += "F " + entry.md5 + " " + path + "\n";
        } else {
            text += "A " + path + "\n";
            for (const auto& [name, md5] : entry.members)
                text += md5 ? "M " + *md5 + " " + path + " : " + name + "\n" : "D " + path + " : " + name + "\n";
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
