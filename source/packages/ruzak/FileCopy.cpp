// Copying a file into an archive: its stored bytes as they are (fast), or its plain bytes written
// anew (slow).
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "packages/iounit/IORangeUnit.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/memory/StackedAllocator.h"

namespace Tarnvale::Ruzak {

namespace {

// Copies a file into an archive by one of two routes chosen in KFileCopyFile. The fast route reads
// the stored bytes from the source archive's unit through a range and takes over the source's
// entry, so nothing is decoded or compressed again. The slow route reads plain bytes through the
// source unit and creates the new file with the caller's flags. Both create the destination file
// first and then hand it to FillNewFile, which copies, releases the file and deletes it again if a
// step failed. The fast route also keeps the destination's checksum flags at 0 while it copies.
constexpr uint32_t kCopyPiece = 0x20000;
constexpr uint32_t kSmallCopy = 4096;

// Reports a copy failure: the message to standard error, the error value with its record.
bool CopyFailed(const char* message, uint32_t code, const char* function)
{
    ArchiveHooks::Message("%s", message);
    ReportError(code, function);
    return false;
}

// Copies `size` bytes from `from` to `to` at the same offsets, 128 KiB at a time. 0 on success,
// else the failure's error value.
uint32_t CopyBytes(IOUnit* from, IOUnit* to, uint64_t size)
{
    // The buffer is never larger than the file, and up to 4096 bytes the stack array serves. A
    // file of 300000 bytes goes in pieces of 131072, 131072 and 37856; one of 0 bytes skips the
    // loop and succeeds.
    const uint32_t bufferSize = uint32_t(std::min<uint64_t>(size, kCopyPiece));
    uint8_t local[kSmallCopy];
    uint8_t* buffer = local;
    if (bufferSize > kSmallCopy)
        buffer = static_cast<uint8_t*>(Memory::Allocate(bufferSize, 0, __FILE__, __LINE__, "KFileCopyFile"));
    uint32_t failure = 0;
    for (uint64_t done = 0; done < size && failure == 0;) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(size - done, bufferSize));
        if (!from->Read(buffer, int64_t(done), piece, nullptr)) {
            failure = KFILE_ERROR_COPY_READ_FAILED;
        } else if (!to->Write(buffer, int64_t(done), piece)) {
            failure = KFILE_ERROR_COPY_WRITE_FAILED;
        }
        done += piece;
    }
    if (buffer != local)
        Memory::Free(buffer, 0, __FILE__, __LINE__, "KFileCopyFile");
    return failure;
}

// Copies into the new file `unit` and releases it. On failure the new file is deleted again and
// the failure reported under `function` ("InternalCopyFileFast").
bool FillNewFile(IOUnit* from, IOUnit* unit, uint64_t size, KFileArchive destination, const char* name,
                 uint32_t flags, const char* function)
{
    const uint32_t failure = CopyBytes(from, unit, size);
    // The file is released even after a failed copy, since it must be closed before it is deleted.
    // A failed release counts as a failed copy too, even when every write succeeded.
    const bool released = IOUnit::Release(unit);
    if (failure == 0 && released)
        return true;
    // A copy made on disk is deleted by its loose name with the archives left out, so that an
    // archive entry of the same name is not the one removed.
    KFileDeleteFile(destination, name, (flags & kCreateFileOnDisk) ? kOpenFileLooseName | kOpenFileNoArchives : 0);
    char message[128];
    // Reaching this point with `failure` still 0 means that the release failed, hence the last
    // choice here and the close error below.
    const char* step = failure == KFILE_ERROR_COPY_READ_FAILED    ? "Read"
                       : failure == KFILE_ERROR_COPY_WRITE_FAILED ? "Write"
                                                                  : "Release";
    std::snprintf(message, sizeof message, "%s: %s() failed\n", function, step);
    return CopyFailed(message, failure != 0 ? failure : KFILE_ERROR_COPY_CLOSE_FAILED, function);
}

} // namespace

bool InternalCopyFileFast(IORUZFileUnit* source, KFileArchive destination, const char* name, uint32_t flags)
{
    constexpr const char* kFunction = "InternalCopyFileFast";
    IOUnit* owner = source->GetOwnerIOUnit();
    if (owner == nullptr) {
        return CopyFailed("InternalCopyFileFast: sourceFile->GetOwnerIOUnit() returned NULL\n",
                          KFILE_ERROR_NOT_ARCHIVE, kFunction);
    }
    int64_t storedSize = 0;
    if (!source->GetFileCompressedSize(&storedSize)) {
        return CopyFailed("InternalCopyFileFast: sourceFile->GetFileCompressedSize() failed\n",
                          KFILE_ERROR_INVALID_HANDLE, kFunction);
    }
    // The range makes offset 0 of the copy the first stored byte: a file at 5000 with 1200 stored
    // bytes is read from 5000 up to 6200.
    const int64_t start = int64_t(source->GetFilePosition());
    IOUnit::AddRef(owner);
    IOUnit* range = IORangeUnit::Create(nullptr, start, start + storedSize, owner);
    if (range == nullptr) {
        char message[128];
        std::snprintf(message, sizeof message, "InternalCopyFileFast: IORangeUnit::Create(%" PRId64 ", %" PRId64 ") failed\n",
                      start, start + storedSize);
        return CopyFailed(message, KFILE_ERROR_BAD_COPY_RANGE, kFunction);
    }
    // The copy's checksum units must not store digests of the stored bytes over the source's.
    uint32_t checksumFlags = 0;
    bool ok;
    if (!KFileGetChecksumFlags(destination, &checksumFlags)) {
        ok = CopyFailed("InternalCopyFileFast: KFileGetChecksumFlags() failed\n", KFILE_ERROR_NOT_ARCHIVE, kFunction);
    } else if (!KFileSetChecksumFlags(destination, 0)) {
        ok = CopyFailed("InternalCopyFileFast: KFileSetChecksumFlags() failed\n", KFILE_ERROR_NOT_ARCHIVE, kFunction);
    } else {
        IOUnit* unit = nullptr;
        // The new file is sized by the stored bytes and created without the compress and
        // single-unit flags, because the bytes may already be compressed and must be written
        // unchanged.
        if (!KFileCreateFile(destination, name, uint32_t(storedSize),
                             flags & ~uint32_t(kCreateFileCompress | kCreateFileSingleUnit), &unit)) {
            ok = CopyFailed("InternalCopyFileFast: KFileCreateFile() failed\n", KFILE_ERROR_CANNOT_CREATE_COPY_FILE,
                            kFunction);
        } else {
            // Must come before FillNewFile, which releases `unit`. The entry taken over describes
            // how the stored bytes are to be read back.
            static_cast<IORUZFileUnit*>(IORuzakUnit::From(unit))->CopyEntryFrom(*source);
            ok = FillNewFile(range, unit, uint64_t(storedSize), destination, name, flags, kFunction);
        }
        // Restored only after FillNewFile has released the file, and on failure as well, so the
        // destination does not stay without its checksum flags.
        KFileSetChecksumFlags(destination, checksumFlags);
    }
    IOUnit::Release(range);
    return ok;
}

bool InternalCopyFileSlow(IOUnit* source, KFileArchive destination, const char* name, uint32_t flags)
{
    constexpr const char* kFunction = "InternalCopyFileSlow";
    int64_t size = 0;
    if (!source->GetSize(&size) || size < 0)
        return false;
    // KFileCreateFile takes a 32-bit size, so a larger one would be cut by the cast below.
    // 4294967295 bytes is the largest size let through.
    if (size > int64_t(UINT32_MAX)) {
        return CopyFailed("InternalCopyFileSlow: source file is too large\n", KFILE_ERROR_FILE_INVALID, kFunction);
    }
    IOUnit* unit = nullptr;
    if (!KFileCreateFile(destination, name, uint32_t(size), flags, &unit)) {
        return CopyFailed("InternalCopyFileSlow: KFileCreateFile() failed\n", KFILE_ERROR_CANNOT_CREATE_COPY_FILE,
                          kFunction);
    }
    IORuzakUnit* file = IORuzakUnit::From(source);
    // Set while the new file is still open, as FillNewFile releases it. A source that is no Ruzak
    // unit gives time 0, and a failure here is only reported, not treated as a failed copy.
    if (!KFileSetFileTime(unit, file != nullptr ? file->GetFileTime() : 0))
        ArchiveHooks::Message("InternalCopyFileSlow: KFileSetFileTime() failed\n");
    return FillNewFile(source, unit, uint64_t(size), destination, name, flags, kFunction);
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

bool KFileCopyFile(IOUnit* source, KFileArchive destination, const char* name, uint32_t flags)
{
    auto* file = dynamic_cast<IORUZFileUnit*>(IORuzakUnit::From(source));
    Archive* from = file != nullptr ? file->GetArchive() : nullptr;
    bool fast = false;
    // The fast route needs a source entry inside an archive with a unit. Encrypted files are left
    // to the slow route because their key is made from the name, position and size, so the same
    // bytes would not decipher under a new name or place.
    if (!(flags & kCreateFileOnDisk) && from != nullptr && from->unit != nullptr && !file->IsEncrypted()) {
        ScopedArchiveRef to(destination, false);
        // Entries of an archive with a parent live in the parent's tables, so the parent's unit
        // and sector size decide.
        Archive* target = to && to->parent != nullptr ? to->parent : to.Get();
        // A sectored file's stored form is cut by its archive's sector size: it moves as it is only
        // into an archive with the same one.
        fast = target != nullptr && target->unit != nullptr &&
               (GetStoredForm(file->GetFileFlags()) != StoredForm::Sectored || target->sectorSize == from->sectorSize);
    }
    return fast ? InternalCopyFileFast(file, destination, name, flags)
                : InternalCopyFileSlow(source, destination, name, flags);
}

} // namespace Tarnvale
