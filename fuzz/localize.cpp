// Fuzz target: localized message texts from outside input. The input's first line is the text of a
// key that takes an integer and a text, the rest that of a key that takes none; a text that would make
// the formatter read an argument of the wrong kind must be refused, so nothing here may crash.
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refusals go to the core log, relative to the working folder: both live in a folder of the run's
    // own on drive C:, removed when the run ends.
    static const bool mapped = [] {
        static std::string folder = (std::filesystem::temp_directory_path() / "tarnvale-fuzz-localize-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            return false;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return Tarnvale::DriveMap::SetRoot('C', folder.c_str()) && Tarnvale::File::SetWorkingDirectory("C:\\");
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
