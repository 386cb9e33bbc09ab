// Table loading, the attributes file, the list file and the name set.
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/ArchiveTables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/FileRead.h"
#include "packages/ruzak/KFile.h"
#include "system/hash/ByteOrder.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/memory/StackedAllocator.h"

namespace Tarnvale::Ruzak {

namespace {

// Tables are read from the archive's unit on first use, decoded into the record and checked, and
// then the attributes file fills in times and checksums. That file is opened through the same
// lookups the tables serve, so loading re-enters itself and relies on the hash table being filled
// first. The list file is read later, only while someone needs names, by hashing each line and
// matching it against the slots. For a rewrite, both special files are composed from this state.
constexpr uint32_t kListfileReadPiece = 4096;

// Reads `size` bytes at the relative `position` of the archive into `bytes`; false when they do not
// all lie inside the archive or cannot all be read.
bool ReadTable(Archive* archive, uint64_t position, uint64_t size, std::vector<uint8_t>& bytes)
{
    const uint64_t limit = archive->archiveEnd - archive->headerOffset;
    // Compared by subtraction so that a huge position or size from the header cannot wrap around.
    // With a limit of 1000, position 900 and size 200 fail because only 100 bytes remain.
    if (position > limit || size > limit - position)
        return false;
    bytes.resize(size_t(size));
    if (size == 0)
        return true;
    // The size is narrowed to 32 bits, which relies on the callers capping their entry counts
    // before they ask.
    return archive->unit->Read(bytes.data(), int64_t(archive->headerOffset + position), uint32_t(size), nullptr);
}

// Reports a table failure and leaves the archive empty.
void FailLoad(Archive* archive, const char* table)
{
    ArchiveHooks::Message("Unable to read %s: \"%s\"\n", table, archive->name);
    ResetArchiveTables(archive, 1);
    archive->damage |= kDamageTables;
}

bool IsPowerOfTwo(uint32_t count)
{
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is
    // 8. Zero would pass that test and is excluded by itself.
    return count != 0 && (count & (count - 1)) == 0;
}

// Reports the entries that contradict the tables: slots that name a block past the block table
// (lookups ignore them) and blocks whose stored bytes run past the archive's end (their files fail to
// open).
void CheckEntries(Archive* archive)
{
    uint32_t strays = 0;
    for (const HashEntry& slot : archive->hashTable) {
        // Slots that name no file are not strays; only those that claim a file and point past the
        // table are counted.
        if (slot.NamesFile() && !SlotNamesEntry(archive, slot))
            ++strays;
    }
    if (strays != 0) {
        ArchiveHooks::Message("%u hash table entries name blocks past the block table and are ignored: \"%s\"\n",
                              strays, archive->name);
        // The findings only add damage bits. The tables stay in use, and the other entries can
        // still be found.
        archive->damage |= kDamageStraySlots;
    }
    uint32_t outside = 0;
    for (const FileEntry& entry : archive->blockTable) {
        if ((entry.flags & kFileExists) && !EntryInside(entry, archive->archiveEnd))
            ++outside;
    }
    if (outside != 0) {
        ArchiveHooks::Message("%u block table entries lie past the end of the archive: \"%s\"\n", outside,
                              archive->name);
        archive->damage |= kDamageBlocksOutside;
    }
}

bool ReadAttributes(Archive* archive)
{
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(ToHandle(archive), kAttributesName, kOpenFileAllArchives, &unit) == 0)
        return false;
    const uint32_t count = uint32_t(archive->blockTable.size());
    // The same limit that ParseAttributes applies, given to the load so that an oversized file is
    // turned away there: 10 blocks allow 5128 bytes.
    const uint64_t limit = uint64_t(count) * 512 + kAttributesHeaderSize;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    bool ok = LoadUnit(unit, limit, &bytes, &size) && ParseAttributes(bytes, size, archive->blockTable.data(), count);
    // The buffer is freed whether or not it parsed, since a load may have succeeded and the parse
    // then failed.
    if (bytes != nullptr)
        Memory::Free(bytes, 0, __FILE__, __LINE__, "KFileLoadFile");
    IOUnit::Release(unit);
    return ok;
}

// One slot's name checks, with whether a name of the list file or a special file matched them.
struct NamePair {
    uint32_t a;
    uint32_t b;
    bool matched;
    // `matched` takes no part in the order, so it can be changed inside the sorted vector, and a
    // search key finds pairs in either state.
    bool operator<(const NamePair& other) const { return a != other.a ? a < other.a : b < other.b; }
};

// Marks every pair that `name` hashes to; false when none does.
bool MatchName(std::vector<NamePair>& pairs, const char* name, uint32_t& unmatched)
{
    const NamePair key{HashFileName(name, kHashNameCheckA), HashFileName(name, kHashNameCheckB), false};
    // Several slots can carry the same two checks, so the whole range is marked, not just the
    // first hit.
    auto [first, last] = std::equal_range(pairs.begin(), pairs.end(), key);
    for (auto it = first; it != last; ++it) {
        // Each pair lowers the count once, so a name listed twice does not make the list look more
        // complete than it is. The second time still counts as a match.
        if (!it->matched) {
            it->matched = true;
            --unmatched;
        }
    }
    return first != last;
}

// Reads "(listfile)" of the archive and enters every name that names a file.
void ReadListfile(Archive* archive, std::vector<NamePair>& pairs, uint32_t& unmatched)
{
    IOUnit* unit = nullptr;
    // An archive without a list file is no error: its files just stay unmatched.
    if (KFileOpenFileEx(ToHandle(archive), kListfileName, kOpenFileAllArchives, &unit) == 0)
        return;
    int64_t size = 0;
    if (unit->GetSize(&size)) {
        ListfileParser parser;
        char piece[kListfileReadPiece];
        for (int64_t done = 0; done < size && !parser.Stopped();) {
            // A size of 10000 is read as 4096, 4096 and 1808 bytes. A name cut by a piece's end is
            // carried over by the parser.
            const uint32_t n = uint32_t(std::min<int64_t>(size - done, kListfileReadPiece));
            // A failed read ends the list, but the names entered so far are kept.
            if (!KFileReadFile(piece, unit, n))
                break;
            done += n;
            parser.Feed(piece, n, [&](const char* name) {
                if (MatchName(pairs, name, unmatched)) {
                    archive->nameSet.emplace(name, true);
                } else {
                    ArchiveHooks::Message("Listfile references unknown file \"%s\"!\n", name);
                }
                // An unknown name is only reported; the parse goes on with the next line.
                return true;
            });
        }
    }
    IOUnit::Release(unit);
}

} // namespace

void ResetArchiveTables(Archive* archive, uint32_t slots)
{
    archive->blockTable.clear();
    archive->header.blockTableCount = 0;
    archive->hashTable.assign(slots, HashEntry{});
    archive->header.hashTableCount = slots;
    archive->tablesLoaded = true;
}

void LoadArchiveTables(Archive* archive)
{
    // Lookups load under the list lock, the list file's first acquisition under the archive's lock: the
    // list lock, taken here by both, makes one of them load and the other wait for the result.
    MutexGuard guard(&GetArchiveGlobals()->listLock);
    // The attributes file is opened through a lookup in this archive while the tables are filled but
    // not yet marked loaded; a non-empty hash table ends that inner call.
    if (archive->tablesLoaded || !archive->hashTable.empty())
        return;
    if (archive->unit == nullptr) {
        archive->tablesLoaded = true;
        return;
    }
    // Keeps the record alive while the attributes file is opened and released through it; given
    // back at the end on each path through the load.
    AtomicIncrement(&archive->referenceCount);
    const ArchiveHeader& header = archive->header;
    std::vector<uint8_t> bytes;

    const uint32_t slots = header.hashTableCount;
    // The count is tested before anything is read, so a wrong header value never decides the size
    // of a buffer.
    if (!IsPowerOfTwo(slots) || slots > kMaxTableEntries ||
        !ReadTable(archive, header.HashTablePosition(), uint64_t(slots) * kTableEntrySize, bytes) ||
        !DecodeHashTable(bytes.data(), bytes.size(), slots, archive->hashTable)) {
        FailLoad(archive, "archive hash table");
    } else {
        const uint32_t blocks = header.blockTableCount;
        if (blocks > kMaxTableEntries ||
            !ReadTable(archive, header.BlockTablePosition(), uint64_t(blocks) * kTableEntrySize, bytes) ||
            !DecodeBlockTable(bytes.data(), bytes.size(), blocks, archive->headerOffset, archive->blockTable)) {
            // A failure here also throws away the hash table that was just decoded, because its
            // slots would point to blocks that are not there.
            FailLoad(archive, "archive block table");
        } else if (header.extendedBlockTablePosition != 0 &&
                   (!ReadTable(archive, header.extendedBlockTablePosition, uint64_t(blocks) * kExtendedEntrySize,
                               bytes) ||
                    !ApplyExtendedBlockTable(bytes.data(), bytes.size(), archive->blockTable))) {
            FailLoad(archive, "extended block table");
        } else {
            // Runs after the extended table has been applied, so the checks see the entries as
            // lookups will.
            CheckEntries(archive);
            if (!ReadAttributes(archive)) {
                ArchiveHooks::Message("Unable to read extra attributes: \"%s\"\n", archive->name);
            }
            archive->tablesLoaded = true;
        }
    }
    ReleaseArchivePtr(archive);
}

bool ParseAttributes(const uint8_t* bytes, size_t size, FileEntry* entries, uint32_t count)
{
    // The lower bound makes the flags readable and keeps the subtraction below from wrapping.
    if (size < kAttributesHeaderSize || size > uint64_t(count) * 512 + kAttributesHeaderSize)
        return false;
    const uint32_t flags = LoadLittleEndian32(bytes + 4);
    const uint64_t expected =
        uint64_t(count) * (((flags & kAttributesCrc32) ? 4 : 0) + ((flags & kAttributesFileTime) ? 8 : 0) +
                           ((flags & kAttributesMd5) ? 16 : 0));
    const uint64_t body = size - kAttributesHeaderSize;
    if (body < expected)
        return false;
    // With known flags alone the length must fit exactly: 10 entries with all three need 280 bytes
    // after the header. Unknown flags may bring blocks of their own, so extra bytes are then
    // accepted and left unread.
    if ((flags & ~uint32_t(kAttributesCrc32 | kAttributesFileTime | kAttributesMd5)) == 0 && body != expected) {
        return false;
    }
    // The blocks lie one after another, not entry by entry. For 10 entries with all three, the
    // CRCs start at 8, the times at 48 and the MD5s at 128, and the file ends at 288.
    const uint8_t* p = bytes + kAttributesHeaderSize;
    if (flags & kAttributesCrc32) {
        for (uint32_t i = 0; i < count; ++i, p += 4)
            entries[i].crc32 = LoadLittleEndian32(p);
    }
    if (flags & kAttributesFileTime) {
        for (uint32_t i = 0; i < count; ++i, p += 8)
            entries[i].fileTime = LoadLittleEndian64(p);
    }
    if (flags & kAttributesMd5) {
        for (uint32_t i = 0; i < count; ++i, p += 16)
            std::memcpy(entries[i].md5, p, 16);
    }
    for (uint32_t i = 0; i < count; ++i)
        entries[i].spare = 0;
    return true;
}

bool AcquireListfile(Archive* archive)
{
    // The acquisition is counted even when the answer is false, so each call needs its
    // ReleaseListfile. Later calls repeat the first one's answer without reading again.
    if (archive->listfileAcquisitions++ > 0)
        return archive->listfileComplete;
    LoadArchiveTables(archive);
    std::vector<NamePair> pairs;
    for (const HashEntry& slot : archive->hashTable) {
        if (SlotNamesEntry(archive, slot))
            pairs.push_back({slot.nameCheckA, slot.nameCheckB, false});
    }
    // MatchName searches by halving and needs the pairs in order.
    std::sort(pairs.begin(), pairs.end());
    uint32_t unmatched = uint32_t(pairs.size());
    for (const char* special : {kListfileName, kAttributesName, kSignatureName}) {
        // Entered as not listed, so ComposeListfile leaves these names out.
        if (MatchName(pairs, special, unmatched))
            archive->nameSet.emplace(special, false);
    }
    ReadListfile(archive, pairs, unmatched);
    // An archive with no named slots, such as one reset after a failed load, has nothing unmatched
    // and counts as complete.
    archive->listfileComplete = unmatched == 0;
    if (!archive->listfileComplete) {
        ArchiveHooks::Message("Archive \"%s\" has an incomplete listfile!\n", archive->name);
    }
    return archive->listfileComplete;
}

void ReleaseListfile(Archive* archive)
{
    if (--archive->listfileAcquisitions > 0)
        return;
    archive->nameSet.clear();
    archive->listfileComplete = false;
}

std::string ComposeListfile(const Archive* archive)
{
    std::string text;
    for (const auto& [name, listed] : archive->nameSet) {
        if (!listed)
            continue;
        text += name;
        text += "\r\n";
    }
    return text;
}

std::vector<uint8_t> ComposeAttributes(const Archive* archive)
{
    // One row more than there are blocks, for the attributes file's own entry. ParseAttributes
    // wants an exact fit, so the result matches a block table that has grown by just that entry.
    const size_t m = archive->blockTable.size() + 1;
    std::vector<uint8_t> bytes(kAttributesHeaderSize + m * (4 + 8 + 16), 0);
    StoreLittleEndian32(bytes.data(), kAttributesVersion);
    StoreLittleEndian32(bytes.data() + 4, kAttributesCrc32 | kAttributesFileTime | kAttributesMd5);
    uint8_t* crc = bytes.data() + kAttributesHeaderSize;
    // Each block starts where the one before ends. With 3 entries m is 4: CRCs at 8, times at 24,
    // MD5s at 56, 120 bytes in all.
    uint8_t* time = crc + 4 * m;
    uint8_t* md5 = time + 8 * m;
    // Stops one row short; the last element of each block keeps the zeros the vector was filled
    // with.
    for (size_t i = 0; i + 1 < m; ++i) {
        const FileEntry& entry = archive->blockTable[i];
        StoreLittleEndian32(crc + 4 * i, entry.crc32);
        StoreLittleEndian64(time + 8 * i, entry.fileTime);
        std::memcpy(md5 + 16 * i, entry.md5, 16);
    }
    return bytes;
}

} // namespace Tarnvale::Ruzak
