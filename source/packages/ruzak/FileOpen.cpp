// Opening a found file: a disk file unit for a file on disk, or the read chain over the archive's
// unit for an archive entry.
#include <algorithm>

#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOLockUnit.h"
#include "packages/iounit/IORangeUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/FileLookup.h"
#include "packages/ruzak/FileRead.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/SectorReadUnit.h"
#include "packages/ruzak/format/Cipher.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "packages/iounit/IOChecksumUnit.h"

namespace Tarnvale::Ruzak {

namespace {

constexpr uint32_t kReadOnlyMode = kFileModeOpenExisting | kFileModeShareRead | kFileModeRead;
constexpr uint32_t kReadWriteMode = kReadOnlyMode | kFileModeWrite;

// The whole-file CRC check: the CRC unit hands the file's CRC-32 to its file unit's entry.
int CheckFileCrc(void* fileUnit, uint32_t crc)
{
    return static_cast<IORUZFileUnit*>(fileUnit)->CheckCRC(crc);
}

// The read chain of entry `blockIndex`, innermost first: a range over the stored bytes, the sector
// read unit and an align unit for compressed or enciphered files, the CRC unit, a lock unit and the
// read-only file unit that the caller gets. Null when the entry cannot be read (*failure then says why).
IOUnit* BuildReadChain(Archive* archive, uint32_t blockIndex, const char* name, uint32_t* failure)
{
    const FileEntry entry = archive->blockTable[blockIndex];
    const StoredForm form = GetStoredForm(entry.flags);
    if (form == StoredForm::Plain && entry.storedSize != entry.fileSize) {
        *failure = KFILE_ERROR_FILE_INVALID;
        return nullptr;
    }
    // The stored bytes must lie in the archive before anything is sized by the entry's claims.
    int64_t archiveSize = 0;
    if (!archive->unit->GetSize(&archiveSize) || !EntryInside(entry, uint64_t(archiveSize))) {
        *failure = KFILE_ERROR_FILE_INVALID;
        return nullptr;
    }
    const bool sectored = form == StoredForm::Sectored;
    // A single-unit file of 0 bytes has nothing to decode or align.
    const bool decoded = form != StoredForm::Plain && (sectored || entry.fileSize != 0);
    const uint32_t fileKey = IsEncrypted(entry.flags)
                                 ? FileKey(name, entry.flags, entry.position - archive->headerOffset, entry.fileSize)
                                 : 0;
    // The align unit caches one block: a sector, or the whole of a single-unit file. A block larger than
    // the largest whole-file load is refused, so that a crafted size cannot claim gigabytes.
    const uint32_t block = sectored ? std::min(archive->sectorSize, entry.fileSize) : entry.fileSize;
    if (decoded && block > kMaxLoadFileSize) {
        *failure = KFILE_ERROR_FILE_INVALID;
        return nullptr;
    }
    const bool verifyCrc = entry.crc32 != 0 && !(sectored && (entry.flags & kFileSectorChecksums));

    IOUnitContainer container({IORangeUnit::UnitSize(), decoded ? IORuzakSectorReadUnit::UnitSize() : 0u,
                               IOCRCChecksumUnit::UnitSize(), decoded ? IOAlignUnit::UnitSize() : 0u,
                               IOLockUnit::UnitSize(), IOUnitContainer::Round(sizeof(IOReadOnlyRUZFileUnit))});
    IOUnit::AddRef(archive->unit);
    const uint32_t rangeLength = form == StoredForm::Plain ? entry.fileSize : entry.storedSize;
    IOUnit* unit =
        IORangeUnit::Create(&container, int64_t(entry.position), int64_t(entry.position + rangeLength), archive->unit);
    if (decoded) {
        unit = sectored ? IORuzakSectorReadUnit::Create(&container, archive->sectorSize, unit, entry.fileSize,
                                                        entry.storedSize, entry.flags, fileKey, archive->repairContext,
                                                        blockIndex)
                        : IORuzakSectorReadUnit::CreateSingle(&container, entry.fileSize, unit, entry.storedSize,
                                                              entry.flags, fileKey, archive->repairContext, blockIndex);
    }
    IOChecksumUnit* crcUnit = nullptr;
    unit = IOCRCChecksumUnit::Create(&container, unit, verifyCrc ? CheckFileCrc : nullptr, entry.fileSize, &crcUnit);
    // One slot; whole sectors go straight to the sector unit in one request, and the unit's size is the
    // file's, so that a read of the whole file reaches the sector unit as one read over every sector.
    if (decoded) {
        unit = IOAlignUnit::Create(block, &container, 0, 1, true, true, 1, true, unit);
    }
    unit = IOLockUnit::Create(&container, unit);
    IOReadOnlyRUZFileUnit* file = IOReadOnlyRUZFileUnit::Create(unit, &container, archive, name, blockIndex);
    if (file != nullptr && crcUnit != nullptr)
        crcUnit->SetUserValue(file);
    return file;
}

} // namespace

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

int32_t KFileOpenFileEx(KFileArchive handle, const char* name, uint32_t flags, IOUnit** out)
{
    *out = nullptr;
    uint32_t failure = KFILE_ERROR_OPERATION_FAILED;
    Resolution resolution;
    const int32_t result = ResolveFileName(handle, name, flags, resolution);
    Log::Printf(Log::kConfigDisabled, "Logs/Profiling_File_KFileOpenFileEx.log", "%s\n", name);
    IOUnit* unit = nullptr;
    int32_t opened = kOpenFileFailed;
    switch (result) {
    case kLookupDirectoryFile:
    case kLookupLooseFile:
        unit =
            IODiskFileUnit::Create(IOCoreFileUnit::Create(nullptr, resolution.diskPath,
                                                          (flags & kOpenFileWritable) ? kReadWriteMode : kReadOnlyMode),
                                   name, nullptr, resolution.entryArchive, resolution.diskPath);
        opened = kOpenFileOnDisk;
        break;
    case kLookupArchiveEntry:
        if (!(resolution.entryArchive->blockTable[size_t(resolution.blockIndex)].flags & kFileExists)) {
            failure = KFILE_ERROR_FILE_INVALID;
        } else {
            unit = BuildReadChain(resolution.entryArchive, uint32_t(resolution.blockIndex), name, &failure);
        }
        opened = kOpenFileInArchive;
        break;
    default:
        failure = KFILE_ERROR_FILE_NOT_FOUND;
        break;
    }
    const bool released = resolution.entryArchive == nullptr || ReleaseArchivePtr(resolution.entryArchive);
    if (unit == nullptr || !released) {
        KFileSetLastError(failure);
        IOUnit::Release(unit);
        return kOpenFileFailed;
    }
    *out = unit;
    return opened;
}

} // namespace Tarnvale
