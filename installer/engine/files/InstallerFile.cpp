// InstallerFile.cpp - disk files through the core library's file units, with localized failures.
#include "engine/files/InstallerFile.h"
#include "engine/files/InstallerPaths.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOFileUnit.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"

namespace {

using Tarnvale::IOFileUnit;
using Tarnvale::IOUnit;

// Open modes: read + write + share read + open existing, then read + share read + open existing;
// read + write + share read + create always.
constexpr uint32_t kOpenReadWrite = Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite |
                                    Tarnvale::kFileModeShareRead | Tarnvale::kFileModeOpenExisting;
// The fallback of Open. Like the mode above it asks for an existing file, so neither try creates
// one.
constexpr uint32_t kOpenReadOnly = Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead |
                                   Tarnvale::kFileModeOpenExisting;
constexpr uint32_t kCreate = Tarnvale::kFileModeRead | Tarnvale::kFileModeWrite | Tarnvale::kFileModeShareRead |
                             Tarnvale::kFileModeCreateAlways;

int LastError() { return Tarnvale::ErrorState::Get()->GetLastError(); }

} // namespace

InstallerFile::~InstallerFile()
{
    // A caller that has to know whether closing failed must call Close itself; this call then
    // finds nothing left to release.
    Result ignored;
    Close(ignored);
}

Result& InstallerFile::NotOpen(Result& result, const char* operation)
{
    // The operation name becomes part of the format, so it must hold no percent sign or brace.
    // "Read" ends the message with "(InstallerFile::Read)".
    const std::string format =
        std::string("{CouldntOpenFile} {ContactTechSupport} (InstallerFile::") + operation + ")";
    result = Result::Error(Localize(format.c_str()));
    return result;
}

Result& InstallerFile::Open(Result& result, std::string_view path)
{
    const std::string native = ToNativePath(path);
    // One object does not switch files: it has to be closed before it opens another, and the
    // refusal leaves the open file as it was.
    if (IsOpen()) {
        result = Result::Error(Localize("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::Open)",
                                        native.c_str(), name_.c_str()));
        return result;
    }
    unit_ = IOFileUnit::Create(native.c_str(), kOpenReadWrite);
    // A file that could not be opened for writing because its disk is full is not opened to be read
    // only: its writer would then fail for a handle it may not write, and the full disk go unsaid.
    if (unit_ == nullptr && Tarnvale::File::LastFailureWasDiskFull()) {
        result = Result::Error(Localize("{CouldntOpenFile%s} %s(InstallerFile::Open)", native.c_str(),
                                        DiskFullReason(native, 0).c_str()));
        return result;
    }
    // The result is the same success for either mode, so a caller learns that its handle is
    // read-only when a write fails.
    if (unit_ == nullptr)
        unit_ = IOFileUnit::Create(native.c_str(), kOpenReadOnly);
    if (unit_ == nullptr) {
        // The failure state belongs to the last try, here the read-only one. A file that another
        // program keeps to itself gets its own sentence, since the user can close that program.
        if (Tarnvale::File::LastFailureWasSharingViolation())
            result = Result::Error(FileInUse(native) + " (InstallerFile::Open)");
        else
            result = Result::Error(Localize("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)", native.c_str()));
        return result;
    }
    // Set last, because the name is what makes IsOpen true: a failed try above leaves the object
    // closed, with a null unit.
    name_ = native;
    result = Result::Ok();
    return result;
}

Result& InstallerFile::RefuseResourceFork(Result& result, std::string_view path, const char* operation)
{
    const std::string tail = std::string(" {ContactTechSupport} (InstallerFile::") + operation + ")";
    // The open test only chooses the message. Both branches are errors, and an open file stays
    // open and usable.
    if (IsOpen()) {
        // The message names the path exactly as the caller passed it.
        const std::string asPassed(path);
        result = Result::Error(Localize(("{File%sAlreadyOpenedAs%s}" + tail).c_str(), asPassed.c_str(), name_.c_str()));
    } else {
        result = Result::Error(Localize(("Resource forks are not supported on this platform." + tail).c_str()));
    }
    return result;
}

Result& InstallerFile::OpenRF(Result& result, std::string_view path)
{
    return RefuseResourceFork(result, path, "OpenRF");
}

Result& InstallerFile::Create(Result& result, std::string_view path, uint32_t extraMode)
{
    const std::string native = ToNativePath(path);
    // The caller's extra bits are added to the fixed mode; they cannot take any of it away.
    unit_ = IOFileUnit::Create(native.c_str(), extraMode | kCreate);
    if (unit_ == nullptr) {
        // The cause (a full disk, a folder this user may not write) is what the user can mend; the file's
        // sentence before it stands in English where the texts lack it, never as its key.
        const std::string reason = DiskFullReason(native, 0) + WriteDeniedReason(native);
        // Each of the two reasons is empty unless the last failure was of its kind, so joining
        // them leaves what applies. When both are empty, the support sentence takes their place.
        result = Result::Error(
            Localize((KeyOrDefault("CouldntCreateFile%s", "The file %s could not be created.") +
                      " %s(InstallerFile::Create)")
                         .c_str(),
                     native.c_str(), ReasonOrSupport(reason).c_str()));
        return result;
    }
    name_ = native;
    result = Result::Ok();
    return result;
}

Result& InstallerFile::CreateRF(Result& result, std::string_view path, uint32_t)
{
    return RefuseResourceFork(result, path, "CreateRF");
}

Result& InstallerFile::Resize(Result& result, uint32_t size)
{
    if (!IsOpen())
        return NotOpen(result, "Resize");
    if (!unit_->SetSize(size)) {
        result = Result::Error(Localize("{Error%dCreating%sWith%dBytes} %s(InstallerFile::Resize)", LastError(),
                                        name_.c_str(), size, ReasonOrSupport(DiskFullReason(name_, size)).c_str()));
        return result;
    }
    result = Result::Ok();
    return result;
}

Result& InstallerFile::GetFileSize(Result& result, uint32_t& size)
{
    if (!IsOpen())
        return NotOpen(result, "GetFileSize");
    int64_t fullSize = 0;
    if (!unit_->GetSize(&fullSize)) {
        result = Result::Error(Localize("{Error%dGettingSizeOf%s} {ContactTechSupport} (InstallerFile::GetFileSize)",
                                        LastError(), name_.c_str()));
        return result;
    }
    // The cast makes a negative size count as too large as well. 4294967295 bytes is the largest
    // size reported as it is; 4294967296 gives the same number with a warning, so a caller must
    // look at the level to tell them apart.
    if (static_cast<uint64_t>(fullSize) > 0xFFFFFFFFu) {
        size = 0xFFFFFFFFu;
        result = Result::Warning(
            Localize("{File%sIsOver4GB} {ContactTechSupport} (InstallerFile::GetFileSize)", name_.c_str()));
        return result;
    }
    size = static_cast<uint32_t>(fullSize);
    result = Result::Ok();
    return result;
}

Result& InstallerFile::Read(Result& result, uint32_t offset, uint32_t size, void* buffer)
{
    if (!IsOpen())
        return NotOpen(result, "Read");
    // The buffer must have room for size bytes. The offset has 32 bits, so no read can start at 4
    // GiB or beyond.
    if (!unit_->Read(buffer, offset, size, nullptr)) {
        result = Result::Error(Localize("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (InstallerFile::Read)",
                                        LastError(), name_.c_str(), GetPathRoot(name_).c_str()));
        return result;
    }
    result = Result::Ok();
    return result;
}

Result& InstallerFile::Overwrite(Result& result, uint32_t offset, uint32_t size, const void* data)
{
    if (!IsOpen())
        return NotOpen(result, "Overwrite");
    // On a full disk the size of this write is handed on as the space still needed, so the message
    // can tell the user how much to free.
    if (!unit_->Write(data, offset, size)) {
        result = Result::Error(Localize("{ErrorWriting%s} %s(InstallerFile::Overwrite)", name_.c_str(),
                                        ReasonOrSupport(DiskFullReason(name_, size)).c_str()));
        return result;
    }
    result = Result::Ok();
    return result;
}

Result& InstallerFile::Flush(Result& result)
{
    if (!IsOpen())
        return NotOpen(result, "Flush");
    // A disk may turn out to be full only when the written bytes are forced out, so this failure
    // looks for the same cause as Overwrite. The need is passed as 0 because no size is known
    // here.
    if (!unit_->Flush()) {
        result = Result::Error(Localize("{ErrorWriting%s} %s(InstallerFile::Flush)", name_.c_str(),
                                        ReasonOrSupport(DiskFullReason(name_, 0)).c_str()));
        return result;
    }
    result = Result::Ok();
    return result;
}

// The two outputs are not written even on success, so the caller must give them values beforehand.
Result& InstallerFile::GetTypeAndCreator(Result& result, uint32_t&, uint32_t&)
{
    if (!IsOpen())
        return NotOpen(result, "GetTypeAndCreator");
    result = Result::Ok();
    return result;
}

// The values are dropped without a warning; success says only that a file is open.
Result& InstallerFile::SetTypeAndCreator(Result& result, uint32_t, uint32_t)
{
    if (!IsOpen())
        return NotOpen(result, "SetTypeAndCreator");
    result = Result::Ok();
    return result;
}

// The flags are ignored, as the type and creator are above.
Result& InstallerFile::SetFinderFlags(Result& result, uint16_t)
{
    if (!IsOpen())
        return NotOpen(result, "SetFinderFlags");
    result = Result::Ok();
    return result;
}

Result& InstallerFile::Close(Result& result)
{
    // Closing a closed object succeeds, which lets the destructor follow an explicit Close.
    // Whatever the result held before is overwritten.
    result = Result::Ok();
    if (IsOpen() && unit_ != nullptr) {
        if (!IOUnit::Release(unit_))
            result.KeepWorst(Result::Error(Localize("{Error%dClosing%s} {ContactTechSupport} (InstallerFile::Close)",
                                                    LastError(), name_.c_str())));
        // Dropped even when the release failed, so that a second Close or the destructor does not
        // release the same unit again.
        unit_ = nullptr;
    }
    // Must come after the error above, which still needs the name. Clearing it is what makes
    // IsOpen false.
    name_.clear();
    return result;
}

Result& ReadDiskFile(Result& result, std::string_view path, std::vector<uint8_t>& bytes)
{
    // The destructor closes the file on every return below, so a failed close is not reported to
    // the caller.
    InstallerFile file;
    if (file.Open(result, path).IsError())
        return result;
    uint32_t size = 0;
    // The file's methods overwrite the result they are given. Later steps therefore report into
    // their own result, and KeepWorst folds them in; passing the caller's result directly would
    // let a later success wipe out an earlier warning.
    Result step;
    result.KeepWorst(file.GetFileSize(step, size));
    if (result.IsError())
        return result;
    // A file of 4 GiB or more would be read cut to its first 4 GiB: refuse it whole instead.
    if (step.level == ResultLevel::WARNING) {
        result = Result::Error(step.message);
        return result;
    }
    // The old contents are lost from here on, and the whole file has to fit in memory. An empty
    // file gives an empty vector and a read of 0 bytes, for which the buffer pointer may be null.
    bytes.resize(size);
    result.KeepWorst(file.Read(step, 0, size, bytes.data()));
    if (result.IsError())
        bytes.clear();
    return result;
}
