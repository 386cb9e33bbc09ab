// The archive file units, reads and writes at a unit's own position, and whole-file loads.
#include "packages/ruzak/RuzakUnit.h"

#include <algorithm>
#include <cstring>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/ArchiveWrite.h"
#include "packages/ruzak/FileRead.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/error/ErrorState.h"
#include "system/memory/StackedAllocator.h"
#include "system/string/String.h"
#include "system/thread/ThreadLocalStorage.h"

namespace Tarnvale {

using namespace Ruzak;

// Puts archive files behind the unit interface and reads or writes them at a position kept in the
// outermost unit. Calls that need that position or the archive entry narrow the plain unit here
// first, so a unit of another kind fails instead of being miscast. KFileReadFile advances the
// position, LoadUnit loops over KFileReadFile, and KFileLoadFile opens, loads and releases the
// unit. A unit with an archive holds a reference to it, which read-only and disk units drop in
// Close and write-only units in their destructor.
IORuzakUnit* IORuzakUnit::From(IOUnit* unit)
{
    if (unit == nullptr || unit->GetIdentifier() != kIdentifier)
        return nullptr;
    return static_cast<IORuzakUnit*>(unit);
}

IORuzakUnitInternal::IORuzakUnitInternal(IOUnit* inner, Archive* archive, const char* name)
    : IORuzakUnit(inner), archive_(archive), name_(name != nullptr ? name : "")
{
    // Null is allowed, since a loose disk file has no archive. Otherwise this reference keeps the
    // archive alive even after its handle is closed.
    if (archive_ != nullptr)
        AtomicIncrement(&archive_->referenceCount);
}

bool IORuzakUnitInternal::Close()
{
    Archive* archive = archive_;
    // Cleared before the release, so that a second Close does not release twice and the unit keeps
    // no pointer to an archive that may be gone.
    archive_ = nullptr;
    if (archive != nullptr)
        ReleaseArchivePtr(archive);
    return true;
}

FileEntry& IORUZFileUnit::Entry() const
{
    // Neither the index nor archive_ is checked, so a read-only unit must not be asked about its
    // entry once Close has cleared archive_.
    return archive_->blockTable[blockIndex_];
}

bool IORUZFileUnit::GetSize(int64_t* size)
{
    *size = Entry().fileSize;
    return true;
}

bool IORUZFileUnit::SetSize(int64_t)
{
    return false;
}

bool IORUZFileUnit::GetFileCompressedSize(int64_t* size)
{
    *size = Entry().storedSize;
    return true;
}

IOUnit* IORUZFileUnit::GetOwnerIOUnit()
{
    return archive_->unit;
}

bool IORUZFileUnit::SetDeleteMarker()
{
    Entry().flags |= kFileDeleteMarker;
    return true;
}

bool IORUZFileUnit::IsEncrypted()
{
    // Qualified, because the plain name would find this method itself, which takes no argument.
    return Ruzak::IsEncrypted(Entry().flags);
}

bool IORUZFileUnit::CheckCRC(uint32_t crc)
{
    if (Entry().crc32 == crc)
        return true;
    crcFailed_ = true;
    return false;
}

void IORUZFileUnit::SetMD5(const uint8_t* md5)
{
    std::memcpy(Entry().md5, md5, sizeof(Entry().md5));
}

void IORUZFileUnit::CopyEntryFrom(IORUZFileUnit& other)
{
    // Stored size and position are left out: they describe where this unit's own data lies, not
    // the source's. The flags are replaced whole, not merged.
    FileEntry& to = Entry();
    const FileEntry& from = other.Entry();
    to.fileSize = from.fileSize;
    to.crc32 = from.crc32;
    std::memcpy(to.md5, from.md5, sizeof(to.md5));
    to.fileTime = from.fileTime;
    to.flags = from.flags;
    to.spare = from.spare;
}

void IORUZFileUnit::SetStoredSize(uint32_t size)
{
    Entry().storedSize = size;
    storedSizeSet_ = true;
    // A data end of 1000 and a size of 200 give 1200. The unknown marker is left alone, since
    // adding to it would make it pass for a real position. A second call for the same file would
    // count its size twice.
    if (archive_->cachedDataEnd != kDataEndUnknown)
        archive_->cachedDataEnd += size;
}

IOReadOnlyRUZFileUnit* IOReadOnlyRUZFileUnit::Create(IOUnit* inner, IOUnitContainer* container, Archive* archive,
                                                     const char* name, uint32_t blockIndex)
{
    if (inner == nullptr)
        return nullptr;
    return IOUnitContainer::Place<IOReadOnlyRUZFileUnit>(container, inner, archive, name, blockIndex);
}

bool IOReadOnlyRUZFileUnit::Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    // The flag is tested before the read to refuse everything after an earlier mismatch, and again
    // afterwards because a unit further down may call CheckCRC during this very read. The buffer
    // may then already hold bytes, which the false result disowns.
    return !crcFailed_ && IOUnit::Read(buffer, offset, size, count) && !crcFailed_;
}

bool IOReadOnlyRUZFileUnit::Write(const void*, int64_t, uint32_t)
{
    return false;
}

IOWriteOnlyRUZFileUnit* IOWriteOnlyRUZFileUnit::Create(IOUnit* inner, IOUnitContainer* container, Archive* archive,
                                                       const char* name, uint32_t blockIndex)
{
    if (inner == nullptr)
        return nullptr;
    return IOUnitContainer::Place<IOWriteOnlyRUZFileUnit>(container, inner, archive, name, blockIndex);
}

bool IOWriteOnlyRUZFileUnit::Read(void*, int64_t, uint32_t, uint32_t*)
{
    return false;
}

IOWriteOnlyRUZFileUnit::~IOWriteOnlyRUZFileUnit()
{
    Archive* archive = archive_;
    archive_ = nullptr;
    if (archive == nullptr)
        return;
    // Must come before the release, which may drop the last reference and write the archive with
    // the unfinished entry still in it. A compressed file whose data has all passed but whose
    // stored size was never reported also counts as unfinished.
    if (!IsComplete())
        DiscardUnfinishedFile(archive, blockIndex_, GetName());
    ReleaseArchivePtr(archive);
}

IODiskFileUnit* IODiskFileUnit::Create(IOUnit* inner, const char* name, IOUnitContainer* container, Archive* archive,
                                       const char* diskPath)
{
    if (inner == nullptr)
        return nullptr;
    return IOUnitContainer::Place<IODiskFileUnit>(container, inner, archive, name, diskPath);
}

const uint8_t* IODiskFileUnit::GetFileMD5()
{
    // Static, so that the returned pointer stays valid after the call.
    static const uint8_t kZero[16] = {};
    return kZero;
}

bool KFileReadFile(void* buffer, IOUnit* unit, uint32_t count)
{
    IORuzakUnit* file = IORuzakUnit::From(unit);
    if (file == nullptr)
        return false;
    uint32_t read = 0;
    bool ok = unit->Read(buffer, file->position, count, &read);
    if (!ok) {
        // The retry flag lets the file unit below read a streamed file straight from disk.
        SetThreadRetryFlag(true);
        // Reset because the failed try may have left a count. A read-only unit with a CRC mismatch
        // refuses the retry without touching it, and the old count would then move the position.
        read = 0;
        ok = unit->Read(buffer, file->position, count, &read);
        SetThreadRetryFlag(false);
    }
    file->position += read;
    // With 10 bytes left and 16 asked for, the position moves by 10 and this code is set. A failed
    // read that comes up short gets the same code, so the result, not the code, tells the two
    // apart.
    if (read != count)
        KFileSetLastError(KFILE_ERROR_END_OF_FILE);
    if (!ok) {
        char message[String::kFormatBufferSize];
        char path[kArchiveNameCapacity];
        Archive* archive = file->GetArchive();
        if (archive != nullptr) {
            KFileGetArchiveName(ToHandle(archive), path, kArchiveNameCapacity);
            ArchiveHooks::RedirectToPartFile(path);
            String::FormatToBuffer(message, "KFileReadFile - %s - %s", file->GetFileName(), path);
        } else {
            // The hook gets a buffer of its own, not the string that the unit keeps.
            String::Copy(path, file->GetFileName(), kArchiveNameCapacity);
            ArchiveHooks::RedirectToPartFile(path);
            String::FormatToBuffer(message, "KFileReadFile - %s", path);
        }
        ErrorState::Get()->AddRecord(message, 0, kErrorDomainArchive);
    }
    return ok;
}

bool KFileWriteFile(IOUnit* unit, const void* buffer, uint32_t count)
{
    IORuzakUnit* file = IORuzakUnit::From(unit);
    if (file == nullptr || !unit->Write(buffer, file->position, count))
        return false;
    file->position += count;
    return true;
}

uint32_t KFileGetFileSize(IOUnit* unit)
{
    int64_t size = 0;
    return unit != nullptr && unit->GetSize(&size) ? uint32_t(size) : 0xFFFFFFFF;
}

uint32_t KFileGetCompressedSize(IOUnit* unit)
{
    IORuzakUnit* file = IORuzakUnit::From(unit);
    int64_t size = 0;
    return file != nullptr && file->GetFileCompressedSize(&size) ? uint32_t(size) : 0xFFFFFFFF;
}

uint64_t KFileGetFileOffset(IOUnit* unit)
{
    IORuzakUnit* file = IORuzakUnit::From(unit);
    // A disk file unit also answers 0, so 0 alone does not mean failure.
    return file != nullptr ? file->GetFilePosition() : 0;
}

bool KFileGetFileArchive(IOUnit* unit, KFileArchive* archive)
{
    IORuzakUnit* file = IORuzakUnit::From(unit);
    Archive* record = file != nullptr ? file->GetArchive() : nullptr;
    // Written on failure too, so the caller never keeps an old handle. A loose disk file, having
    // no archive, answers false with null.
    if (archive != nullptr)
        *archive = record != nullptr ? ToHandle(record) : nullptr;
    return record != nullptr;
}

namespace Ruzak {

bool LoadUnit(IOUnit* unit, uint64_t limit, uint8_t** block, uint32_t* size)
{
    *block = nullptr;
    *size = 0;
    IORuzakUnit* file = IORuzakUnit::From(unit);
    int64_t total = 0;
    // The bound holds the total to 1 GiB whatever limit the caller gives, so narrowing it to 32
    // bits below loses nothing.
    if (file == nullptr || !unit->GetSize(&total) || total < 0 ||
        uint64_t(total) > std::min<uint64_t>(limit, kMaxLoadFileSize)) {
        return false;
    }
    // Grows by doubling from 16 MiB: the memory claimed is at most twice what was really read.
    constexpr uint32_t kFirstPiece = 16u << 20;
    const uint32_t length = uint32_t(total);
    uint32_t capacity = std::min(length, kFirstPiece);
    // An empty file still asks for one byte; the loop is then skipped and the load succeeds with
    // size 0.
    uint8_t* data =
        static_cast<uint8_t*>(Memory::Allocate(std::max(capacity, 1u), 0, __FILE__, __LINE__, "KFileLoadFile"));
    bool ok = true;
    for (uint32_t done = 0; ok && done < length;) {
        // A file of 40 MiB is read as 16 MiB, then 16 more after growing to 32, then the last 8
        // after growing to 40.
        if (done == capacity) {
            capacity = uint32_t(std::min<uint64_t>(uint64_t(capacity) * 2, length));
            data = static_cast<uint8_t*>(Memory::Reallocate(data, capacity, 0, __FILE__, __LINE__, "KFileLoadFile"));
        }
        const uint32_t piece = capacity - done;
        const uint32_t before = file->position;
        // KFileReadFile also succeeds on a short read, so the distance moved is what proves that
        // the piece arrived whole. Reading begins at the unit's current position: a 100-byte file
        // already at 10 yields 90 bytes and fails here.
        ok = KFileReadFile(data + done, unit, piece) && file->position - before == piece;
        done += piece;
    }
    if (!ok) {
        Memory::Free(data, 0, __FILE__, __LINE__, "KFileLoadFile");
        return false;
    }
    *block = data;
    *size = length;
    return true;
}

} // namespace Ruzak

bool KFileLoadFile(const char* name, KFileArchive archive, void** buffer, uint32_t* size)
{
    *buffer = nullptr;
    if (size != nullptr)
        *size = 0;
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(archive, name, 0, &unit) == kOpenFileFailed)
        return false;
    uint8_t* block = nullptr;
    uint32_t length = 0;
    const bool loaded = LoadUnit(unit, kMaxLoadFileSize, &block, &length);
    // The block does not depend on the unit, which is released before the result is tested so that
    // both outcomes let it go.
    IOUnit::Release(unit);
    if (!loaded)
        return false;
    *buffer = block;
    if (size != nullptr)
        *size = length;
    return true;
}

bool KFileUnloadFile(void* buffer)
{
    // Matches the allocation in LoadUnit, so pass just blocks that came from KFileLoadFile.
    Memory::Free(buffer, 0, __FILE__, __LINE__, "KFileLoadFile");
    return true;
}

} // namespace Tarnvale
