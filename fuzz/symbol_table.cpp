// Fuzz target: symbol-table text (lines of a name and a value) read into a table, then the input
// expanded through it.
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    LocalizationTable table;
    TextLineReader reader;
    Result result;
    reader.Init(result, data, static_cast<uint32_t>(size));
    table.ReadTable(reader);
    table.Substitute(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
