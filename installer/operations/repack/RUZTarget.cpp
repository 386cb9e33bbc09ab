// RUZTarget.cpp - the archive target: its working file as an archive, outputs as archived files,
// stored copies, delete markers, the periodic flush and the bytes-written accounting.
#include "operations/repack/RUZTarget.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"
#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/OptionStore.h"
#include "engine/base/RUZArchive.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/base/KeywordTable.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOVerifyUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/string/String.h"

#include <cstdlib>

namespace {

using Tarnvale::IOUnit;

// The working file: read, write, share read, positioned at the end; unbuffered and write-through
// unless the run is non-destructive.
constexpr uint32_t kBufferedMode = Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite |
                                   Tarnvale::kFileModeShareRead | Tarnvale::kFileModeAtEnd;
constexpr uint32_t kUnbufferedMode = kBufferedMode | Tarnvale::kFileModeWriteThrough;
// The verify unit and the aligned cache above it are both given this size, so the two layers work
// in the same 1 MiB blocks.
constexpr uint32_t kUnitBlock = 0x100000;
constexpr uint32_t kCacheBlocks = 4;
constexpr uint32_t kBufferAlignment = 0x10000;

constexpr int32_t kArchivePriority = 2000;
constexpr uint32_t kSectorSize = 4096;
// An output opened with this size takes the size of its first Write as its whole length, so it
// must arrive in a single Write: a second one with any bytes would be refused as an overrun.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

constexpr uint32_t kChecksumCrc32 = 1;
constexpr uint32_t kChecksumCrc32AndMd5 = 5;
// zlib (type 0x02) with option 2, its fast level: type in the low byte, option in the high one.
constexpr uint16_t kFastZlib = 0x0202;

// Extensions of files that are compressed already, stored as they are.
constexpr const char* kStoredExtensions[] = {"ruz", "avi", "zip", "mp3", "smk", "bik"};

constexpr int32_t kOptionDeleteMarker = 1;

// The comparison ignores case, so "INTRO.BIK" is stored as it is, just like "intro.bik".
bool IsStoredAsIs(const std::string& name)
{
    const char* extension = Tarnvale::String::FindExtension(name.c_str());
    for (const char* stored : kStoredExtensions)
        if (Tarnvale::String::EqualsI(extension, stored))
            return true;
    return false;
}

int ArchiveError()
{
    return static_cast<int>(Tarnvale::KFileGetLastError());
}

int CurrentPass()
{
    return static_cast<int>(InstallerState::Get().pass);
}

// The working file's unit: plain when non-destructive, else unbuffered under a write-verify unit and
// an aligned cache. The verify unit writes behind: the writes through to the disk and their checksums
// run on a worker while the install prepares the next block. Null when the file cannot be opened.
IOUnit* OpenWorkingUnit(const std::string& path, bool nondestructive)
{
    if (nondestructive)
        return Tarnvale::IOFileUnit::Create(path.c_str(), kBufferedMode);
    IOUnit* file = Tarnvale::IOFileUnit::Create(path.c_str(), kUnbufferedMode);
    if (file == nullptr)
        return nullptr;
    // The stack is built from the bottom up, each unit being given the one below it. The caller
    // gets only the top one, the cache, and works with the file through it.
    IOUnit* verify = Tarnvale::IOVerifyUnit::Create(0, kUnitBlock, file, true);
    if (verify == nullptr)
        return nullptr;
    return Tarnvale::IOAlignUnit::Create(0, kUnitBlock, kCacheBlocks, true, true, kBufferAlignment, verify);
}

} // namespace

// The object is not deleted by its user: ReleaseTarget closes the archive and then deletes the
// target itself.
RepackTarget* RUZTarget::Create(std::string_view path, const ConflictResolution& resolution,
                                const UninstallInfo* uninstall, std::string_view options)
{
    return new RUZTarget(path, resolution, uninstall, options);
}

RUZTarget::RUZTarget(std::string_view path, const ConflictResolution& resolution, const UninstallInfo* uninstall,
                     std::string_view options)
    : RepackTarget(resolution, uninstall), path_(path)
{
    // Unknown keys are passed over without an error. The numbers are read with atoi and atof,
    // which give 0 for text that is no number, so "disable_compression" takes effect with "1" but
    // not with a word.
    for (const auto& [key, value] : ReadOptions(options)) {
        if (key == "type_and_creator")
            ReadTypeAndCreator(value, type_, creator_);
        else if (key == "compression_ratio")
            compressionRatio_ = static_cast<float>(std::atof(value.c_str()));
        else if (key == "disable_compression")
            compressionDisabled_ = std::atoi(value.c_str()) != 0;
    }
}

RUZTarget::~RUZTarget() = default;

std::string RUZTarget::NativePath() const
{
    return ToNativePath(path_);
}

// Names a file inside the archive for messages: "data.ruz" and "a.txt" are joined as "data.ruz :
// a.txt" before the conversion to a native path.
std::string RUZTarget::JoinedName(std::string_view name) const
{
    return ToNativePath(path_ + " : " + std::string(name));
}

// Prefers a full disk as the explanation of a failed write. When DiskFullReason has nothing to
// say, the caller's own error is returned unchanged.
Result RUZTarget::WriteFailed(Result otherwise) const
{
    const std::string full = DiskFullReason(path_, 0);
    if (full.empty())
        return otherwise;
    return Result::Error(Localize("{ErrorWriting%s} %s", NativePath().c_str(), full.c_str()));
}

Result RUZTarget::FlushFailed() const
{
    return WriteFailed(Result::Error(Localize("{ErrorVerifying%sonDisk%s} {ContactTechSupport}", NativePath().c_str(),
                                              GetPathRoot(path_).c_str())));
}

Result RUZTarget::UnitMissing(const char* method) const
{
    // The method name is joined into the format text before Localize sees it, so the single %s
    // left is for the path.
    return Result::Error(Localize(
        (std::string("Unable to retrieve the IOUnit for \"%s\". {ContactTechSupport} (") + method + ")").c_str(),
        NativePath().c_str()));
}

// Single outputs are not registered, as they are not files on disk. Only the archive that holds
// them is, once, through ConflictCheckContainer.
Result& RUZTarget::ConflictCheck(Result& result, std::string_view)
{
    return result = Result::Ok();
}

Result& RUZTarget::ConflictCheckContainer(Result& result)
{
    return result = ConflictManager::Get().AddFileOptional(CurrentPass(), path_, uninstall_, &resolution_, false);
}

Result& RUZTarget::Preflight(Result& result, std::string_view)
{
    return result = Result::Ok();
}

Result& RUZTarget::Postflight(Result& result, std::string_view)
{
    return result = Result::Ok();
}

// Opens the archive at its first use and hands out the same handle afterwards. A failure leaves
// archive_ null, so a later call goes through all the steps again.
Result& RUZTarget::GetRUZArchive(Result& result, ArchiveHandle& archive)
{
    if (archive_ != nullptr) {
        archive = archive_;
        return result = Result::Ok();
    }
    // Without a working file in this pass the working path would be the installed archive itself,
    // written outside the commit.
    if (!ConflictManager::Get().HasCreatedFileAtPass(CurrentPass(), path_))
        return result = Result::Error(
                   FormatString("\"%s\" has no working file in this pass. (RUZTarget::Open)", NativePath().c_str()));
    Shell().ShowStatusText(Localize("{Installing%s}", Tarnvale::String::FindFilename(path_.c_str())));
    const std::string working = ConflictManager::Get().GetWorkingPath(CurrentPass(), path_);
    // Only whether the option has a value matters here, not what the value is.
    const bool nondestructive = !GetOption("nondestructive").empty();

    IOUnit* unit = OpenWorkingUnit(ToNativePath(working), nondestructive);
    if (unit == nullptr)
        return result = Result::Error(
                   Localize("{CouldntOpenFile%s} {ContactTechSupport} (RUZTarget::Open/IOUnit)", NativePath().c_str()));
    int64_t size = 0;
    if (!unit->GetSize(&size) || size < 0) {
        IOUnit::Release(unit);
        return result = Result::Error(Localize("{Error%dGettingSizeOf%s} {ContactTechSupport} (RUZTarget::Open)",
                                               Tarnvale::ErrorState::Get()->GetLastError(), NativePath().c_str()));
    }
    // This is the starting point for AccountGrowth: bytes the working file held before this target
    // opened it are not counted as written by it.
    archiveFileSize_ = static_cast<uint64_t>(size);
    // An empty working file gets a new archive, while one with content is opened for writing, so
    // the files already in it are kept.
    const bool opened =
        size == 0 ? Tarnvale::KFileCreateArchive(unit, working.c_str(), kArchivePriority, 0, &archive_, kSectorSize)
                  : Tarnvale::KFileOpenArchiveOnUnit(unit, working.c_str(), kArchivePriority,
                                                     Tarnvale::kOpenArchiveWritable, &archive_);
    // This drops the method's own reference, whichever way the opening went. An opened archive
    // keeps the unit, and later code gets it back through KFileGetArchiveIOUnit.
    IOUnit::Release(unit);
    if (!opened) {
        archive_ = nullptr;
        return result = Result::Error(
                   Localize("{CouldntOpenFile%s} {ContactTechSupport} (RUZTarget::Open/KFile)", NativePath().c_str()));
    }
    // These settings belong to the archive, not to one file. With no compression types given, Open
    // can go on setting kCreateFileCompress by the extension alone, without asking about either
    // condition.
    if (nondestructive || compressionDisabled_) {
        Tarnvale::KFileSetChecksumFlags(archive_, kChecksumCrc32);
        Tarnvale::KFileSetCompressionTypes(archive_, 0, nullptr);
    } else {
        Tarnvale::KFileSetChecksumFlags(archive_, kChecksumCrc32AndMd5);
        Tarnvale::KFileSetCompressionTypes(archive_, 1, &kFastZlib);
    }
    archive = archive_;
    return result = Result::Ok();
}

// Apart from a delete marker, this only notes what the output is to be. The archived file is
// created by the first Write, when its size is known for certain, or by Close if no Write came.
Result& RUZTarget::Open(Result& result, std::string_view name, std::string_view, uint32_t size,
                        std::string_view options)
{
    static const KeywordTable keys = KeywordTable::Build({{"delete_marker", kOptionDeleteMarker}});
    ArchiveHandle archive = nullptr;
    if (GetRUZArchive(result, archive).IsError())
        return result;
    fileName_ = std::string(name);
    remaining_ = size;
    createFlags_ = Tarnvale::kCreateFileReplace;
    if (!IsStoredAsIs(fileName_))
        createFlags_ |= Tarnvale::kCreateFileCompress;
    fileCreated_ = false;
    markerPlaced_ = false;
    for (const auto& [key, value] : ReadOptions(options)) {
        int32_t option = 0;
        if (!keys.Find(key, option) || option != kOptionDeleteMarker)
            continue;
        // A marker that is not written would leave the name visible in the archives below.
        if (!Tarnvale::KFileCreateDeleteMarker(archive_, fileName_.c_str()))
            return result = Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (RUZTarget::Open/delete_marker)",
                                                   JoinedName(fileName_).c_str()));
        // Close reads this to leave the marker alone. Without it, an output with no bytes would be
        // created as an empty file under the marker's name.
        markerPlaced_ = true;
    }
    return result;
}

Result& RUZTarget::Write(Result& result, const void* data, uint32_t size)
{
    if (fileUnit_ == nullptr) {
        if (remaining_ == kUnknownSize)
            remaining_ = size;
        // The name is empty before the first Open and again after a successful Close or an Abort,
        // so a Write outside an open output is refused here.
        if (fileName_.empty())
            return result = Result::Error(
                       Localize("{CouldntOpenFile%s} {ContactTechSupport} (RUZTarget::Write/path)", "<unknown>"));
        // remaining_ is still the full declared size at this point, and it becomes the size of the
        // archived file. The file must therefore be created before the subtraction below.
        if (!Tarnvale::KFileCreateFile(archive_, fileName_.c_str(), remaining_, createFlags_, &fileUnit_)) {
            fileUnit_ = nullptr;
            return result = Result::Error(
                       Localize("{Error%dOpening%s} {ContactTechSupport} (RUZTarget::Write/KFileCreateFile)",
                                ArchiveError(), JoinedName(fileName_).c_str()));
        }
        fileCreated_ = true;
    }
    // This is tested before the subtraction because remaining_ is unsigned and would wrap. With
    // 100 bytes declared and 60 written, 40 remain; a Write of 50 is refused and none of it
    // reaches the archive.
    if (size > remaining_)
        return result = Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (RUZTarget::Write/overrun)",
                                               JoinedName(fileName_).c_str()));
    remaining_ -= size;
    if (!Tarnvale::KFileWriteFile(fileUnit_, data, size))
        return result = Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (RUZTarget::Write/KFileWriteFile)",
                                               JoinedName(fileName_).c_str()));
    // These are the bytes handed in, before any compression, and they only decide when the next
    // flush is due. The installer's own total grows by the size of the working file, in
    // AccountGrowth.
    bytesWritten_ += size;
    return result = Result::Ok();
}

// Ends the output in three steps: an output without bytes gets its empty file, the open unit is
// released, and the archive is flushed if enough has been written. An error in the first two
// returns early with the name still set.
Result& RUZTarget::Close(Result& result)
{
    // fileCreated_ guards the case of a Close that failed at the release: the unit is gone but the
    // name remains, and a second Close must not replace that file with an empty one.
    if (fileUnit_ == nullptr && !fileName_.empty() && !fileCreated_ && !markerPlaced_) {
        // An output given no bytes is still a file of the archive: without it a lookup would find the
        // old content in an archive below.
        if (!Tarnvale::KFileCreateFile(archive_, fileName_.c_str(), 0, createFlags_, &fileUnit_)) {
            fileUnit_ = nullptr;
            return result = Result::Error(Localize("{Error%dOpening%s} {ContactTechSupport} (RUZTarget::Close)",
                                                   ArchiveError(), JoinedName(fileName_).c_str()));
        }
        fileCreated_ = true;
    }
    if (fileUnit_ != nullptr) {
        // The unit goes with its last reference even when finishing the file failed; the name stays
        // so that an Abort can still remove what is left of it.
        const bool closed = IOUnit::Release(&fileUnit_);
        if (!closed)
            return result = Result::Error(Localize("{Error%dClosing%s} {ContactTechSupport} (RUZTarget::Close)",
                                                   ArchiveError(), JoinedName(fileName_).c_str()));
    }
    fileName_.clear();
    return FlushIfNeeded(result);
}

// Asking may open the archive as a side effect. If that fails the answer is false, and the caller
// gets the error from Open, which tries the archive again.
bool RUZTarget::ReplacesInPlace(std::string_view name)
{
    ArchiveHandle archive = nullptr;
    Result opened;
    if (GetRUZArchive(opened, archive).IsError())
        return false;
    return Tarnvale::KFileLocateFile(archive, std::string(name).c_str(), 0, nullptr) == Tarnvale::kLocateInArchive;
}

// Deletes by name, whether or not a Write has created the file. After an Open alone, that would
// remove an older file of the same name, which is why RetryThenApply asks ReplacesInPlace and
// holds such an output back until it is whole.
Result& RUZTarget::Abort(Result& result)
{
    // The unit is released before the deletion, so that the file is no longer open when it is
    // removed. The outcome of the release does not matter, since the file is to go anyway.
    IOUnit::Release(&fileUnit_);
    if (archive_ != nullptr && !fileName_.empty())
        Tarnvale::KFileDeleteFile(archive_, fileName_.c_str(), 0);
    fileName_.clear();
    return result = Result::Ok();
}

Result& RUZTarget::FlushIfNeeded(Result& result)
{
    if (bytesWritten_ - bytesAtLastFlush_ < kFlushInterval)
        return result = Result::Ok();
    // The mark moves before the flush is tried, so after a failure the next attempt comes only
    // when another full interval has been written.
    bytesAtLastFlush_ = bytesWritten_;
    if (!Tarnvale::KFileFlushArchive(archive_))
        return result = FlushFailed();
    IOUnit* unit = nullptr;
    if (!Tarnvale::KFileGetArchiveIOUnit(archive_, &unit) || unit == nullptr)
        return result = UnitMissing("RUZTarget::FlushIfNeeded");
    return AccountGrowth(result, unit);
}

// Adds to the installer's total what the working file has grown by since the last measurement,
// then makes the new size the base. Growing from 10 MiB to 14 MiB adds 4 MiB, and measuring again
// at once adds nothing.
Result& RUZTarget::AccountGrowth(Result& result, IOUnit* unit)
{
    int64_t size = 0;
    if (!unit->GetSize(&size) || size < 0)
        return result = Result::Error(Localize("{Error%dGettingSizeOf%s} {ContactTechSupport} (RUZTarget::FlushIfNeeded)",
                                               Tarnvale::ErrorState::Get()->GetLastError(), NativePath().c_str()));
    InstallerState::Get().bytesWritten += static_cast<uint64_t>(size) - archiveFileSize_;
    archiveFileSize_ = static_cast<uint64_t>(size);
    return result = Result::Ok();
}

// Copies an archived file straight into this archive, without Open, Write or Close, so fileName_,
// remaining_ and fileUnit_ play no part. It therefore has to count its bytes and check for a flush
// itself.
Result& RUZTarget::DoRUZCopy(Result& result, RUZFile& source, std::string_view name)
{
    ArchiveHandle archive = nullptr;
    if (GetRUZArchive(result, archive).IsError())
        return result;
    // The size serves only the flush count below; the copy itself does not need it.
    uint32_t size = 0;
    Result step;
    result.KeepWorst(source.GetFileSize(step, size));
    if (result.IsError())
        return result;
    const std::string target(name);
    if (Tarnvale::KFileCopyFile(source.GetUnit(), archive_, target.c_str(), Tarnvale::kCreateFileCompress)) {
        bytesWritten_ += size;
        result.KeepWorst(FlushIfNeeded(step));
        return result;
    }
    // The error is fetched straight after the failed copy, before another archive call could
    // replace it. It decides whom the message names: the source and its disk for a failed read,
    // this archive for a failed write or anything else.
    const uint32_t error = Tarnvale::KFileGetLastError();
    if (error == Tarnvale::KFILE_ERROR_COPY_READ_FAILED) {
        const std::string holder = source.GetArchiveName();
        return result = Result::Error(
                   Localize("{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (RUZTarget::DoRUZCopy)",
                            static_cast<int>(error), ToNativePath(source.GetName()).c_str(),
                            ToNativePath(holder).c_str(), GetPathRoot(holder).c_str()));
    }
    if (error == Tarnvale::KFILE_ERROR_COPY_WRITE_FAILED)
        return result = Result::Error(
                   Localize("{ErrorWriting%s} {ContactTechSupport} (RUZTarget::DoRUZCopy)", JoinedName(target).c_str()));
    return result = Result::Error(Localize("{Error%dWriting%s} {ContactTechSupport} (RUZTarget::DoRUZCopy)",
                                           static_cast<int>(error), JoinedName(target).c_str()));
}

// The target deletes itself on every path out of here, with or without an error, so the caller
// must not use it again. The result belongs to the caller and stays valid.
Result& RUZTarget::ReleaseTarget(Result& result)
{
    result = Result::Ok();
    ArchiveHandle archive = nullptr;
    // When nothing was ever written there is no archive to close, and the target just goes. After
    // RequireArchive the archive is opened now instead, which creates an empty one in an empty
    // working file, and the normal closing follows.
    if (archive_ == nullptr && (!archiveRequired_ || GetRUZArchive(result, archive).IsError())) {
        delete this;
        return result;
    }
    // An output left open (its converter neither closed nor aborted it) would hold the archive open
    // past its close: its incomplete file is dropped.
    IOUnit::Release(&fileUnit_);
    IOUnit* unit = nullptr;
    if (!Tarnvale::KFileGetArchiveIOUnit(archive_, &unit) || unit == nullptr) {
        result = UnitMissing("RUZTarget::ReleaseTarget");
        Tarnvale::KFileCloseArchive(archive_);
        delete this;
        return result;
    }
    // The unit outlives the archive, so that its final size can be read.
    IOUnit::AddRef(unit);
    // A failed flush is noted but does not return: the archive must still be closed and the extra
    // reference to its unit given back.
    if (!Tarnvale::KFileFlushArchive(archive_))
        result = FlushFailed();
    bool closed = Tarnvale::KFileCloseArchive(archive_);
    archive_ = nullptr;
    Result step;
    if (closed && !result.IsError())
        result.KeepWorst(AccountGrowth(step, unit));
    // The last reference closes the working file: what its units still hold is written and the
    // file cut to its length there, and a write that failed on the way fails the close.
    closed = IOUnit::Release(unit) && closed;
    // An error noted earlier is kept, as it is nearer to the cause than the failed close that may
    // follow from it.
    if (!closed && !result.IsError())
        result = WriteFailed(Result::Error(
            Localize("{Error%dClosing%s} {ContactTechSupport}", ArchiveError(), NativePath().c_str())));
    // Both codes must be set, otherwise the file is left as it is. This comes after the last
    // release because the working unit shares its file for reading only, and the file is opened a
    // second time here.
    if (!result.IsError() && type_ != 0 && creator_ != 0) {
        InstallerFile file;
        result.KeepWorst(file.Open(step, ConflictManager::Get().GetWorkingPath(CurrentPass(), path_)));
        if (!result.IsError()) {
            // The file is closed even when setting the codes failed, and KeepWorst carries the
            // worse of the two outcomes into the result.
            result.KeepWorst(file.SetTypeAndCreator(step, type_, creator_));
            result.KeepWorst(file.Close(step));
        }
    }
    delete this;
    return result;
}
