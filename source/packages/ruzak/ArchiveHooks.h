// What the archive library asks of the layers above it, which register their answers at run time:
// the streaming store (without streaming the answers are "not streamed"), archive repair (without it
// archives get no repair context and damaged data simply fails its read) and the program that shows
// the library's messages (without one they go to standard error).
#pragma once
#include <cstdint>

namespace Tarnvale {
struct File;
struct RepairContext;
namespace Ruzak {
struct Archive;
class IORuzakSectorReadUnitInternal;
} // namespace Ruzak
} // namespace Tarnvale

namespace Tarnvale::Ruzak::ArchiveHooks {

// Replaces, in place, the path of a file that the streaming storage keeps by the path of its partial
// storage file (at most 260 bytes with the NUL); other paths stay as they are.
using RedirectToPartFileFunction = void (*)(char* path);

// Registers the streaming store's function; null takes it away again. Set while no archive is read.
void SetRedirectToPartFile(RedirectToPartFileFunction function);

// The registered function's answer; without one the path is left unchanged.
void RedirectToPartFile(char* path);

// Marks the chunks of a streamed file that hold the file's bytes [offset, offset + length) missing, so
// that their next read downloads them again. False, and nothing changed, for a file that the streaming
// storage does not serve or that is complete.
using ForceRedownloadFunction = bool (*)(File* file, uint64_t offset, int32_t length);
void SetForceRedownload(ForceRedownloadFunction function);
// The registered function's answer; false without one and for a null file.
bool ForceRedownload(File* file, uint64_t offset, int32_t length);

// Archive repair, registered by the repair once a server is named. Every function but the first takes
// an archive's repair context, which exists only while these functions are registered.
struct RepairFunctions {
    // A context for an archive opened on a unit while a repair server is set; null otherwise.
    RepairContext* (*createContext)(Archive* archive);
    void (*freeContext)(RepairContext* context);
    // Whether writing repaired data to the repair cache failed (the context's failed flag).
    bool (*hasFailed)(RepairContext* context);
    // Whether a damaged range not yet repaired overlaps the stored data of the file with that index.
    bool (*hasDamagedRanges)(RepairContext* context, int32_t fileIndex);
    // 0 when every damaged range of the file was repaired, else the status of the first that was not.
    int32_t (*repairFile)(RepairContext* context, int32_t fileIndex);
    // Records the damaged span [offset, offset + storedLength) of the file's stored data, whose plain
    // bytes are `length` bytes at `fileOffset`. False, and nothing recorded, for bytes read from the
    // archive (`fromArchive`) where a range repaired meanwhile lies: its repaired bytes are to be read.
    bool (*addDamagedRange)(RepairContext* context, int32_t fileIndex, uint64_t offset, uint64_t fileOffset,
                            uint32_t length, int32_t kind, int32_t escalation, uint32_t storedLength,
                            bool fromArchive);
    // The archive position of an offset in the file's stored data.
    uint64_t (*toArchiveOffset)(RepairContext* context, int32_t fileIndex, uint64_t offset);
    // How many consecutive sectors from `first`, before `end`, have stored spans that damaged or
    // repaired ranges cover.
    uint32_t (*countCoveredSectors)(const IORuzakSectorReadUnitInternal* unit, uint32_t first, uint32_t end);
    // Whether any range, damaged or repaired, overlaps the stored span [offset, offset + length) of the file.
    bool (*coversRange)(RepairContext* context, int32_t fileIndex, uint64_t offset, uint32_t length);
    // Repaired bytes of a table (-2 the sector offset table, -3 the checksum table): true and `*length`
    // set when the repair cache holds at most `*length` of them; false leaves both untouched.
    bool (*readRepairedTable)(RepairContext* context, int32_t fileIndex, int64_t part, void* destination,
                              uint32_t* length);
    // The repaired plain bytes of the sectors whose stored span starts at `offset`: exactly `*rawLength`
    // bytes or false.
    bool (*readRepairedSectors)(RepairContext* context, int32_t fileIndex, uint64_t offset, uint32_t storedLength,
                                void* output, uint32_t* rawLength);
    // A line of the repair log.
    void (*log)(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

// Registers the repair's functions (the table must outlive every archive); null takes them away
// again while no archive has a context.
void SetRepairFunctions(const RepairFunctions* functions);
// The registered functions, or null. A sector read unit with a context finds them registered.
const RepairFunctions* GetRepairFunctions();
// A new archive's repair context: null without registered repair or while no server is set.
RepairContext* CreateRepairContext(Archive* archive);
// Frees a context made by CreateRepairContext with its damaged ranges; null does nothing.
void FreeRepairContext(RepairContext* context);

// Receives each message of the library: one line with its "\n". Null takes a registered function
// away again; set while no archive is in use.
using MessageFunction = void (*)(const char* text);
void SetMessageFunction(MessageFunction function);

// Formats one message and hands it to the registered function, else writes it to standard error.
void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Tarnvale::Ruzak::ArchiveHooks
