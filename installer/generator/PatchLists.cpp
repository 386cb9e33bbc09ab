// PatchLists.cpp - the readers of the patch lists.
#include "generator/PatchLists.h"

#include "engine/base/MessageFormatting.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/base/RUZArchive.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/WindowsPath.h"
#include "system/string/String.h"

#include <algorithm>

namespace {

// A list's text as a message quotes it: in backquotes, which the console shows as written (never as
// the host path it would map to), with a NUL written "<NUL>".
std::string QuotedText(std::string_view text)
{
    std::string quoted = "`";
    for (char c : text)
        quoted += c == '\0' ? std::string("<NUL>") : std::string(1, c);
    return quoted + "`";
}

// The ERROR for a name on a line that is not a name of one file inside the game folder, saying why.
Result RefusedName(std::string_view text, Tarnvale::WindowsPath::RelativeName why, std::string_view listName,
                   uint32_t line)
{
    using Tarnvale::WindowsPath::RelativeName;
    std::string format = KeyOrDefault("Path%sOnLine%uOf%sLeavesTheGameFolder",
                                      "The path %s on line %u of %s leaves the game folder.");
    if (why == RelativeName::renamed)
        format = KeyOrDefault("Name%sOnLine%uOf%sNamesAnotherFile",
                              "The name %s on line %u of %s ends a part of it in a dot or a blank, which Windows "
                              "drops, so it would name another file.");
    else if (why == RelativeName::holdsNul)
        format = KeyOrDefault("Text%sOnLine%uOf%sHoldsNul", "The text %s on line %u of %s holds a NUL character.");
    const std::string list(listName);
    return Result::Error(Localize(format.c_str(), QuotedText(text).c_str(), line, list.c_str()));
}

// Whether the text is UTF-8: every sequence complete, in its shortest form, and no surrogate or value
// above U+10FFFF.
bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        const size_t length = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (byte(i + k) & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Reads a list from the open archives and visits its lines; a missing or damaged list is an ERROR
// only when it is required. A line holding a NUL is refused: whatever stands behind it would be lost
// unseen; so is one that is not UTF-8, the lists' encoding (a list saved in another, say Latin-1, would
// name other files).
Result ReadList(const char* name, bool required, const std::function<Result(std::string_view, uint32_t)>& visit)
{
    Result result;
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (ReadPatchFile(result, name, bytes, &missing).IsError()) {
        if (!required)
            return Result::Ok();
        // A maker's texts that translate only the message the reading failed with keep it.
        if (missing && !HasOnlyOlderKey("PatchHasNoList%s", "Error%dOpening%sInArchive%s"))
            return Result::Error(Localize(KeyOrDefault("PatchHasNoList%s", "The patch holds no %s: every patch must "
                                                                           "hold this list, though it may be empty.")
                                              .c_str(),
                                          name));
        return result;
    }
    if (const Result encoding = TakeListEncoding(bytes, name); encoding.IsError())
        return encoding;
    return ForEachListLine(bytes, [&](std::string_view line, uint32_t number) {
        if (line.find('\0') != std::string_view::npos)
            return RefusedName(line, Tarnvale::WindowsPath::RelativeName::holdsNul, name, number);
        if (!IsUtf8(line))
            return Result::Error(Localize(KeyOrDefault("Line%uOf%sIsNotUtf8",
                                                       "Line %u of %s is not UTF-8 text: the patch's lists must be "
                                                       "saved as UTF-8.")
                                              .c_str(),
                                          number, name));
        return visit(line, number);
    });
}

// Reads a list whose lines are whole paths.
Result ReadPathList(const char* name, bool required, const std::function<void(std::string_view)>& visit)
{
    return ReadList(name, required, [&](std::string_view line, uint32_t number) {
        Result checked = CheckGamePath(line, name, number);
        if (!checked.IsError())
            visit(line);
        return checked;
    });
}

// A second spelling of a path that the map holds for the same locale ("Tools\New.txt" and
// "tools\NEW.TXT") would be one file on disk but two entries of an archive: refused.
template <typename Map>
Result CheckOneSpelling(const Map& map, std::string_view path, const LocaleCode& locale, std::string_view list,
                        uint32_t line)
{
    auto [first, last] = map.equal_range(std::string(path));
    for (; first != last; ++first)
        if (first->second.locale == locale && first->first != path)
            return Result::Error(Localize(KeyOrDefault("Name%sOnLine%uOf%sIsASecondSpellingOf%s",
                                                       "The name %s on line %u of %s is a second spelling of %s, "
                                                       "listed before for the same locale: one file on the disk, "
                                                       "but two in an archive.")
                                              .c_str(),
                                          QuotedText(path).c_str(), line, std::string(list).c_str(),
                                          QuotedText(first->first).c_str()));
    return Result::Ok();
}

// Adds the on-disk record of an hdfiles.lst or ebhtest.lst line (path; locale) to the map.
Result AddOnDiskLine(HDFileMap& map, const char* list, std::string_view line, uint32_t number, bool useLocale,
                     HDFileMap::iterator& added)
{
    const std::string path = GetField(line, ';', 0);
    HDFileRecord record;
    if (useLocale)
        record.locale = GetField(line, ';', 1);
    Result checked = CheckGamePath(path, list, number);
    if (!checked.IsError())
        checked = CheckOneSpelling(map, path, record.locale, list, number);
    if (checked.IsError())
        return checked;
    added = map.emplace(path, record);
    return checked;
}

// Every record under the path, of every locale.
template <typename Visit>
void ForEachRecord(PatchFileMap& patchFiles, std::string_view path, Visit visit)
{
    auto [first, last] = patchFiles.equal_range(path);
    for (; first != last; ++first)
        visit(first->second);
}

} // namespace

Result TakeListEncoding(std::vector<uint8_t>& text, const char* name)
{
    const auto starts = [&](std::initializer_list<uint8_t> mark) {
        return text.size() >= mark.size() && std::equal(mark.begin(), mark.end(), text.begin());
    };
    const auto asciiBesideNul = [&](size_t nul) {
        return text.size() >= 2 && text[nul] == 0 && text[1 - nul] != 0 && text[1 - nul] < 0x80;
    };
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF}) || asciiBesideNul(0) || asciiBesideNul(1))
        return Result::Error(Localize(
            KeyOrDefault("List%sIsUtf16", "%s is UTF-16 text: the patch's lists must be saved as UTF-8.").c_str(),
            name));
    if (starts({0xEF, 0xBB, 0xBF}))
        text.erase(text.begin(), text.begin() + 3);
    return Result::Ok();
}

Result ForEachListLine(const std::vector<uint8_t>& text, const std::function<Result(std::string_view, uint32_t)>& visit)
{
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    size_t start = 0;
    for (uint32_t number = 1; start < all.size(); ++number) {
        size_t end = all.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + (all.substr(end, 2) == "\r\n" ? 2 : 1);
        if (line.size() < 2)
            continue;
        Result result = visit(line, number);
        if (result.IsError())
            return result;
    }
    return Result::Ok();
}

Result CheckGamePath(std::string_view path, std::string_view listName, uint32_t line)
{
    const Tarnvale::WindowsPath::RelativeName why = Tarnvale::WindowsPath::ClassifyRelativeName(path);
    if (path.empty())
        return Result::Ok();
    if (why != Tarnvale::WindowsPath::RelativeName::inside)
        return RefusedName(path, why, listName, line);
    // The installer's own files in the game folder: changing one would break the lock on the game or
    // the record of a commit.
    if (NamesReservedFile(path))
        return Result::Error(Localize(KeyOrDefault("Name%sOnLine%uOf%sIsTheInstallersOwn",
                                                   "The name %s on line %u of %s names a file the installer keeps "
                                                   "for itself in the game folder (its lock or its journal), which "
                                                   "no patch may change.")
                                          .c_str(),
                                      QuotedText(path).c_str(), line, std::string(listName).c_str()));
    return Result::Ok();
}

Result ReadPatchList(PatchFileMap& patchFiles, bool useLocale)
{
    const bool streaming = Shell().IsStreamingActive();
    return ReadList("patch.lst", true, [&](std::string_view line, uint32_t number) {
        const std::string target = GetField(line, ';', 0);
        // "X:" marks a line kind; "X:\..." is an absolute path and goes to the check below.
        const bool marked =
            target.size() >= 2 && target[1] == ':' && !(target.size() > 2 && Tarnvale::WindowsPath::IsSeparator(target[2]));
        if (marked) {
            if (target[0] != 'D')
                return Result::Ok();
            const std::string path = target.substr(2);
            PatchFileRecord record;
            record.resolved = true;
            record.deleted = true;
            if (useLocale)
                record.locale = GetField(line, ';', 1);
            Result checked = CheckGamePath(path, "patch.lst", number);
            if (!checked.IsError())
                checked = CheckOneSpelling(patchFiles, path, record.locale, "patch.lst", number);
            if (checked.IsError())
                return checked;
            patchFiles.emplace(path, std::move(record));
            return Result::Ok();
        }
        PatchFileRecord record;
        record.source = GetField(line, ';', 1);
        if (streaming || useLocale)
            record.locale = GetField(line, ';', 2);
        // The source is a name inside the patch archive: the same rules keep it to one spelling.
        Result checked = CheckGamePath(target, "patch.lst", number);
        if (!checked.IsError())
            checked = CheckGamePath(record.source, "patch.lst", number);
        if (!checked.IsError())
            checked = CheckOneSpelling(patchFiles, target, record.locale, "patch.lst", number);
        if (checked.IsError())
            return checked;
        Result step;
        RUZFile source;
        if (source.Open(step, record.source).level > ResultLevel::MESSAGE ||
            source.GetFileSize(step, record.size).level > ResultLevel::MESSAGE)
            record.size = 0;
        record.runOnce = Tarnvale::String::EqualsI(target.c_str(), "Config\\RunOnce.cfg");
        patchFiles.emplace(target, std::move(record));
        return Result::Ok();
    });
}

Result ApplyExpansionOnlyList(PatchFileMap& patchFiles, int32_t list)
{
    const char* name = list == 1 ? "expansiononly.lst" : "duskmooronly.lst";
    return ReadPathList(name, false, [&](std::string_view line) { patchFiles.erase(std::string(line)); });
}

Result ReadExpansionOnlyLists(PatchFileMap& patchFiles, int32_t expansionLevel)
{
    Result result;
    for (int32_t list = expansionLevel + 1; list <= 2 && result.level <= ResultLevel::MESSAGE; ++list)
        result = ApplyExpansionOnlyList(patchFiles, list);
    return result;
}

Result ReadRevertList(PatchFileMap& patchFiles, bool useLocale)
{
    return ReadList("revert.lst", true, [&](std::string_view line, uint32_t number) {
        const std::string path = GetField(line, ';', 0);
        Result checked = CheckGamePath(path, "revert.lst", number);
        if (checked.IsError())
            return checked;
        const auto found = FindPatchFileRecord(patchFiles, path, GetField(line, ';', 1), useLocale);
        if (found != patchFiles.end())
            found->second.revert = true;
        return checked;
    });
}

Result ReadHDFileList(PatchFileMap& patchFiles, bool useLocale, HDFileMap& hdFiles, UninstallSkipNames& skipNames)
{
    std::string unmatched;
    Result result = ReadList("hdfiles.lst", true, [&](std::string_view line, uint32_t number) {
        HDFileMap::iterator added;
        Result checked = AddOnDiskLine(hdFiles, "hdfiles.lst", line, number, useLocale, added);
        if (checked.IsError())
            return checked;
        // With locale folders the line's locale must match exactly, unlike FindPatchFileRecord.
        auto [first, last] = patchFiles.equal_range(added->first);
        std::string otherLocales;
        for (; first != last; ++first) {
            if (!useLocale || first->second.locale == added->second.locale) {
                first->second.onDisk = true;
                return Result::Ok();
            }
            otherLocales += (otherLocales.empty() ? "" : ", ") + std::string(first->second.locale.View());
        }
        unmatched += unmatched.empty() ? "" : " ";
        // A path patch.lst does not list is not written at all: a line the maker meant for another, say.
        if (otherLocales.empty())
            unmatched += Localize(KeyOrDefault("Line%uOfHdfilesNames%sWhichPatchListDoesNotList",
                                               "Line %u of hdfiles.lst names %s, which no line of patch.lst lists: "
                                               "the patch writes nothing for it.")
                                      .c_str(),
                                  number, QuotedText(added->first).c_str());
        // The file patch.lst lists only for other locales (one written in another case, say) would become
        // an archive member unseen.
        else
            unmatched += Localize(KeyOrDefault("Line%uOfHdfilesNames%sFor%sButPatchListFor%s",
                                               "Line %u of hdfiles.lst names %s for the locale \"%s\", which "
                                               "patch.lst lists only for \"%s\": the file is written into an "
                                               "archive, not to the disk.")
                                      .c_str(),
                                  number, QuotedText(added->first).c_str(), added->second.locale.c_str(),
                                  otherLocales.c_str());
        return Result::Ok();
    });
    if (result.IsError())
        return result;
    if (!unmatched.empty())
        result = Result::Warning(unmatched);
    skipNames.insert("Uninstall.exe");
    skipNames.insert("UninstallLocalization.xml");
    for (const std::string& name : skipNames)
        ForEachRecord(patchFiles, name, [](PatchFileRecord& record) {
            if (record.onDisk)
                record.uninstallSkip = true;
        });
    return result;
}

Result ReadEbhTestList(bool useLocale, TestFileMap& testFiles)
{
    return ReadList("ebhtest.lst", false, [&](std::string_view line, uint32_t number) {
        HDFileMap::iterator added;
        return AddOnDiskLine(testFiles, "ebhtest.lst", line, number, useLocale, added);
    });
}

Result ReadOptionalList(PatchFileMap& patchFiles)
{
    return ReadPathList("optional.lst", false, [&](std::string_view line) {
        ForEachRecord(patchFiles, line, [](PatchFileRecord& record) {
            if (record.onDisk)
                record.optional = true;
        });
    });
}

Result ReadPatchListFiles(PatchFileMap& patchFiles, bool useLocale, int32_t expansionLevel, HDFileMap& hdFiles,
                          TestFileMap& testFiles, UninstallSkipNames& skipNames)
{
    const std::function<Result()> readers[] = {
        [&] { return ReadPatchList(patchFiles, useLocale); },
        [&] { return ReadExpansionOnlyLists(patchFiles, expansionLevel); },
        [&] { return ReadRevertList(patchFiles, useLocale); },
        [&] { return ReadHDFileList(patchFiles, useLocale, hdFiles, skipNames); },
        [&] { return ReadEbhTestList(useLocale, testFiles); },
        [&] { return ReadOptionalList(patchFiles); },
    };
    Result combined;
    for (const std::function<Result()>& read : readers) {
        combined.KeepWorst(read());
        if (combined.IsError())
            return combined;
    }
    return combined;
}

Result ReadDeleteList(DeleteList& deleteList)
{
    return ReadPathList("delete.lst", true, [&](std::string_view line) { deleteList.emplace(line); });
}
