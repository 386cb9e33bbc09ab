// The hash table probe, loose disk files, directory archives and the search by priority.
#include "packages/ruzak/FileLookup.h"

#include <string>

#include "packages/ruzak/ArchiveOpen.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/file/File.h"
#include "system/string/String.h"

namespace Tarnvale::Ruzak {

namespace {

// The search state shared by the archives of one resolution.
struct LookupState {
    Resolution& resolution;
    // Set once the disk has been searched without an archive prefix, so that directory archives
    // with an empty prefix do not repeat the same search.
    bool diskSearched = false;
};

// A loose disk file for `name`: with flag 2 its bare name under the base path, then with flag 1 the
// name itself (under the base path when it has no root). `path` holds the last path tried.
bool FindLooseFile(char* path, const char* name, uint32_t flags)
{
    if (flags & kOpenFileLooseBareName) {
        MakeBasePath(BareFileName(name), path);
        if (File::GetKind(path) == kFileKindFile)
            return true;
    }
    if (flags & kOpenFileLooseName) {
        if (File::GetRootLength(name) > 0) {
            String::Copy(path, name, kArchiveNameCapacity);
        } else {
            MakeBasePath(name, path);
        }
        if (File::GetKind(path) == kFileKindFile)
            return true;
    }
    return false;
}

int32_t LookupInArchive(const char* name, LookupState& state, Archive* archive, uint32_t flags)
{
    // Unless all archives are asked for, one without open handles is passed over, even when it is
    // the archive given by the caller.
    if (!(flags & kOpenFileAllArchives) && archive->handleCount.load() <= 0)
        return kLookupNotFound;
    std::string prefixed = archive->prefix + name;
    if (prefixed.size() > kArchiveNameCapacity - 1)
        prefixed.resize(kArchiveNameCapacity - 1);
    Resolution& resolution = state.resolution;
    if (archive->unit != nullptr) {
        Archive* searched = archive->parent != nullptr ? archive->parent : archive;
        // A loose file under the archive's prefix wins over the entry. With an empty prefix this
        // is skipped, as ResolveFileName has already tried the plain name on disk.
        if (!archive->prefix.empty() && (flags & kOpenFileLooseName) &&
            FindLooseFile(resolution.diskPath, prefixed.c_str(), kOpenFileLooseName)) {
            return kLookupLooseFile;
        }
        bool deleteMarker = false;
        const int64_t slot = FindHashEntry(searched, prefixed.c_str(), true, &deleteMarker);
        if (slot < 0)
            return kLookupNotFound;
        // This differs from not found on purpose: it stops the walk in ResolveFileName, so
        // archives later in the list cannot bring the name back.
        if (deleteMarker)
            return kLookupDeleted;
        // Only a plain pointer at this point; ResolveFileName adds the reference while it still
        // holds the list lock.
        resolution.entryArchive = searched;
        resolution.hashSlot = slot;
        resolution.blockIndex = searched->hashTable[size_t(slot)].blockIndex;
        return kLookupArchiveEntry;
    }
    if (state.diskSearched && archive->prefix.empty())
        return kLookupNotFound;
    // The flag is passed directly rather than taken from the caller, so a directory archive
    // answers even when no loose files were asked for.
    if (FindLooseFile(resolution.diskPath, prefixed.c_str(), kOpenFileLooseName)) {
        resolution.entryArchive = archive;
        return kLookupDirectoryFile;
    }
    if (archive->prefix.empty())
        state.diskSearched = true;
    return kLookupNotFound;
}

} // namespace

int64_t FindHashEntry(Archive* archive, const char* name, bool allowNeutral, bool* deleteMarker)
{
    LoadArchiveTables(archive);
    const std::vector<HashEntry>& table = archive->hashTable;
    const size_t n = table.size();
    if (n == 0)
        return -1;
    // The mask works as a remainder only when the table size is a power of two: with 16 slots,
    // hash 42 gives home slot 10.
    const size_t home = HashFileName(name, kHashHomeSlot) & (n - 1);
    if (table[home].blockIndex == kHashSlotEmpty)
        return -1;
    const uint32_t checkA = HashFileName(name, kHashNameCheckA);
    const uint32_t checkB = HashFileName(name, kHashNameCheckB);
    int64_t found = -1;
    int64_t neutral = -1;
    size_t i = home;
    // Probes slot by slot from the home slot, wrapping at the end. Coming back to the home slot
    // ends the loop, so a table with no empty slot cannot keep it running.
    do {
        const HashEntry& slot = table[i];
        // Only an empty slot proves that the name is absent. Slots that name no entry are stepped
        // over, since a matching one may lie beyond them.
        if (slot.blockIndex == kHashSlotEmpty)
            break;
        if (slot.nameCheckA == checkA && slot.nameCheckB == checkB && SlotNamesEntry(archive, slot)) {
            if (slot.locale == archive->locale && slot.platform == archive->platform) {
                found = int64_t(i);
                break;
            }
            // Kept as a fallback while the probe goes on, because an exact slot may still follow.
            // For an archive of locale 5 and platform 0, a slot of locale 0 is kept and one of
            // locale 7 is not; a later fallback replaces an earlier one.
            if (allowNeutral && (slot.locale == 0 || slot.locale == archive->locale) &&
                (slot.platform == 0 || slot.platform == archive->platform)) {
                neutral = int64_t(i);
            }
        }
        i = (i + 1) % n;
    } while (i != home);
    if (found < 0)
        found = neutral;
    // Left unwritten when nothing is found, so the caller must set its variable beforehand.
    if (found >= 0 && deleteMarker != nullptr) {
        *deleteMarker = (archive->blockTable[table[size_t(found)].blockIndex].flags & kFileDeleteMarker) != 0;
    }
    return found;
}

int32_t ResolveFileName(KFileArchive handle, const char* name, uint32_t flags, Resolution& resolution)
{
    resolution = Resolution{};
    ScopedArchiveRef given;
    if (handle != nullptr && !given.MoveTo(handle))
        return kLookupNotFound;
    LookupState state{resolution};
    int32_t result = kLookupNotFound;
    if (flags & (kOpenFileLooseName | kOpenFileLooseBareName)) {
        // Loose files are tried before the archives, so one that is found hides archive entries of
        // the same name.
        if (FindLooseFile(resolution.diskPath, name, flags & (kOpenFileLooseName | kOpenFileLooseBareName))) {
            result = kLookupLooseFile;
        }
        state.diskSearched = true;
    }
    if (result == kLookupNotFound && !(flags & kOpenFileNoArchives)) {
        ArchiveGlobals* globals = GetArchiveGlobals();
        // Held over the whole search and until the found archive has its reference, so that the
        // list stays put between finding the archive and counting it.
        MutexGuard guard(&globals->listLock);
        if (given) {
            result = LookupInArchive(name, state, given.Get(), flags);
            resolution.searchArchive = given.Get();
        } else {
            for (Archive* archive : globals->openArchives) {
                result = LookupInArchive(name, state, archive, flags);
                // The list's order is the priority. A delete marker ends the walk just as a found
                // file does.
                if (result != kLookupNotFound) {
                    resolution.searchArchive = archive;
                    break;
                }
            }
        }
        if (result == kLookupArchiveEntry || result == kLookupDirectoryFile) {
            AtomicIncrement(&resolution.entryArchive->referenceCount);
        } else {
            resolution.entryArchive = nullptr;
        }
    }
    return result;
}

bool IsNameDeleted(KFileArchive handle, const char* name)
{
    Resolution resolution;
    const int32_t result = ResolveFileName(handle, name, 0, resolution);
    // A name that resolves to a file comes back with a reference, which must be dropped even
    // though only the result is wanted.
    if (resolution.entryArchive != nullptr)
        ReleaseArchivePtr(resolution.entryArchive);
    return result == kLookupDeleted;
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

int32_t KFileLocateFile(KFileArchive handle, const char* name, uint32_t flags, KFileArchive* found)
{
    Resolution resolution;
    int32_t result = ResolveFileName(handle, name, flags, resolution);
    if (found != nullptr) {
        // For a delete marker there is no entry archive, so the handle is that of the archive
        // where the search stopped, even though the result below becomes not found.
        Archive* archive = resolution.entryArchive != nullptr ? resolution.entryArchive : resolution.searchArchive;
        *found = archive != nullptr ? ToHandle(archive) : nullptr;
    }
    if (resolution.entryArchive != nullptr)
        ReleaseArchivePtr(resolution.entryArchive);
    return result == kLookupDeleted ? kLocateNotFound : result;
}

} // namespace Tarnvale
