// Fuzz target: a symbol-table file parsed by the XML reader into a localization table, once from
// memory and once through an IO unit in chunks, then a text expanded through the table.
#include "engine/base/SymbolTable.h"
#include "engine/script/SymbolTableParser.h"

#include "packages/iounit/IOMemoryUnit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    LocalizationTable table;
    {
        SymbolTableParser parser(table, "localization", true);
        parser.LoadXMLFromMemory(data, static_cast<uint32_t>(size));
    }
    Tarnvale::IOUnit* unit = Tarnvale::IOMemoryUnit::Create();
    if (size == 0 || unit->Write(data, 0, static_cast<uint32_t>(size))) {
        SymbolTableParser parser(table, "localization", false);
        parser.InternalLoad(unit, "C:\\fuzz\\Localization.xml");
    }
    Tarnvale::IOUnit::Release(unit);
    table.Substitute("{A} {Error%dOpening%s} {}");
    return 0;
}
