// SymbolTable.cpp - "{Name}" expansion, table loading and dumping, and the installer's tables.
#include "engine/base/SymbolTable.h"

#include "engine/base/LineSink.h"
#include "engine/base/TextLineReader.h"
#include "engine/text/TextFormat.h"

#include "system/string/String.h"

#include <atomic>
#include <cstdio>

// Keeps name-to-text tables and expands "{Name}" references against them. Two maps hold the state:
// SetDefaultSymbol writes both, SetSymbol only the current one, and lookups, Substitute and
// DumpTable read the current one. Substitute hands ExpandReferences a lookup that falls back to
// the virtual UnmappedSymbolSubstitution, so a subclass changes only the fate of missing names.
// ReadTable fills a table through SetDefaultSymbol, which lets its entries survive a reset. The
// Get functions build their shared table on the first call.
SymbolTable::SymbolTable() : Tarnvale::Using::ScopedUse("SymbolTable")
{
    // The initializer of a function static runs once per process, so the dependency is added once
    // however many tables are constructed.
    static const bool registered = [] {
        Tarnvale::Using::AddDependency("SymbolTable", "Tarnvale::Memory");
        return true;
    }();
    (void)registered;
}

namespace {

std::atomic<bool> g_quiet{false};

} // namespace

void SymbolTable::SetQuiet(bool quiet)
{
    g_quiet.store(quiet);
}

std::string SymbolTable::UnmappedSymbolSubstitution(std::string_view name) const
{
    const std::string reference = "{" + std::string(name) + "}";
    if (!g_quiet.load())
        std::fputs(
            FormatString("Missing symbol %s! (SymbolTable::UnmappedSymbolSubstitution)\n", reference.c_str()).c_str(),
            stdout);
    return reference;
}

void SymbolTable::SetSymbol(std::string_view name, std::string_view value)
{
    current_.insert_or_assign(std::string(name), std::string(value));
}

void SymbolTable::SetDefaultSymbol(std::string_view name, std::string_view value)
{
    defaults_.insert_or_assign(std::string(name), std::string(value));
    SetSymbol(name, value);
}

void SymbolTable::Clear()
{
    current_.clear();
    defaults_.clear();
}

const std::string* SymbolTable::FindSymbol(std::string_view name) const
{
    const auto found = current_.find(name);
    // The pointer leads into the map. It survives the insertion of other names, but Clear and
    // ResetToDefaults can leave it dangling, and setting the same name again changes the text
    // behind it.
    return found != current_.end() ? &found->second : nullptr;
}

std::string SymbolTable::ExpandReferences(std::string_view text, const Expander& expand)
{
    std::string result;
    result.reserve(text.size());
    size_t position = 0;
    for (;;) {
        const size_t open = text.find('{', position);
        // Without a '{' close becomes npos too, so the one test below covers both a missing '{'
        // and a missing '}'. The search takes the first '}', so "{a{b}" is a reference to the name
        // "a{b".
        const size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
        if (close == std::string_view::npos) {
            result.append(text.substr(position));
            return result;
        }
        result.append(text.substr(position, open - position));
        // For "a{X}b" open is 1 and close is 3: expand gets the name "X", done "a" and rest "b",
        // and the scan goes on at 4. done is a view of result, so the value must be complete
        // before it is appended.
        const std::string value = expand(text.substr(open + 1, close - open - 1), result, text.substr(close + 1));
        result += value;
        position = close + 1;
    }
}

std::string SymbolTable::Substitute(std::string_view text) const
{
    return ExpandReferences(text, [this](std::string_view name, std::string_view, std::string_view) {
        const std::string* value = FindSymbol(name);
        return value != nullptr ? *value : UnmappedSymbolSubstitution(name);
    });
}

Result SymbolTable::ReadTable(TextLineReader& reader)
{
    Result result;
    std::string key;
    std::string value;
    while (!reader.AtEnd()) {
        reader.ReadWord(key);
        reader.ReadLine(value);
        // The value is read before this test so that a blank or '#' line is consumed whole. A line
        // that starts with a blank has an empty key and is dropped as well.
        if (key.empty() || key[0] == '#')
            continue;
        // The current map is asked, so a name set before this call, by SetSymbol or an earlier
        // table, counts as a duplicate too. With several duplicates the warning names the last
        // one.
        if (HasSymbol(key)) {
            result.KeepWorst(Result::Warning(FormatString(
                "A symbol table contains multiple entries with the key \"%1$s\". (SymbolTable::ReadTable)",
                key.c_str())));
            continue;
        }
        SetDefaultSymbol(key, value);
    }
    return result;
}

Result SymbolTable::DumpTable(LineSink& writer) const
{
    Result result;
    for (const auto& [name, value] : current_) {
        // The line is not cut: dumped tables travel into the uninstall file and are read back.
        std::string line = HtmlEscape(name);
        // A name of 10 characters gets 39 spaces here and one more below; a name of 49 or more
        // gets only that one, which still separates it from the value.
        if (line.size() < 49)
            line.append(49 - line.size(), ' ');
        line += ' ';
        line += HtmlEscape(value);
        Result written;
        // A failed line does not stop the dump; the worst result is answered, and among equals the
        // latest.
        result.KeepWorst(writer.WriteLine(written, line));
    }
    return result;
}

Symbols& Symbols::Get()
{
    static Symbols table;
    return table;
}

InstallerProductData& InstallerProductData::Get()
{
    static InstallerProductData table;
    return table;
}

std::string InstallerProductData::UnmappedSymbolSubstitution(std::string_view name) const
{
    // This fallback gives GetInstallerTitle a text when the product data holds neither title name.
    return name == "ProductName" ? "Tarnvale Updater" : "";
}

std::string LocalizationTable::UnmappedSymbolSubstitution(std::string_view name) const
{
    return "<" + std::string(name) + ">";
}

InstallerLocalization& InstallerLocalization::Get()
{
    static InstallerLocalization table;
    return table;
}

PageLocalization& PageLocalization::Get()
{
    static PageLocalization table;
    return table;
}

std::string InstallerTomeSymbolTable::UnmappedSymbolSubstitution(std::string_view) const
{
    return "?";
}

std::string GetInstallerTitle()
{
    const InstallerProductData& data = InstallerProductData::Get();
    return data.Substitute(data.HasSymbol("OverrideTitle") ? "{OverrideTitle}" : "{ProductName}");
}
