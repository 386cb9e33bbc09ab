// GeneratorState.cpp - records, orderings, lookups, the process-wide values and the name pool.
#include "generator/GeneratorState.h"

#include "engine/InstallLog.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/RUZArchive.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/KFile.h"

#include <algorithm>
#include <unordered_set>

namespace {

// The text after the last '.' of the last path component; empty when there is none.
std::string_view ExtensionOf(std::string_view path)
{
    const size_t component = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: in "v1.2\readme" the dot is at 2 and
    // the separator at 4, so the file has no extension.
    if (dot == std::string_view::npos || (component != std::string_view::npos && dot < component))
        return {};
    return path.substr(dot + 1);
}

std::string_view FileNameOf(std::string_view path)
{
    // A path that ends in a separator gives an empty name.
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

} // namespace

// --- Locale codes and lists --------------------------------------------------------------------------

LocaleCode::LocaleCode(std::string_view text)
{
    // At most four of the five zeroed characters are filled, so the text stays terminated:
    // "enUS-x" becomes "enUS".
    for (size_t i = 0; i < 4 && i < text.size() && text[i] != '\0'; ++i)
        text_[i] = text[i];
}

bool LocaleCode::EqualsIgnoringCase(const LocaleCode& other) const
{
    return CompareIgnoringCase(View(), other.View()) == 0;
}

int LocaleList::Count() const
{
    int count = 0;
    while (count < kSlots && !slots_[count].empty())
        ++count;
    return count;
}

bool LocaleList::Contains(const LocaleCode& code) const
{
    const int count = Count();
    // Only the filled slots are searched, so an empty code is never found.
    return std::find(slots_.begin(), slots_.begin() + count, code) != slots_.begin() + count;
}

bool LocaleList::Append(const LocaleCode& code)
{
    const int count = Count();
    if (count == kSlots)
        return false;
    // Writing at Count() keeps the list free of gaps. An empty code leaves the count as it was,
    // although the answer is true.
    slots_[count] = code;
    return true;
}

// The slot must be from 0 to 12. Moving the later codes up copies them, so without clearing the
// last slot a full list would keep its final code twice and still count 13.
void LocaleList::RemoveAt(int slot)
{
    std::move(slots_.begin() + slot + 1, slots_.end(), slots_.begin() + slot);
    slots_.back() = LocaleCode();
}

// --- Orderings and lookups ---------------------------------------------------------------------------

bool ComparePatchPaths(std::string_view a, std::string_view b)
{
    // The extension outranks the folder: "b\z.cfg" sorts before "a\a.txt". WritePatchPass relies
    // on this to announce each kind of file once per pass.
    const int byExtension = CompareIgnoringCase(ExtensionOf(a), ExtensionOf(b));
    if (byExtension != 0)
        return byExtension < 0;
    return CompareIgnoringCase(a, b) < 0;
}

bool PathLessIgnoringCase::operator()(std::string_view a, std::string_view b) const
{
    return CompareIgnoringCase(a, b) < 0;
}

namespace {

template <typename Map>
typename Map::iterator FindRecord(Map& map, std::string_view path, const LocaleCode& locale, bool useLocale)
{
    // The range holds the records whose paths are equal ignoring case, in the order they were
    // added, so the first match is the earliest one. The maps' transparent comparers allow the
    // lookup without building a string.
    auto [first, last] = map.equal_range(path);
    if (!useLocale)
        return first != last ? first : map.end();
    for (; first != last; ++first)
        if (first->second.locale.EqualsIgnoringCase(locale))
            return first;
    return map.end();
}

} // namespace

PatchFileMap::iterator FindPatchFileRecord(PatchFileMap& map, std::string_view path, const LocaleCode& locale,
                                           bool useLocale)
{
    return FindRecord(map, path, locale, useLocale);
}

HDFileMap::iterator FindHDFileRecord(HDFileMap& map, std::string_view path, const LocaleCode& locale, bool useLocale)
{
    return FindRecord(map, path, locale, useLocale);
}

// --- Process-wide values -----------------------------------------------------------------------------

GeneratorValues& Generator()
{
    // Built at the first call, so code that runs during static initialization can use it too.
    static GeneratorValues values;
    return values;
}

void ResetGeneratorValues()
{
    // Assigns into the same object, so references from Generator() stay valid and see the empty
    // values; pointers into its former strings or lists do not.
    Generator() = GeneratorValues();
}

const char* InternArchiveName(std::string_view name)
{
    // Elements of a node-based set never move, so the pointers handed out stay valid as it grows.
    static std::unordered_set<std::string> pool;
    // For a name already in the pool emplace adds nothing and answers the existing element.
    // Callers may therefore compare archives by pointer, as the passes of the patch archive
    // section do.
    return pool.emplace(name).first->c_str();
}

// --- Names and messages ------------------------------------------------------------------------------

std::string SubstituteLocale(std::string_view pattern, const LocaleCode& code)
{
    // The limit applies to the pattern, not to the result, which may grow longer. A marker split
    // by the cut is no longer found, and its remaining asterisks are copied as they are.
    pattern = pattern.substr(0, 511);
    std::string result;
    size_t start = 0;
    // The search goes on behind the marker in the pattern, so inserted codes are not searched
    // themselves. With enUS, "Data\****\locale-****.RUZ" becomes "Data\enUS\locale-enUS.RUZ"; of
    // five asterisks in a row the last one stays.
    for (size_t found = pattern.find("****"); found != std::string_view::npos; found = pattern.find("****", start)) {
        result.append(pattern.substr(start, found - start));
        result.append(code.View());
        start = found + 4;
    }
    result.append(pattern.substr(start));
    return result;
}

const char* PatchArchiveName(bool classicLayout, int32_t patchIndex, const LocaleCode& code)
{
    // The number in the name is the index plus one, and index 0 has none: 0 gives patch.RUZ, 1
    // gives patch-2.RUZ. The classic layout ignores the code.
    std::string name;
    if (classicLayout)
        name = patchIndex == 0 ? std::string("Data\\patch.RUZ") : FormatString("Data\\patch-%d.RUZ", patchIndex + 1);
    else if (patchIndex == 0)
        name = FormatString("Data\\%s\\patch-%s.RUZ", code.c_str(), code.c_str());
    else
        name = FormatString("Data\\%s\\patch-%s-%d.RUZ", code.c_str(), code.c_str(), patchIndex + 1);
    return InternArchiveName(name);
}

bool ProgressMessageForFile(std::string& lastExtension, std::string_view extension, std::string_view archiveName,
                            std::string& message)
{
    // On this path the message keeps its former text, so callers use it only after a true answer.
    if (CompareIgnoringCase(extension, lastExtension) == 0)
        return false;
    lastExtension = extension;
    std::string symbol = "MeaningOfExtension" + ToUpper(extension);
    // Extensions without a text of their own share the general one; "lua" is looked up as
    // MeaningOfExtensionLUA.
    if (!InstallerLocalization::Get().HasSymbol(symbol))
        symbol = "UnknownExtension";
    const std::string meaning = Localize(FormatString("{%s}", symbol.c_str()).c_str());
    const std::string archive(FileNameOf(archiveName));
    message = HtmlEscape(Localize("{Installing%sInto%s}", meaning.c_str(), archive.c_str()));
    return true;
}

bool IsLeftoverTempFile(std::string_view name)
{
    const std::string_view extension = ExtensionOf(name);
    return CompareIgnoringCase(extension, "Temporary") == 0 || CompareIgnoringCase(extension, "Trash") == 0;
}

// Tries the read first and examines the cause only when it fails: a second open tells an absent
// file from a damaged one. Any failure of that open counts as absence.
Result& ReadPatchFile(Result& result, const char* name, std::vector<uint8_t>& bytes, bool* missing)
{
    if (missing != nullptr)
        *missing = false;
    if (!ReadRUZFile(result, name, bytes).IsError())
        return result;
    // A file that is not there keeps the error that says so; one that is there was unreadable.
    RUZFile file;
    // A result of its own keeps the second open from overwriting the read error, which is what the
    // caller gets for an absent file.
    Result opened;
    if (file.Open(opened, name).IsError()) {
        if (missing != nullptr)
            *missing = true;
        return result;
    }
    // The open file is asked for its archive, so the message can name the one to download again.
    Tarnvale::KFileArchiveHandle* holder = nullptr;
    Tarnvale::KFileGetFileArchive(file.GetUnit(), &holder);
    return result = Result::Error(
               Localize("{File%sIsCorrupt} {TryDownloadingAgain}", ToNativePath(GetArchiveName(holder)).c_str()));
}

std::string FormatEntryTitle()
{
    // The product's name is product data and the versions are the patch's: each is placed as an
    // argument, never read as a format, and escaped, never read as markup.
    const std::string product = HtmlEscape(InstallerProductData::Get().Substitute("{ProductName}"));
    return FormatString("%s (<span class=\"ver\">%s</span> - <span class=\"ver\">%s</span>)", product.c_str(),
                        HtmlEscape(Generator().patchFromVersion).c_str(),
                        HtmlEscape(Generator().patchTargetVersion).c_str());
}

std::string GeneratorUninstallFolder()
{
    return Generator().uninstallFolder;
}

void RegisterGeneratorSources()
{
    // Functions are handed over instead of values: each call reads Generator() anew, so versions
    // and folder may be set after the registration.
    InstallLog::Get().SetTitleSource(FormatEntryTitle);
    SetUninstallFolderSource(GeneratorUninstallFolder);
}
