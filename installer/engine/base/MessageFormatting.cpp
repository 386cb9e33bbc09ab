// MessageFormatting.cpp - Localize, and the check that keeps a localized text from
// making the formatter read an argument of the wrong type.
#include "engine/base/MessageFormatting.h"

#include "engine/base/SymbolTable.h"

#include "system/string/String.h"

#include "packages/ruzak/KFile.h"
#include "system/log/Log.h"

#include <cstdarg>
#include <mutex>
#include <unordered_set>

namespace {

// Builds message text in two steps: keys in braces are replaced by their localized text, then the
// result is formatted with the caller's arguments. Since those arguments carry no type
// information, a localized text is let in only when a scan shows that it reads what the key itself
// would read. LocalizeFormat makes that test key by key for Localize, and LocalizeKey makes it
// against an empty format, because it has no arguments to pass. The helpers for sizes, names and
// files in use go through these two paths.
constexpr const char* kLogFile = "Logs/Installer.log";

// Says once per key, in the installer's core log, that its localized text was refused.
void LogRefusal(std::string_view key)
{
    static std::mutex lock;
    static std::unordered_set<std::string> logged;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A key already in the set was reported before; the insertion is both the test and the
        // record, so two threads cannot both report it. The guard ends with this block, before the
        // log is written.
        if (!logged.emplace(key).second)
            return;
    }
    Tarnvale::Log::Printf(Tarnvale::Log::kConfigDefault, kLogFile,
                          "Localized text of {%s} refused: its conversions differ from the key's. (Localize)\n",
                          std::string(key).c_str());
}

} // namespace

bool FormatsReadSameArguments(std::string_view a, std::string_view b)
{
    // The formatter sees each text up to its first NUL only.
    Tarnvale::String::FormatArguments readsA;
    Tarnvale::String::FormatArguments readsB;
    const bool wellFormedA = Tarnvale::String::ScanFormatArguments(std::string(a).c_str(), &readsA);
    const bool wellFormedB = Tarnvale::String::ScanFormatArguments(std::string(b).c_str(), &readsB);
    // Scans are compared only when both texts are well formed; one malformed text against a
    // well-formed one is a mismatch.
    return wellFormedA == wellFormedB && (!wellFormedA || readsA == readsB);
}

std::string LocalizeFormat(std::string_view format)
{
    const InstallerLocalization& table = InstallerLocalization::Get();
    // The key's own text reads what the caller passes; the format as written reads the same.
    return SymbolTable::ExpandReferences(format, [&](std::string_view name, std::string_view done,
                                                     std::string_view rest) {
        const std::string unmapped = table.UnmappedSymbolSubstitution(name);
        const std::string* localized = table.FindSymbol(name);
        if (localized == nullptr)
            return unmapped;
        // The keys after this one are judged in their turn; unexpanded they read what they will.
        const std::string before = std::string(done) + unmapped + std::string(rest);
        // Whole formats are compared, not the key and its text alone, because a conversion can
        // depend on its neighbours: a text ending in a lone "%" would join with whatever follows
        // the key.
        const std::string after = std::string(done) + *localized + std::string(rest);
        if (FormatsReadSameArguments(before, after))
            return *localized;
        LogRefusal(name);
        return unmapped;
    });
}

std::string Localize(const char* format, ...)
{
    const std::string localized = LocalizeFormat(format != nullptr ? format : "");
    va_list arguments;
    va_start(arguments, format);
    // The expanded text, not the format, drives the reading of the arguments, which is why each
    // replacement had to pass the check in LocalizeFormat.
    std::string text = FormatStringV(localized.c_str(), arguments);
    va_end(arguments);
    return text;
}

std::string KeyOrDefault(std::string_view key, std::string_view english)
{
    if (InstallerLocalization::Get().FindSymbol(key) != nullptr)
        return "{" + std::string(key) + "}";
    return std::string(english);
}

bool HasOnlyOlderKey(std::string_view newer, std::string_view older)
{
    const InstallerLocalization& table = InstallerLocalization::Get();
    return table.FindSymbol(newer) == nullptr && table.FindSymbol(older) != nullptr;
}

std::string FileInUse(std::string_view native)
{
    return Localize(KeyOrDefault("File%sIsInUse", "The file %s is in use by another program. Close that program and try again.")
                        .c_str(),
                    std::string(native).c_str());
}

std::string LocalizeKey(std::string_view key)
{
    const InstallerLocalization& table = InstallerLocalization::Get();
    const std::string* localized = table.FindSymbol(key);
    if (localized == nullptr)
        return table.UnmappedSymbolSubstitution(key);
    // An empty format reads nothing, so a text with "%s" is refused here, while "100%%" passes and
    // comes out below as "100%".
    if (!FormatsReadSameArguments(*localized, "")) {
        LogRefusal(key);
        return table.UnmappedSymbolSubstitution(key);
    }
    return FormatString(localized->c_str());
}

std::string FormatSize(uint64_t bytes, bool dashForZero)
{
    if (dashForZero && bytes == 0)
        return "--";
    // 0x40000000 is 1073741824, one GiB: 1610612736 bytes give 1.5 in the GB text, and one byte
    // under the limit gives 1024.0 in the MB text.
    if (bytes >= 0x40000000u)
        return Localize("{%.1fGB}", static_cast<double>(bytes) / 1073741824.0);
    return Localize("{%.1fMB}", static_cast<double>(bytes) / 1048576.0);
}

std::string PrettyName(const char* name)
{
    return LocalizeKey("Pretty_" + std::string(name != nullptr ? name : ""));
}

std::string GetArchiveName(Tarnvale::KFileArchiveHandle* archive)
{
    if (archive == nullptr)
        return "<any>";
    char name[260];
    if (!Tarnvale::KFileGetArchiveName(archive, name, sizeof name))
        return "<unknown>";
    return name;
}
