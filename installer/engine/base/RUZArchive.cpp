// RUZArchive.cpp - archive handles, enumerations and archived files with localized failures.
#include "engine/base/RUZArchive.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/RuzakUnit.h"
#include "system/error/ErrorState.h"

namespace {

using Tarnvale::IORuzakUnit;
using Tarnvale::IOUnit;

// Wraps the archive library's handles in objects that close themselves, and turns the library's
// error codes into localized messages. Each operation writes its outcome into the caller's Result,
// replacing what was there, and returns the same object so that calls can be tested in place. An
// archive handle is opened first; enumerators and files then borrow it without ever closing it.
// The whole-file readers at the end chain open, size and read on a temporary file object.
constexpr uint32_t kNameCapacity = 260;

int ArchiveError() { return static_cast<int>(Tarnvale::KFileGetLastError()); }

std::string NativeArchiveName(ArchiveHandle archive) { return ToNativePath(GetArchiveName(archive)); }

Result& Fail(Result& result, std::string message)
{
    // Handing back the caller's own object lets a failing method report and leave in a single
    // return statement.
    result = Result::Error(message);
    return result;
}

Result& Succeed(Result& result)
{
    result = Result::Ok();
    return result;
}

} // namespace

Result ChangedArchiveError(const std::string& native)
{
    return Result::Error(Localize("{File%sIsCorrupt} {TryDownloadingAgain}", native.c_str()));
}

Result CheckedArchivesUnchanged()
{
    char path[kNameCapacity];
    // The path buffer is read only when the library reports a changed file; otherwise it stays
    // unset and the outcome is success.
    return Tarnvale::KFileFindChangedCheckedFile(path, sizeof path) ? ChangedArchiveError(ToNativePath(path))
                                                                     : Result::Ok();
}

// --- RUZArchive -------------------------------------------------------------------------------------

RUZArchive::~RUZArchive()
{
    // A destructor has no caller to report to, so a failed close is dropped here; call Close
    // directly where the outcome matters.
    Result ignored;
    Close(ignored);
}

std::string RUZArchive::GetName() const { return GetArchiveName(handle_); }

Result& RUZArchive::Open(Result& result, std::string_view path, int32_t priority, uint32_t flags)
{
    const std::string native = ToNativePath(path);
    // Opening over an open handle would overwrite the only copy of it, so the second open is
    // refused and the first archive stays as it was.
    if (IsOpen())
        return Fail(result, Localize("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (RUZArchive::Open)",
                                     native.c_str(), ToNativePath(GetName()).c_str()));
    if (!Tarnvale::KFileOpenArchive(native.c_str(), priority, flags, &handle_)) {
        // Clears whatever the failed call may have left in the member, so that the destructor does
        // not close a handle that was never opened.
        handle_ = nullptr;
        // A file held by another program gets its own sentence, which tells the user what to do,
        // in place of an error number.
        if (ArchiveError() == Tarnvale::KFILE_ERROR_SHARING_VIOLATION)
            return Fail(result, FileInUse(native) + " (RUZArchive::Open)");
        return Fail(result, Localize("{Error%dOpening%s} {ContactTechSupport} (RUZArchive::Open)", ArchiveError(),
                                     native.c_str()));
    }
    return Succeed(result);
}

Result& RUZArchive::OpenRUZInRUZ(Result& result, std::string_view name, ArchiveHandle parent, int32_t priority)
{
    const std::string native = ToNativePath(name);
    if (IsOpen())
        return Fail(result, Localize("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (RUZArchive::OpenRUZInRUZ)",
                                     native.c_str(), ToNativePath(GetName()).c_str()));
    // Names both levels for the messages: a file b.ruz inside the archive a.ruz reads "a.ruz :
    // b.ruz".
    const std::string detail = FormatString("%s : %s", GetArchiveName(parent).c_str(), native.c_str());
    IOUnit* unit = nullptr;
    if (Tarnvale::KFileOpenFileEx(parent, native.c_str(), 0, &unit) == Tarnvale::kOpenFileFailed)
        return Fail(result, Localize("{Error%dOpening%s} {ContactTechSupport} (RUZArchive::OpenRUZInRUZ/KFileOpenFileEx)",
                                     ArchiveError(), detail.c_str()));
    const bool opened = Tarnvale::KFileOpenArchiveOnUnit(unit, native.c_str(), priority, 0, &handle_);
    // Saved before the release below, which could change the library's last error before the
    // message is built.
    const int error = ArchiveError();
    // The archive holds its own reference to the unit.
    IOUnit::Release(unit);
    if (!opened) {
        handle_ = nullptr;
        return Fail(result, Localize("{Error%dOpening%s} {ContactTechSupport} (RUZArchive::OpenRUZInRUZ/KFileOpenArchive)",
                                     error, detail.c_str()));
    }
    return Succeed(result);
}

Result& RUZArchive::Close(Result& result)
{
    Succeed(result);
    // Closing an archive that is not open succeeds, so Close can be repeated and the destructor
    // can follow an explicit call.
    if (!IsOpen())
        return result;
    const ArchiveHandle handle = handle_;
    // Cleared before the library call, so that even a failed close leaves the object closed and
    // the handle is not closed twice.
    handle_ = nullptr;
    if (!Tarnvale::KFileCloseArchive(handle))
        Fail(result, Localize("{Error%dClosing%s} {ContactTechSupport} (RUZArchive::Close/KFileCloseArchive)",
                              ArchiveError(), NativeArchiveName(handle).c_str()));
    return result;
}

// --- RUZEnumerator ----------------------------------------------------------------------------------

RUZEnumerator::~RUZEnumerator()
{
    Result ignored;
    Close(ignored);
}

Result& RUZEnumerator::Open(Result& result, ArchiveHandle archive, std::string_view prefix, uint32_t flags)
{
    if (IsOpen())
        return Fail(result, Localize("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (RUZEnumerator::Open)",
                                     NativeArchiveName(archive).c_str(), NativeArchiveName(archive_).c_str()));
    // The library takes a NUL-terminated string, which a string_view does not promise to be.
    const std::string prefixText(prefix);
    if (!Tarnvale::KFileOpenArchiveEnumerator(archive, prefixText.c_str(), flags, &enumerator_)) {
        enumerator_ = nullptr;
        return Fail(result, Localize("{ErrorReading%s} {ContactTechSupport} (RUZEnumerator::Open)",
                                     NativeArchiveName(archive).c_str()));
    }
    // Set only on success; it is kept to name the archive in later messages, not to own it.
    archive_ = archive;
    return Succeed(result);
}

Result& RUZEnumerator::Enumerate(Result& result, std::string& name, bool& deleted)
{
    char buffer[kNameCapacity];
    const int32_t code = Tarnvale::KFileGetEnumeratorName(enumerator_, buffer, sizeof buffer);
    switch (code) {
    case Tarnvale::kEnumerateEnd:
        // An empty name together with success marks the end of the list, so a loop has to test the
        // name as well as the result. The deleted flag is left as it was.
        name.clear();
        return Succeed(result);
    case Tarnvale::kEnumerateFile:
    case Tarnvale::kEnumerateDeleted:
        name = buffer;
        deleted = code == Tarnvale::kEnumerateDeleted;
        return Succeed(result);
    default:
        // A code outside the three known ones is itself the error number shown, so the library's
        // last error is not asked.
        return Fail(result, Localize("{Error%dReading%s} {ContactTechSupport} (RUZEnumerator::Enumerate)", code,
                                     NativeArchiveName(archive_).c_str()));
    }
}

Result& RUZEnumerator::Next(Result& result, std::string& name)
{
    // The flag is discarded: an entry reported as deleted comes back looking like any other. Use
    // Enumerate where the difference matters.
    bool deleted = false;
    return Enumerate(result, name, deleted);
}

Result& RUZEnumerator::Close(Result& result)
{
    // The library call is skipped when nothing is open, so closing twice is harmless and reports
    // success.
    if (IsOpen())
        Tarnvale::KFileCloseArchiveEnumerator(enumerator_);
    enumerator_ = nullptr;
    archive_ = nullptr;
    return Succeed(result);
}

// --- RUZFile ----------------------------------------------------------------------------------------

RUZFile::~RUZFile()
{
    Result ignored;
    Close(ignored);
}

Result& RUZFile::OpenFromArchive(Result& result, std::string_view name, ArchiveHandle archive)
{
    const std::string native = ToNativePath(name);
    IOUnit* unit = nullptr;
    if (Tarnvale::KFileOpenFileEx(archive, native.c_str(), 0, &unit) == Tarnvale::kOpenFileFailed)
        return Fail(result, Localize("{Error%dOpening%sInArchive%s} {ContactTechSupport} (RUZFile::OpenFromArchive)",
                                     ArchiveError(), native.c_str(), NativeArchiveName(archive).c_str()));
    // Both members change only after the open succeeded; a failed open leaves the object as it
    // was.
    unit_ = unit;
    archive_ = archive;
    return Succeed(result);
}

std::string RUZFile::GetName() const
{
    const IORuzakUnit* file = IORuzakUnit::From(unit_);
    // Without an archived file behind the unit the name is empty, and the messages built from it
    // show an empty name.
    return file != nullptr ? file->GetFileName() : "";
}

std::string RUZFile::GetArchiveName() const
{
    if (archive_ == nullptr)
        return "<unknown>";
    // The library empties the buffer before it checks the handle.
    char name[kNameCapacity];
    Tarnvale::KFileGetArchiveName(archive_, name, sizeof name);
    return name;
}

Result& RUZFile::GetFileSize(Result& result, uint32_t& size)
{
    int64_t fullSize = 0;
    if (!unit_->GetSize(&fullSize))
        return Fail(result, Localize("{Error%dGettingSizeOf%s} (RUZFile::GetFileSize)", ArchiveError(),
                                     ToNativePath(GetName()).c_str()));
    // The result has 32 bits: 4294967295 bytes still fit, while 4294967296 would wrap to 0 and is
    // refused instead. On failure size is not written.
    if (fullSize > int64_t(0xFFFFFFFF))
        return Fail(result, Localize("{File%sIsOver4GB} (RUZFile::GetFileSize)", ToNativePath(GetName()).c_str()));
    size = static_cast<uint32_t>(fullSize);
    return Succeed(result);
}

Result& RUZFile::GetCompressedFileSize(Result& result, uint32_t& size)
{
    int64_t storedSize = 0;
    IORuzakUnit* file = IORuzakUnit::From(unit_);
    // The stored size comes from the archive's own file unit, so a unit of another kind fails
    // here, before the call. The same 32-bit limit as in GetFileSize follows.
    if (file == nullptr || !file->GetFileCompressedSize(&storedSize))
        return Fail(result, Localize("{Error%dGettingSizeOf%s} (RUZFile::GetCompressedFileSize)", ArchiveError(),
                                     ToNativePath(GetName()).c_str()));
    if (storedSize > int64_t(0xFFFFFFFF))
        return Fail(result, Localize("{File%sIsOver4GB} (RUZFile::GetCompressedFileSize)",
                                     ToNativePath(GetName()).c_str()));
    size = static_cast<uint32_t>(storedSize);
    return Succeed(result);
}

uint32_t RUZFile::GetCRC() const
{
    IORuzakUnit* file = IORuzakUnit::From(unit_);
    // 0 also stands for a unit that is no archived file, so a caller cannot tell that case from a
    // checksum of 0.
    return file != nullptr ? file->GetFileCRC() : 0;
}

Result& RUZFile::GetFilePosition(Result& result, uint64_t& position)
{
    IORuzakUnit* file = IORuzakUnit::From(unit_);
    // Reports success even when there is no archived file; the position is then 0.
    position = file != nullptr ? file->GetFilePosition() : 0;
    return Succeed(result);
}

Result& RUZFile::GetFileSize64(Result& result, uint64_t& size)
{
    size = 0;
    return Succeed(result);
}

Result& RUZFile::Read(Result& result, uint32_t offset, uint32_t size, void* buffer)
{
    // The file must be open, because the unit is used without a null test.
    if (!unit_->Read(buffer, offset, size, nullptr)) {
        // Fetched first, before the calls that build the names for the message can change it. It
        // comes from the system's error state, not from the archive library's last error as in the
        // other methods.
        const int error = Tarnvale::ErrorState::Get()->GetLastError();
        const std::string archive = ToNativePath(GetArchiveName());
        return Fail(result, Localize("{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (RUZFile::Read)", error,
                                     ToNativePath(GetName()).c_str(), archive.c_str(), GetPathRoot(archive).c_str()));
    }
    return Succeed(result);
}

Result& RUZFile::Close(Result& result)
{
    // Gives up this object's reference to the unit. The archive is only forgotten, since its
    // handle belongs to whoever opened it.
    IOUnit::Release(&unit_);
    archive_ = nullptr;
    return Succeed(result);
}

// --- Whole files ------------------------------------------------------------------------------------

Result& ReadRUZFileFromArchive(Result& result, std::string_view name, ArchiveHandle archive,
                               std::vector<uint8_t>& bytes)
{
    // The local object closes the file on every return path below.
    RUZFile file;
    if (file.OpenFromArchive(result, name, archive).IsError())
        return result;
    uint32_t size = 0;
    // Takes the outcome of each later call, because a RUZFile method overwrites the Result it is
    // given; KeepWorst then merges it into the caller's.
    Result step;
    result.KeepWorst(file.GetFileSize(step, size));
    if (result.IsError())
        return result;
    bytes.resize(size);
    result.KeepWorst(file.Read(step, 0, size, bytes.data()));
    // A failed read leaves no partial content behind. When the open or the size query fails, bytes
    // still holds what the caller passed in.
    if (result.IsError())
        bytes.clear();
    return result;
}

Result& ReadRUZFile(Result& result, std::string_view name, std::vector<uint8_t>& bytes)
{
    // A null archive names no particular one; if the open fails, the message shows it as "<any>".
    return ReadRUZFileFromArchive(result, name, nullptr, bytes);
}
