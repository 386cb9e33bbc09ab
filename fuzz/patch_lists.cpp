// Fuzz target: the patch command file and the patch lists. The input is split at each 0x1E byte into
// "patch.cmd" and the lists in the order the generator reads them; the parts are stored in an archive
// in memory, opened as the installer's patch archive, and read by every reader (a part that is not
// given is a missing file). The game folder names nothing, so the version tests and the region code
// fail as they do for a game that is not there.
#include "generator/GeneratorState.h"
#include "generator/PatchCommandFile.h"
#include "generator/PatchLists.h"

#include "packages/iounit/IOMemoryUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/streaming/Repair.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string_view>

namespace {

constexpr const char* kFiles[] = {"patch.cmd",   "patch.lst",   "expansiononly.lst", "duskmooronly.lst", "revert.lst",
                                  "hdfiles.lst", "ebhtest.lst", "optional.lst",      "delete.lst"};

// The archive holding the parts of the input, opened with the patch archive's priority; null when the
// library refused a part (a name or size it does not take).
Tarnvale::KFileArchive OpenParts(std::string_view input)
{
    using namespace Tarnvale;
    IOUnit* unit = IOMemoryUnit::Create();
    KFileArchive created = nullptr;
    if (!KFileCreateArchive(unit, "fuzz.ruz", 0, 0, &created, 4096)) {
        IOUnit::Release(unit);
        return nullptr;
    }
    size_t start = 0;
    for (const char* name : kFiles) {
        if (start > input.size())
            break;
        const size_t end = std::min(input.find('\x1e', start), input.size());
        const std::string_view part = input.substr(start, end - start);
        start = end + 1;
        IOUnit* file = nullptr;
        if (!KFileCreateFile(created, name, uint32_t(part.size()), 0, &file))
            continue;
        if (!part.empty())
            KFileWriteFile(file, part.data(), uint32_t(part.size()));
        IOUnit::Release(file);
    }
    KFileCloseArchive(created);
    KFileArchive archive = nullptr;
    const bool opened = KFileOpenArchiveOnUnit(unit, "fuzz.ruz", 1000, 0, &archive);
    IOUnit::Release(unit);
    return opened ? archive : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // A repair server named by an earlier input would reach out for damaged data.
    Tarnvale::Repair::SetServer("");
    Tarnvale::KFileArchive archive =
        OpenParts(std::string_view(reinterpret_cast<const char*>(data), size));
    if (archive == nullptr)
        return 0;
    ResetGeneratorValues();
    const char* installPath = "C:\\FuzzGame\\";
    PatchCommands commands;
    ReadPatchCommands(installPath, commands);
    for (bool useLocale : {false, true}) {
        PatchFileMap patchFiles;
        HDFileMap hdFiles;
        TestFileMap testFiles;
        UninstallSkipNames skipNames;
        ReadPatchListFiles(patchFiles, useLocale, 0, hdFiles, testFiles, skipNames);
        DeleteList deleteList;
        ReadDeleteList(deleteList);
    }
    Tarnvale::KFileCloseArchive(archive);
    return 0;
}
