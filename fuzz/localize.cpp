// Fuzz target: localized message texts from outside input. The input's first line is the text of a
// key that takes an integer and a text, the rest that of a key that takes none; a text that would make
// the formatter read an argument of the wrong kind must be refused, so nothing here may crash.
#include "engine/MessageFormatting.h"
#include "engine/SymbolTable.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    InstallerLocalization& table = InstallerLocalization::Get();
    table.Clear();
    table.SetSymbol("Error%dOpening%s", input.substr(0, split));
    if (split != std::string::npos)
        table.SetSymbol("ContactTechSupport", input.substr(split + 1));
    Localize("{Error%dOpening%s} {ContactTechSupport} (Fuzz::Localize) %u", 5, "C:\\x", 7u);
    return 0;
}
