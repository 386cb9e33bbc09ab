// Finding a name: the hash table probe of one archive, and the search over loose disk files,
// directory archives and every open archive by priority, where a delete marker ends the search.
#pragma once
#include <cstdint>

#include "packages/ruzak/Archive.h"

namespace Tarnvale::Ruzak {

// Outcomes of a lookup.
enum LookupResult : int32_t {
    kLookupNotFound = 0,
    kLookupArchiveEntry = 1,
    kLookupDirectoryFile = 2, // a disk file through a directory archive
    kLookupLooseFile = 3,
    kLookupDeleted = 4, // hidden by a delete marker
};

// The hash slot of `name` in the archive's tables (loaded on first use), or -1. With `allowNeutral`
// a slot of locale or platform 0 also answers when no exact one exists. `deleteMarker`, when given,
// receives whether the slot's entry is a delete marker.
int64_t FindHashEntry(Archive* archive, const char* name, bool allowNeutral, bool* deleteMarker);

// What ResolveFileName found.
struct Resolution {
    Archive* searchArchive = nullptr; // the given archive, or the one in which the search stopped
    Archive* entryArchive = nullptr;  // holds one reference for the caller (results 1 and 2)
    int64_t blockIndex = -1;
    int64_t hashSlot = -1;
    char diskPath[kArchiveNameCapacity] = {};
};

// Resolves `name` in `handle` (or, for null, in every open archive in search order) with the
// KFileOpenFileFlag flags. The caller releases `entryArchive` when it is set.
int32_t ResolveFileName(KFileArchive handle, const char* name, uint32_t flags, Resolution& resolution);

// True when `name` resolves (in `handle`, or for null in every open archive in search order) to a
// delete marker, so that it is hidden from every archive searched after the marker's.
bool IsNameDeleted(KFileArchive handle, const char* name);

} // namespace Tarnvale::Ruzak
