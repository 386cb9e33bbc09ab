// SymbolTableParser.h - the reader of the symbol-table files ("Localization.xml", "ProductData.xml",
// "PageLocalization.xml"): one root element whose text is the table, read as lines of a name and a
// value.
#pragma once

#include "engine/base/Result.h"
#include "engine/script/XMLParser.h"

#include <string>
#include <string_view>

class SymbolTable;

// Collects the text of one element and hands it to a table when the element ends.
class SymbolTableBlockParser {
public:
    SymbolTableBlockParser();

    void SetTable(SymbolTable* table) { table_ = table; }
    Result BeginBlock();
    // Appends the text while a block is open; false otherwise.
    bool AddText(const char* text, int length);
    // Reads the collected text into the table (SymbolTable::ReadTable), then forgets it.
    Result EndBlock();

private:
    SymbolTable* table_ = nullptr;
    bool collecting_ = false;
    std::string text_;
};

// Accepts exactly one element name, the root; any other element is an ERROR, and the rest of the file
// is still read.
class SymbolTableParser : public XMLParser, public SymbolTableBlockParser {
public:
    SymbolTableParser(SymbolTable& table, std::string_view rootElement, bool clearFirst);

    Result OnBegin() override;
    Result StartElement(const char* name, const char** attributes) override;
    Result CharacterData(const char* text, int length) override;
    Result EndElement(const char* name) override;
    Result OnEnd() override { return Result::Ok(); }

private:
    SymbolTable& table_;
    std::string rootElement_;
    bool clearFirst_;
};
