// Creating archives, new files and their write chains, deletions, delete markers, file times, the
// hash table rebuild and the rewrite.
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/ArchiveWrite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOChecksumUnit.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IORangeUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/ruzak/ArchiveOpen.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/FileLookup.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/SectorWriteUnit.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/file/File.h"
#include "system/string/String.h"

namespace Tarnvale::Ruzak {

namespace {

// Size of a new archive's hash table and the smallest size a full table grows to. It has to be a
// power of two, because FreeSlotFor masks the name hash with the slot count minus one.
constexpr uint32_t kCreatedHashTableSize = 65536;
constexpr uint32_t kGrowthWarningSize = 0x100000;
constexpr uint16_t kDefaultCompression = 0x0002;
// Length of the range given to a file written in compressed sectors. How many bytes such a file
// takes is known only once it is written, so its range cannot be cut to the file size.
constexpr uint64_t kSectoredWindow = 0xFFFFFFFF;
constexpr uint32_t kCreateOnDiskMode = kFileModeRead | kFileModeWrite | kFileModeShareRead;

// The checksum units' reports to the new file's unit. The CRC unit always reports, because its report
// is what tells that every byte has passed; it stores the CRC-32 only when the archive asked for it.
int StoreCrcOfNewFile(void* fileUnit, uint32_t crc)
{
    // The CRC is set before DataWritten, so that it is already in place when the file unit learns
    // that its bytes are through.
    auto* unit = static_cast<IOWriteOnlyRUZFileUnit*>(fileUnit);
    unit->SetCRC(crc);
    unit->DataWritten();
    return 1;
}

int NoteNewFileWritten(void* fileUnit, uint32_t)
{
    static_cast<IOWriteOnlyRUZFileUnit*>(fileUnit)->DataWritten();
    return 1;
}

int StoreMd5OfNewFile(void* fileUnit, const uint8_t digest[Md5DigestSize])
{
    // Only stores the digest. DataWritten is left to the CRC unit, which is in each chain, so the
    // passing of the bytes is not signalled twice.
    static_cast<IOWriteOnlyRUZFileUnit*>(fileUnit)->SetMD5(digest);
    return 1;
}

// Accepts 512 doubled up to kMaxSectorSizeShift times, since the header keeps the size only as a
// shift. 4096 passes as 512 << 3, while 0, 256 and 1000 match no step and are refused.
bool IsValidSectorSize(uint32_t sectorSize)
{
    for (uint32_t shift = 0; shift <= kMaxSectorSizeShift; ++shift) {
        if (sectorSize == uint32_t(512) << shift)
            return true;
    }
    return false;
}

// Takes `name` out of the name set. A name given in another letter case or with other separators
// than the set holds is found through its name checks.
void RemoveFromNameSet(Archive* archive, const char* name)
{
    // The exact spelling is tried first, because the fallback below hashes the set's names one
    // after another until one matches.
    if (archive->nameSet.erase(name) > 0)
        return;
    const uint32_t a = HashFileName(name, kHashNameCheckA);
    const uint32_t b = HashFileName(name, kHashNameCheckB);
    for (auto it = archive->nameSet.begin(); it != archive->nameSet.end(); ++it) {
        if (HashFileName(it->first.c_str(), kHashNameCheckA) == a && HashFileName(it->first.c_str(), kHashNameCheckB) == b) {
            // erase invalidates the iterator, so the loop has to end here. One matching spelling
            // is removed per call.
            archive->nameSet.erase(it);
            return;
        }
    }
}

// The first slot from the home slot of `name` that is empty or deleted, or -1.
int64_t FreeSlotFor(const std::vector<HashEntry>& table, const char* name)
{
    // Probes linearly from the home slot and wraps at the end, visiting each slot at most once, so
    // a full table ends in -1 instead of looping. The mask needs a power of two: with 8 slots,
    // hash 29 starts at slot 5 and goes on to 6, 7, 0. An empty table gives -1 as well.
    const size_t n = table.size();
    size_t i = HashFileName(name, kHashHomeSlot) & (n - 1);
    for (size_t step = 0; step < n; ++step, i = (i + 1) % n) {
        // One comparison covers both markers, which works because the deleted and empty values lie
        // above the block indices in use.
        if (table[i].blockIndex >= kHashSlotDeleted)
            return int64_t(i);
    }
    return -1;
}

// Opens a loose file for writing and creates its folder first if that is not there. `archive` may
// be null, as when KFileCreateFile is asked for a disk file without an archive.
bool CreateDiskFile(uint32_t flags, const char* path, const char* name, Archive* archive, IOUnit** out)
{
    char folder[kArchiveNameCapacity];
    String::Copy(folder, path, kArchiveNameCapacity);
    // The later separator of either kind ends the folder part: "data\a/b.txt" gives the folder
    // "data\a".
    char* separator = std::max(std::strrchr(folder, '\\'), std::strrchr(folder, '/'));
    if (separator != nullptr) {
        *separator = '\0';
        // A file directly under the root leaves an empty folder string, for which nothing is
        // created. The result of CreateDirectory is not looked at, as a missing folder shows when
        // the file is opened below.
        if (folder[0] != '\0' && File::GetKind(folder) != kFileKindDirectory)
            File::CreateDirectory(folder, true);
    }
    // Without the replace flag the mode is create-new, so an existing file makes the open fail and
    // is not overwritten.
    const uint32_t mode =
        kCreateOnDiskMode | ((flags & kCreateFileReplace) ? kFileModeCreateAlways : kFileModeCreateNew);
    *out = IODiskFileUnit::Create(IOCoreFileUnit::Create(nullptr, path, mode), name, nullptr, archive, path);
    if (*out == nullptr) {
        ReportError(KFILE_ERROR_FILE_INVALID, "CreateDiskFile");
        return false;
    }
    return true;
}

// The write chain of the new entry `blockIndex` of `size` bytes at `position`, innermost first: a
// range over the archive's unit, the sector write unit and an align unit when the file is compressed,
// the MD5 and CRC units, and the write-only file unit that the caller gets.
IOWriteOnlyRUZFileUnit* BuildWriteChain(Archive* archive, uint32_t blockIndex, const char* name, uint64_t position,
                                        uint32_t size, uint32_t flags)
{
    const bool compressed = size != 0 && IsCompressed(flags);
    const bool single = compressed && (flags & kFileSingleUnit);
    const bool md5 = (archive->checksumFlags & kChecksumMd5) != 0;
    // The sizes listed here have to match the units created below. A unit that this chain does not
    // use asks for 0 bytes.
    IOUnitContainer container({IORangeUnit::UnitSize(), compressed ? IORuzakSectorWriteUnit::UnitSize() : 0u,
                               md5 ? IOMD5ChecksumUnit::UnitSize() : 0u, IOCRCChecksumUnit::UnitSize(),
                               compressed ? IOAlignUnit::UnitSize() : 0u,
                               IOUnitContainer::Round(sizeof(IOWriteOnlyRUZFileUnit))});
    // The chain gets a reference of its own to the archive's unit, apart from the one the archive
    // holds.
    IOUnit::AddRef(archive->unit);
    // A plain file or a single unit is held to exactly `size` bytes, so it cannot run into what
    // follows it in the archive.
    const uint64_t window = compressed && !single ? kSectoredWindow : size;
    IOUnit* range = IORangeUnit::Create(&container, int64_t(position), int64_t(position + window), archive->unit);
    IOUnit* unit = range;
    IORuzakSectorWriteUnit* sectorUnit = nullptr;
    if (compressed) {
        unit = single ? IORuzakSectorWriteUnit::CreateSingle(&container, size, archive->compressionList, unit)
                      : IORuzakSectorWriteUnit::Create(&container, archive->sectorSize, size,
                                                       archive->compressionList, unit);
        // CreateSingle can hand back the range it was given. There is then no sector unit to take
        // the file as user data, and the stored size is set further down instead.
        if (unit != range)
            sectorUnit = static_cast<IORuzakSectorWriteUnit*>(unit);
    }
    IOChecksumUnit* md5Unit = nullptr;
    if (md5)
        unit = IOMD5ChecksumUnit::Create(&container, unit, StoreMd5OfNewFile, size, &md5Unit);
    IOChecksumUnit* crcUnit = nullptr;
    unit = IOCRCChecksumUnit::Create(&container, unit,
                                     (archive->checksumFlags & kChecksumCrc32) ? StoreCrcOfNewFile : NoteNewFileWritten,
                                     size, &crcUnit);
    // The sector unit takes sectors only in order: a cached partial sector is written out before a run
    // of whole sectors behind it goes straight through.
    if (compressed) {
        // The alignment is the block that the sector unit takes at once: one sector, or the whole
        // file for a single unit.
        unit = IOAlignUnit::Create(single ? size : archive->sectorSize, &container, 0, 1, true, true, 1, false, unit);
    }
    IOWriteOnlyRUZFileUnit* file = IOWriteOnlyRUZFileUnit::Create(unit, &container, archive, name, blockIndex);
    if (file == nullptr)
        return nullptr;
    // An empty file has no bytes whose passing could be reported, so it is not told to wait for
    // any. The second argument says whether a sector unit takes part.
    file->AwaitCompletion(size != 0, sectorUnit != nullptr);
    if (sectorUnit != nullptr) {
        // The units further in were created before the file unit existed, so they learn of it only
        // now. This has to happen before the first write, because the callbacks cast this value
        // and use it unchecked.
        sectorUnit->SetUserData(file);
    } else {
        // Stored as it is: plain, or a single unit without a compression list.
        file->SetStoredSize(size);
    }
    if (md5Unit != nullptr)
        md5Unit->SetUserValue(file);
    if (crcUnit != nullptr)
        crcUnit->SetUserValue(file);
    return file;
}

// The hash slot whose block index is `blockIndex`, or -1.
int64_t SlotOfBlock(const Archive* archive, uint32_t blockIndex)
{
    const std::vector<HashEntry>& table = archive->hashTable;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].blockIndex == blockIndex)
            return int64_t(i);
    }
    return -1;
}

} // namespace

uint32_t RewriteHashTableSize(uint32_t entries)
{
    // Here the table may be fuller than the 4/3 rule below allows. 60000 entries would want 80000
    // slots and so get 131072, but they get 65536, which still leaves free slots.
    if (entries >= 32768 && entries <= 65535)
        return 65536;
    // Leaves about a quarter of the slots free, then rounds up to a power of two: 100 entries want
    // 133 and get 256, and 0 entries get 4. The product is taken in 64 bits so that it cannot
    // wrap.
    const uint64_t wanted = uint64_t(entries) * 4 / 3;
    uint64_t count = 4;
    while (count < wanted)
        count *= 2;
    // Without the cap, a count of 2^32 would become 0 in the 32-bit result.
    return uint32_t(std::min<uint64_t>(count, uint64_t(1) << 31));
}

uint64_t GetArchiveDataEnd(Archive* archive)
{
    // The scan over the block table runs only when the cached value was dropped, as deleting an
    // entry, the first change and the renumbering of entries do.
    if (archive->cachedDataEnd != kDataEndUnknown)
        return archive->cachedDataEnd;
    // Behind the archive as it lies on disk too: its tables stay where they are until the rewrite.
    uint64_t end = std::max(archive->headerOffset + kHeaderSizeV1, archive->archiveEnd);
    // An entry of a damaged table may claim bytes past the archive's unit; new data then goes behind
    // what the unit really holds, not behind the claim.
    int64_t unitSize = 0;
    // When the unit cannot tell its size, the limit is the largest 64-bit value and cuts nothing
    // off.
    const uint64_t limit = archive->unit != nullptr && archive->unit->GetSize(&unitSize) ? uint64_t(unitSize) : UINT64_MAX;
    for (const FileEntry& entry : archive->blockTable) {
        if (entry.flags & kFileExists)
            end = std::max(end, std::min(entry.position + entry.storedSize, limit));
    }
    archive->cachedDataEnd = end;
    return end;
}

// The block entry stays in its place without the exists flag, so that the indices held by other
// slots and by open file units remain right. DropUnusedEntries removes it during the rewrite.
// Returns false, with nothing changed, when no slot is given and the name is not found.
bool DeleteFileEntry(int64_t slot, const char* name, Archive* archive)
{
    if (slot < 0)
        slot = FindHashEntry(archive, name, true, nullptr);
    if (slot < 0)
        return false;
    RemoveFromNameSet(archive, name);
    std::vector<HashEntry>& table = archive->hashTable;
    HashEntry& entry = table[size_t(slot)];
    // A slot may carry an index beyond the block table. There is then no entry to mark, and only
    // the slot is cleared.
    if (entry.blockIndex < archive->blockTable.size())
        archive->blockTable[entry.blockIndex].flags &= ~uint32_t(kFileExists);
    // A lookup stops at an empty slot. If the next slot is empty, no probe chain runs on through
    // this one and it can be empty too; otherwise it has to stay marked as deleted, or names
    // placed behind it could no longer be found. The last slot's neighbour is slot 0.
    entry.blockIndex = table[(size_t(slot) + 1) % table.size()].blockIndex == kHashSlotEmpty ? kHashSlotEmpty
                                                                                           : kHashSlotDeleted;
    archive->cachedDataEnd = kDataEndUnknown;
    return true;
}

void DiscardUnfinishedFile(Archive* archive, uint32_t blockIndex, const char* name)
{
    MutexGuard guard(&archive->lock);
    // The slot is searched for by block index because ResizeHashTable may have moved it since the
    // file was created. If the file was deleted or replaced in the meantime, no slot has this
    // index, and a newer file of the same name is left alone.
    const int64_t slot = SlotOfBlock(archive, blockIndex);
    if (slot >= 0)
        DeleteFileEntry(slot, name, archive);
}

bool PrepareArchiveChanges(Archive* archive)
{
    if (archive->unit == nullptr || archive->pendingWrite != nullptr)
        return true;
    archive->cachedDataEnd = kDataEndUnknown;
    // This has to come before the loop, which drops the list file's own entry. The hold taken here
    // is given back at the end of WriteArchiveChanges.
    AcquireListfile(archive);
    for (const char* special : {kListfileName, kSignatureName, kAttributesName}) {
        const int64_t slot = FindHashEntry(archive, special, true, nullptr);
        if (slot >= 0)
            DeleteFileEntry(slot, special, archive);
    }
    archive->pendingWrite = WriteArchiveChanges;
    return true;
}

// Needs the names because a slot keeps only two check hashes, not the hash that decides its home
// slot. The new table is built apart and swapped in at the end, so each failure leaves the old one
// as it was.
bool ResizeHashTable(Archive* archive, uint32_t slots)
{
    const bool complete = AcquireListfile(archive);
    // A power of two shares no bit with the number below it: 8 & 7 is 0, 6 & 5 is 4. Zero would
    // pass that test too and is refused by itself.
    bool ok = complete && slots != 0 && (slots & (slots - 1)) == 0;
    if (ok) {
        // One known name with its two check hashes, ordered by them for the binary search. The
        // name points into the name set, which must not change while the list is in use.
        struct NameChecks {
            uint32_t a, b;
            const char* name;
            bool operator<(const NameChecks& other) const { return a != other.a ? a < other.a : b < other.b; }
        };
        std::vector<NameChecks> names;
        names.reserve(archive->nameSet.size());
        for (const auto& item : archive->nameSet) {
            names.push_back({HashFileName(item.first.c_str(), kHashNameCheckA),
                             HashFileName(item.first.c_str(), kHashNameCheckB), item.first.c_str()});
        }
        std::sort(names.begin(), names.end());
        std::vector<HashEntry> table(slots);
        for (const HashEntry& slot : archive->hashTable) {
            // Deleted slots are not carried over, so a rebuild also clears the markers that
            // lengthen lookups.
            if (!SlotNamesEntry(archive, slot))
                continue;
            const NameChecks key{slot.nameCheckA, slot.nameCheckB, nullptr};
            auto it = std::lower_bound(names.begin(), names.end(), key);
            // A single file without a known name stops the rebuild, since leaving it out would
            // make it unreachable.
            if (it == names.end() || it->a != key.a || it->b != key.b) {
                ok = false;
                break;
            }
            const int64_t free = FreeSlotFor(table, it->name);
            if (free < 0) {
                ok = false;
                break;
            }
            // The slot is copied whole, so locale, platform and block index stay. Entries of one
            // name in several locales share a home slot and are placed one behind the other.
            table[size_t(free)] = slot;
        }
        if (ok) {
            archive->hashTable = std::move(table);
            archive->header.hashTableCount = slots;
        }
    }
    // Reached on success and failure alike, so that the acquire at the top is paired each time.
    ReleaseListfile(archive);
    return ok;
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale::Ruzak {

namespace {

bool RewriteFailed(const char* message)
{
    // The text goes through "%s", so a percent sign in it is not taken as a format.
    ArchiveHooks::Message("%s", message);
    return false;
}

// Entries without the exists flag leave the block table; the slots are renumbered, and slots whose
// entry left (or that name no entry) become deleted.
void DropUnusedEntries(Archive* archive)
{
    std::vector<FileEntry>& entries = archive->blockTable;
    // Maps old block indices to new ones. With entries 0 and 2 in use and 1 deleted it becomes 0,
    // deleted, 1, and a slot that named block 2 then names block 1.
    std::vector<uint32_t> renumbered(entries.size(), kHashSlotDeleted);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!(entries[i].flags & kFileExists))
            continue;
        renumbered[i] = uint32_t(kept);
        // Moving entries within the same vector works because `kept` never passes `i`. The order
        // of the entries stays the same.
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
    for (HashEntry& slot : archive->hashTable) {
        if (slot.NamesFile())
            slot.blockIndex = slot.blockIndex < renumbered.size() ? renumbered[slot.blockIndex] : kHashSlotDeleted;
    }
    archive->header.blockTableCount = uint32_t(kept);
    archive->cachedDataEnd = kDataEndUnknown;
}

// One run of bytes of a special file with the message for its failed write. The data is only
// pointed to, so the buffer has to live until WriteSpecialFile returns.
struct Piece {
    const void* data;
    uint32_t size;
    const char* failure;
};

// Writes one of the rewrite's special files, compressed, from `pieces`; false (with the matching
// message) when it could not be created, written or completed.
bool WriteSpecialFile(Archive* archive, const char* name, std::initializer_list<Piece> pieces,
                      const char* createFailure, const char* closeFailure)
{
    // The total is needed first, because CreateArchiveFile fixes the file's size before the first
    // byte is written.
    uint32_t size = 0;
    for (const Piece& piece : pieces)
        size += piece.size;
    IOUnit* unit = nullptr;
    if (!CreateArchiveFile(archive, name, size, kCreateFileCompress, &unit))
        return RewriteFailed(createFailure);
    // Read now, because the unit must not be touched after the release below.
    const uint32_t blockIndex = static_cast<IORUZFileUnit*>(IORuzakUnit::From(unit))->GetBlockIndex();
    bool ok = true;
    for (const Piece& piece : pieces) {
        // After one failed piece the rest are skipped, so a single message is given, but the unit
        // is still released below.
        if (ok && piece.size > 0 && !KFileWriteFile(unit, piece.data, piece.size))
            ok = RewriteFailed(piece.failure);
    }
    // The release is what completes the file. A file left incomplete loses its exists flag through
    // DiscardUnfinishedFile, so the flag is checked along with the result of the release.
    const bool closed = IOUnit::Release(unit) && (archive->blockTable[blockIndex].flags & kFileExists);
    if (ok && !closed)
        ok = RewriteFailed(closeFailure);
    return ok;
}

// Lays the hash table, the block table and, if needed, the extended block table one after the
// other behind the last file. The header is filled in memory only; `end` and the header positions
// are for WriteArchiveChanges to use.
bool WriteTables(Archive* archive, uint64_t* end)
{
    IOUnit* unit = archive->unit;
    const uint64_t h = archive->headerOffset;
    const uint64_t d = GetArchiveDataEnd(archive);
    const std::vector<HashEntry>& slots = archive->hashTable;
    const std::vector<FileEntry>& entries = archive->blockTable;

    std::vector<uint8_t> bytes(slots.size() * kTableEntrySize);
    EncodeHashTable(slots, bytes.data());
    if (!unit->Write(bytes.data(), int64_t(d), uint32_t(bytes.size())))
        return RewriteFailed("*** WriteArchiveChanges: writing hash table failed\n");

    const uint64_t blockTable = d + bytes.size();
    const bool extended = NeedsExtendedBlockTable(entries, h);
    // A version 0 archive cannot address data 4 GiB past its header (creating files guards this).
    if (!BlockPositionsFit(entries, h) || (extended && archive->header.formatVersion == 0))
        return RewriteFailed("*** WriteArchiveChanges: writing block table failed\n");
    bytes.assign(entries.size() * kTableEntrySize, 0);
    EncodeBlockTable(entries, h, bytes.data());
    if (!unit->Write(bytes.data(), int64_t(blockTable), uint32_t(bytes.size())))
        return RewriteFailed("*** WriteArchiveChanges: writing block table failed\n");
    uint64_t tableEnd = blockTable + bytes.size();

    ArchiveHeader& header = archive->header;
    // Cleared first, so that an archive that no longer needs the extended table does not keep the
    // position of an earlier one.
    header.extendedBlockTablePosition = 0;
    if (extended) {
        bytes.assign(entries.size() * kExtendedEntrySize, 0);
        EncodeExtendedBlockTable(entries, h, bytes.data());
        if (!unit->Write(bytes.data(), int64_t(tableEnd), uint32_t(bytes.size())))
            return RewriteFailed("*** WriteArchiveChanges: writing extended block table failed\n");
        header.extendedBlockTablePosition = tableEnd - h;
        tableEnd += bytes.size();
    }
    header.magic = kArchiveMagic;
    header.headerSize = HeaderLengthForVersion(header.formatVersion);
    header.archiveSize = uint32_t(tableEnd - h);
    header.sectorSizeShift = SectorShiftFor(archive->sectorSize);
    // Positions count from the header, not from the start of the unit: with the header at 512 and
    // the table at 10000, the stored position is 9488.
    header.SetHashTablePosition(d - h);
    header.SetBlockTablePosition(blockTable - h);
    header.hashTableCount = uint32_t(slots.size());
    header.blockTableCount = uint32_t(entries.size());
    *end = tableEnd;
    return true;
}

} // namespace

bool WriteArchiveChanges(Archive* archive)
{
    // No other thread holds the archive any more: its lock is not taken, so that the list lock held by
    // the final release is never followed by an archive's lock. The special files below are changes too: the first-change step must not run for them.
    archive->pendingWrite = WriteArchiveChanges;
    // CreateArchiveFile copies locale and platform into the slots of the two special files, and
    // the checksum flags decide which checksum units their chains get.
    archive->locale = 0;
    archive->platform = 0;
    archive->checksumFlags = kChecksumCrc32;
    // Runs before the lists are composed, because the attributes are laid out by block index and
    // the indices must not change afterwards.
    DropUnusedEntries(archive);

    const std::string listfile = ComposeListfile(archive);
    bool ok = WriteSpecialFile(archive, kListfileName,
                               {{listfile.data(), uint32_t(listfile.size()),
                                 "*** WriteArchiveChanges: writing listfile failed\n"}},
                               "*** WriteArchiveChanges: creating listfile failed\n",
                               "*** WriteArchiveChanges: closing listfile failed\n");
    if (ok) {
        // Composed after the list file is complete, so that the list file's own entry is among
        // those covered.
        const std::vector<uint8_t> attributes = ComposeAttributes(archive);
        // Counts one more than the table holds, for the attributes file itself, whose entry is
        // added only when it is created. With 9 entries m is 10: the CRC block takes 40 bytes, the
        // times 80 and the MD5 block 160, starting 0, 40 and 120 bytes behind the header. The
        // composed buffer has to hold all of these.
        const uint32_t m = uint32_t(archive->blockTable.size() + 1);
        const uint8_t* p = attributes.data();
        ok = WriteSpecialFile(
            archive, kAttributesName,
            {{p, kAttributesHeaderSize, "*** WriteArchiveChanges: writing attributes file header failed\n"},
             {p + kAttributesHeaderSize, 4 * m, "*** WriteArchiveChanges: writing attributes file CRC block failed\n"},
             {p + kAttributesHeaderSize + 4 * m, 8 * m,
              "*** WriteArchiveChanges: writing attributes file time block failed\n"},
             {p + kAttributesHeaderSize + 12 * m, 16 * m,
              "*** WriteArchiveChanges: writing attributes file MD5 block failed\n"}},
            "*** WriteArchiveChanges: creating attributes file failed\n",
            "*** WriteArchiveChanges: closing attributes file failed\n");
    }
    if (ok)
        ResizeHashTable(archive, RewriteHashTableSize(uint32_t(archive->blockTable.size())));

    // The header goes last, and only over complete tables whose bytes have reached the unit: until it
    // is written the header on disk still describes the archive as it was.
    uint64_t end = 0;
    ok = ok && WriteTables(archive, &end);
    if (ok && !archive->unit->Flush())
        ok = RewriteFailed("*** WriteArchiveChanges: flushing archive failed\n");
    if (ok) {
        uint8_t header[kHeaderSizeV1];
        const size_t length = EncodeArchiveHeader(archive->header, header);
        if (!archive->unit->Write(header, int64_t(archive->headerOffset), uint32_t(length)))
            ok = RewriteFailed("*** WriteArchiveChanges: writing archive header failed\n");
    }
    // A resize that fails leaves the old bytes past the new end; it may also be where a write made
    // behind is found failed.
    if (ok && !archive->unit->SetSize(int64_t(end)))
        ok = RewriteFailed("*** WriteArchiveChanges: setting archive size failed\n");
    if (ok && !archive->unit->Flush())
        ok = RewriteFailed("*** WriteArchiveChanges: flushing archive failed\n");

    // From here on the rewrite no longer counts as pending, and the hold on the name set from the
    // first change, or from KFileCreateArchive, is given back.
    archive->pendingWrite = nullptr;
    ReleaseListfile(archive);
    if (archive->listfileAcquisitions > 0)
        ArchiveHooks::Message("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
    return ok;
}

bool CreateArchiveFile(Archive* record, const char* name, uint32_t size, uint32_t flags, IOUnit** out)
{
    PrepareArchiveChanges(record);
    std::string entryName = name;
    // Names are stored with backslashes, so "a/b.txt" and "a\b.txt" lead to the same entry.
    std::replace(entryName.begin(), entryName.end(), '/', '\\');
    if (flags & kCreateFileReplace) {
        const int64_t existing = FindHashEntry(record, entryName.c_str(), true, nullptr);
        if (existing >= 0)
            DeleteFileEntry(existing, entryName.c_str(), record);
    } else if (FindHashEntry(record, entryName.c_str(), false, nullptr) >= 0) {
        return false;
    }

    const uint64_t dataEnd = GetArchiveDataEnd(record);
    if (record->header.formatVersion == 0 &&
        dataEnd + size + size / (record->sectorSize / 4) + 8 + 49 * uint64_t(record->blockTable.size()) +
                16 * uint64_t(record->hashTable.size()) + 262 * uint64_t(record->nameSet.size()) + 65536 >
            0xFFFFFFFF) {
        return false;
    }

    // The writer always produces the dispatcher's form and never enciphers: the entry says so.
    uint32_t entryFlags = flags & ~uint32_t(kCreateFileReplace | kCreateFileOnDisk | kFileEncryptedMask);
    if (IsCompressed(entryFlags))
        entryFlags = (entryFlags & ~kFileCompressedMask) | kFileCompress;
    entryFlags |= kFileExists;
    if ((entryFlags & kFileCompress) && !(entryFlags & kFileSingleUnit))
        entryFlags |= kFileSectorChecksums;

    int64_t slot = FreeSlotFor(record->hashTable, entryName.c_str());
    if (slot < 0) {
        // At least doubles the table: 65536 full slots become 131072, while a table of 16 goes
        // straight to 65536. The search is then repeated, because slots from before the rebuild
        // mean nothing in the new table.
        const uint64_t grown = std::max<uint64_t>(kCreatedHashTableSize, 2 * uint64_t(record->hashTable.size()));
        if (grown >= kGrowthWarningSize)
            ArchiveHooks::Message("KFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
        if (grown <= kMaxTableEntries && ResizeHashTable(record, uint32_t(grown)))
            slot = FreeSlotFor(record->hashTable, entryName.c_str());
    }
    if (slot < 0) {
        ArchiveHooks::Message("KFileCreateFile: unable to insert an entry into the hash table!\n");
        return false;
    }

    // New entries are always appended. The place of a deleted entry is not reused, since an open
    // file unit may still hold its index.
    const uint32_t blockIndex = uint32_t(record->blockTable.size());
    HashEntry& entry = record->hashTable[size_t(slot)];
    entry.nameCheckA = HashFileName(entryName.c_str(), kHashNameCheckA);
    entry.nameCheckB = HashFileName(entryName.c_str(), kHashNameCheckB);
    entry.locale = record->locale;
    entry.platform = record->platform;
    entry.reserved = 0;
    entry.blockIndex = blockIndex;
    FileEntry file;
    file.position = dataEnd;
    file.fileSize = size;
    file.flags = entryFlags;
    // The entry has to be in the table before the chain is built, because the file unit is given
    // only its index.
    record->blockTable.push_back(file);

    IOWriteOnlyRUZFileUnit* unit =
        BuildWriteChain(record, blockIndex, entryName.c_str(), dataEnd, size, entryFlags);
    if (unit == nullptr) {
        // No unit to finish the file: the entry goes again rather than stay behind without data.
        DeleteFileEntry(slot, entryName.c_str(), record);
        ReportError(KFILE_ERROR_FILE_INVALID, "KFileCreateFile");
        return false;
    }
    // Entered so that the list file and later rebuilds of the hash table know the name. That
    // includes the rewrite's own special files, which the rebuild after them has to place.
    record->nameSet[entryName] = true;
    *out = unit;
    return true;
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

bool KFileCreateArchive(IOUnit* unit, const char* name, int32_t priority, uint32_t userDataSize, KFileArchive* out,
                        uint32_t sectorSize)
{
    *out = nullptr;
    if (unit == nullptr)
        return false;
    if (!IsValidSectorSize(sectorSize)) {
        ReportError(KFILE_ERROR_INVALID_PARAMETER, "KFileCreateArchive");
        return false;
    }
    uint64_t headerOffset = 0;
    if (userDataSize > 0) {
        headerOffset = ArchiveOffsetForUserData(userDataSize);
        uint8_t bytes[kUserDataHeaderSize];
        EncodeUserDataHeader({userDataSize, uint32_t(headerOffset)}, bytes);
        if (!unit->Write(bytes, 0, kUserDataHeaderSize))
            return false;
    }
    // A header left on the unit from earlier would describe data that this archive overwrites.
    int64_t size = 0;
    // Nothing is written when the unit ends at or before the header's place, as no old header can
    // be there.
    if (unit->GetSize(&size) && size > int64_t(headerOffset)) {
        const uint8_t zero[4] = {};
        unit->Write(zero, int64_t(headerOffset), sizeof zero);
    }

    // Taken only after the checks that can fail, so an early return leaves the caller's reference
    // count as it was.
    IOUnit::AddRef(unit);
    Archive* archive = Archive::Create(priority, kOpenArchiveWritable, name);
    archive->unit = unit;
    ArchiveHeader& header = archive->header;
    header.magic = kArchiveMagic;
    header.formatVersion = 1;
    header.headerSize = kHeaderSizeV1;
    header.sectorSizeShift = SectorShiftFor(sectorSize);
    archive->sectorSize = sectorSize;
    archive->headerOffset = headerOffset;
    // The first file's data goes right behind the space kept for the header, which is written only
    // by the rewrite.
    archive->archiveEnd = headerOffset + kHeaderSizeV1;
    archive->userDataPosition = userDataSize > 0 ? kUserDataHeaderSize : 0;
    archive->userDataSize = userDataSize;
    archive->checksumFlags = kChecksumCrc32;
    archive->compressionList = {kDefaultCompression};
    // Sets up by hand what PrepareArchiveChanges does for an opened archive, so even an archive
    // that gets no files is written out. One acquisition matches the release in the rewrite, and
    // the name list counts as complete because there is no file yet that it could lack.
    archive->pendingWrite = WriteArchiveChanges;
    archive->listfileComplete = true;
    archive->listfileAcquisitions = 1;
    ResetArchiveTables(archive, kCreatedHashTableSize);
    // Comes last, so that the archive is fully set up before it can be found among the open ones.
    InsertOpenArchive(archive);
    *out = ToHandle(archive);
    return true;
}

bool KFileCreateFile(KFileArchive handle, const char* name, uint32_t size, uint32_t flags, IOUnit** out)
{
    *out = nullptr;
    // The list file holds one name per line, so a name with a line break would come back as two.
    // `name` and `out` must not be null.
    if (std::strpbrk(name, "\r\n") != nullptr)
        return false;
    ScopedArchiveRef archive(handle, true);
    // Handled before the archive is checked, so a file on disk can be created without a valid
    // handle. A rooted path is taken as it is, another one goes through MakeBasePath.
    if (flags & kCreateFileOnDisk) {
        char path[kArchiveNameCapacity];
        if (File::GetRootLength(name) > 0) {
            String::Copy(path, name, kArchiveNameCapacity);
        } else {
            MakeBasePath(name, path);
        }
        return CreateDiskFile(flags, path, name, archive.Get(), out);
    }
    if (!archive)
        return false;
    // The prefix has to be read before MoveTo, after which `archive` stands for the parent, where
    // the entry really goes.
    const std::string prefixed = JoinArchivePath(archive->prefix, name, kArchiveNameCapacity);
    if (archive->parent != nullptr && !archive.MoveTo(ToHandle(archive->parent)))
        return false;
    // An archive without a unit has no tables to add to, so the file is created on disk under the
    // prefixed path.
    if (archive->unit == nullptr)
        return CreateDiskFile(flags, prefixed.c_str(), name, archive.Get(), out);

    return CreateArchiveFile(archive.Get(), prefixed.c_str(), size, flags, out);
}

int32_t KFileDeleteFile(KFileArchive handle, const char* name, uint32_t flags)
{
    // Without a handle, deleting is possible only when archives are left out of the search. Loose
    // lookup by bare name is refused.
    if ((handle == nullptr && !(flags & kOpenFileNoArchives)) || (flags & kOpenFileLooseBareName)) {
        KFileSetLastError(KFILE_ERROR_INVALID_PARAMETER);
        return kDeleteFileFailed;
    }
    Resolution resolution;
    const int32_t found = ResolveFileName(handle, name, flags, resolution);
    int32_t result = kDeleteFileFailed;
    switch (found) {
    case kLookupArchiveEntry: {
        Archive* archive = resolution.entryArchive;
        // The entry may lie in another archive than the one searched, so the prefix comes from the
        // searched one while the lock and the tables are those of the archive that holds the
        // entry.
        const std::string entryName = JoinArchivePath(resolution.searchArchive->prefix, name, kArchiveNameCapacity);
        MutexGuard guard(&archive->lock);
        if (PrepareArchiveChanges(archive) && DeleteFileEntry(resolution.hashSlot, entryName.c_str(), archive)) {
            result = kDeleteFileInArchive;
        } else {
            KFileSetLastError(KFILE_ERROR_OPERATION_FAILED);
        }
        break;
    }
    case kLookupDirectoryFile:
    case kLookupLooseFile:
        if (File::Delete(resolution.diskPath)) {
            result = kDeleteFileOnDisk;
        } else {
            KFileSetLastError(KFILE_ERROR_OPERATION_FAILED);
        }
        break;
    default:
        KFileSetLastError(KFILE_ERROR_FILE_NOT_FOUND);
        break;
    }
    // The lookup left a reference to this archive. The guard above has already ended with its
    // block, which matters because dropping the last reference can run the rewrite and end the
    // archive and its lock.
    if (resolution.entryArchive != nullptr)
        ReleaseArchivePtr(resolution.entryArchive);
    return result;
}

bool KFileCreateDeleteMarker(KFileArchive handle, const char* name)
{
    bool hasUnit = false;
    KFileArchiveHasIOUnit(handle, &hasUnit);
    IOUnit* unit = nullptr;
    // The unit check comes first because KFileCreateFile would otherwise make an empty file on
    // disk. With flags of 0 a name that already exists is not replaced, and the call returns
    // false.
    if (!hasUnit || !KFileCreateFile(handle, name, 0, 0, &unit))
        return false;
    const bool marked = IORuzakUnit::From(unit)->SetDeleteMarker();
    // The release stands first in the condition, so it happens even when the marker could not be
    // set.
    return IOUnit::Release(unit) && marked;
}

bool KFileSetFileTime(IOUnit* unit, uint64_t fileTime)
{
    // Units that are not files of an archive give null here and return false, as do files whose
    // archive has no unit.
    auto* file = dynamic_cast<IORUZFileUnit*>(IORuzakUnit::From(unit));
    Archive* archive = file != nullptr ? file->GetArchive() : nullptr;
    if (archive == nullptr || archive->unit == nullptr)
        return false;
    MutexGuard guard(&archive->lock);
    // Installs the pending rewrite, without which the new time would stay in memory and never
    // reach the attributes file.
    PrepareArchiveChanges(archive);
    file->SetFileTime(fileTime);
    return true;
}

} // namespace Tarnvale
