// Changing archives: creating them, adding, replacing and deleting files, delete markers and file
// times, and the rewrite that writes the changed tables once, when the last reference goes.
//
// Changes are made to the in-memory tables; new files' data is appended behind everything the archive
// on disk still uses. Until the rewrite's final header write the archive on disk is the old one, whole
// and readable; a rewrite that fails before that point leaves it so.
#pragma once
#include <cstdint>

#include "packages/ruzak/Archive.h"

namespace Tarnvale::Ruzak {

// The first change of an archive opened from a unit: drops "(listfile)", "(signature)" and
// "(attributes)" from the tables, holds the name set until the rewrite and installs the rewrite as
// the pending write. Nothing for an archive without a unit or with a pending write already. The
// caller holds the archive's lock.
bool PrepareArchiveChanges(Archive* archive);

// The rewrite: the list file and the attributes file anew, the tables sized for the entries, then
// the header. False when any step failed; the header is written only when everything before it was,
// so the archive on disk is then the one it was before.
bool WriteArchiveChanges(Archive* archive);

// Rebuilds the hash table with `slots` slots (a power of two) from the names of the name set. False,
// and the table kept, when the list file does not name every file or the names do not fit.
bool ResizeHashTable(Archive* archive, uint32_t slots);

// The hash table size of a rewrite for `entries` block entries.
uint32_t RewriteHashTableSize(uint32_t entries);

// Where the next new file's data goes: behind every entry in use and behind the archive as it
// lies on disk (its tables included), at least H + 44.
uint64_t GetArchiveDataEnd(Archive* archive);

// Deletes the entry of `name` in hash slot `slot` (-1: look the name up): the name leaves the name
// set, the entry loses its exists flag, the slot becomes empty when the next one is, else deleted.
bool DeleteFileEntry(int64_t slot, const char* name, Archive* archive);

// KFileCreateFile's work in an archive with a unit, for the name as it is stored: the caller holds the
// archive's lock (or is the rewrite, the archive's last holder).
bool CreateArchiveFile(Archive* archive, const char* name, uint32_t size, uint32_t flags, IOUnit** unit);

// Deletes the entry of a new file whose unit was released before the file was complete.
void DiscardUnfinishedFile(Archive* archive, uint32_t blockIndex, const char* name);

} // namespace Tarnvale::Ruzak
