// SymbolTable.h - name-to-text tables that expand "{Name}" references, and the installer's tables.
//
// Each subclass decides what a reference to a name that it does not hold becomes. The tables take no
// lock: they are written on the UI thread during start-up and script parsing and only read afterwards.
#pragma once

#include "engine/base/Result.h"
#include "engine/text/TextHash.h"

#include "system/module/Using.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

class LineSink;
class TextLineReader;

// Each table is a user of the package "SymbolTable", which uses the core allocator.
class SymbolTable : public Tarnvale::Using::ScopedUse {
public:
    SymbolTable();
    virtual ~SymbolTable() = default;
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // The text for a reference to a name that the current map lacks: the reference unchanged, after a
    // "Missing symbol" line on standard output unless the tables are quiet.
    virtual std::string UnmappedSymbolSubstitution(std::string_view name) const;
    // Keeps the "Missing symbol" lines of every table to themselves (fuzz runs, whose inputs lack
    // symbols by the thousand), or lets them out again.
    static void SetQuiet(bool quiet);

    // Sets the current value only; the next reset forgets it.
    void SetSymbol(std::string_view name, std::string_view value);
    // Sets the default and the current value.
    void SetDefaultSymbol(std::string_view name, std::string_view value);
    void ResetToDefaults() { current_ = defaults_; }
    void Clear();
    bool HasSymbol(std::string_view name) const { return current_.find(name) != current_.end(); }
    // The value of a name that the current map holds, else null.
    const std::string* FindSymbol(std::string_view name) const;

    // The text with every "{Name}" expanded left to right. Inserted values are not scanned again, so
    // braces inside a value stay as they are; a '{' without a later '}' ends the expansion.
    std::string Substitute(std::string_view text) const;

    // Adds the lines of a name and a value as defaults; a name seen before keeps its first value and
    // the result is a WARNING.
    Result ReadTable(TextLineReader& reader);
    // Writes the current map, in any order, as lines "%-49s %s" of the HTML-escaped name and value,
    // the line format that ReadTable reads. Lines are not cut: long values survive whole.
    Result DumpTable(LineSink& writer) const;

    // The expansion rule of Substitute with another source of values: expand(name, done, rest) gives
    // the text for the reference to name, where done is the result so far and rest the text after the
    // reference's '}'.
    using Expander = std::function<std::string(std::string_view name, std::string_view done, std::string_view rest)>;
    static std::string ExpandReferences(std::string_view text, const Expander& expand);

private:
    using Map = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
    Map current_;
    Map defaults_;
};

// The install script's symbols (set by its replace elements and by start-up's defaults).
class Symbols : public SymbolTable {
public:
    static Symbols& Get();
};

// The product data (ProductData.xml): a missing name is empty, except ProductName.
class InstallerProductData : public SymbolTable {
public:
    static InstallerProductData& Get();
    std::string UnmappedSymbolSubstitution(std::string_view name) const override;
};

// Tables of localized texts: a missing name N becomes "<N>".
class LocalizationTable : public SymbolTable {
public:
    std::string UnmappedSymbolSubstitution(std::string_view name) const override;
};

// The message texts (Localization.xml), through which every installer message is formatted.
class InstallerLocalization : public LocalizationTable {
public:
    static InstallerLocalization& Get();
};

// The dialog texts (PageLocalization.xml).
class PageLocalization : public LocalizationTable {
public:
    static PageLocalization& Get();
};

// Start-up's table for its candidate archive paths: a missing name becomes "?".
class InstallerTomeSymbolTable : public SymbolTable {
public:
    std::string UnmappedSymbolSubstitution(std::string_view name) const override;
};

// The window and dialog title: the product data's OverrideTitle when it holds one, else ProductName.
std::string GetInstallerTitle();
