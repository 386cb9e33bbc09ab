// An archive's in-memory tables, loaded on first use, and its two special files: "(listfile)", the
// names of the archive's files, and "(attributes)", their CRC-32, file time and MD5.
//
// Names are not in the tables; the list file is parsed on demand into the record's name set and kept
// while anyone holds it (enumerators, a pending write). A writer also composes both files anew from
// the name set and the block table when it rewrites an archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/format/FileFlags.h"

namespace Tarnvale::Ruzak {

inline constexpr const char kListfileName[] = "(listfile)";
inline constexpr const char kAttributesName[] = "(attributes)";
inline constexpr const char kSignatureName[] = "(signature)";

// The largest hash or block table that is loaded: larger counts mark the archive damaged. Far above
// any archive this system makes, and it keeps a crafted header from asking for gigabytes.
inline constexpr uint32_t kMaxTableEntries = uint32_t(1) << 24;

// A list file line of this many characters or more ends the parse.
inline constexpr uint32_t kListfileLineLimit = 1024;

// Attributes file layout.
inline constexpr uint32_t kAttributesHeaderSize = 8;
inline constexpr uint32_t kAttributesVersion = 100;
enum AttributesFlag : uint32_t { kAttributesCrc32 = 1, kAttributesFileTime = 2, kAttributesMd5 = 4 };

// The end of an entry's stored bytes: a plain file stores its file size.
inline uint64_t StoredEnd(const FileEntry& entry)
{
    return entry.position + (GetStoredForm(entry.flags) == StoredForm::Plain ? entry.fileSize : entry.storedSize);
}

// True when the entry's stored bytes lie before `end` (absolute, like the entry's position).
inline bool EntryInside(const FileEntry& entry, uint64_t end)
{
    return StoredEnd(entry) <= end;
}

// True when `slot` names an entry of the block table. Slots whose block index lies past the block
// table (a damaged archive) name nothing.
inline bool SlotNamesEntry(const Archive* archive, const HashEntry& slot)
{
    return slot.NamesFile() && slot.blockIndex < archive->blockTable.size();
}

// Empties the block table and makes a hash table of `slots` empty slots (the header's counts follow);
// marks the tables loaded. A failed load leaves an archive reset to one slot: every lookup then finds
// nothing.
void ResetArchiveTables(Archive* archive, uint32_t slots);

// Loads the hash, block and extended block tables and "(attributes)" once. Tables that cannot be read
// or do not lie inside the archive print their message to standard error and reset the archive to an
// empty one; a bad attributes file only loses the times and checksums. No last error is set. Runs
// under the list lock.
void LoadArchiveTables(Archive* archive);

// Copies the attributes file `bytes` into the first `count` entries: the CRC-32, file time and MD5
// blocks that its flags announce. False (entries untouched) when the file is shorter than 8 bytes,
// longer than 512 x count + 8, too short for its blocks, or (with no flags beyond the three) longer.
bool ParseAttributes(const uint8_t* bytes, size_t size, FileEntry* entries, uint32_t count);

// Calls `line` for every non-empty line of a list file: a line ends at CR or LF, a last line without
// one is not a name. A line of kListfileLineLimit characters or more ends the parse.
// `line` answers false to stop.
class ListfileParser {
public:
    template <class LineFunction> void Feed(const char* data, size_t size, LineFunction line);

    bool Stopped() const { return stopped_; }

private:
    std::string current_;
    bool stopped_ = false;
};

// Acquires the name set: the first acquisition reads "(listfile)" and matches its names and the
// special files' names against the hash table; later ones only count. True when every file of the
// archive is named. The caller holds the archive's lock.
bool AcquireListfile(Archive* archive);
// Releases one acquisition; the last empties the name set. The caller holds the archive's lock.
void ReleaseListfile(Archive* archive);

// The list file a rewrite writes: every name of the set that belongs in it, in set order, each
// followed by CR LF.
std::string ComposeListfile(const Archive* archive);

// The attributes file a rewrite writes after its new list file: CRC-32, file time and MD5 of every
// block entry and a zero element for the attributes file's own future entry; version 100, flags 7.
std::vector<uint8_t> ComposeAttributes(const Archive* archive);

template <class LineFunction> void ListfileParser::Feed(const char* data, size_t size, LineFunction line)
{
    for (size_t i = 0; i < size && !stopped_; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (!current_.empty() && !line(current_.c_str()))
                stopped_ = true;
            current_.clear();
            continue;
        }
        current_.push_back(c);
        if (current_.size() >= kListfileLineLimit)
            stopped_ = true;
    }
}

} // namespace Tarnvale::Ruzak
