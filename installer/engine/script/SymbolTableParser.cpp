// SymbolTableParser.cpp - symbol tables read from the text of an XML file's root element.
#include "engine/script/SymbolTableParser.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"

// Reserves room up front, so that small tables are collected without regrowing the buffer.
SymbolTableBlockParser::SymbolTableBlockParser() { text_.reserve(4096); }

Result SymbolTableBlockParser::BeginBlock()
{
    collecting_ = true;
    return Result::Ok();
}

bool SymbolTableBlockParser::AddText(const char* text, int length)
{
    if (!collecting_)
        return false;
    // Appends because the text of one element can arrive in several calls; length counts, not a
    // terminator.
    text_.append(text, static_cast<size_t>(length));
    return true;
}

Result SymbolTableBlockParser::EndBlock()
{
    TextLineReader reader;
    Result result;
    // The reader gets a pointer into text_, so the buffer may be cleared only after ReadTable is
    // done.
    reader.Init(result, text_.data(), static_cast<uint32_t>(text_.size()));
    if (table_ != nullptr)
        result = table_->ReadTable(reader);
    // Leaves the parser ready for another BeginBlock.
    text_.clear();
    collecting_ = false;
    return result;
}

SymbolTableParser::SymbolTableParser(SymbolTable& table, std::string_view rootElement, bool clearFirst)
    : table_(table), rootElement_(rootElement), clearFirst_(clearFirst)
{
}

Result SymbolTableParser::OnBegin()
{
    if (clearFirst_)
        table_.Clear();
    // Must happen before the root element ends: with no table set, EndBlock would drop the
    // collected text.
    SetTable(&table_);
    return Result::Ok();
}

Result SymbolTableParser::StartElement(const char* name, const char**)
{
    if (rootElement_ == name)
        return BeginBlock();
    return Result::Error(FormatString("Unknown element \"%s\"! (SymbolTableParser::StartElement)", name));
}

Result SymbolTableParser::CharacterData(const char* text, int length)
{
    // The false returned for text outside the root is ignored on purpose, as such text is no
    // error.
    AddText(text, length);
    return Result::Ok();
}

Result SymbolTableParser::EndElement(const char* name)
{
    if (rootElement_ == name)
        return EndBlock();
    return Result::Error(FormatString("Unknown element \"%s\"! (SymbolTableParser::EndElement)", name));
}
