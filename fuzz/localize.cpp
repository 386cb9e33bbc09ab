// Fuzz target: localized message texts from outside input. The input's first line is the text of a
// key that takes an integer and a text, the rest that of a key that takes none; a text that would make
// the formatter read an argument of the wrong kind must be refused, so nothing here may crash.
#include "engine/MessageFormatting.h"
#include "engine/SymbolTable.h"

#include "system/file/DriveMap.h"

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refusals go to the core log under drive C:; keep that inside a folder of the run's own.
    static const bool mapped = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarnvale-fuzz-localize";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        return Tarnvale::DriveMap::SetRoot('C', folder.string().c_str());
    }();
    (void)mapped;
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
